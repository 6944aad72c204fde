/*
 * Turns registration messages into events and keeps these in a key file. A message body goes
 * through parse_add_event, which pairs keys with values and refuses an event that could not be
 * scheduled or called back. The store holds accepted events in a map by id; load replaces that map
 * from the file, applying the same checks, and save writes the whole map back. Changing the map
 * does not write the file, so callers save after add or remove. delay_until_ms gives the wait for
 * a timer without overflowing.
 */
#include "alarmd_events.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstring>

namespace alarmd {

namespace {

// Keys that take_value does not store, such as "sound", must be listed too. If "name" came without
// a value and "sound" followed, an unlisted "sound" would be taken as the name.
constexpr const char* kKeys[] = {"time",
                                 "action",
                                 "flags",
                                 "param_program_title",
                                 "param_program_description",
                                 "param_program_time",
                                 "param_service_id",
                                 "param_program_id",
                                 "param_channel_id",
                                 "name",
                                 "path",
                                 "interface",
                                 "service",
                                 "title",
                                 "message",
                                 "sound",
                                 "icon",
                                 "recurr_interval",
                                 "recurr_count",
                                 "snooze_interval"};

bool is_key(GVariant* v) {
  if (!g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return false;
  const char* s = g_variant_get_string(v, nullptr);
  for (const char* k : kKeys)
    if (strcmp(s, k) == 0) return true;
  return false;
}

// Senders may use any of these four integer types. An unsigned value above the int64 range comes
// out negative, which for a time is then refused by time_in_range. With other types *out is left
// alone.
bool as_int64(GVariant* v, gint64* out) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
    *out = g_variant_get_uint32(v);
  else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
    *out = g_variant_get_int32(v);
  else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64))
    *out = static_cast<gint64>(g_variant_get_uint64(v));
  else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
    *out = g_variant_get_int64(v);
  else
    return false;
  return true;
}

// Stores one pair. A value of the wrong type changes nothing: a string for "time" falls through to
// the text keys and matches none, and a number for "name" stops at the null check. When a key is
// repeated, the last usable value wins.
void take_value(const char* key, GVariant* value, Event* e) {
  gint64 n = 0;
  bool number = as_int64(value, &n);
  const char* s = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                      ? g_variant_get_string(value, nullptr)
                      : nullptr;
  auto is = [key](const char* k) { return strcmp(key, k) == 0; };
  if (is("time") && number)
    e->time = n;
  else if (is("flags") && number)
    e->flags = static_cast<gint32>(n);
  else if (is("param_program_time") && number)
    e->program_time = static_cast<guint32>(n);
  else if (is("param_service_id") && number)
    e->service_id = static_cast<guint32>(n);
  else if (is("param_program_id") && number)
    e->program_id = static_cast<guint32>(n);
  else if (is("param_channel_id") && number)
    e->channel_id = static_cast<guint32>(n);
  else if (s == nullptr)
    return;
  else if (is("param_program_title"))
    e->title = s;
  else if (is("param_program_description"))
    e->description = s;
  else if (is("name"))
    e->name = s;
  else if (is("path"))
    e->path = s;
  else if (is("interface"))
    e->interface = s;
  else if (is("service"))
    e->service = s;
}

// The prefix has to stay the one load looks for. Event 7 gets the group "event 7", but load takes
// the id from the "id" key, not from this name.
std::string group_of(gint32 id) { return "event " + std::to_string(id); }

// A missing key gives an empty string, which valid_target refuses where the field is part of the
// target.
std::string get_string(GKeyFile* file, const char* group, const char* key) {
  gchar* v = g_key_file_get_string(file, group, key, nullptr);
  std::string s = v != nullptr ? v : "";
  g_free(v);
  return s;
}

// Building the call-back message needs well-formed names, so they are checked before an event
// enters the store. This tests the form only, not whether the service exists.
bool valid_target(const Event& e) {
  return g_dbus_is_name(e.service.c_str()) && g_variant_is_object_path(e.path.c_str()) &&
         g_dbus_is_interface_name(e.interface.c_str()) && g_dbus_is_member_name(e.name.c_str());
}

}  // namespace

// Fills the event while reading, so after a false return it may be partly set. From "time",
// 1700000000, "sound", "name", "ring" it takes the time, skips "sound" because a key follows it,
// and sets the name to "ring".
bool parse_add_event(GVariant* body, Event* event, std::string* error) {
  if (body == nullptr || !g_variant_is_container(body)) {
    *error = "no arguments";
    return false;
  }
  gsize n = g_variant_n_children(body);
  for (gsize i = 0; i < n; ++i) {
    GVariant* child = g_variant_get_child_value(body, i);
    if (is_key(child) && i + 1 < n) {
      GVariant* next = g_variant_get_child_value(body, i + 1);
      // When the next child is itself a key, the index is not moved past it, so the next round
      // starts a pair there.
      if (!is_key(next)) {
        take_value(g_variant_get_string(child, nullptr), next, event);
        ++i;
      }
      g_variant_unref(next);
    }
    g_variant_unref(child);
  }
  // Zero is the default of a new Event, so it stands for a time that was never given.
  if (event->time == 0) {
    *error = "no alarm time";
    return false;
  }
  if (!time_in_range(event->time)) {
    *error = "alarm time out of range";
    return false;
  }
  if (!valid_target(*event)) {
    *error = "no valid call-back target";
    return false;
  }
  return true;
}

// With a clock of 70000 ms and a cap of 60000, second 100 gives 30000, second 10 gives 0 as it is
// past, and second 1000 gives the cap.
gint64 delay_until_ms(gint64 time_s, gint64 now_ms, gint64 cap_ms) {
  gint64 at_ms = 0;
  // On overflow the sign still tells the direction: far in the past is due now, far in the future
  // waits for the cap.
  if (__builtin_mul_overflow(time_s, 1000, &at_ms)) return time_s < 0 ? 0 : cap_ms;
  gint64 delay = 0;
  if (__builtin_sub_overflow(at_ms, now_ms, &delay)) return at_ms < now_ms ? 0 : cap_ms;
  return CLAMP(delay, 0, cap_ms);
}

int EventStore::load() {
  events_.clear();
  int dropped = 0;
  GKeyFile* file = g_key_file_new();
  if (!g_key_file_load_from_file(file, file_.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(file);
    return 0;
  }
  // A missing or unreadable number reads as 0 and so becomes 1.
  next_id_ = g_key_file_get_integer(file, "alarmd", "next_id", nullptr);
  if (next_id_ <= 0) next_id_ = 1;
  gchar** groups = g_key_file_get_groups(file, nullptr);
  for (gchar** g = groups; *g != nullptr; ++g) {
    if (!g_str_has_prefix(*g, "event ")) continue;
    Event e;
    // Missing keys read as 0 or as empty text, so a group lacking its id, time or target fails the
    // check below and is dropped.
    e.id = g_key_file_get_integer(file, *g, "id", nullptr);
    e.time = g_key_file_get_int64(file, *g, "time", nullptr);
    e.service = get_string(file, *g, "service");
    e.path = get_string(file, *g, "path");
    e.interface = get_string(file, *g, "interface");
    e.name = get_string(file, *g, "name");
    e.title = get_string(file, *g, "title");
    e.description = get_string(file, *g, "description");
    e.program_time = static_cast<guint32>(g_key_file_get_uint64(file, *g, "program_time", nullptr));
    e.service_id = static_cast<guint32>(g_key_file_get_uint64(file, *g, "service_id", nullptr));
    e.program_id = static_cast<guint32>(g_key_file_get_uint64(file, *g, "program_id", nullptr));
    e.channel_id = static_cast<guint32>(g_key_file_get_uint64(file, *g, "channel_id", nullptr));
    e.flags = g_key_file_get_integer(file, *g, "flags", nullptr);
    e.owner = get_string(file, *g, "owner");
    if (e.id > 0 && time_in_range(e.time) && valid_target(e)) {
      events_[e.id] = e;
      // Moves the counter past loaded ids: with a stored next_id of 3 and an event 5 it becomes 6.
      // The upper test keeps the addition from overflowing.
      if (e.id >= next_id_ && e.id < G_MAXINT32) next_id_ = e.id + 1;
    } else {
      fprintf(stderr,
              "alarmd: dropped stored event [%s]: time %" G_GINT64_FORMAT
              " or call-back target cannot be scheduled\n",
              *g, e.time);
      ++dropped;
    }
  }
  g_strfreev(groups);
  g_key_file_free(file);
  return dropped;
}

// The key file is built anew from the map, so removed and dropped events disappear from disk.
// False means that the file was not written.
bool EventStore::save() const {
  GKeyFile* file = g_key_file_new();
  // Stored so that counting goes on after a restart, instead of soon giving a new event the id of
  // one that has fired.
  g_key_file_set_integer(file, "alarmd", "next_id", next_id_);
  for (const auto& [id, e] : events_) {
    std::string g = group_of(id);
    g_key_file_set_integer(file, g.c_str(), "id", e.id);
    g_key_file_set_int64(file, g.c_str(), "time", e.time);
    g_key_file_set_string(file, g.c_str(), "service", e.service.c_str());
    g_key_file_set_string(file, g.c_str(), "path", e.path.c_str());
    g_key_file_set_string(file, g.c_str(), "interface", e.interface.c_str());
    g_key_file_set_string(file, g.c_str(), "name", e.name.c_str());
    g_key_file_set_string(file, g.c_str(), "title", e.title.c_str());
    g_key_file_set_string(file, g.c_str(), "description", e.description.c_str());
    g_key_file_set_uint64(file, g.c_str(), "program_time", e.program_time);
    g_key_file_set_uint64(file, g.c_str(), "service_id", e.service_id);
    g_key_file_set_uint64(file, g.c_str(), "program_id", e.program_id);
    g_key_file_set_uint64(file, g.c_str(), "channel_id", e.channel_id);
    g_key_file_set_integer(file, g.c_str(), "flags", e.flags);
    g_key_file_set_string(file, g.c_str(), "owner", e.owner.c_str());
  }
  gsize length = 0;
  gchar* data = g_key_file_to_data(file, &length, nullptr);
  g_key_file_free(file);
  gchar* dir = g_path_get_dirname(file_.c_str());
  // The result is not looked at, as a directory that could not be made shows up as a failed write
  // below.
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  /* Written to a new file and renamed, so a crash leaves the old list. */
  gboolean ok = g_file_set_contents_full(file_.c_str(), data, static_cast<gssize>(length),
                                         G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
  g_free(data);
  return ok;
}

// Takes the next free id and steps over those in use: with the counter at 4 and events 4 and 5
// stored, the new one gets 6 and the counter becomes 7. The count goes back to 1 at the int32
// limit, so ids stay positive.
gint32 EventStore::add(Event event) {
  if (next_id_ <= 0 || next_id_ == G_MAXINT32) next_id_ = 1; /* wrapped around */
  while (events_.count(next_id_) != 0) next_id_ = next_id_ == G_MAXINT32 ? 1 : next_id_ + 1;
  event.id = next_id_;
  next_id_ = next_id_ == G_MAXINT32 ? 1 : next_id_ + 1;
  events_[event.id] = event;
  return event.id;
}

// An unknown id is ignored. References to the erased event obtained through events() are invalid
// afterwards.
void EventStore::remove(gint32 id) { events_.erase(id); }

}  // namespace alarmd
