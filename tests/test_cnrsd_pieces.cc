// Pieces of the schedule daemon that need no bus: the reminder text, the
// time rules, the reminder lists over a real schedule file, and the
// registration message as the alarm service reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarmd_events.h"
#include "cnrsd_object.h"
#include "ScheduleDaemon/dbus.h"  // not cinerra's dbus.h
#include "globals.h"
#include "harness.h"
#include "schedule.h"
#include "schedule_manager.h"

namespace {

// Gives today's date at the given local hour and minute, with the seconds cleared, so the expected
// texts hold in whatever time zone the tests run.
time_t local_today(int hour, int minute) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = 0;
  // The flag copied from the present moment may not hold at the new hour on a day the clocks
  // change; -1 makes mktime work it out for the time asked for.
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(ReminderText, TimesAsHoursAndMinutesThenTheTitle) {
  ScheduleItem item{};
  item.start_time = local_today(20, 0);
  item.end_time = local_today(21, 30);
  // The title is a literal and the item lives on the stack, so this item must not go to
  // scm_free_schedule_item; only the returned text is freed here.
  item.title = const_cast<gchar*>("Evening News");
  gchar* text = schedule_format_reminder_message_from_scm_schedule_item(&item);
  EXPECT_STREQ(text, "Program is about to start:\n20:00 - 21:30\nEvening News");
  g_free(text);
  EXPECT_EQ(schedule_format_reminder_message_from_scm_schedule_item(nullptr), nullptr);

  gchar* stamp = globals_format_time_t(local_today(7, 5), nullptr);
  // The date, weekday and week number vary with the day of the run, so only their shape and range
  // are checked. 7 and 5 must come out padded, as 07:05.
  EXPECT_TRUE(g_regex_match_simple("^\\d{4}\\.\\d\\d\\.\\d\\d 07:05:00 Wday:[1-7] Wnro:\\d\\d$",
                                   stamp, G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << stamp;
  g_free(stamp);
  EXPECT_TRUE(globals_cmp_string("abc", "abc"));
  EXPECT_FALSE(globals_cmp_string("abc", "abcd"));
}

// The daemon keeps the lead the program offers reminders by.
TEST(AlarmRules, TimeRuleOfAReminder) {
  const time_t now = time(nullptr);
  EXPECT_TRUE(cnrsd_object_alarming_is_ok(now - 3600));
  EXPECT_TRUE(cnrsd_object_alarming_is_ok(now + SCM_REMINDER_LEAD_SECONDS - 1));
  // The rule reads the clock again after now was taken, and the distance to the start only shrinks
  // meanwhile. The 20 seconds keep a slow run from slipping inside the lead; the case one second
  // inside it needs no such margin.
  EXPECT_FALSE(cnrsd_object_alarming_is_ok(now + SCM_REMINDER_LEAD_SECONDS + 20));
  EXPECT_EQ(cnrsd_object_alarm_remove_or_missed(nullptr), 0);
}

// The expected class is 1 for a reminder already shown, 2 for one whose alarm should have fired
// but did not, and 0 when there is nothing to do.
struct RegisteredReminder {
  const char* name;
  gint alarm_id;
  gboolean alarmed;
  // Kept relative because the table is built before the tests run; the test body adds the current
  // time just before the check.
  time_t starts_in;  // seconds from now
  gint expected;
};

class AlarmClass : public testing::TestWithParam<RegisteredReminder> {};

TEST_P(AlarmClass, OfARegisteredReminder) {
  ScheduleItem item{};
  item.alarm_id = GetParam().alarm_id;
  item.alarmed = GetParam().alarmed;
  item.start_time = time(nullptr) + GetParam().starts_in;
  EXPECT_EQ(cnrsd_object_alarm_remove_or_missed(&item), GetParam().expected);
}

// An alarm id of 0 gives 0 even at 60 seconds to the start, and a shown reminder gives 1 although
// its start is an hour off. For a registered one not yet shown, 480 seconds counts as missed and
// 700 as still waiting, so the limit lies between them.
INSTANTIATE_TEST_SUITE_P(
    States, AlarmClass,
    testing::Values(RegisteredReminder{"not registered", 0, FALSE, 60, 0},
                    RegisteredReminder{"shown", 5, TRUE, 3600, 1},
                    RegisteredReminder{"missed, starts in 8 minutes", 5, FALSE, 480, 2},
                    RegisteredReminder{"missed, started an hour ago", 5, FALSE, -3600, 2},
                    RegisteredReminder{"waiting for its alarm", 5, FALSE, 700, 0}),
    [](const testing::TestParamInfo<RegisteredReminder>& info) {
      return cnrtest::case_name(info.param.name);
    });

TEST(ReminderLists, OnlyRemindersInStartOrderByState) {
  cnrtest::TempDir dir{"cnrsdparts"};
  auto* config = g_new0(iptv_application_config_t, 1);
  config->schedule_db_name = g_strdup(dir.file("schedule.db").c_str());
  ASSERT_TRUE(scm_initialize(config));
  struct Row {
    gint program_id;
    ScheduleType type;
    time_t start;
    gint alarm_id;
    gboolean alarmed;
  };
  // Insertion order differs from start order, so an unsorted list would show up as 1, 2, 4 instead
  // of 2, 4, 1. Row 3 is a recording and must appear in no list.
  const Row rows[] = {
      {1, SCM_TYPE_ALARM, 5000, 0, FALSE},
      {2, SCM_TYPE_ALARM, 1000, 7, TRUE},
      {3, SCM_TYPE_RECORD, 9000, 0, FALSE},
      {4, SCM_TYPE_ALARM, 3000, 8, FALSE},
  };
  for (const Row& r : rows) {
    ScheduleItem item{};
    item.service_id = 1;
    item.program_id = r.program_id;
    item.type = r.type;
    item.start_time = r.start;
    ASSERT_TRUE(scm_add_item(&item));
    // The alarm state is written by a second call on the same item, which by then carries the
    // schedule id that adding gave it.
    item.alarm_id = r.alarm_id;
    item.alarmed = r.alarmed;
    ASSERT_TRUE(scm_update_item(&item));
  }
  // Takes over the list and frees it with its items, so each result can be passed straight in; an
  // empty list gives an empty vector.
  auto ids = [](GList* items) {
    std::vector<gint> v;
    for (GList* l = items; l != nullptr; l = l->next)
      v.push_back(static_cast<ScheduleItem*>(l->data)->program_id);
    scm_free_schedule_list(items);
    return v;
  };
  EXPECT_EQ(ids(schedule_get_scm_all_alarm_events(0)), (std::vector<gint>{2, 4, 1}));
  // Being set to the alarm service means a nonzero alarm id, here 7 and 8, whether or not the
  // reminder was shown; row 1 with id 0 falls in the opposite list.
  EXPECT_EQ(ids(schedule_get_scm_alarm_events_set_to_alarmd(1)), (std::vector<gint>{2, 4}));
  EXPECT_EQ(ids(schedule_get_scm_alarm_events_not_set_to_alarmd(1)), (std::vector<gint>{1}));
  // Only the alarmed flag drops row 2. The starts 3000 and 5000 lie far before the time passed in,
  // yet both rows are listed.
  EXPECT_EQ(ids(schedule_get_scm_alarm_events_not_alarmed_yet(time(nullptr))),
            (std::vector<gint>{4, 1}));
  scm_deinitialize();
  iptv_free_config(config);
}

TEST(MethodCalls, TargetsAndArgumentsSkippedWhenMissing) {
  EXPECT_EQ(dbus_create_method_call_message(DBUS_MESSAGE_TARGET_NONE, "x", 0), nullptr);
  EXPECT_EQ(dbus_create_method_call_message(DBUS_MESSAGE_TARGET_KESTO_MEDIA_SERVER, "x", 0),
            nullptr);

  GDBusMessage* top = dbus_create_method_call_message(DBUS_MESSAGE_TARGET_CINERRA,
                                                      "top_application", 0);
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(g_dbus_message_get_destination(top), "com.corvane.cinerra");
  EXPECT_STREQ(g_dbus_message_get_path(top), "/com/corvane/cinerra");
  EXPECT_STREQ(g_dbus_message_get_interface(top), "com.corvane.cinerra");
  // Without this flag the bus may start the program to deliver the call, which the answer Watch
  // relies on when cinerra is not running.
  EXPECT_EQ(g_dbus_message_get_flags(top) & G_DBUS_MESSAGE_FLAGS_NO_AUTO_START, 0);
  EXPECT_EQ(g_dbus_message_get_body(top), nullptr);
  g_object_unref(top);

  // A registration with no title: its key goes alone, and the alarm service
  // still reads every value in place.
  const char* path = "/AlarmdEvent";
  // Values are passed by address, and one can be missing in two ways: the address leads to a null
  // string, as here, or the address itself is null, as for the value after "sound". Both are left
  // out while their keys stay.
  const char* null_title = nullptr;
  const char *k_time = "time", *k_title = "param_program_title",
             *k_desc = "param_program_description", *desc = "Headlines", *k_name = "name",
             *name = "alarmd_fired_event", *k_path = "path", *cb_path = "/cnrsd",
             *k_iface = "interface", *iface = "com.corvane.cnrsd", *k_service = "service",
             *service = "com.corvane.cnrsd", *k_channel = "param_channel_id", *bare = "sound";
  guint32 two = 2, when = 1800000000u, channel = 12;
  guint64 big = 1;
  const int S = CNRSD_DBUS_TYPE_STRING, U = CNRSD_DBUS_TYPE_UINT32;
  // The arguments alternate type and address, and the closing 0 ends the list. The signature opens
  // with the path, 2, "time" and 1800000000 as "ousu"; then the title key stands alone before the
  // description pair, and "sound" is followed directly by the 64-bit value.
  GDBusMessage* m = dbus_create_method_call_message(
      DBUS_MESSAGE_TARGET_KESTO_ALARM_DAEMON, "add_event", CNRSD_DBUS_TYPE_OBJECT_PATH, &path, U,
      &two, S, &k_time, U, &when, S, &k_title, S, &null_title, S, &k_desc, S, &desc, S, &k_channel,
      U, &channel, S, &k_name, S, &name, S, &k_path, S, &cb_path, S, &k_iface, S, &iface, S,
      &k_service, S, &service, S, &bare, U, nullptr, CNRSD_DBUS_TYPE_UINT64, &big, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(g_dbus_message_get_destination(m), "com.corvane.alarmd");
  EXPECT_STREQ(g_dbus_message_get_path(m), "/com/corvane/alarmd");
  EXPECT_STREQ(g_dbus_message_get_signature(m), "ousussssussssssssst");

  alarmd::Event e;
  std::string error;
  ASSERT_TRUE(alarmd::parse_add_event(g_dbus_message_get_body(m), &e, &error)) << error;
  EXPECT_EQ(e.time, 1800000000);
  // The title stays empty instead of swallowing the next key, and the pairs after it are not
  // shifted by one.
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(e.description, "Headlines");
  EXPECT_EQ(e.channel_id, 12u);
  EXPECT_EQ(e.service, "com.corvane.cnrsd");
  EXPECT_EQ(e.path, "/cnrsd");
  EXPECT_EQ(e.interface, "com.corvane.cnrsd");
  EXPECT_EQ(e.name, "alarmd_fired_event");

  GVariantIter iter;
  g_variant_iter_init(&iter, g_dbus_message_get_body(m));
  gchar* first_string = nullptr;
  guint32 first_uint = 0;
  // The getter passes over values of other types: the body begins with an object path, yet asking
  // for an unsigned integer yields the 2 behind it.
  ASSERT_TRUE(dbus_iter_get_next_typed(&iter, U, &first_uint));
  EXPECT_EQ(first_uint, 2u);
  ASSERT_TRUE(dbus_iter_get_next_typed(&iter, S, &first_string));
  EXPECT_STREQ(first_string, "time");
  g_free(first_string);
  // Unsigned values are still left in the body, but they do not satisfy a request for a signed
  // one, so the search runs out and fails.
  EXPECT_FALSE(dbus_iter_get_next_typed(&iter, CNRSD_DBUS_TYPE_INT32, &first_uint));
  g_object_unref(m);
}

TEST(AlarmServiceEvents, KeptInAFileAndRefusedWithoutATarget) {
  cnrtest::TempDir dir{"cnralarmd"};
  // The directory "sub" does not exist yet, so saving has to create it.
  const std::string file = dir.file("sub/events");
  alarmd::Event e;
  e.time = 1800000000;
  e.service = "com.corvane.cnrsd";
  e.path = "/cnrsd";
  e.interface = "com.corvane.cnrsd";
  e.name = "alarmd_fired_event";
  // Quotes, brackets and equals signs have a meaning in a key file, so this title checks that they
  // survive saving and loading.
  e.title = "It's [a] title=with = signs";
  gint32 first, second;
  {
    alarmd::EventStore store(file);
    store.load();
    first = store.add(e);
    // The same event added twice makes two entries with their own ids; removing the first must
    // leave the second.
    second = store.add(e);
    store.remove(first);
    ASSERT_TRUE(store.save());
  }
  alarmd::EventStore again(file);
  again.load();
  ASSERT_EQ(again.events().size(), 1u);
  const alarmd::Event& kept = again.events().at(second);
  EXPECT_EQ(kept.title, e.title);
  EXPECT_EQ(kept.time, e.time);
  EXPECT_NE(again.add(e), first);  // ids are not handed out twice

  // The path travels as a plain string, so the message type does not rule out a malformed one and
  // the parser has to check it. Sinking the floating reference makes this test the owner, hence
  // the unref below.
  GVariant* bad_path = g_variant_ref_sink(g_variant_new(
      "(susssssssss)", "time", 5u, "service", "com.corvane.cnrsd", "path", "not a path",
      "interface", "com.corvane.cnrsd", "name", "alarmd_fired_event", "title"));
  alarmd::Event parsed;
  std::string error;
  EXPECT_FALSE(alarmd::parse_add_event(bad_path, &parsed, &error));
  EXPECT_EQ(error, "no valid call-back target");
  g_variant_unref(bad_path);
}

}  // namespace

namespace {

// A reminder becomes due on the very second its alarm (start - lead) fires;
// the alarm service fires by the precise wall clock, so the rule must hold
// just after that clock crosses the second, not only a tick later.
TEST(AlarmRules, AReminderIsDueOnTheSecondItsAlarmFires) {
  for (int i = 0; i < 3; ++i) {
    gint64 second = g_get_real_time() / G_USEC_PER_SEC;
    // Spins rather than sleeps, since a sleep could wake well after the second has turned and miss
    // the moment under test.
    while (g_get_real_time() / G_USEC_PER_SEC == second) {
    }
    // A rule that read a clock lagging behind this one would still see the previous second, find
    // the start one second beyond the lead, and call the reminder not due.
    const time_t fired = static_cast<time_t>(g_get_real_time() / G_USEC_PER_SEC);
    EXPECT_TRUE(cnrsd_object_alarming_is_ok(fired + SCM_REMINDER_LEAD_SECONDS)) << "boundary " << i;
  }
}

// Registration as the alarm service reads it: only times it can schedule.
GVariant* registration_at(gint64 time) {
  // The time goes as a signed 64-bit value so that negative and huge times reach the parser
  // unchanged. The caller owns the returned reference.
  return g_variant_ref_sink(
      g_variant_new("(sxsssssssss)", "time", time, "service", "com.corvane.cnrsd", "path", "/cnrsd",
                    "interface", "com.corvane.cnrsd", "name", "alarmd_fired_event", "title"));
}

class AlarmTimes : public testing::TestWithParam<gint64> {};

TEST_P(AlarmTimes, OutOfRangeIsRefusedOnRegistrationAndDroppedOnLoad) {
  const gint64 t = GetParam();
  GVariant* body = registration_at(t);
  alarmd::Event parsed;
  std::string error;
  EXPECT_FALSE(alarmd::parse_add_event(body, &parsed, &error)) << t;
  g_variant_unref(body);

  cnrtest::TempDir dir{"cnralarmd"};
  const std::string file = dir.file("events");
  // Event 1 carries the bad time and event 2 a good one, so loading must drop the first without
  // losing the second or changing its id.
  cnrtest::write_file(file, "[alarmd]\nnext_id=3\n\n[event 1]\nid=1\ntime=" + std::to_string(t) +
                                "\nservice=com.corvane.cnrsd\npath=/cnrsd\n"
                                "interface=com.corvane.cnrsd\nname=alarmd_fired_event\n\n"
                                "[event 2]\nid=2\ntime=1800000000\nservice=com.corvane.cnrsd\n"
                                "path=/cnrsd\ninterface=com.corvane.cnrsd\n"
                                "name=alarmd_fired_event\n");
  alarmd::EventStore store(file);
  EXPECT_EQ(store.load(), 1);
  ASSERT_EQ(store.events().size(), 1u);
  EXPECT_EQ(store.events().count(2), 1u);
}

// The last value is the smallest number of seconds that no longer fits 64 bits once turned into
// milliseconds; kLastTime + 1 is the first time past the accepted range.
INSTANTIATE_TEST_SUITE_P(Hostile, AlarmTimes,
                         testing::Values(G_MAXINT64, G_MININT64, -1, alarmd::kLastTime + 1,
                                         G_MAXINT64 / 1000 + 1));

constexpr gint64 kNowMs = 1800000000000;
constexpr gint64 kCapMs = 60000;

// The event time is in seconds, while the clock and the expected delay are in milliseconds.
struct DelayCase {
  const char* what;
  gint64 time_s, now_ms, expected;
};

class AlarmDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(AlarmDelay, SaturatesInsteadOfOverflowing) {
  const DelayCase& c = GetParam();
  EXPECT_EQ(alarmd::delay_until_ms(c.time_s, c.now_ms, kCapMs), c.expected);
}

// In the first case 1800000005 seconds become 1800000005000 ms, less kNowMs leaves 5000. An hour
// ahead would be 3600000 and is cut to 60000, and a past time gives 0. The largest and smallest
// times overflow when multiplied by 1000; the last two cases survive that step but would overflow
// in the subtraction.
INSTANTIATE_TEST_SUITE_P(
    AlarmServiceEvents, AlarmDelay,
    testing::Values(DelayCase{"in five seconds", 1800000005, kNowMs, 5000},
                    DelayCase{"past", 1799999000, kNowMs, 0},
                    DelayCase{"beyond the cap", 1800000000 + 3600, kNowMs, kCapMs},
                    DelayCase{"largest time", G_MAXINT64, kNowMs, kCapMs},
                    DelayCase{"smallest time", G_MININT64, kNowMs, 0},
                    DelayCase{"far future from the smallest now", G_MAXINT64 / 1000, G_MININT64,
                              kCapMs},
                    DelayCase{"far past from the largest now", G_MININT64 / 1000, G_MAXINT64, 0}),
    [](const testing::TestParamInfo<DelayCase>& i) { return cnrtest::case_name(i.param.what); });

}  // namespace
