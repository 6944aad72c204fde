// Shared by the tests of the schedule daemon: the daemon and the alarm
// service started on demand by the test's private bus, a stand-in for
// cinerra that records the calls it gets, the schedule file and the note on
// the virtual display.
#pragma once

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "bus_peer.h"
#include "db.h"
#include "harness.h"
#include "schedule_manager.h"
#include "test_env.h"

namespace cnrsdtest {

inline std::string self_path() {
  gchar* p = g_file_read_link("/proc/self/exe", nullptr);
  std::string s = p != nullptr ? p : "";
  g_free(p);
  return s;
}

inline std::string home() { return cnrtest::env().home(); }
inline std::string home_file(const std::string& name) { return home() + "/" + name; }
inline std::string schedule_file() { return home_file("cinerra/schedule.db"); }
inline std::string standin_log() { return home_file("cinerra-standin.log"); }
inline std::string cnrsd_log() { return home_file("cnrsd.log"); }
inline std::string sound_file() { return home_file("alarm-sound.wav"); }
inline std::string alarmd_events_file() { return home_file(".local/share/corvane-alarmd/events"); }

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// The command line that runs a program of ours the way the bus would start
// it on the device, as the unprivileged user when the tests run as root.
inline std::string service_exec(const std::string& program, const std::string& log) {
  std::string env = "/usr/bin/env HOME=" + home() + " XDG_DATA_HOME=" + home() +
                    "/.local/share XDG_RUNTIME_DIR=" + home() +
                    " PATH=/usr/bin:/bin LANG=C.UTF-8 NO_AT_BRIDGE=1 DISPLAY=" +
                    cnrtest::env().display() +
                    " DBUS_SESSION_BUS_ADDRESS=" + cnrtest::env().bus().address();
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = getenv(v)) env += std::string(" ") + v + "=" + value;
  std::string run = cnrtest::running_as_root()
                        ? std::string("/usr/sbin/runuser -u ") + cnrtest::kTestUser + " -- "
                        : "";
  return "/bin/sh -c \"exec " + run + env + " " + program + " 2>>" + log + "\"";
}

inline std::string standin_exec() {
  return "/usr/bin/env CNR_STANDIN_LOG=" + standin_log() +
         " CNR_STANDIN_BUS=" + cnrtest::env().bus().address() + " " + self_path() +
         " --gtest_filter=CinerraStandIn.Serve";
}

// Writes the service files and prepares the home; once per test program.
inline void prepare_services() {
  std::string d = cnrtest::env().display();
  ASSERT_FALSE(d.empty());
  cnrtest::SessionBus& bus = cnrtest::env().bus();
  ASSERT_TRUE(bus.add_service("com.corvane.cnrsd",
                              service_exec(cnrtest::staged("bin/cnrsd"), cnrsd_log())));
  ASSERT_TRUE(bus.add_service("com.corvane.alarmd",
                              service_exec(cnrtest::staged("bin/corvane-alarmd"), cnrsd_log())));
  ASSERT_TRUE(bus.add_service("com.corvane.cinerra", standin_exec()));
  g_mkdir_with_parents(home_file("cinerra").c_str(), 0700);
  g_mkdir_with_parents(home_file(".local/share").c_str(), 0700);
  cnrtest::give_to_test_user(home_file("cinerra"));
  cnrtest::give_to_test_user(home_file(".local"));
  cnrtest::write_file(cnrsd_log(), "");
  cnrtest::give_to_test_user(cnrsd_log());
  // The daemon plays its sound into a file on machines without audio.
  ASSERT_TRUE(cnrtest::gconf_set(bus, home(), "string", "/apps/cinerra/alarm_audio_sink",
                                 "wavenc ! filesink location=" + sound_file()));
}

// ------------------------------------------------------------------ bus calls

inline GDBusConnection* bus() {
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

// Calls a method and returns the printed reply, or "error: NAME" on failure.
inline std::string call(const std::string& dest, const std::string& path, const std::string& iface,
                        const std::string& method, GVariant* args = nullptr,
                        int timeout_ms = 10000) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus(), dest.c_str(), path.c_str(), iface.c_str(),
                                            method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            timeout_ms, nullptr, &error);
  if (r == nullptr) {
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string s = std::string("error: ") + (name != nullptr ? name : error->message);
    g_free(name);
    g_error_free(error);
    return s;
  }
  gchar* text = g_variant_print(r, FALSE);
  std::string s = text;
  g_free(text);
  g_variant_unref(r);
  return s;
}

inline std::string call_cnrsd(const std::string& method, GVariant* args = nullptr,
                              const std::string& path = "/com/corvane/cnrsd") {
  return call("com.corvane.cnrsd", path, "com.corvane.cnrsd", method, args);
}

inline bool owned(const std::string& name) {
  return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", name.c_str())) == "(true,)";
}

inline pid_t owner_pid(const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(
      bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r == nullptr) return -1;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

// Ends the process owning name (one the bus started for this test) and
// waits until the name is free.
inline void end_owner(const std::string& name, int sig = SIGTERM) {
  pid_t pid = owner_pid(name);
  if (pid > 0) kill(pid, sig);
  cnrtest::eventually([&] { return !owned(name); }, 5000);
}

// A peer that owns a bus name in place of one of our services, records every
// method call it gets ("member signature body") and answers with reply_body
// (a GVariant text, e.g. "(42,)"; empty for an empty reply).
class RecordingPeer {
 public:
  RecordingPeer(std::string name, std::string reply_body)
      : reply_body_(std::move(reply_body)), owner_(std::move(name), [this](GDBusConnection* c) {
          g_dbus_connection_add_filter(c, filter, this, nullptr);
        }) {}
  bool owns_name() const { return owner_.owns_name(); }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  struct Pending {
    RecordingPeer* peer;
    GDBusMessage* message;
  };

  static gboolean answer(gpointer p) {
    auto* pending = static_cast<Pending*>(p);
    RecordingPeer* self = pending->peer;
    GDBusMessage* m = pending->message;
    GVariant* body = g_dbus_message_get_body(m);
    gchar* text = body != nullptr ? g_variant_print(body, TRUE) : g_strdup("()");
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->calls_.push_back(
          std::string(g_dbus_message_get_member(m)) + " " +
          (g_dbus_message_get_signature(m) ? g_dbus_message_get_signature(m) : "") + " " + text);
    }
    g_free(text);
    if (!(g_dbus_message_get_flags(m) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
      GDBusMessage* reply = g_dbus_message_new_method_reply(m);
      if (!self->reply_body_.empty())
        g_dbus_message_set_body(
            reply, g_variant_parse(nullptr, self->reply_body_.c_str(), nullptr, nullptr, nullptr));
      g_dbus_connection_send_message(self->owner_.connection(), reply,
                                     G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    g_object_unref(m);
    delete pending;
    return G_SOURCE_REMOVE;
  }

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer p) {
    auto* self = static_cast<RecordingPeer*>(p);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_str_has_prefix(
            g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "",
            "org.freedesktop.DBus"))
      return message;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, answer, new Pending{self, message}, nullptr);
    g_source_attach(source, self->owner_.context());
    g_source_unref(source);
    return nullptr;
  }

  std::string reply_body_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  cnrtest::BusNameOwner owner_;  // last: its thread stops before the rest goes
};

// ------------------------------------------------------------------ the store

inline iptv_application_config_t* store_config() {
  auto* c = g_new0(iptv_application_config_t, 1);
  c->schedule_db_name = g_strdup(schedule_file().c_str());
  return c;
}

// Empties the table without telling the daemon.
inline void clear_schedule() {
  DBConnection* db = init_db(const_cast<gchar*>(schedule_file().c_str()), 0, nullptr);
  ASSERT_NE(db, nullptr);
  query_db(db, "DELETE FROM scheduler");
  close_db(db);
}

inline ScheduleItem* reminder(gint program_id, time_t start, gint service_type,
                              const char* title = "Evening News") {
  auto* item = g_new0(ScheduleItem, 1);
  item->service_id = 13;
  item->program_id = program_id;
  item->type = SCM_TYPE_ALARM;
  item->start_time = start;
  item->end_time = start + 1800;
  item->title = g_strdup(title);
  item->description = g_strdup("Headlines");
  item->channel_name = g_strdup("Channel One");
  item->channel_id = 12;
  item->service_type = service_type;
  return item;
}

// Inserts a reminder row as a writer that does not tell the daemon.
inline gint insert_row(gint program_id, time_t start, gint alarm_id, gint alarmed,
                       gint service_type = 4, const std::string& title = "") {
  DBConnection* db = init_db(const_cast<gchar*>(schedule_file().c_str()), 0, nullptr);
  EXPECT_NE(db, nullptr);
  std::string t = title.empty() ? "Row " + std::to_string(program_id) : title;
  query_db(db,
           "INSERT INTO scheduler values(NULL, %d, 13, 0, %d, %d, '%q', 'Headlines', 0, "
           "'(NULL)', 'Channel One', 12, %d, %d, %d)",
           program_id, static_cast<int>(start), static_cast<int>(start + 1800), t.c_str(), alarm_id,
           alarmed, service_type);
  gint id = static_cast<gint>(db->last_insert_rowid);
  close_db(db);
  return id;
}

// The row of the program as it is in the file now (NULL when gone).
inline ScheduleItem* row_of(gint program_id) {
  return scm_get_item_by_program(13, program_id, SCM_TYPE_ALARM);
}

// ------------------------------------------------------------------ the stand-in

struct StandIn {
  GDBusConnection* connection;
  FILE* log;
};

inline gboolean standin_answer(gpointer p) {
  auto** pair = static_cast<gpointer*>(p);
  auto* self = static_cast<StandIn*>(pair[0]);
  auto* message = static_cast<GDBusMessage*>(pair[1]);
  GVariant* body = g_dbus_message_get_body(message);
  gchar* args = body != nullptr ? g_variant_print(body, FALSE) : g_strdup("()");
  fprintf(self->log, "%s %s\n", g_dbus_message_get_member(message), args);
  fflush(self->log);
  g_free(args);
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(self->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  g_free(pair);
  return G_SOURCE_REMOVE;
}

inline GDBusMessage* standin_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                    gpointer self) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), "/com/corvane/cinerra") != 0)
    return message;
  auto** pair = g_new(gpointer, 2);
  pair[0] = self;
  pair[1] = message;
  g_idle_add(standin_answer, pair);
  return nullptr;
}

// The body of the stand-in process: owns "com.corvane.cinerra" on the bus
// named by CNR_STANDIN_BUS, answers every call on "/com/corvane/cinerra" and
// appends "member (arguments)" to CNR_STANDIN_LOG.
inline void serve_as_standin() {
  const char* log = getenv("CNR_STANDIN_LOG");
  const char* address = getenv("CNR_STANDIN_BUS");
  if (log == nullptr || address == nullptr) GTEST_SKIP() << "only run as the stand-in";
  StandIn self{};
  self.connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(self.connection, nullptr);
  self.log = fopen(log, "a");
  ASSERT_NE(self.log, nullptr);
  g_dbus_connection_add_filter(self.connection, standin_filter, &self, nullptr);
  GVariant* r = g_dbus_connection_call_sync(
      self.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "com.corvane.cinerra", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_seconds(
      60,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  fclose(self.log);
}

// Starts the stand-in as a running cinerra would be.
inline bool start_standin(cnrtest::Process& p) {
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"},
           {"CNR_STANDIN_LOG", standin_log()},
           {"CNR_STANDIN_BUS", cnrtest::env().bus().address()}};
  if (!p.start({self_path(), "--gtest_filter=CinerraStandIn.Serve"}, o)) return false;
  return cnrtest::eventually([] { return owned("com.corvane.cinerra"); }, 10000);
}

inline std::vector<std::string> standin_calls() {
  std::vector<std::string> lines;
  std::istringstream in(cnrtest::read_file(standin_log()).value_or(""));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// ------------------------------------------------------------------ the note

inline std::string x_run(const std::vector<std::string>& argv, int timeout_ms = 10000) {
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.timeout_ms = timeout_ms;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", cnrtest::env().display()}};
  cnrtest::RunResult r = cnrtest::run(argv, o);
  return r.status == 0 ? r.out : "";
}

// eventually() for predicates that ask the X server: each look is an X
// client of its own, so not more often than ten times a second.
template <typename Pred>
bool x_eventually(Pred pred, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The window id of the newest visible note, or "" when none shows. A note
// opened on top of another holds the input until it is answered; windows of
// one client get rising ids.
inline std::string note_window() {
  std::string out = x_run({"xdotool", "search", "--onlyvisible", "--name", "^Reminder$"});
  std::istringstream in(out);
  unsigned long id = 0, newest = 0;
  while (in >> id) newest = std::max(newest, id);
  return newest != 0 ? std::to_string(newest) : "";
}

inline std::string wait_for_note(int timeout_ms = 15000) {
  std::string id;
  if (x_eventually([&] { return !(id = note_window()).empty(); }, timeout_ms)) {
    // Keys sent while GTK is still mapping the note are lost; a note may
    // also open on top meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    id = note_window();
  }
  return id;
}

// Real key presses on the note: the first button has the focus.
inline void press_keys(const std::string& window, const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", window,
                                   "key",     "--delay",     "150"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  x_run(argv);
}

// Ends everything a test may have left: open notes, the stand-in, and both
// daemons with their registered alarms, so nothing reaches the next test.
inline void reset_daemons() {
  for (std::string w = note_window(); !w.empty(); w = note_window()) press_keys(w, {"Escape"});
  for (const char* name : {"com.corvane.cinerra", "com.corvane.cnrsd", "com.corvane.alarmd"})
    if (owned(name)) end_owner(name);
  g_remove(alarmd_events_file().c_str());
}

// The daemons' standard error since the last check: a sanitizer report there
// fails the test (the programs run outside the test process). On failure the
// whole log is kept in the build tree.
inline void check_daemon_log(bool test_failed) {
  std::string log = cnrtest::read_file(cnrsd_log()).value_or("");
  bool report = log.find("runtime error:") != std::string::npos ||
                log.find("ERROR: AddressSanitizer") != std::string::npos;
  EXPECT_FALSE(report) << "sanitizer report in the daemon log";
  if (report || test_failed) {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string keep = cnrtest::build_dir() + "/tests/" + t->test_suite_name() + "." + t->name() +
                       ".daemon.log";
    cnrtest::write_file(keep, log);
    std::cerr << "daemon log kept in " << keep << "\n";
  }
  cnrtest::write_file(cnrsd_log(), "");
}

inline bool screenshot(const std::string& window, const std::string& file) {
  x_run({"import", "-window", window, file});
  struct stat st;
  return stat(file.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace cnrsdtest
