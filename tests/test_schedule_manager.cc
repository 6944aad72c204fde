// The schedule store on a real SQLite file, its messages to the schedule
// daemon (received by a peer on the private bus that owns the daemon's name),
// and two processes writing the same file at once.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus_peer.h"
#include "harness.h"
#include "schedule_manager.h"
#include "test_env.h"

namespace {

// The caller owns the result and gives it back with iptv_free_config. Fields other than the
// database name stay zero, and the name is a heap copy, so the string passed in may go away.
iptv_application_config_t* config_for(const std::string& file) {
  auto* c = g_new0(iptv_application_config_t, 1);
  c->schedule_db_name = g_strdup(file.c_str());
  return c;
}

// Builds an item the caller must release with scm_free_schedule_item. Its strings are heap copies,
// so a test may g_free one and put another in its place. The description and channel name hold
// apostrophes, which would break an SQL statement built without quoting them. The command, the ids
// of the row and series, and the exception flag stay zero.
ScheduleItem* make_item(gint service_id, gint program_id, ScheduleType type, time_t start,
                        const char* title = "News") {
  auto* item = g_new0(ScheduleItem, 1);
  item->service_id = service_id;
  item->program_id = program_id;
  item->type = type;
  item->start_time = start;
  item->end_time = start + 1800;
  item->title = g_strdup(title);
  item->description = g_strdup("It's the news");
  item->channel_name = g_strdup("Channel 'One'");
  item->channel_id = 42;
  item->service_type = 4;
  item->alarm_id = 99;  // reset by the store
  item->alarmed = TRUE;
  return item;
}

// Stores a throwaway item and hands back just the row id. The id has to be read between the add,
// which fills it in, and the free. A recurring id of 0 means a single reminder outside any series.
bool add(gint service_id, gint program_id, ScheduleType type, time_t start, gint recurring = 0,
         gint* schedule_id = nullptr) {
  ScheduleItem* item = make_item(service_id, program_id, type, start);
  bool ok = scm_add_recurring_item(item, recurring);
  if (schedule_id != nullptr) *schedule_id = item->schedule_id;
  scm_free_schedule_item(item);
  return ok;
}

// Takes over the list and frees it with its items, so a query can be passed in directly. The ids
// keep the order of the list, and a null list gives an empty vector.
std::vector<gint> program_ids(GList* items) {
  std::vector<gint> ids;
  for (GList* l = items; l != nullptr; l = l->next)
    ids.push_back(static_cast<ScheduleItem*>(l->data)->program_id);
  scm_free_schedule_list(items);
  return ids;
}

// Adds up services 0 to 9, so a row with a higher service number would be missed. Tests that rely
// on this count must keep their services below 10.
gint row_count() {
  // Every row of either type, whatever its time.
  gint n = 0;
  for (int service = 0; service < 10; ++service)
    n += static_cast<gint>(program_ids(scm_get_items_by_service_id(service)).size());
  return n;
}

class ScheduleStoreTest : public testing::Test {
 protected:
  // The scm_ calls take no handle: the open store is shared by the whole process, so each test
  // opens its own file here and closes it in TearDown. If the open fails, the test body is skipped
  // but TearDown still runs.
  void SetUp() override {
    config = config_for(dir.file("schedule.db"));
    ASSERT_TRUE(scm_initialize(config));
  }
  void TearDown() override {
    scm_deinitialize();
    // Frees whatever config points to by then, so a test that swaps the configuration must free
    // the old one itself.
    iptv_free_config(config);
  }
  cnrtest::TempDir dir{"cnrscm"};
  iptv_application_config_t* config = nullptr;
  // Read once per test, so start times stored and times expected later are computed from the same
  // second and can be compared exactly.
  const time_t now = time(nullptr);
};

TEST_F(ScheduleStoreTest, AddedItemReadsBackWithEveryColumn) {
  ScheduleItem* item = make_item(3, 7, SCM_TYPE_ALARM, now + 3600);
  ASSERT_TRUE(scm_add_item(item));
  EXPECT_GT(item->schedule_id, 0);
  EXPECT_EQ(item->recurring_id, 0);

  ScheduleItem* read = scm_get_item(item->schedule_id);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->program_id, 7);
  EXPECT_EQ(read->service_id, 3);
  EXPECT_EQ(read->type, SCM_TYPE_ALARM);
  EXPECT_EQ(read->start_time, now + 3600);
  // make_item ends an item 1800 seconds after its start: 3600 + 1800 = 5400.
  EXPECT_EQ(read->end_time, now + 5400);
  EXPECT_STREQ(read->title, "News");
  EXPECT_STREQ(read->description, "It's the news");
  EXPECT_STREQ(read->command, "(NULL)");  // a NULL text is stored as that text
  EXPECT_STREQ(read->channel_name, "Channel 'One'");
  EXPECT_EQ(read->channel_id, 42);
  // The item went in with alarm id 99 and alarmed set. The row holds 0 and false, because adding
  // clears both before writing.
  EXPECT_EQ(read->alarm_id, 0);
  EXPECT_FALSE(read->alarmed);
  EXPECT_EQ(read->service_type, 4);
  EXPECT_FALSE(read->is_exception);
  scm_free_schedule_item(read);
  scm_free_schedule_item(item);
}

// Service, program and type together identify a reminder. A second add with the same three drops
// the old row and gives the new one a fresh id, so an id kept from before no longer finds
// anything.
TEST_F(ScheduleStoreTest, AddingTheSameProgramAndTypeReplacesTheRow) {
  gint first = 0, second = 0, recording = 0;
  ASSERT_TRUE(add(1, 5, SCM_TYPE_ALARM, now + 600, 0, &first));
  ASSERT_TRUE(add(1, 5, SCM_TYPE_RECORD, now + 600, 0, &recording));
  ASSERT_TRUE(add(1, 5, SCM_TYPE_ALARM, now + 900, 0, &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(scm_get_item(first), nullptr);
  ScheduleItem* kept = scm_get_item_by_program(1, 5, SCM_TYPE_ALARM);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->schedule_id, second);
  EXPECT_EQ(kept->start_time, now + 900);
  scm_free_schedule_item(kept);
  EXPECT_EQ(row_count(), 2);  // the recording of the same program stays
}

TEST_F(ScheduleStoreTest, NewRecurringIdFollowsTheLargestSeries) {
  // An empty store starts the series at 1.
  EXPECT_EQ(scm_new_recurring_id(), 1);
  ASSERT_TRUE(add(1, 1, SCM_TYPE_ALARM, now, 1));
  ASSERT_TRUE(add(1, 2, SCM_TYPE_ALARM, now, 4));
  ASSERT_TRUE(add(1, 3, SCM_TYPE_ALARM, now, 0));
  // The next id is the largest in use plus one: with series 1, 4 and 0 stored it is 5, not the
  // first gap. Asking does not reserve it, which is why the add with -1 below is given 5 as well.
  EXPECT_EQ(scm_new_recurring_id(), 5);
  // A negative id asks the store for a new series.
  ScheduleItem* item = make_item(1, 9, SCM_TYPE_ALARM, now);
  ASSERT_TRUE(scm_add_recurring_item(item, -1));
  EXPECT_EQ(item->recurring_id, 5);
  scm_free_schedule_item(item);
}

TEST_F(ScheduleStoreTest, QueriesSelectAndOrderTheirRows) {
  ASSERT_TRUE(add(1, 10, SCM_TYPE_ALARM, now - 86400));  // long past reminder
  ASSERT_TRUE(add(1, 11, SCM_TYPE_RECORD, now - 60));    // recording already started
  ASSERT_TRUE(add(1, 12, SCM_TYPE_RECORD, now + 600));
  ASSERT_TRUE(add(2, 13, SCM_TYPE_ALARM, now + 300, 3));
  ASSERT_TRUE(add(2, 14, SCM_TYPE_ALARM, now + 200, 3));

  // Every reminder whatever its time; recordings only after the time.
  EXPECT_EQ(program_ids(scm_get_items_atfer(now)), (std::vector<gint>{10, 14, 13, 12}));
  // Moving the time a day ahead also drops recording 12, leaving the three reminders.
  EXPECT_EQ(program_ids(scm_get_items_atfer(now + 86400)), (std::vector<gint>{10, 14, 13}));
  EXPECT_EQ(program_ids(scm_get_items_by_recurring_id(3)), (std::vector<gint>{14, 13}));
  EXPECT_EQ(program_ids(scm_get_items_by_service_id(2)).size(), 2u);

  // Rows overlapping the window, latest start first; -1 ignores the window.
  EXPECT_EQ(program_ids(scm_get_item_by_scheduletype(1, SCM_TYPE_RECORD, now, now + 3600)),
            (std::vector<gint>{12, 11}));
  // The later recording ends at 600 + 1800 = 2400, before this window opens at 2500, so nothing
  // matches.
  EXPECT_EQ(program_ids(scm_get_item_by_scheduletype(1, SCM_TYPE_RECORD, now + 2500, now + 3600)),
            (std::vector<gint>{}));
  EXPECT_EQ(program_ids(scm_get_item_by_scheduletype(1, SCM_TYPE_RECORD, -1, now)).size(), 2u);
  // Program 10 exists as a reminder, and the type is part of the lookup, so asking for a recording
  // finds nothing.
  EXPECT_EQ(scm_get_item_by_program(1, 10, SCM_TYPE_RECORD), nullptr);
  EXPECT_EQ(scm_get_item(12345), nullptr);
}

// Updating rewrites the row under its existing id. Unlike adding, it keeps the alarm id and the
// alarmed flag it is given, so this is the way to make those two last.
TEST_F(ScheduleStoreTest, UpdateWritesEveryField) {
  gint id = 0;
  ASSERT_TRUE(add(1, 5, SCM_TYPE_ALARM, now, 0, &id));
  ScheduleItem* item = scm_get_item(id);
  ASSERT_NE(item, nullptr);
  item->alarm_id = 777;
  item->alarmed = TRUE;
  g_free(item->title);
  item->title = g_strdup("It's later");
  item->recurring_id = 8;
  ASSERT_TRUE(scm_update_item(item));
  ScheduleItem* read = scm_get_item(id);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(scm_schedule_item_equals(item, read));
  EXPECT_EQ(read->alarm_id, 777);
  EXPECT_TRUE(read->alarmed);
  scm_free_schedule_item(read);
  scm_free_schedule_item(item);
}

struct RemovalCase {
  const char* name;
  gint recurring;  // recurring id of the row removed (its series has 3 rows)
  int how;         // 0 by id, 1 by program
  // Asks for the whole series to go with the row. It has no effect when the recurring id is 0.
  gboolean series;
  gint expect_removed;
};

class ScheduleRemoval : public ScheduleStoreTest,
                        public testing::WithParamInterface<RemovalCase> {};

// Three rows share the recurring id under test and a fourth belongs to another service. For a
// whole series, 4 rows before and 3 removed must leave 1. With id 0 the three rows also share a
// number, yet one goes, since 0 does not make them a series.
TEST_P(ScheduleRemoval, DeletesWhatItReports) {
  const RemovalCase& c = GetParam();
  gint id = 0;
  ASSERT_TRUE(add(1, 100, SCM_TYPE_ALARM, now, c.recurring, &id));
  ASSERT_TRUE(add(1, 101, SCM_TYPE_ALARM, now, c.recurring));
  ASSERT_TRUE(add(1, 102, SCM_TYPE_ALARM, now, c.recurring));
  ASSERT_TRUE(add(2, 200, SCM_TYPE_ALARM, now, 0));  // never touched
  gint before = row_count();
  // No removal can report -1, so a count that was not written shows up in the comparison.
  gint removed = -1;
  gboolean ok = c.how == 0 ? scm_remove_item(id, c.series, &removed)
                           : scm_remove_item_by_program(1, 100, SCM_TYPE_ALARM, c.series, &removed);
  EXPECT_TRUE(ok);
  EXPECT_EQ(removed, c.expect_removed);
  EXPECT_EQ(row_count(), before - c.expect_removed);
  EXPECT_EQ(scm_get_item_by_program(1, 100, SCM_TYPE_ALARM), nullptr);
  ASSERT_TRUE(scm_remove_all_items_of_service(1));
  ASSERT_TRUE(scm_remove_all_items_of_service(2));
  EXPECT_EQ(row_count(), 0);
}

// The names hold spaces and commas, which GoogleTest does not accept in a test name, so case_name
// converts them.
INSTANTIATE_TEST_SUITE_P(ByIdAndByProgram, ScheduleRemoval,
                         testing::Values(RemovalCase{"single by id", 0, 0, FALSE, 1},
                                         RemovalCase{"single by id, series asked", 0, 0, TRUE, 1},
                                         RemovalCase{"single by program, series asked", 0, 1, TRUE,
                                                     1},
                                         RemovalCase{"one of a series by id", 6, 0, FALSE, 1},
                                         RemovalCase{"whole series by id", 6, 0, TRUE, 3},
                                         RemovalCase{"one of a series by program", 6, 1, FALSE, 1},
                                         RemovalCase{"whole series by program", 6, 1, TRUE, 3}),
                         [](const testing::TestParamInfo<RemovalCase>& info) {
                           return cnrtest::case_name(info.param.name);
                         });

// Removing by id or by program fails when no row matches, while removing an unknown series
// succeeds with a count of 0. Series 0 is refused outright: the row stored here has recurring id
// 0, and treating that as a series would delete every single reminder.
TEST_F(ScheduleStoreTest, RemovingWhatIsNotThereFails) {
  ASSERT_TRUE(add(1, 100, SCM_TYPE_ALARM, now, 0));
  gint removed = -1;
  EXPECT_FALSE(scm_remove_item(999, FALSE, &removed));
  EXPECT_FALSE(scm_remove_item_by_program(1, 100, SCM_TYPE_RECORD, FALSE, &removed));
  EXPECT_FALSE(scm_remove_item_by_recurring_id(0, &removed));
  EXPECT_TRUE(scm_remove_item_by_recurring_id(77, &removed));
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(row_count(), 1);
}

// With the store closed, changes return false, queries return null and a new series id is -1. The
// removal count is left as the caller set it, so it must not be read after a failure.
TEST_F(ScheduleStoreTest, ClosedStoreRefusesEverything) {
  scm_deinitialize();
  ScheduleItem* item = make_item(1, 1, SCM_TYPE_ALARM, now);
  gint removed = -1;
  EXPECT_FALSE(scm_add_item(item));
  EXPECT_FALSE(scm_update_item(item));
  EXPECT_EQ(scm_get_items_atfer(0), nullptr);
  EXPECT_EQ(scm_get_item(1), nullptr);
  EXPECT_EQ(scm_new_recurring_id(), -1);
  EXPECT_FALSE(scm_remove_item(1, FALSE, &removed));
  EXPECT_FALSE(scm_remove_item_by_recurring_id(1, &removed));
  EXPECT_FALSE(scm_remove_all_items_of_service(1));
  EXPECT_EQ(removed, -1);
  scm_free_schedule_item(item);
  // Opening a file in a folder that does not exist fails and leaves it closed.
  iptv_application_config_t* bad = config_for(dir.file("missing/schedule.db"));
  EXPECT_FALSE(scm_initialize(bad));
  EXPECT_EQ(scm_new_recurring_id(), -1);
  iptv_free_config(bad);
  ASSERT_TRUE(scm_initialize(config));  // and once open, opening again is a no-op
  EXPECT_TRUE(scm_initialize(bad));
}

// A null on either side compares as unequal instead of being dereferenced.
TEST(ScheduleItemEquals, NeedsTwoItems) {
  ScheduleItem* a = make_item(1, 2, SCM_TYPE_ALARM, 1000, "Evening News");
  EXPECT_TRUE(scm_schedule_item_equals(a, a));
  EXPECT_FALSE(scm_schedule_item_equals(a, nullptr));
  EXPECT_FALSE(scm_schedule_item_equals(nullptr, a));
  scm_free_schedule_item(a);
}

struct FieldChange {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything. Each one
  // alters one field of the item it gets.
  void (*change)(ScheduleItem*);
  bool equal;
};

class ScheduleItemEqualsField : public testing::TestWithParam<FieldChange> {};

// Both items are built from the same values, so the one change made to the second decides the
// result.
TEST_P(ScheduleItemEqualsField, ComparesEveryStoredField) {
  ScheduleItem* a = make_item(1, 2, SCM_TYPE_ALARM, 1000, "Evening News");
  ScheduleItem* b = make_item(1, 2, SCM_TYPE_ALARM, 1000, "Evening News");
  GetParam().change(b);
  EXPECT_EQ(static_cast<bool>(scm_schedule_item_equals(a, b)), GetParam().equal);
  scm_free_schedule_item(b);
  scm_free_schedule_item(a);
}

// Two changes leave the items equal: the case of the title and the exception flag. The others must
// differ from what make_item sets, such as service type 4 against 7, or the case would prove
// nothing. A null channel name counts as different from a text.
INSTANTIATE_TEST_SUITE_P(
    Fields, ScheduleItemEqualsField,
    testing::Values(
        FieldChange{"title case",
                    [](ScheduleItem* b) {
                      g_free(b->title);
                      b->title = g_strdup("EVENING news");
                    },
                    true},
        FieldChange{"exception flag", [](ScheduleItem* b) { b->is_exception = TRUE; }, true},
        FieldChange{"title",
                    [](ScheduleItem* b) {
                      g_free(b->title);
                      b->title = g_strdup("Evening");
                    },
                    false},
        FieldChange{"channel name",
                    [](ScheduleItem* b) {
                      g_free(b->channel_name);
                      b->channel_name = nullptr;
                    },
                    false},
        FieldChange{"alarm id", [](ScheduleItem* b) { b->alarm_id = 1; }, false},
        FieldChange{"alarmed", [](ScheduleItem* b) { b->alarmed = FALSE; }, false},
        FieldChange{"service type", [](ScheduleItem* b) { b->service_type = 7; }, false},
        FieldChange{"end time", [](ScheduleItem* b) { b->end_time += 1; }, false}),
    [](const testing::TestParamInfo<FieldChange>& info) {
      return cnrtest::case_name(info.param.name);
    });

// ------------------------------------------------------------- daemon messages

// A peer that owns the daemon's bus name and records what it is sent.
class DaemonPeer {
 public:
  // The interface description must be parsed before the name is taken, because the callback uses
  // node_. Members are built in the order they are declared, not the order listed here, so node_
  // has to stay declared ahead of owner_.
  DaemonPeer()
      : node_(g_dbus_node_info_new_for_xml(
            "<node><interface name='com.corvane.cnrsd'>"
            "<method name='add_event'><arg type='s'/><arg type='s'/><arg type='u'/><arg type='u'/>"
            "<arg type='u'/><arg type='u'/><arg type='u'/><arg type='u' direction='out'/></method>"
            "<method name='update_alarms'/><method name='startup_daemon'/>"
            "</interface></node>",
            nullptr)),
        owner_("com.corvane.cnrsd", [this](GDBusConnection* c) {
          static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
          // The store calls add_event on the first path and the other two methods on the second,
          // so the object is registered on both.
          for (const char* path : {"/cnrsd", "/com/corvane/cnrsd"})
            g_dbus_connection_register_object(c, path, node_->interfaces[0], &vtable, this, nullptr,
                                              nullptr);
        }) {}
  ~DaemonPeer() = default;
  // Returns a copy made under the lock, as on_call may be adding to the list from the bus thread
  // at that moment.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool owns_name() const { return owner_.owns_name(); }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* peer = static_cast<DaemonPeer*>(self);
    // FALSE leaves out type annotations, so a number prints as 1700000000 without uint32 in front.
    // The expected strings in the test depend on this.
    gchar* args = g_variant_print(params, FALSE);
    {
      // The call is recorded before the reply goes out, so a sender that has its answer can count
      // on finding the call in the list. The inner block releases the lock before replying.
      std::lock_guard<std::mutex> lock(peer->mutex_);
      peer->calls_.push_back(std::string(path) + " " + method + " " + args);
    }
    g_free(args);
    // add_event answers with a fixed alarm id. The other methods declare no output, and a null
    // value sends an empty reply.
    g_dbus_method_invocation_return_value(
        invocation, g_strcmp0(method, "add_event") == 0 ? g_variant_new("(u)", 4711u) : nullptr);
  }

  struct NodeUnref {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
  };
  std::unique_ptr<GDBusNodeInfo, NodeUnref> node_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  cnrtest::BusNameOwner owner_;  // last: its thread stops before the rest goes
};

TEST_F(ScheduleStoreTest, ChangesAreAnnouncedToTheDaemon) {
  DaemonPeer peer;
  // Without the name, the messages would reach nobody and the later checks would fail for an
  // unclear reason.
  ASSERT_TRUE(peer.owns_name());

  ScheduleItem* item = make_item(3, 7, SCM_TYPE_ALARM, 1700000000, "Film");
  ASSERT_TRUE(scm_add_item(item));
  EXPECT_EQ(item->alarm_id, 4711);  // the daemon's answer, in memory only
  ScheduleItem* stored = scm_get_item(item->schedule_id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->alarm_id, 0);
  scm_free_schedule_item(stored);
  ASSERT_TRUE(scm_add_item(item));  // the replacement removes the old row first
  gint removed = 0;
  ASSERT_TRUE(scm_remove_item(item->schedule_id, FALSE, &removed));
  scm_initialize_cnrsd_daemon();
  scm_free_schedule_item(item);

  // The arguments are title, description, start time, service, program, channel id and service
  // type. The description prints in double quotes because GLib switches quotes when the text
  // contains an apostrophe.
  const std::string add = "/cnrsd add_event ('Film', \"It's the news\", 1700000000, 3, 7, 42, 4)";
  // The first add sends one add_event. The second add removes the old row, which sends
  // update_alarms, and then sends its own add_event. The removal sends update_alarms, and starting
  // the daemon sends startup_daemon followed by update_alarms.
  const std::vector<std::string> expected = {
      add,
      "/com/corvane/cnrsd update_alarms ()",
      add,
      "/com/corvane/cnrsd update_alarms ()",
      "/com/corvane/cnrsd startup_daemon ()",
      "/com/corvane/cnrsd update_alarms ()",
  };
  // Some messages may still be on their way when the store calls return, so the test waits for the
  // number expected. The comparison after it checks content and order, and catches any extra call
  // that has arrived.
  EXPECT_TRUE(cnrtest::eventually([&] { return peer.calls().size() >= expected.size(); }, 5000));
  EXPECT_EQ(peer.calls(), expected);
}

TEST_F(ScheduleStoreTest, WithoutTheDaemonChangesStillSucceed) {
  // Nothing owns or starts the daemon's name on this bus.
  ScheduleItem* item = make_item(3, 7, SCM_TYPE_ALARM, now);
  EXPECT_TRUE(scm_add_item(item));
  // make_item set 99, so 0 shows that the add cleared it and that no answer from a daemon replaced
  // it.
  EXPECT_EQ(item->alarm_id, 0);
  EXPECT_TRUE(scm_update_item(item));
  scm_free_schedule_item(item);
}

// ------------------------------------------------------------- two processes

constexpr int kOperations = 5000;

// Gives the path of the running test program, so that the test can start a second copy of itself.
// The result is empty if the link cannot be read.
std::string self_path() {
  gchar* p = g_file_read_link("/proc/self/exe", nullptr);
  std::string s = p != nullptr ? p : "";
  g_free(p);
  return s;
}

// Runs in a second process started by the test below: adds kOperations
// reminders of its own service and updates each one.
TEST(ScheduleWriter, Loop) {
  const char* file = getenv("CNR_SCHEDULE_WRITER_FILE");
  const char* service = getenv("CNR_SCHEDULE_WRITER_SERVICE");
  // In a normal run of the whole suite these variables are missing, and the test skips itself.
  if (file == nullptr || service == nullptr) GTEST_SKIP() << "only run by ConcurrentWriters";
  iptv_application_config_t* config = config_for(file);
  ASSERT_TRUE(scm_initialize(config));
  int service_id = atoi(service);
  // kOperations counts writes, not reminders: 5000 makes 2500 adds and 2500 updates in each
  // process.
  for (int i = 0; i < kOperations / 2; ++i) {
    ScheduleItem* item = make_item(service_id, i, SCM_TYPE_ALARM, 1000 + i);
    ASSERT_TRUE(scm_add_item(item)) << "add " << i;
    item->alarmed = TRUE;
    // i + 1 is never 0, the value an add leaves in the row, so even program 0 shows whether its
    // update arrived.
    item->alarm_id = i + 1;
    ASSERT_TRUE(scm_update_item(item)) << "update " << i;
    scm_free_schedule_item(item);
  }
  scm_deinitialize();
  iptv_free_config(config);
}

// The file lives in memory when it can (/dev/shm): what is tested is the
// locking between two processes, not the disk's flush speed.
class ShmDir {
 public:
  ShmDir() {
    std::string tmpl = (g_file_test("/dev/shm", G_FILE_TEST_IS_DIR)
                            ? std::string("/dev/shm")
                            : std::string(g_get_tmp_dir())) +
                       "/cnrscm-XXXXXX";
    // g_mkdtemp replaces the X letters in the buffer itself, so tmpl holds the real name
    // afterwards. On failure path_ stays empty, and the destructor then does nothing.
    if (g_mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ShmDir() {
    if (path_.empty()) return;
    // g_rmdir removes only an empty folder, so the database and a rollback journal SQLite may have
    // left must go first.
    for (const char* f : {"/schedule.db", "/schedule.db-journal"}) g_remove((path_ + f).c_str());
    g_rmdir(path_.c_str());
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST_F(ScheduleStoreTest, ConcurrentWritersLoseNothing) {
  ShmDir shm;
  const std::string file = shm.file("schedule.db");
  // The fixture has already opened its own file. It is closed and its configuration freed before
  // the shared file takes its place, and TearDown then frees the new one.
  scm_deinitialize();
  iptv_free_config(config);
  config = config_for(file);
  ASSERT_TRUE(scm_initialize(config));
  cnrtest::Process other;
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.timeout_ms = 120000;
  o.env = {{"PATH", "/usr/bin:/bin"},
           {"CNR_SCHEDULE_WRITER_FILE", file},
           {"CNR_SCHEDULE_WRITER_SERVICE", "2"}};
  // Passes the sanitizer settings on to the child, if this run has any.
  if (const char* asan = getenv("ASAN_OPTIONS")) o.env["ASAN_OPTIONS"] = asan;
  ASSERT_TRUE(other.start({self_path(), "--gtest_filter=ScheduleWriter.Loop"}, o));
  // This process writes its own service's rows meanwhile.
  for (int i = 0; i < kOperations / 2; ++i) {
    ScheduleItem* item = make_item(1, i, SCM_TYPE_ALARM, 1000 + i);
    ASSERT_TRUE(scm_add_item(item)) << "add " << i;
    item->alarmed = TRUE;
    item->alarm_id = i + 1;
    ASSERT_TRUE(scm_update_item(item)) << "update " << i;
    scm_free_schedule_item(item);
  }
  // The rows are read once the child has finished. A failed check in the child gives a non-zero
  // status, and its output is shown here.
  cnrtest::RunResult r = other.wait(120000);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  for (int service = 1; service <= 2; ++service) {
    GList* rows = scm_get_items_by_service_id(service);
    // With each id in range, none seen twice and 2500 rows in total, every program from 0 to 2499
    // must be there exactly once.
    std::vector<bool> seen(kOperations / 2, false);
    int alarmed = 0;
    for (GList* l = rows; l != nullptr; l = l->next) {
      auto* item = static_cast<ScheduleItem*>(l->data);
      // These two checks stop the test before a bad id could index outside seen.
      ASSERT_GE(item->program_id, 0);
      ASSERT_LT(item->program_id, kOperations / 2);
      EXPECT_FALSE(seen[item->program_id]) << "duplicate " << item->program_id;
      seen[item->program_id] = true;
      // Counts rows whose update also survived: the flag is set and the alarm id matches this
      // program, as in 8 for program 7.
      if (item->alarmed && item->alarm_id == item->program_id + 1) ++alarmed;
    }
    EXPECT_EQ(g_list_length(rows), static_cast<guint>(kOperations / 2)) << "service " << service;
    EXPECT_EQ(alarmed, kOperations / 2) << "service " << service;
    scm_free_schedule_list(rows);
  }
}

}  // namespace
