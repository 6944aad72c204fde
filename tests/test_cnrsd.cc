// The schedule daemon's life cycle, its D-Bus methods, alarm registration
// and the alarm service, with both programs started on demand by the test's
// private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "cnrsd_fixture.h"

using namespace cnrsdtest;

namespace {

TEST(CinerraStandIn, Serve) { serve_as_standin(); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Gives every test an open, empty schedule store and leaves no daemon behind. The suite set-up is
// inherited, so prepare_services() runs again for each suite derived from this class and must bear
// being repeated in one process.
class CnrsdTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { prepare_services(); }
  void SetUp() override {
    config = store_config();
    ASSERT_TRUE(scm_initialize(config));
    // Done after the store is opened, so files made by that step change hands too and the daemons
    // can use them.
    cnrtest::give_to_test_user(home_file("cinerra"));
    clear_schedule();
  }
  void TearDown() override {
    // The daemons are dealt with first, before their log is checked and the store is closed under
    // them.
    reset_daemons();
    check_daemon_log(HasFailure());
    scm_deinitialize();
    // Freed last, because the store was initialised with it.
    iptv_free_config(config);
  }
  iptv_application_config_t* config = nullptr;
  // Read once when the test object is made. Steps run later than this, so times the daemon works
  // out from its own clock can lie a little above sums based on it.
  const time_t now = time(nullptr);
};

// The environment cnrsd gets from the bus, for starting it by hand.
cnrtest::RunOptions daemon_options() {
  cnrtest::RunOptions o;
  o.env = cnrtest::program_env(home(), cnrtest::env().bus(), cnrtest::env().display());
  o.timeout_ms = 20000;
  return o;
}

// The default limit is well over the 3.5 seconds that the daemon stays idle, so one that has just
// answered a message can still leave in time.
bool daemon_gone(int timeout_ms = 8000) {
  return cnrtest::eventually([] { return !owned("com.corvane.cnrsd"); }, timeout_ms);
}

TEST_F(CnrsdTest, StartsForAMessageAndLeavesAboutThreeAndAHalfSecondsAfterTheLast) {
  // Starting with no daemon makes the next call prove that the bus starts one for a message.
  ASSERT_TRUE(daemon_gone());
  EXPECT_EQ(call_cnrsd("startup_daemon"), "()");
  EXPECT_TRUE(owned("com.corvane.cnrsd"));
  // A message every two seconds keeps it alive.
  for (int i = 0; i < 3; ++i) {
    // The checks fall about 2, 4 and 6 seconds after the first message. Without a restart of the
    // idle time at each message, the daemon would be gone at 3.5 seconds and the second check
    // would fail.
    sleep_ms(2000);
    ASSERT_TRUE(owned("com.corvane.cnrsd")) << "after message " << i;
    EXPECT_EQ(call_cnrsd("startup_daemon"), "()");
  }
  // Taken after the reply has arrived, so the idle time measured can come out slightly below the
  // daemon's own 3.5 seconds. The bound of 3400 ms leaves room for that.
  auto last = std::chrono::steady_clock::now();
  // One second short of the limit, so the daemon must still be there. The wait below then allows
  // up to 7.5 seconds in all.
  sleep_ms(2500);
  EXPECT_TRUE(owned("com.corvane.cnrsd"));
  ASSERT_TRUE(daemon_gone(5000));
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - last)
                  .count();
  EXPECT_GE(idle, 3400);
}

TEST_F(CnrsdTest, ExitStatusIsZeroWhenIdle) {
  // A daemon started by the bus would already own the name and satisfy the wait below in place of
  // the one started by hand.
  ASSERT_TRUE(daemon_gone());
  {
    cnrtest::Process daemon;
    ASSERT_TRUE(daemon.start({cnrtest::staged("bin/cnrsd")}, daemon_options()));
    ASSERT_TRUE(cnrtest::eventually([] { return owned("com.corvane.cnrsd"); }));
    EXPECT_EQ(call_cnrsd("startup_daemon"), "()");
    // The limit exceeds the idle time, so a timeout means that the daemon did not leave by itself.
    // It is checked apart from the status.
    cnrtest::RunResult r = daemon.wait(10000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Killing mainloop in 3.500 secs"), std::string::npos);
    EXPECT_NE(r.err.find("(src/ScheduleDaemon/"), std::string::npos) << "source names, relative";
    // Messages carry source names; the folder the program was built from must not show in them.
    EXPECT_EQ(r.err.find(CNR_TEST_SOURCE_DIR), std::string::npos) << r.err;
  }
}

class CnrsdSignal : public CnrsdTest, public testing::WithParamInterface<int> {};

TEST_P(CnrsdSignal, ExitStatusIsOneOnTheSignal) {
  const int sig = GetParam();
  ASSERT_TRUE(daemon_gone());
  cnrtest::Process daemon;
  ASSERT_TRUE(daemon.start({cnrtest::staged("bin/cnrsd")}, daemon_options()));
  // The signal waits until the name is owned, since a process still starting might not have its
  // handling in place and would then die of the signal instead of ending with 1.
  ASSERT_TRUE(cnrtest::eventually([] { return owned("com.corvane.cnrsd"); }));
  daemon.kill_now(sig);
  cnrtest::RunResult r = daemon.wait(5000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(sig == SIGINT ? "SIGINT signal caught\nexitting.\n"
                                     : "SIGQUIT signal caught\nexitting.\n"),
            std::string::npos)
      << r.err;
}

// The generator names each case after its signal, which reads better in a report than an index.
INSTANTIATE_TEST_SUITE_P(Signals, CnrsdSignal, testing::Values(SIGINT, SIGQUIT),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT ? "SIGINT" : "SIGQUIT");
                         });

// A printed one-number reply "(N,)" with N not 0.
bool is_nonzero_id(const std::string& reply) {
  // For "(42,)", of size 5, the first character after the bracket that is no digit is the comma at
  // 3, which equals 5 - 2. "(-1,)" stops at 1 and fails, as does a reply that begins with
  // "error:".
  return reply.size() > 3 && reply.front() == '(' &&
         reply.compare(reply.size() - 2, 2, ",)") == 0 && reply != "(0,)" &&
         reply.find_first_not_of("0123456789", 1) == reply.size() - 2;
}

GVariant* add_event_args(const char* title, time_t start, guint32 service_type = 4) {
  // The fixed numbers are the service id 13, the program id 77 and the channel id 12, as the
  // registration message shows them. The start is cast because "u" reads 32 bits from the argument
  // list. The result is a floating variant for the call to take over.
  return g_variant_new("(ssuuuuu)", title, "Headlines", static_cast<guint32>(start), 13u, 77u, 12u,
                       service_type);
}

// The alarm service's stored events, by program start: their alarm times.
std::map<guint32, gint64> registered_alarm_times() {
  std::map<guint32, gint64> times;
  GKeyFile* f = g_key_file_new();
  // A file that is missing or cannot be read leaves the map empty, so a lookup then counts 0
  // instead of failing here.
  if (g_key_file_load_from_file(f, alarmd_events_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar** groups = g_key_file_get_groups(f, nullptr);
    for (gchar** g = groups; *g != nullptr; ++g) {
      // Passes over groups such as [alarmd], which hold no event.
      if (!g_str_has_prefix(*g, "event ")) continue;
      // Keyed by program start, so two events for one program fold into one entry with the later
      // group winning. alarms_for() is there to count them.
      times[static_cast<guint32>(g_key_file_get_uint64(f, *g, "program_time", nullptr))] =
          g_key_file_get_int64(f, *g, "time", nullptr);
      gchar* service = g_key_file_get_string(f, *g, "service", nullptr);
      gchar* name = g_key_file_get_string(f, *g, "name", nullptr);
      // Each event read must call back cnrsd; one stored for another service fails the test that
      // called this function.
      EXPECT_STREQ(service, "com.corvane.cnrsd");
      EXPECT_STREQ(name, "alarmd_fired_event");
      g_free(service);
      g_free(name);
    }
    g_strfreev(groups);
  }
  g_key_file_free(f);
  return times;
}

// How many events the alarm service holds for a programme time.
size_t alarms_for(time_t program_time) {
  // Counts groups instead of filling a map, so a second alarm for the same programme shows up as
  // 2.
  size_t n = 0;
  GKeyFile* f = g_key_file_new();
  if (g_key_file_load_from_file(f, alarmd_events_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar** groups = g_key_file_get_groups(f, nullptr);
    for (gchar** g = groups; *g != nullptr; ++g)
      if (g_str_has_prefix(*g, "event ") && g_key_file_get_uint64(f, *g, "program_time", nullptr) ==
                                                static_cast<guint64>(program_time))
        ++n;
    g_strfreev(groups);
  }
  g_key_file_free(f);
  return n;
}

TEST_F(CnrsdTest, MethodsOfTheInterface) {
  // add_event answers one non-zero id and registers the alarm five minutes
  // before the start, or two seconds from now for a program that is close.
  const time_t far = now + 600, close = now + 240;
  std::string r1 = call_cnrsd("add_event", add_event_args("Far", far), "/cnrsd");
  std::string r2 = call_cnrsd("add_event", add_event_args("Close", close), "/cnrsd");
  for (const std::string& r : {r1, r2}) {
    EXPECT_TRUE(is_nonzero_id(r)) << r;
  }
  std::map<guint32, gint64> times = registered_alarm_times();
  ASSERT_EQ(times.count(far), 1u);
  EXPECT_EQ(times[far], far - 300);
  if (times.count(close) == 1) {  // unless it has fired already
    // The daemon adds its 2 seconds to a clock read after now, hence a range: two seconds are
    // allowed for the calls before it.
    EXPECT_GE(times[close], now + 2);
    EXPECT_LE(times[close], now + 4);
  }

  EXPECT_EQ(call_cnrsd("update_alarms"), "()");
  EXPECT_EQ(call_cnrsd("startup_daemon", nullptr, "/cnrsd"), "()");
  // An unknown member must be answered with an error, not left to run into the caller's timeout.
  EXPECT_EQ(call_cnrsd("no_such_member", nullptr, "/cnrsd"),
            "error: org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_EQ(call("com.corvane.cnrsd", "/cnrsd", "org.freedesktop.DBus.Introspectable", "Introspect")
                    .find("fired_event_note") != std::string::npos,
            true);
}

TEST_F(CnrsdTest, RegistrationMessageIsExactAndItsReplyGivesTheId) {
  // The recording peer can take the name only while the real alarm service is not running.
  ASSERT_FALSE(owned("com.corvane.alarmd"));
  // The reply carries a second value to show that the daemon takes the id from the first and
  // passes 4242 on unchanged.
  RecordingPeer alarmd("com.corvane.alarmd", "(int32 4242, 'ignored')");
  ASSERT_TRUE(alarmd.owns_name());
  const time_t start = now + 3600;
  EXPECT_EQ(call_cnrsd("add_event", add_event_args("Film", start, 7), "/cnrsd"), "(4242,)");
  const std::string t = std::to_string(start - 300), p = std::to_string(start);
  // The signature and the printed arguments are compared whole, so a change of order, type or
  // value fails. The last keys, from 'title' to 'snooze_interval', are sent without values, and
  // the time is the start less 300 seconds.
  EXPECT_EQ(alarmd.calls(),
            std::vector<std::string>{
                "add_event oususousisssssususususssssssssssssss "
                "(objectpath '/AlarmdEvent', uint32 2, 'time', uint32 " +
                t +
                ", 'action', objectpath '/AlarmdActionDbus', uint32 11, 'flags', 257, "
                "'param_program_title', 'Film', 'param_program_description', 'Headlines', "
                "'param_program_time', uint32 " +
                p +
                ", 'param_service_id', uint32 13, 'param_program_id', uint32 77, "
                "'param_channel_id', uint32 12, 'name', 'alarmd_fired_event', 'path', '/cnrsd', "
                "'interface', 'com.corvane.cnrsd', 'service', 'com.corvane.cnrsd', 'title', "
                "'message', 'sound', 'icon', 'recurr_interval', 'recurr_count', "
                "'snooze_interval')"});
}

TEST_F(CnrsdTest, AddEventWithoutTheAlarmServiceStillGivesAnId) {
  const std::string service = cnrtest::env().bus().service_dir() + "/com.corvane.alarmd.service";
  const std::string kept = service + ".off";
  // Three steps keep the alarm service away: its service file is renamed, a running instance is
  // ended, and the bus is told to reload. With one left out, the call below could still reach it
  // or start it.
  ASSERT_EQ(rename(service.c_str(), kept.c_str()), 0);
  end_owner("com.corvane.alarmd");
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig");
  std::string r = call_cnrsd("add_event", add_event_args("Lonely", now + 3600), "/cnrsd");
  // Put back before the reply is checked, and followed by a second reload, so that later tests can
  // have the service started again.
  ASSERT_EQ(rename(kept.c_str(), service.c_str()), 0);
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig");
  EXPECT_TRUE(is_nonzero_id(r)) << r;
  // Shows that the id did not come from an alarm service started after all.
  EXPECT_FALSE(owned("com.corvane.alarmd"));
}

// Items added to the schedule store as cinerra adds them: the store asks
// the daemon for an alarm for each; a reminder gets one, a recording (which
// its plug-in's recorder starts itself) none, so no note shows for it.
class CnrsdItemAlarm : public CnrsdTest, public testing::WithParamInterface<ScheduleType> {};

TEST_P(CnrsdItemAlarm, OnlyRemindersGetAnAlarm) {
  const time_t start = now + 7217;
  ScheduleItem* item = reminder(90, start, 4, "Added Item");
  // Replaces the type set by reminder(), so both cases differ in nothing else.
  item->type = GetParam();
  ASSERT_TRUE(scm_add_item(item));
  const bool alarm = GetParam() == SCM_TYPE_ALARM;
  // scm_add_item() writes the alarm id into the item passed in; 0 stands for no alarm.
  EXPECT_EQ(item->alarm_id != 0, alarm);
  EXPECT_EQ(registered_alarm_times().count(static_cast<guint32>(start)), alarm ? 1u : 0u);
  scm_free_schedule_item(item);
}

// A programme with a reminder that is then recorded too keeps the one
// alarm of its reminder: the recording asks for none.
TEST_F(CnrsdTest, RecordingAReminderProgrammeAddsNoSecondAlarm) {
  const time_t start = now + 7231;
  ScheduleItem* item = reminder(91, start, 4, "Reminded Item");
  ASSERT_TRUE(scm_add_item(item));
  EXPECT_NE(item->alarm_id, 0);
  // The same item is added again with just its type changed, so the recording has the programme
  // and start time of the reminder.
  item->type = SCM_TYPE_RECORD;
  ASSERT_TRUE(scm_add_item(item));
  // The second add clears the id in this item, but the reminder's alarm stays registered, as the
  // count below shows.
  EXPECT_EQ(item->alarm_id, 0);
  EXPECT_EQ(alarms_for(start), 1u);
  scm_free_schedule_item(item);
}

INSTANTIATE_TEST_SUITE_P(Types, CnrsdItemAlarm, testing::Values(SCM_TYPE_ALARM, SCM_TYPE_RECORD),
                         [](const testing::TestParamInfo<ScheduleType>& i) {
                           return std::string(i.param == SCM_TYPE_ALARM ? "Reminder" : "Recording");
                         });

TEST_F(CnrsdTest, UpdateRegistersNewRemindersRemovesShownOnesAndSkipsEarlyMissedOnes) {
  // The arguments are the row's id, its start, its alarm id and whether its alarm has been shown.
  insert_row(1, now + 3600, 0, 0);               // new
  insert_row(2, now + 3600, 55, 1);              // shown
  insert_row(3, now + 480, 56, 0);               // missed by the rule, but starts in 8 minutes
  EXPECT_EQ(call_cnrsd("update_alarms"), "()");  // answered after the pass
  ScheduleItem* fresh = row_of(1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->alarm_id, 0);
  EXPECT_FALSE(fresh->alarmed);
  scm_free_schedule_item(fresh);
  // The removal is polled for, since it may come after the reply to the call.
  EXPECT_TRUE(cnrtest::eventually([] {
    ScheduleItem* shown = row_of(2);
    scm_free_schedule_item(shown);
    return shown == nullptr;
  }));
  ScheduleItem* early = row_of(3);
  ASSERT_NE(early, nullptr);
  // The row keeps the values it was inserted with: it was neither registered anew nor marked as
  // shown.
  EXPECT_EQ(early->alarm_id, 56);
  EXPECT_FALSE(early->alarmed);
  scm_free_schedule_item(early);
  // None of the three rows may open a note during this pass.
  EXPECT_EQ(note_window(), "");
  // The alarm of the new reminder is five minutes before its start.
  EXPECT_EQ(registered_alarm_times()[static_cast<guint32>(now + 3600)], now + 3300);
}

TEST_F(CnrsdTest, FiredEventIsRefusedFromAnyoneButTheAlarmService) {
  insert_row(4, now + 60, 57, 0);  // due: a fired alarm would show its note
  EXPECT_EQ(call_cnrsd("alarmd_fired_event", add_event_args("Row 4", now + 60), "/cnrsd"),
            "error: org.freedesktop.DBus.Error.AccessDenied");
  // The same call on the default object path, so the refusal does not depend on the path used.
  EXPECT_EQ(call_cnrsd("alarmd_fired_event", add_event_args("Row 4", now + 60)),
            "error: org.freedesktop.DBus.Error.AccessDenied");
  // Gives a note opened by mistake time to appear before its absence is checked.
  sleep_ms(1500);
  EXPECT_EQ(note_window(), "");
  ScheduleItem* row = row_of(4);
  ASSERT_NE(row, nullptr);
  // A refused call must leave the stored row unmarked, or the real alarm would later find it
  // already shown.
  EXPECT_FALSE(row->alarmed);
  scm_free_schedule_item(row);
}

// A registration as cnrsd sends it, calling back the cinerra stand-in.
GVariant* registration(GVariant* alarm_time, const char* title) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_TUPLE);
  g_variant_builder_add(&b, "o", "/AlarmdEvent");
  g_variant_builder_add(&b, "u", 2u);
  g_variant_builder_add(&b, "s", "time");
  // The time is added as a ready variant, so a test can send it as uint32, as cnrsd does, or as
  // int64 for values beyond 32 bits.
  g_variant_builder_add_value(&b, alarm_time);
  g_variant_builder_add(&b, "s", "action");
  g_variant_builder_add(&b, "o", "/AlarmdActionDbus");
  g_variant_builder_add(&b, "u", 11u);
  g_variant_builder_add(&b, "s", "flags");
  // 0x101 is 257, the number that the exact registration message prints for the flags.
  g_variant_builder_add(&b, "i", 0x101);
  g_variant_builder_add(&b, "s", "param_program_title");
  if (title != nullptr) g_variant_builder_add(&b, "s", title);  // a NULL title sends the key only
  g_variant_builder_add(&b, "s", "param_program_description");
  g_variant_builder_add(&b, "s", "Headlines");
  for (auto [key, value] :
       {std::pair{"param_program_time", 1000u}, std::pair{"param_service_id", 13u},
        std::pair{"param_program_id", 77u}, std::pair{"param_channel_id", 12u}}) {
    g_variant_builder_add(&b, "s", key);
    g_variant_builder_add(&b, "u", value);
  }
  // These four form the call-back target. The alarm service accepts them from a caller that owns
  // the service name, hence claim() before a registration that should succeed.
  for (auto [key, value] :
       {std::pair{"name", "alarmd_fired_event"}, std::pair{"path", "/com/corvane/cinerra"},
        std::pair{"interface", "com.corvane.cinerra"},
        std::pair{"service", "com.corvane.cinerra"}}) {
    g_variant_builder_add(&b, "s", key);
    g_variant_builder_add(&b, "s", value);
  }
  // Keys without values, as in the message that cnrsd sends.
  for (const char* key :
       {"title", "message", "sound", "icon", "recurr_interval", "recurr_count", "snooze_interval"})
    g_variant_builder_add(&b, "s", key);
  return g_variant_builder_end(&b);
}

std::string call_alarmd(GVariant* args) {
  return call("com.corvane.alarmd", "/com/corvane/alarmd", "com.corvane.alarmd", "add_event", args);
}

// For ordinary times, which fit 32 bits. The cast would wrap a larger one, so the tests of extreme
// times use the other overload.
GVariant* registration(gint64 alarm_time, const char* title) {
  return registration(g_variant_new_uint32(static_cast<guint32>(alarm_time)), title);
}

// The test's own connection takes or gives up a bus name, to register events
// for a service the way that service itself would.
bool claim(const std::string& name) {
  // "(1,)" is the bus's answer that the caller now owns the name; another number or an error text
  // gives false.
  return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", g_variant_new("(su)", name.c_str(), 4u)) == "(1,)";
}
void release(const std::string& name) {
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
       g_variant_new("(s)", name.c_str()));
}

TEST_F(CnrsdTest, AlarmServiceKeepsEventsAcrossRestartsAndCallsBackWithAutoStart) {
  // Emptied so that calls recorded by earlier tests do not count here.
  cnrtest::write_file(standin_log(), "");
  ASSERT_FALSE(owned("com.corvane.cinerra"));
  // Registered while this test speaks for the service it is to call back.
  ASSERT_TRUE(claim("com.corvane.cinerra"));
  std::string id = call_alarmd(registration(now + 3, nullptr));
  release("com.corvane.cinerra");
  EXPECT_TRUE(is_nonzero_id(id)) << id;
  // Killed at once, started again: the event is still there and fires.
  end_owner("com.corvane.alarmd", SIGKILL);
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "StartServiceByName", g_variant_new("(su)", "com.corvane.alarmd", 0u));
  ASSERT_TRUE(cnrtest::eventually([] { return !standin_calls().empty(); }, 10000));
  // Exactly one call is expected. The missing title arrives as '', the other values are those of
  // the registration, and the last is 0 because no service type was sent.
  EXPECT_EQ(standin_calls(),
            std::vector<std::string>{"alarmd_fired_event ('', 'Headlines', 1000, 13, 77, 12, 0)"});
  end_owner("com.corvane.cinerra");

  // Registrations without a time or a call-back target are refused.
  GVariant* no_target = g_variant_new("(sssu)", "time", "service", "param_program_title", 5u);
  EXPECT_EQ(call_alarmd(no_target), "error: org.freedesktop.DBus.Error.InvalidArgs");
}

// A registration with a time near the int64 limit, or such an event in the
// file, must neither kill the service nor keep it spinning: it is refused,
// or dropped on loading, and the service leaves when it has nothing to do.
struct UnschedulableCase {
  // Turned into the name of the test by case_name().
  const char* what;
  gint64 time;
};

class AlarmServiceTime : public CnrsdTest, public testing::WithParamInterface<UnschedulableCase> {};

TEST_P(AlarmServiceTime, ThatCannotBeScheduledIsRefused) {
  // Sent as int64, since as uint32 these values would be cut down to ordinary times.
  EXPECT_EQ(call_alarmd(registration(g_variant_new_int64(GetParam().time), "Never")),
            "error: org.freedesktop.DBus.Error.InvalidArgs");
}

// G_MAXINT64 / 1000 + 1 is 9223372036854776 seconds. It fits an int64, but in milliseconds it is
// 9223372036854776000, just above the largest value, 9223372036854775807. The largest time fails
// on any addition as well, and -5 tests the lower end.
INSTANTIATE_TEST_SUITE_P(Registrations, AlarmServiceTime,
                         testing::Values(UnschedulableCase{"largest time", G_MAXINT64},
                                         UnschedulableCase{"milliseconds past the largest",
                                                           G_MAXINT64 / 1000 + 1},
                                         UnschedulableCase{"before 1970", -5}),
                         [](const testing::TestParamInfo<UnschedulableCase>& i) {
                           return cnrtest::case_name(i.param.what);
                         });

TEST_F(CnrsdTest, AlarmServiceDropsStoredTimesItCannotSchedule) {
  // A running service could hold its own events and write over the file, so it is ended first and
  // the new one has to load what is written here.
  end_owner("com.corvane.alarmd");
  cnrtest::write_file(alarmd_events_file(),
                      "[alarmd]\nnext_id=2\n\n[event 1]\nid=1\ntime=9223372036854775807\n"
                      "service=com.corvane.cnrsd\npath=/cnrsd\ninterface=com.corvane.cnrsd\n"
                      "name=alarmd_fired_event\n");
  cnrtest::give_to_test_user(alarmd_events_file());
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "StartServiceByName", g_variant_new("(su)", "com.corvane.alarmd", 0u));
  ASSERT_TRUE(owned("com.corvane.alarmd"));
  // With its one event dropped the service has nothing to wait for, so it must leave within 9
  // seconds. One that kept the event or was spinning would still own the name.
  EXPECT_TRUE(cnrtest::eventually([] { return !owned("com.corvane.alarmd"); }, 9000))
      << "the alarm service still runs with nothing it can schedule";
  EXPECT_NE(cnrtest::read_file(cnrsd_log()).value_or("").find("dropped stored event [event 1]"),
            std::string::npos);
}

// Looks in the file, not in the running service, for the group "event N". A file that cannot be
// loaded counts as not stored.
bool event_stored(gint32 id) {
  GKeyFile* f = g_key_file_new();
  bool found = g_key_file_load_from_file(f, alarmd_events_file().c_str(), G_KEY_FILE_NONE,
                                         nullptr) &&
               g_key_file_has_group(f, ("event " + std::to_string(id)).c_str());
  g_key_file_free(f);
  return found;
}

// An event calls back only its own service, and only its registrant deletes it.
TEST_F(CnrsdTest, AlarmServiceCallsBackOnlyTheRegistrantAndLetsOnlyItDelete) {
  // An hour ahead, so the event does not fire and vanish while the test works with it.
  const time_t later = now + 3600;
  // The registration names the cinerra service, whose name this connection does not own yet, so it
  // is refused.
  EXPECT_EQ(call_alarmd(registration(later, "Foreign")),
            "error: org.freedesktop.DBus.Error.AccessDenied");
  ASSERT_TRUE(claim("com.corvane.cinerra"));
  std::string reply = call_alarmd(registration(later, "Own"));
  release("com.corvane.cinerra");
  ASSERT_TRUE(is_nonzero_id(reply)) << reply;
  // The reply looks like "(5,)"; from its second character stoi reads 5 and stops at the comma.
  const gint32 id = std::stoi(reply.substr(1));

  // A second connection has a unique name of its own on the bus, so the alarm service sees a
  // different sender.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      cnrtest::env().bus().address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      other, "com.corvane.alarmd", "/com/corvane/alarmd", "com.corvane.alarmd", "del_event",
      g_variant_new("(i)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_EQ(r, nullptr);
  // Releases the reply in case the deletion was wrongly allowed; the failure has been recorded by
  // then.
  if (r != nullptr) g_variant_unref(r);
  ASSERT_NE(error, nullptr);
  // Returns a new string that must be freed, and the error must still exist when it is read.
  gchar* name = g_dbus_error_get_remote_error(error);
  EXPECT_STREQ(name, "org.freedesktop.DBus.Error.AccessDenied");
  g_free(name);
  g_clear_error(&error);
  g_object_unref(other);
  EXPECT_TRUE(event_stored(id));

  // This connection registered the event but has since released the service name. That it may
  // still delete shows that the right stays with the connection, not with the name.
  EXPECT_EQ(call("com.corvane.alarmd", "/com/corvane/alarmd", "com.corvane.alarmd", "del_event",
                 g_variant_new("(i)", id)),
            "()");
  EXPECT_FALSE(event_stored(id));
}

}  // namespace
