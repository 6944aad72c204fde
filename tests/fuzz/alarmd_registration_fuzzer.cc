// The alarm service's reading of an "add_event" body, as it arrives from any
// peer on the bus. The input is a tuple type string, a newline, then the
// serialised value (untrusted: GVariant checks it as it reads). An event it
// accepts must survive a save and a load unchanged and give a sane delay.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarmd_events.h"

namespace {

std::string store_file() {
  static std::string file = [] {
    /* In memory where there is a tmpfs: every save is a synced write. */
    if (g_file_test("/dev/shm", G_FILE_TEST_IS_DIR)) g_setenv("TMPDIR", "/dev/shm", FALSE);
    gchar* dir = g_dir_make_tmp("fuzz-alarmd-XXXXXX", nullptr);
    std::string f = std::string(dir != nullptr ? dir : "/tmp") + "/events";
    g_free(dir);
    return f;
  }();
  return file;
}

void check_round_trip(const alarmd::Event& event) {
  alarmd::EventStore store(store_file());
  gint32 id = store.add(event);
  if (!store.save()) abort();
  alarmd::EventStore again(store_file());
  if (again.load() != 0) abort();
  auto found = again.events().find(id);
  if (found == again.events().end()) abort();
  const alarmd::Event& e = found->second;
  if (e.time != event.time || e.service != event.service || e.path != event.path ||
      e.interface != event.interface || e.name != event.name || e.title != event.title ||
      e.description != event.description || e.program_time != event.program_time ||
      e.program_id != event.program_id || e.flags != event.flags)
    abort();
  g_remove(store_file().c_str());
}

/* The bus passes only D-Bus signatures, whose arrays and structures nest at
 * most 32 deep each (GLib asserts on deeper nesting than the bus allows, so
 * inputs beyond the bus's rules would only find that). */
bool is_bus_signature(const std::string& tuple) {
  std::string inner = tuple.substr(1, tuple.size() - 2);
  if (!g_variant_is_signature(inner.c_str())) return false;
  int arrays = 0, depth = 0, deepest = 0;
  for (char c : tuple) {
    if (c == 'a') ++arrays;
    if (c == '(' || c == '{') deepest = MAX(deepest, ++depth);
    if (c == ')' || c == '}') --depth;
  }
  return arrays <= 32 && deepest <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const void* newline = memchr(data, '\n', size < 256 ? size : 256);
  if (newline == nullptr) return 0;
  size_t type_length = static_cast<const uint8_t*>(newline) - data;
  std::string type_string(reinterpret_cast<const char*>(data), type_length);
  if (!g_variant_type_string_is_valid(type_string.c_str())) return 0;
  const GVariantType* type = G_VARIANT_TYPE(type_string.c_str());
  if (!g_variant_type_is_tuple(type) || !g_variant_type_is_definite(type)) return 0;
  if (!is_bus_signature(type_string)) return 0;
  size_t body_size = size - type_length - 1;
  /* GVariant keeps a pointer to the bytes; give it its own aligned copy. */
  gpointer copy = g_memdup2(static_cast<const uint8_t*>(newline) + 1, body_size);
  GVariant* body = g_variant_ref_sink(
      g_variant_new_from_data(type, copy, body_size, FALSE, g_free, copy));
  alarmd::Event event;
  std::string error;
  if (alarmd::parse_add_event(body, &event, &error)) {
    if (!alarmd::time_in_range(event.time)) abort();
    gint64 delay = alarmd::delay_until_ms(event.time, g_get_real_time() / 1000, 60000);
    if (delay < 0 || delay > 60000) abort();
    check_round_trip(event);
  } else if (error.empty()) {
    abort();
  }
  g_variant_unref(body);
  return 0;
}
