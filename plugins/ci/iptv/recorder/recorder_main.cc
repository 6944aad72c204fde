// cnr-iptv-recorder: records IPTV channels into My Videos at their time,
// whether cinerra runs or not. Started by the session bus on demand (by the
// IPTV plug-in, or by the alarm service at a recording's start); it keeps
// its recordings in a file, asks the alarm service to call it back at each
// start, and leaves a few seconds after the last recording ended.
//
// One thread, the GLib main loop; GStreamer's streaming threads only touch
// the capture's own flags.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "capture.h"
#include "iptv_config.h"
#include "kesto.h"
#include "mmc.h"
#include "myvideos_manager.h"
#include "recorder_store.h"

namespace {

using recorder::Capture;
using recorder::Entry;
using recorder::State;

// The recorder's bus names; the plug-in's side of the interface
// (iptv_recorder_bus.h, a layer below) documents the methods.
#define IPTV_RECORDER_NAME "com.corvane.cinerra.recorder"
#define IPTV_RECORDER_PATH "/com/corvane/cinerra/recorder"
#define IPTV_RECORDER_INTERFACE "com.corvane.cinerra.recorder"

constexpr const char* kAlarmName = "com.corvane.alarmd";
constexpr const char* kAlarmPath = "/com/corvane/alarmd";
constexpr const char* kAlarmInterface = "com.corvane.alarmd";
constexpr guint kIdleExitMs = 5000;
// A recording whose alarm is this late is started without it.
constexpr gint64 kLateStartS = 5;
// The alarm comes this long before a recording's start: the recorder it
// starts needs that for its own start-up, which would otherwise be missing
// from the beginning of the recording. The recording then begins on time.
constexpr gint64 kWakeLeadS = 3;

const char* kIntrospection =
    "<node><interface name='" IPTV_RECORDER_INTERFACE
    "'>"
    "<method name='add'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='x' direction='in'/>"
    "<arg type='x' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='remove'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='list'><arg type='s' direction='in'/>"
    "<arg type='a(uusxxs)' direction='out'/></method>"
    "<method name='take_failures'><arg type='s' direction='in'/>"
    "<arg type='as' direction='out'/></method>"
    "<method name='alarm_fired'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='u' direction='in'/><arg type='u' direction='in'/></method>"
    "<signal name='changed'><arg type='s'/></signal>"
    "</interface></node>";

struct Service {
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::unique_ptr<recorder::Store> store;
  iptv_application_config_t* config = nullptr;
  std::map<guint32, std::unique_ptr<Capture>> captures;
  std::map<guint32, guint> end_timers;
  // Recordings woken ahead of their start, each with the timer that begins it.
  std::map<guint32, guint> start_timers;
  guint idle_source = 0;
};
Service service;

/* --- Files ------------------------------------------------------------------ */

// Recordings in progress lie beside the videos folder, not in it: cinerra
// removes unknown hidden files from that folder when it starts.
std::string staging_dir() {
  gchar* parent = g_path_get_dirname(service.config->local_download_path);
  std::string dir = std::string(parent) + "/.recordings";
  g_free(parent);
  return dir;
}

std::string staging_file(guint32 id) { return staging_dir() + "/" + std::to_string(id) + ".ts"; }

// A file name made of a programme title: one path component, no hidden or
// control characters, not too long for the file system.
std::string file_title(const std::string& title) {
  std::string t;
  const gchar* s = title.c_str();
  if (!g_utf8_validate(s, -1, nullptr)) s = "Recording";
  for (const gchar* p = s; *p != '\0'; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\' || g_unichar_iscntrl(c) || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|') {
      t += ' ';
    } else {
      t.append(p, g_utf8_next_char(p) - p);
    }
    if (t.size() > 100) break;
  }
  size_t b = t.find_first_not_of(" .");
  t = b == std::string::npos ? "" : t.substr(b);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t.empty() ? "Recording" : t;
}

std::string local_time_text(gint64 t, const char* format) {
  GDateTime* d = g_date_time_new_from_unix_local(t);
  gchar* s = g_date_time_format(d, format);
  std::string out = s != nullptr ? s : "";
  g_free(s);
  g_date_time_unref(d);
  return out;
}

// Moves the recorded file into the videos folder under its title and adds
// it to My Videos; false when nothing was recorded.
bool register_video(const Entry& e, const std::string& note) {
  std::string from = staging_file(e.id);
  GStatBuf st;
  if (g_stat(from.c_str(), &st) != 0 || st.st_size == 0) {
    g_unlink(from.c_str());
    return false;
  }
  g_mkdir_with_parents(service.config->local_download_path, 0700);
  std::string name = file_title(e.title) + " " + local_time_text(e.start, "%Y-%m-%d %H.%M") + ".ts";
  gchar* wanted = g_build_filename(service.config->local_download_path, name.c_str(), nullptr);
  gchar* target = mv_get_unique_filename(wanted);
  g_free(wanted);
  bool moved = g_rename(from.c_str(), target) == 0;
  if (moved) g_chmod(target, 0700);
  if (moved) {
    auto* item = g_new0(mv_item_t, 1);
    item->video_id = -1;
    item->mmc_id = 0;
    item->icon_url = g_strdup(e.icon.c_str());
    item->title = g_strdup(e.title.c_str());
    std::string description = e.description;
    if (!note.empty()) description += (description.empty() ? "" : "\n") + note;
    item->description = g_strdup(description.c_str());
    item->path = g_path_get_dirname(target);
    item->filename = g_path_get_basename(target);
    item->video_url = g_strdup(e.uri.c_str());
    item->size = static_cast<gint>(MIN(st.st_size, G_MAXINT));
    item->downloaded = TRUE;
    item->time_added = static_cast<time_t>(e.start);
    item->time_finished = time(nullptr);
    if (mv_add_video_item(0, item) < 0) g_message("recorder: %s not added to My Videos", target);
    mv_item_free(item);
  }
  g_free(target);
  return moved;
}

/* --- Bus helpers ---------------------------------------------------------------- */

void emit_changed(const std::string& owner) {
  g_dbus_connection_emit_signal(service.bus, nullptr, IPTV_RECORDER_PATH, IPTV_RECORDER_INTERFACE,
                                "changed", g_variant_new("(s)", owner.c_str()), nullptr);
  g_dbus_connection_flush_sync(service.bus, nullptr, nullptr);
}

gboolean idle_exit(gpointer) {
  service.idle_source = 0;
  if (service.captures.empty() && service.start_timers.empty()) g_main_loop_quit(service.loop);
  return G_SOURCE_REMOVE;
}

void renew_idle_exit() {
  if (service.idle_source != 0) g_source_remove(service.idle_source);
  service.idle_source = g_timeout_add(kIdleExitMs, idle_exit, nullptr);
}

// Asks the alarm service to call alarm_fired at the recording's start; the
// event id, or 0 when it cannot be reached.
gint32 register_alarm(const Entry& e) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_TUPLE);
  g_variant_builder_add(&b, "o", "/AlarmdEvent");
  g_variant_builder_add(&b, "u", 2u);
  g_variant_builder_add(&b, "s", "time");
  g_variant_builder_add(&b, "u", static_cast<guint32>(e.start - kWakeLeadS));
  g_variant_builder_add(&b, "s", "action");
  g_variant_builder_add(&b, "o", "/AlarmdActionDbus");
  g_variant_builder_add(&b, "u", 11u);
  g_variant_builder_add(&b, "s", "flags");
  g_variant_builder_add(&b, "i", 0x101);
  g_variant_builder_add(&b, "s", "param_program_title");
  g_variant_builder_add(&b, "s", e.title.c_str());
  g_variant_builder_add(&b, "s", "param_program_time");
  g_variant_builder_add(&b, "u", static_cast<guint32>(e.start));
  g_variant_builder_add(&b, "s", "param_program_id");
  g_variant_builder_add(&b, "u", e.id);
  g_variant_builder_add(&b, "s", "param_channel_id");
  g_variant_builder_add(&b, "u", e.channel_id);
  g_variant_builder_add(&b, "s", "name");
  g_variant_builder_add(&b, "s", "alarm_fired");
  g_variant_builder_add(&b, "s", "path");
  g_variant_builder_add(&b, "s", IPTV_RECORDER_PATH);
  g_variant_builder_add(&b, "s", "interface");
  g_variant_builder_add(&b, "s", IPTV_RECORDER_INTERFACE);
  g_variant_builder_add(&b, "s", "service");
  g_variant_builder_add(&b, "s", IPTV_RECORDER_NAME);
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      service.bus, kAlarmName, kAlarmPath, kAlarmInterface, "add_event", g_variant_builder_end(&b),
      G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (r == nullptr) {
    g_message("recorder: no alarm for recording %u: %s", e.id, error->message);
    g_error_free(error);
    return 0;
  }
  gint32 id = 0;
  g_variant_get(r, "(i)", &id);
  g_variant_unref(r);
  return id;
}

void delete_alarm(gint32 alarm_id) {
  if (alarm_id == 0) return;
  GVariant* r = g_dbus_connection_call_sync(service.bus, kAlarmName, kAlarmPath, kAlarmInterface,
                                            "del_event", g_variant_new("(i)", alarm_id), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

// The alarm service's call-back is believed only from the alarm service.
bool from_alarm_service(const gchar* sender) {
  GVariant* r = g_dbus_connection_call_sync(
      service.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", kAlarmName), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r == nullptr) return false;
  const gchar* owner = nullptr;
  g_variant_get(r, "(&s)", &owner);
  bool same = g_strcmp0(owner, sender) == 0;
  g_variant_unref(r);
  return same;
}

/* --- Recordings ------------------------------------------------------------------ */

void fail(Entry& e, const std::string& why) {
  g_message("recorder: recording %u of %s: %s", e.id, e.uri.c_str(), why.c_str());
  e.state = State::kFailed;
  e.failure = "Recording \"" + e.title + "\" (" + e.channel + ", " +
              local_time_text(e.start, "%d.%m. %H:%M") + "): " + why;
}

void ended(guint32 id, bool complete, const std::string& message) {
  if (service.captures.count(id) == 0) return;
  auto timer = service.end_timers.find(id);
  if (timer != service.end_timers.end()) {
    g_source_remove(timer->second);
    service.end_timers.erase(timer);
  }
  Entry* e = service.store->find(id);
  if (e != nullptr) {
    std::string owner = e->owner;
    std::string note;
    if (!complete)
      note = "Recording stopped at " +
             local_time_text(g_get_real_time() / G_USEC_PER_SEC, "%H:%M") + ": " + message;
    bool kept = register_video(*e, note);
    if (complete && kept) {
      service.store->remove(id);
    } else {
      fail(*e, kept ? "stopped early, the part recorded is in My Videos (" + message + ")"
                    : "nothing was recorded (" + (message.empty() ? "no data" : message) + ")");
    }
    service.store->save();
    emit_changed(owner);
  }
  // The capture called this from its own handler: it goes once that is done.
  auto it = service.captures.find(id);
  if (it != service.captures.end()) {
    Capture* gone = it->second.release();
    service.captures.erase(it);
    g_idle_add(
        [](gpointer p) {
          delete static_cast<Capture*>(p);
          return G_SOURCE_REMOVE;
        },
        gone);
  }
  renew_idle_exit();
}

gboolean span_over(gpointer p) {
  guint32 id = GPOINTER_TO_UINT(p);
  service.end_timers.erase(id);
  auto it = service.captures.find(id);
  if (it != service.captures.end()) it->second->finish();
  return G_SOURCE_REMOVE;
}

void begin(Entry& e) {
  if (service.captures.count(e.id) != 0) return;
  gint64 now_us = g_get_real_time();
  gint64 now = now_us / G_USEC_PER_SEC;
  if (now >= e.end) {
    fail(e, "missed, the device was not running at its time");
    service.store->save();
    emit_changed(e.owner);
    return;
  }
  g_mkdir_with_parents(staging_dir().c_str(), 0700);
  guint32 id = e.id;
  // One begun a moment before its start (set just before it) still holds
  // the programme's length, not that moment more.
  gint64 from = MAX(now, e.start);
  auto capture = std::make_unique<Capture>(
      e.uri, staging_file(id), static_cast<GstClockTime>(e.end - from) * GST_SECOND,
      [id](bool complete, const std::string& message) { ended(id, complete, message); });
  std::string error;
  e.state = State::kRecording;
  e.alarm_id = 0;
  service.store->save();
  Capture* c = capture.get();
  service.captures[id] = std::move(capture);
  if (!c->start(&error)) {
    c->stop(error);
    return;
  }
  // At the end itself: counted from the whole second, the span would
  // last up to a second longer.
  guint ms = static_cast<guint>(MIN((e.end * G_USEC_PER_SEC - now_us) / 1000, G_MAXUINT));
  service.end_timers[id] = g_timeout_add(ms, span_over, GUINT_TO_POINTER(id));
  emit_changed(e.owner);
}

gboolean start_due(gpointer p) {
  guint32 id = GPOINTER_TO_UINT(p);
  service.start_timers.erase(id);
  Entry* e = service.store->find(id);
  if (e != nullptr && e->state == State::kScheduled) begin(*e);
  renew_idle_exit();
  return G_SOURCE_REMOVE;
}

// Woken by its alarm ahead of the start, a recording begins at the start.
void begin_on_time(Entry& e) {
  gint64 wait_ms = e.start * 1000 - g_get_real_time() / 1000;
  if (wait_ms <= 0) {
    begin(e);
  } else if (service.start_timers.count(e.id) == 0) {
    service.start_timers[e.id] = g_timeout_add(static_cast<guint>(wait_ms), start_due,
                                               GUINT_TO_POINTER(e.id));
  }
}

void cancel_start(guint32 id) {
  auto timer = service.start_timers.find(id);
  if (timer == service.start_timers.end()) return;
  g_source_remove(timer->second);
  service.start_timers.erase(timer);
}

// Network streams only: an address from a channel list never makes the
// recorder copy a local file or device.
bool recordable(const std::string& uri) {
  gchar* scheme = g_uri_parse_scheme(uri.c_str());
  bool ok = false;
  for (const char* s : {"http", "https", "rtsp", "rtsps", "rtmp", "udp", "rtp", "srt", "mms"})
    ok = ok || (scheme != nullptr && g_ascii_strcasecmp(scheme, s) == 0);
  g_free(scheme);
  return ok;
}

/* --- Methods ------------------------------------------------------------------------ */

void add(GVariant* args, GDBusMethodInvocation* call) {
  Entry e;
  const gchar *owner, *title, *description, *uri, *channel, *icon;
  g_variant_get(args, "(&s&s&s&s&s&suxx)", &owner, &title, &description, &uri, &channel, &icon,
                &e.channel_id, &e.start, &e.end);
  e.owner = owner;
  e.title = title;
  e.description = description;
  e.uri = uri;
  e.channel = channel;
  e.icon = icon;
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  if (e.owner.empty() || e.end <= e.start || e.end <= now) {
    g_dbus_method_invocation_return_error_literal(call, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                                                  "no span left to record");
    return;
  }
  if (!recordable(e.uri)) {
    g_dbus_method_invocation_return_error_literal(call, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                                  "only network streams are recorded");
    return;
  }
  guint32 id = service.store->add(e);
  Entry* stored = service.store->find(id);
  bool due = stored->start <= now + 1;
  if (!due) {
    // The alarm service starts the recording, also when no recorder runs.
    stored->alarm_id = register_alarm(*stored);
    if (stored->alarm_id == 0) {
      service.store->remove(id);
      g_dbus_method_invocation_return_error_literal(call, G_IO_ERROR, G_IO_ERROR_FAILED,
                                                    "the alarm service cannot be reached");
      return;
    }
  }
  service.store->save();
  g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  if (due) begin(*stored);
}

void remove(GVariant* args, GDBusMethodInvocation* call) {
  const gchar* owner;
  guint32 id;
  g_variant_get(args, "(&su)", &owner, &id);
  Entry* e = service.store->find(id);
  bool found = e != nullptr && e->owner == owner && e->state != State::kFailed;
  if (found) {
    auto running = service.captures.find(id);
    if (running != service.captures.end()) {
      // What was recorded so far is kept, as at the end of the span.
      running->second->finish(true);
    } else {
      cancel_start(id);
      delete_alarm(e->alarm_id);
      service.store->remove(id);
      service.store->save();
    }
  }
  g_dbus_method_invocation_return_value(call, g_variant_new("(b)", found));
}

void list(GVariant* args, GDBusMethodInvocation* call) {
  const gchar* owner;
  g_variant_get(args, "(&s)", &owner);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(uusxxs)"));
  for (const auto& [id, e] : service.store->entries())
    if (e.owner == owner && e.state != State::kFailed)
      g_variant_builder_add(&b, "(uusxxs)", id, e.channel_id, e.title.c_str(), e.start, e.end,
                            recorder::state_name(e.state));
  g_dbus_method_invocation_return_value(call, g_variant_new("(a(uusxxs))", &b));
}

void take_failures(GVariant* args, GDBusMethodInvocation* call) {
  const gchar* owner;
  g_variant_get(args, "(&s)", &owner);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  auto& entries = service.store->entries();
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->second.owner == owner && it->second.state == State::kFailed) {
      g_variant_builder_add(&b, "s", it->second.failure.c_str());
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  service.store->save();
  g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &b));
}

void alarm_fired(const gchar* sender, GVariant* args, GDBusMethodInvocation* call) {
  if (!from_alarm_service(sender)) {
    g_dbus_method_invocation_return_error_literal(call, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                  "only the alarm service starts recordings");
    return;
  }
  guint32 id = 0;
  g_variant_get_child(args, 4, "u", &id);
  g_dbus_method_invocation_return_value(call, nullptr);
  Entry* e = service.store->find(id);
  if (e != nullptr && e->state == State::kScheduled) begin_on_time(*e);
}

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* args, GDBusMethodInvocation* call, gpointer) {
  renew_idle_exit();
  if (strcmp(method, "add") == 0)
    add(args, call);
  else if (strcmp(method, "remove") == 0)
    remove(args, call);
  else if (strcmp(method, "list") == 0)
    list(args, call);
  else if (strcmp(method, "take_failures") == 0)
    take_failures(args, call);
  else if (strcmp(method, "alarm_fired") == 0)
    alarm_fired(sender, args, call);
}

// What happened while no recorder ran: a recording cut off by the end of the
// process keeps its part; one whose alarm was missed starts late or fails.
void catch_up() {
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  std::vector<guint32> late;
  for (auto& [id, e] : service.store->entries()) {
    if (e.state == State::kRecording) {
      bool kept = register_video(e, "The recorder stopped before the end.");
      fail(e, kept ? "cut off, the part recorded is in My Videos" : "nothing was recorded");
      emit_changed(e.owner);
    } else if (e.state == State::kScheduled && e.start + kLateStartS <= now) {
      late.push_back(id);
    }
  }
  service.store->save();
  for (guint32 id : late) begin(*service.store->find(id));
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) { catch_up(); }

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  // Another recorder runs, or the bus went away.
  g_main_loop_quit(service.loop);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  service.loop = g_main_loop_new(nullptr, FALSE);
  kesto_context_t* kesto = kesto_initialize("cinerra-recorder", "1.0", FALSE,
                                            g_main_context_default());
  if (kesto == nullptr) {
    g_printerr("cnr-iptv-recorder: no session bus\n");
    return 1;
  }
  service.config = iptv_get_application_config(kesto);
  // The store is opened before the memory monitor starts, so that it sees no
  // memory to clean up: removing unfinished downloads at start-up is
  // cinerra's, and cinerra may be downloading right now. The monitor then
  // tells the store that the device memory is there.
  if (mv_initialize(service.config) != MYVIDEOS_MANAGER_OK) {
    g_printerr("cnr-iptv-recorder: My Videos cannot be opened\n");
    return 1;
  }
  cnr_mmc_initialize();
  gchar* file = g_build_filename(g_get_user_data_dir(), "cinerra-recorder", "recordings", nullptr);
  service.store = std::make_unique<recorder::Store>(file);
  g_free(file);
  service.store->load();
  service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (service.bus == nullptr) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  g_dbus_connection_register_object(service.bus, IPTV_RECORDER_PATH, node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  guint owner = g_bus_own_name_on_connection(service.bus, IPTV_RECORDER_NAME,
                                             G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                             on_name_lost, nullptr, nullptr);
  renew_idle_exit();
  g_main_loop_run(service.loop);
  g_bus_unown_name(owner);
  service.captures.clear();
  g_dbus_node_info_unref(node);
  mv_deinitialize();
  cnr_mmc_deinitialize();
  iptv_free_config(service.config);
  kesto_deinitialize(kesto);
  g_object_unref(service.bus);
  g_main_loop_unref(service.loop);
  return 0;
}
