// The metadata store on real primary.db files in a temporary home.
#include <glib/gstdio.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>

#include "cnr_paths.h"
#include "cases.h"
#include "harness.h"
#include "metadata_fixture.h"
#include "metadata_schema.h"
#include "password_crypt.h"
#include "store_repair.h"

namespace {

using cnrtest::StoreTest;
using Strings = std::vector<std::string>;

// Seconds in a day. Added to or taken from kDay1, it gives times that are a whole day apart.
constexpr long long kDay = 86400;
constexpr long long kDay1 = 1796000000;  // an ordinary date in 2026

// The fixture already has a store open, so the test closes it, deletes the file and starts plainly
// (FALSE). With no primary.db to find, the start has to make one with the template's whole schema.
TEST_F(StoreTest, FirstStartCopiesTheInstalledTemplatePrivately) {
  // Close before unlinking: SQLite would otherwise keep working on the deleted file, and the start
  // below would not be a first one.
  de_init_metadata_manager();
  ASSERT_EQ(g_unlink(db_path().c_str()), 0);
  ASSERT_TRUE(init_metadata_manager(nullptr, FALSE));
  struct stat st;
  ASSERT_EQ(stat(db_path().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, which leaves the permissions: read and write
  // for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto installed = cnrtest::read_file(CNR_TEMPLATE_DB);
  ASSERT_TRUE(installed.has_value()) << CNR_TEMPLATE_DB;
  // The rowid order of sqlite_master is normally the order of creation, so this pins the sequence
  // as well as the names: five tables, then ten indexes. A new table or index in the schema must
  // be added here at its place.
  EXPECT_EQ(
      column("SELECT name FROM sqlite_master ORDER BY rowid"),
      (Strings{"service", "channel", "program", "service_detail", "control", "channelNumber_idx",
               "program_channel_start_idx", "program_service_start_idx", "program_service_end_idx",
               "program_channel_idx", "program_service_idx", "program_pubdate_idx",
               "program_resume_idx", "channel_service_idx", "service_detail_service_idx"}));
  EXPECT_EQ(column("SELECT name FROM pragma_table_info('program')").size(), 22u);
}

// A file made before the store had its indexes gains them when it is
// opened, and what it holds stays as it was.
TEST_F(StoreTest, OlderFileGainsTheIndexesAndKeepsItsRows) {
  // add_feed returns the channel's id and hands back the service's id through the pointer; the
  // programs below need both.
  gint service = 0;
  gint channel = add_feed(&service);
  add_program(service, channel, "kept", kDay1, ITEM_DOWNLOADED);
  add_program(service, channel, "also kept", kDay1 + kDay);
  // The names are collected in full before the loop starts, so no SELECT on sqlite_master is still
  // running while indexes are dropped. channelNumber_idx is left in place, and the other nine go.
  for (const auto& name :
       column("SELECT name FROM sqlite_master WHERE type='index' AND name<>'channelNumber_idx'"))
    ASSERT_TRUE(query_db(vod_db, "DROP INDEX %s", name.c_str()));
  // Taken after the drops and before the close, so the comparison further down covers just what
  // closing and reopening do to the rows.
  Strings rows = program_rows();
  de_init_metadata_manager();
  ASSERT_TRUE(init_metadata_manager(nullptr, FALSE));
  // Sorted by name this time, since rebuilt indexes need not keep their old place. SQLite compares
  // bytes, so channelNumber_idx comes before channel_service_idx: 'N' is 0x4E and '_' is 0x5F.
  EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name"),
            (Strings{"channelNumber_idx", "channel_service_idx", "program_channel_idx",
                     "program_channel_start_idx", "program_pubdate_idx", "program_resume_idx",
                     "program_service_end_idx", "program_service_idx", "program_service_start_idx",
                     "service_detail_service_idx"}));
  EXPECT_EQ(program_rows(), rows);
  // integrity_check also compares index entries with table rows, so "ok" means the rebuilt indexes
  // cover the rows that were there before them. It answers with the single row "ok" only when it
  // finds no problem.
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
}

// The statements of a start and of a refresh read a channel's or a service's
// rows through an index, never the whole program table.
struct IndexCase {
  // A label that tells the cases apart in the test output.
  const char* what;
  // The statement to explain. It is passed as an argument to a "%s" format, so a percent sign
  // inside it would not be read as a format.
  std::string sql;
  // The name of the index that at least one step of the plan must use.
  const char* index;
};

// Joins the store fixture to the table of statements, so each statement is explained against a
// freshly prepared store.
class StoreIndexUse : public StoreTest, public testing::WithParamInterface<IndexCase> {};

// Asks SQLite for the plan of the statement without running it, then looks for the expected index
// in the text of the steps. The UPDATE and DELETE cases therefore change nothing.
TEST_P(StoreIndexUse, StartAndRefreshStatementsUseTheirIndexes) {
  const IndexCase& c = GetParam();
  char** table = nullptr;
  int rows = 0, cols = 0;
  ASSERT_TRUE(get_results_db(vod_db, "EXPLAIN QUERY PLAN %s", &table, &rows, &cols, c.sql.c_str()))
      << c.sql;
  Strings plan;  // the last column says what each step reads
  // Row 0 of the table holds the column names, so data runs from 1 to rows inclusive. With the
  // four columns of a query plan, the text of row 1 is at 1 * 4 + 3 = 7.
  for (int r = 1; r <= rows; ++r) plan.push_back(table[r * cols + cols - 1]);
  // The plan vector holds its own copies of the texts, so the table can go before they are
  // searched.
  free_results_db(table);
  // One matching step is enough. Searching for "INDEX " plus the name accepts both "USING INDEX"
  // and "USING COVERING INDEX", and it keeps similar names apart: "INDEX program_service_idx" is
  // not found in a step that uses program_service_start_idx.
  bool used = false;
  for (const auto& step : plan)
    used = used || step.find(std::string("INDEX ") + c.index) != std::string::npos;
  EXPECT_TRUE(used) << c.sql << "\n" << testing::PrintToString(plan);
}

// These texts have to follow the statements the store really runs, because the plan depends on
// their exact form. In "latest programs" the unary plus in +serviceRef bars SQLite from using an
// index for that term, which leaves pubDate to drive both the range and the order. The resume
// statement is built from the ITEM_ constants so that it follows their values.
INSTANTIATE_TEST_SUITE_P(
    Statements, StoreIndexUse,
    testing::Values(
        IndexCase{"channel programs by date",
                  "Select * FROM program WHERE channelRef=5 ORDER BY pubDate ASC",
                  "program_channel_idx"},
        IndexCase{"channel program ids", "SELECT programID FROM program WHERE channelRef = 5",
                  "program_channel_idx"},
        IndexCase{"service programs",
                  "SELECT programID, title, programURI, programLocalID FROM program WHERE "
                  "serviceRef = 5 ORDER BY programID",
                  "program_service_idx"},
        IndexCase{
            "latest programs",
            "SELECT * FROM program WHERE pubDate > 0 AND (status & 1) = 0 AND (status & 8) = 0 "
            "AND (status & 16) = 0 AND +serviceRef in(1,2,3) ORDER BY pubDate DESC LIMIT 5",
            "program_pubdate_idx"},
        IndexCase{"running downloads made resumable",
                  "UPDATE program SET status = ( (status|" + std::to_string(ITEM_RESUMED) +
                      " ) & (~ " + std::to_string(ITEM_PROGRESS) + ")) WHERE (status & " +
                      std::to_string(ITEM_PROGRESS) + ") <> 0",
                  "program_resume_idx"},
        IndexCase{"programs marked old", "UPDATE program SET old = 1 WHERE serviceRef = 5",
                  "program_service_idx"},
        IndexCase{"old programs removed", "DELETE FROM program WHERE old = 1 AND serviceRef = 5",
                  "program_service_idx"},
        IndexCase{"programs at a time",
                  "Select * FROM program WHERE serviceRef=5 AND startTime <= 9 AND endTime >= 9 "
                  "ORDER BY startTime DESC",
                  "program_service_idx"},
        IndexCase{"service channels", "Select * FROM channel WHERE serviceRef=5 ORDER BY title ASC",
                  "channel_service_idx"},
        IndexCase{"service details", "Select * FROM service_detail WHERE serviceRef=5",
                  "service_detail_service_idx"}),
    cnrtest::ByWhat());

// What a plain start finds in place of primary.db, and whether it must be
// set aside: a broken file would open as an empty store.
struct BrokenFile {
  // The label of the case. The name function of the suite turns it into a valid test name.
  const char* what;
  // Gets the bytes of a sound, closed store and returns the bytes to put in its place. A case can
  // thus damage a real file or ignore it altogether.
  std::function<std::string(const std::string& sound)> contents;
  // True if the start must set the file aside, report it and make a new store; false if it must
  // keep the file and stay silent.
  bool broken;
};

// Adds to the store fixture a listener that records each repair the store reports, so a test can
// check how often it was told and with which paths.
class StoreOpenCheck : public StoreTest, public testing::WithParamInterface<BrokenFile> {
 protected:
  // Static, because the store takes a plain function pointer; the fixture comes back through the
  // user data pointer. Both paths are copied into one string, so nothing depends on how long the
  // arguments live.
  static void on_repair(const gchar* file, const gchar* aside, gpointer self) {
    static_cast<StoreOpenCheck*>(self)->reports.emplace_back(std::string(file) + " -> " + aside);
  }
  // One "file -> aside" entry for each report. It is not cleared between the two starts of a test,
  // and the last check relies on that.
  std::vector<std::string> reports;
};

// Puts the case's bytes in place of a closed store and starts plainly. A sound file must keep its
// row without a report; a broken one must end up under another name with its bytes unchanged, be
// reported once, and leave a whole but empty store.
TEST_P(StoreOpenCheck, BrokenFileIsSetAsideAndMadeAnewOnce) {
  // The one service row tells the outcomes apart later: a count of 1 means the old file was kept,
  // 0 means a new one was made.
  gint service = 0;
  add_feed(&service);
  // Closed before its bytes are read and replaced, so the copy is a finished file and no open
  // connection sees it change.
  de_init_metadata_manager();
  std::string sound = cnrtest::read_file(db_path()).value_or("");
  ASSERT_FALSE(sound.empty());
  std::string bytes = GetParam().contents(sound);
  ASSERT_TRUE(cnrtest::write_file(db_path(), bytes));

  // Set just for the start and cleared straight after it, since the listener holds a bare pointer
  // to this fixture, which is gone once the test ends.
  store_repair_set_listener(on_repair, this);
  ASSERT_TRUE(init_metadata_manager(nullptr, FALSE));
  store_repair_set_listener(nullptr, nullptr);
  // mm_schema_indexes() returns an array that ends with a null pointer, so it is counted by
  // walking it.
  size_t indexes = 0;
  for (const gchar* const* i = mm_schema_indexes(); *i != nullptr; ++i) ++indexes;
  // The six are the five tables and channelNumber_idx. With the nine other indexes that makes the
  // 15 names the first-start test lists. This holds for the kept file as well as for a new one.
  EXPECT_EQ(column("SELECT name FROM sqlite_master ORDER BY rowid").size(), 6u + indexes)
      << "a whole store: the six schema objects and the indexes";
  std::string home_dir = std::string(g_get_home_dir()) + "/cinerra";
  // The end of the set-aside name is not known here, so the folder is searched by prefix. If the
  // folder cannot be opened the list stays empty, and a broken case then fails at the size check.
  std::vector<std::string> aside;
  if (GDir* d = g_dir_open(home_dir.c_str(), 0, nullptr)) {
    while (const gchar* n = g_dir_read_name(d))
      if (g_str_has_prefix(n, "primary.db.broken-")) aside.push_back(home_dir + "/" + n);
    g_dir_close(d);
  }
  // The sound case ends here: no report, no file set aside, and the service row still present.
  if (!GetParam().broken) {
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(aside.empty());
    EXPECT_EQ(value("SELECT COUNT(*) FROM service"), "1") << "rows kept";
    return;
  }
  // An ASSERT, because the lines below read aside[0].
  ASSERT_EQ(aside.size(), 1u);
  // The fallback text matters for the "empty" case: its bytes are the empty string, so an empty
  // fallback would let a missing file pass as a kept one.
  EXPECT_EQ(cnrtest::read_file(aside[0]).value_or("<gone>"), bytes) << "the broken file is kept";
  EXPECT_EQ(reports, std::vector<std::string>{db_path() + " -> " + aside[0]});
  EXPECT_EQ(value("SELECT COUNT(*) FROM service"), "0") << "the template's empty store";
  g_unlink(aside[0].c_str());

  // Told once: the next start finds a sound file.
  de_init_metadata_manager();
  // The listener is set again, and reports still holds the entry from the first start. A size of 1
  // afterwards means this start added nothing.
  store_repair_set_listener(on_repair, this);
  ASSERT_TRUE(init_metadata_manager(nullptr, FALSE));
  store_repair_set_listener(nullptr, nullptr);
  EXPECT_EQ(reports.size(), 1u);
}

// Each broken case needs a different check to catch it. SQLite itself opens a file of zero bytes
// as a new, empty database; the garbage file has the same size as the sound one, so size alone
// would not show it; and the file with a table missing is a well-formed database that only a look
// at its schema gives away.
INSTANTIATE_TEST_SUITE_P(
    Files, StoreOpenCheck,
    testing::Values(BrokenFile{"sound", [](const std::string& s) { return s; }, false},
                    BrokenFile{"empty", [](const std::string&) { return std::string(); }, true},
                    BrokenFile{"truncated",
                               [](const std::string& s) { return s.substr(0, s.size() / 2); },
                               true},
                    BrokenFile{"garbage",
                               [](const std::string& s) { return std::string(s.size(), 'g'); },
                               true},
                    BrokenFile{"a table missing",
                               [](const std::string& s) {
                                 // The damaged database is built in a folder of its own, away from
                                 // the store's home, so that the start finds no trace of this
                                 // work.
                                 cnrtest::TempDir d;
                                 std::string f = d.file("x.db");
                                 cnrtest::write_file(f, s);
                                 sqlite3* db = nullptr;
                                 sqlite3_open(f.c_str(), &db);
                                 sqlite3_exec(db, "DROP TABLE control;", nullptr, nullptr, nullptr);
                                 // Closed before the file is read back, so that the bytes returned
                                 // are those of a finished database.
                                 sqlite3_close(db);
                                 return cnrtest::read_file(f).value_or("");
                               },
                               true}),
    [](const testing::TestParamInfo<BrokenFile>& info) {
      // googletest allows only letters, digits and underscores in these names, so "a table
      // missing" becomes "a_table_missing". The cast keeps isalnum defined for chars that would be
      // negative.
      std::string name = info.param.what;
      for (auto& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A clean close leaves a note that spares the next open its page scan; the
// note goes at every open, so a run that ends without closing leaves none,
// and a file changed after its note is checked in full (the table above
// writes each broken file over a cleanly closed one).
TEST_F(StoreTest, CleanCloseNoteLastsUntilTheNextOpen) {
  const std::string note = db_path() + ".clean";
  gint service = 0;
  add_feed(&service);
  // The fixture has already opened the store, and a service has been written since; neither may
  // leave a note while the store is in use.
  EXPECT_FALSE(g_file_test(note.c_str(), G_FILE_TEST_EXISTS)) << "no note while the store is open";
  de_init_metadata_manager();
  struct stat st;
  ASSERT_EQ(stat(note.c_str(), &st), 0) << "a clean close is noted";
  // The note gets the same owner-only permissions as the store file itself.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(init_metadata_manager(nullptr, FALSE));
  EXPECT_FALSE(g_file_test(note.c_str(), G_FILE_TEST_EXISTS)) << "taken away at the open";
  EXPECT_EQ(value("SELECT COUNT(*) FROM service"), "1");
}

// The second argument of init_metadata_manager decides: FALSE keeps the service row over a
// restart, TRUE starts with an empty store even though a sound file is there.
TEST_F(StoreTest, CreateStartsOverAndPlainStartKeepsRows) {
  gint service = 0;
  add_feed(&service);
  de_init_metadata_manager();
  ASSERT_TRUE(init_metadata_manager(nullptr, FALSE));
  EXPECT_EQ(value("SELECT COUNT(*) FROM service"), "1");
  de_init_metadata_manager();
  ASSERT_TRUE(init_metadata_manager(nullptr, TRUE));
  EXPECT_EQ(value("SELECT COUNT(*) FROM service"), "0");
}

// A restart replaces the progress bit with the resumed bit and leaves other bits alone: PROGRESS |
// PLAYED becomes RESUMED | PLAYED. A program without the progress bit, such as the downloaded one,
// keeps its status unchanged.
TEST_F(StoreTest, StartTurnsRunningDownloadsIntoResumableOnes) {
  gint service = 0;
  gint channel = add_feed(&service);
  guint running = add_program(service, channel, "running", kDay1, ITEM_PROGRESS | ITEM_PLAYED);
  guint done = add_program(service, channel, "done", kDay1, ITEM_DOWNLOADED);
  de_init_metadata_manager();
  ASSERT_TRUE(init_metadata_manager(nullptr, FALSE));
  EXPECT_EQ(value("SELECT status FROM program WHERE programID=" + std::to_string(running)),
            std::to_string(ITEM_RESUMED | ITEM_PLAYED));
  EXPECT_EQ(value("SELECT status FROM program WHERE programID=" + std::to_string(done)),
            std::to_string(ITEM_DOWNLOADED));
}

// A null string is written to the database as the text "(NULL)", not as an SQL NULL, and turned
// back into a null pointer when a service is read. The test checks the stored text first, then the
// values read back.
TEST_F(StoreTest, NullStringsAreStoredAsTextAndReadBackAsNull) {
  // Zero-initialised, so the strings not set below, IAP among them, go in as null pointers.
  service_data_t s = {};
  service_details_t d = {};
  // The struct has non-const string fields. The cast only lets a literal stand there; it must not
  // be written to or freed, so s is never handed to mm_free_service_data.
  s.serviceURI = const_cast<gchar*>("https://tv.example.org/");
  s.s_type = SERVICE_TYPE_PROGRAM_GUIDE;
  s.c_type = CAP_EPG_BROWSING;
  d.description = const_cast<gchar*>("Guide");
  ASSERT_EQ(mm_add_service(&s, &d), METADATA_MANAGER_OK);
  // mm_add_service writes the id of the new row back into the struct.
  ASSERT_GT(s.serviceID, 0u);
  EXPECT_EQ(value("SELECT IAP FROM service"), "(NULL)");
  // Written by hand in another case: any case reads as NULL.
  ASSERT_TRUE(query_db(vod_db, "UPDATE service SET iconURI='(null)'"));

  // The call allocates both structs and passes them to the caller, who releases each with its own
  // free function.
  service_data_t* read = nullptr;
  service_details_t* details = nullptr;
  ASSERT_EQ(mm_get_service_provider_details(s.serviceID, &read, &details), METADATA_MANAGER_OK);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->IAP, nullptr);
  EXPECT_EQ(read->iconURI, nullptr);
  EXPECT_STREQ(read->serviceURI, "https://tv.example.org/");
  EXPECT_EQ(read->s_type, SERVICE_TYPE_PROGRAM_GUIDE);
  EXPECT_EQ(read->c_type, CAP_EPG_BROWSING);
  // s.status was 0 when the service was added, so the 1 comes from the store: a new service starts
  // enabled. timeEnter is likewise filled in by the store.
  EXPECT_EQ(read->status, 1);
  EXPECT_GT(read->timeEnter, 0);
  ASSERT_NE(details, nullptr);
  // The details' texts are copied as they stand; the language is never read.
  EXPECT_STREQ(details->title, "(NULL)");
  EXPECT_STREQ(details->description, "Guide");
  EXPECT_EQ(details->serviceLanguage, nullptr);
  EXPECT_EQ(details->serviceRef, s.serviceID);
  mm_free_service_data(read);
  mm_free_service_details_data(details);
}

// Saves the same password on a service and on a channel, then looks at it from three sides: the
// stored text and the raw file must not show it, the key file must have the right size and
// permissions, and the normal read functions must give it back.
TEST_F(StoreTest, PasswordsAreStoredEncryptedWithAPrivateKey) {
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://private.example.org/feed");
  s.s_type = SERVICE_TYPE_VODCAST;
  s.username = const_cast<gchar*>("anna");
  s.password = const_cast<gchar*>("s3cret pass");
  ASSERT_EQ(mm_add_service(&s, &d), METADATA_MANAGER_OK);
  // The channel row is made by hand without a password, so the password can only arrive through
  // mm_update_channel_details.
  ASSERT_TRUE(
      query_db(vod_db, "INSERT INTO channel (serviceRef, title) VALUES (%d, 'c')", s.serviceID));
  channel_data_t c = {};
  // Read at once, because the next successful insert on this connection would change it.
  c.channelID = vod_db->last_insert_rowid;
  c.title = const_cast<gchar*>("c");
  c.password = const_cast<gchar*>("s3cret pass");
  ASSERT_EQ(mm_update_channel_details(&c), METADATA_MANAGER_OK);

  std::string stored = value("SELECT password FROM service");
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  // rfind with position 0 can match only at the start, so this checks that the stored form begins
  // with "cnr1:".
  EXPECT_EQ(stored.rfind("cnr1:", 0), 0u);
  EXPECT_NE(stored, value("SELECT password FROM channel"));  // a fresh nonce each time
  // The whole file is searched, not just the column, so a plain copy written anywhere else in it
  // would be found too.
  auto file = cnrtest::read_file(db_path());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->find("s3cret"), std::string::npos);

  struct stat st;
  std::string key = std::string(g_get_home_dir()) + "/cinerra/" CNR_PASSWORD_KEY_FILE;
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key file holds exactly 32 bytes.
  EXPECT_EQ(st.st_size, 32);

  // Listing services and reading a channel are separate read paths, and each has to turn the
  // stored form back into the password.
  GList* list = nullptr;
  ASSERT_EQ(mm_get_service_provider_list(SERVICE_TYPE_ANY, &list), METADATA_MANAGER_OK);
  ASSERT_EQ(g_list_length(list), 1u);
  EXPECT_STREQ(static_cast<service_data_t*>(list->data)->password, "s3cret pass");
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
  channel_data_t* read = nullptr;
  ASSERT_EQ(mm_get_channel_details(c.channelID, &read), METADATA_MANAGER_OK);
  EXPECT_STREQ(read->password, "s3cret pass");
  mm_free_channel_data(read);

  // A changed stored form is not authentic and reads as no password.
  std::string forged = stored;
  // Swaps one character near the end for one that is sure to differ: 'A' becomes 'B', anything
  // else becomes 'A'. Length and prefix stay as they were, so only the check of the content can
  // refuse it.
  forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(query_db(vod_db, "UPDATE service SET password='%q'", forged.c_str()));
  service_data_t* s2 = nullptr;
  service_details_t* d2 = nullptr;
  // The read as a whole still succeeds; just the password comes back as null. The same goes for a
  // text that never had the stored form, as the direct call below shows.
  ASSERT_EQ(mm_get_service_provider_details(s.serviceID, &s2, &d2), METADATA_MANAGER_OK);
  EXPECT_EQ(s2->password, nullptr);
  EXPECT_EQ(cnr_password_reveal("plain text"), nullptr);
  mm_free_service_data(s2);
  mm_free_service_details_data(d2);
}

// Run in a process of its own (the key is loaded once per process): with no
// way to make the key file, saves with a password fail and store nothing.
TEST_F(StoreTest, SavesWithAPasswordFailWithoutAKeyChild) {
  // In an ordinary run of the suite the variable is not set and the test skips itself. The
  // PasswordKey test starts this program again with it set.
  if (getenv("CNR_NO_KEY_CHILD") == nullptr)
    GTEST_SKIP() << "only run by SavesWithAPasswordFailWithoutAKey";
  std::string key = std::string(g_get_home_dir()) + "/cinerra/" CNR_PASSWORD_KEY_FILE;
  // With a directory at that path, no key file can be opened or created there. This has to happen
  // before the first password is handled, since the key is not loaded again later in the process.
  ASSERT_EQ(g_mkdir_with_parents(key.c_str(), 0700), 0) << "a folder where the key should be";
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://private.example.org/feed");
  s.s_type = SERVICE_TYPE_VODCAST;
  s.username = const_cast<gchar*>("anna");
  s.password = const_cast<gchar*>("s3cret pass");
  // The insert must fail completely: no id is handed back and no row is left behind.
  EXPECT_NE(mm_add_service(&s, &d), METADATA_MANAGER_OK);
  EXPECT_EQ(s.serviceID, 0u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM service"), "0");

  // This feed is added in the same process, without a usable key, so the update below has a
  // channel row to work on.
  gint service = 0;
  gint channel = add_feed(&service);
  channel_data_t c = {};
  c.channelID = static_cast<guint>(channel);
  c.title = const_cast<gchar*>("Renamed");
  c.password = const_cast<gchar*>("s3cret pass");
  EXPECT_EQ(mm_update_channel_details(&c), METADATA_MANAGER_UPDATE_SERVICE_FAILED);
  EXPECT_EQ(value("SELECT title FROM channel"), "Feed") << "nothing of the save is kept";
  // The same struct is saved again with nothing but the password taken out, which shows that the
  // password alone caused the refusal.
  c.password = nullptr;
  EXPECT_EQ(mm_update_channel_details(&c), METADATA_MANAGER_OK) << "a save without one still works";
}

// Runs the test above in a child process and judges it by exit status and output, because this
// process may already have loaded a key.
TEST(PasswordKey, SavesWithAPasswordFailWithoutAKey) {
  cnrtest::Process child;
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.timeout_ms = 60000;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"CNR_NO_KEY_CHILD", "1"}};
  // The options are passed on explicitly when they are set, so a sanitizer build of the child runs
  // with the same settings as its parent.
  if (const char* asan = getenv("ASAN_OPTIONS")) o.env["ASAN_OPTIONS"] = asan;
  // The link names the running program, so the child is the same build. The string is allocated by
  // GLib and freed once the child has started.
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_TRUE(
      child.start({self, "--gtest_filter=StoreTest.SavesWithAPasswordFailWithoutAKeyChild"}, o));
  g_free(self);
  cnrtest::RunResult r = child.wait(60000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The exit status is also 0 when the test skips itself, so the output must show that one test
  // really passed and none was skipped.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

// The rows are selected by ascending pubDate but the list comes out newest first. The programs are
// added as day2, day1, day3, so neither the order of insertion nor its reverse could pass for the
// expected one.
TEST_F(StoreTest, ProgramListsComeOutInReverseStatementOrder) {
  gint service = 0;
  gint channel = add_feed(&service);
  add_program(service, channel, "day2", kDay1 + kDay);
  add_program(service, channel, "day1", kDay1);
  add_program(service, channel, "day3", kDay1 + 2 * kDay);
  GList* list = nullptr;
  ASSERT_EQ(mm_get_programs_by_channel_id(channel, &list), METADATA_MANAGER_OK);
  EXPECT_EQ(titles(list), (Strings{"day3", "day2", "day1"}));
  list = nullptr;
  // With -1 for both times no range applies, and the result is the same as from the call by
  // channel id.
  ASSERT_EQ(mm_get_programs(service, channel, -1, -1, &list), METADATA_MANAGER_OK);
  EXPECT_EQ(titles(list), (Strings{"day3", "day2", "day1"}));

  // A disabled service shows no programs, and that is no error.
  service_data_t s = {};
  s.serviceID = service;
  s.status = 0;
  ASSERT_EQ(mm_update_service(&s), METADATA_MANAGER_OK);
  list = nullptr;
  ASSERT_EQ(mm_get_programs(service, channel, -1, -1, &list), METADATA_MANAGER_OK);
  EXPECT_EQ(list, nullptr);
  // An id with no service row is an error, unlike the disabled service just above, which gives OK
  // and an empty list.
  EXPECT_EQ(mm_get_programs(service + 100, channel, -1, -1, &list),
            METADATA_MANAGER_SERVICE_NOT_FOUND);
}

// A program belongs to the range when it overlaps it. For t to t + 3600, "early" began before t
// but runs until t + 600, so it counts; "late" ends exactly at the limit and counts; "after"
// starts exactly at t + 3600 and does not.
TEST_F(StoreTest, ProgramsInATimeRangeComeOutOldestFirst) {
  gint service = 0;
  gint channel = add_feed(&service);
  long long t = kDay1;
  add_program(service, channel, "before", 1, 0, t - 7200, t - 3600);
  add_program(service, channel, "early", 1, 0, t - 1800, t + 600);
  add_program(service, channel, "late", 1, 0, t + 600, t + 3600);
  add_program(service, channel, "after", 1, 0, t + 3600, t + 7200);
  GList* list = nullptr;
  ASSERT_EQ(mm_get_programs(service, channel, t, t + 3600, &list), METADATA_MANAGER_OK);
  EXPECT_EQ(titles(list), (Strings{"early", "late"}));
  // The period runs from the earliest start to the latest end of the service's programs, here from
  // "before" to "after".
  time_t start = 0, end = 0;
  ASSERT_EQ(mm_get_data_validity_period(service, &start, &end), METADATA_MANAGER_OK);
  EXPECT_EQ(start, t - 7200);
  EXPECT_EQ(end, t + 7200);
  // Both are set to 5 first, so that a call which writes nothing can be told from one that writes
  // 0.
  start = end = 5;
  ASSERT_EQ(mm_get_data_validity_period(service + 1, &start, &end), METADATA_MANAGER_OK);
  EXPECT_EQ(start, 5);  // no programs: outputs untouched
  EXPECT_EQ(end, 5);
}

// The list holds the five newest programs that pass the filter, and those five come out oldest
// first. Without service ids a watched program is still included; with ids it is left out.
TEST_F(StoreTest, LatestProgramsSkipDownloadedResumedWatchedAndUndated) {
  gint service = 0;
  gint channel = add_feed(&service);
  for (int i = 0; i < 7; ++i)
    add_program(service, channel, ("p" + std::to_string(i)).c_str(), kDay1 + i);
  // These three are dated later than p0 to p6, so only their status can keep them out of the
  // newest five. The undated one has a pubDate of 0.
  add_program(service, channel, "downloaded", kDay1 + 100, ITEM_DOWNLOADED);
  add_program(service, channel, "resumed", kDay1 + 101, ITEM_RESUMED);
  add_program(service, channel, "watched", kDay1 + 102, ITEM_PLAYED);
  add_program(service, channel, "undated", 0);

  GList* list = nullptr;
  // The newest five here are "watched" at +102 and p6 down to p3, shown in reverse. The downloaded
  // and resumed programs are missing in spite of their later dates.
  ASSERT_EQ(mm_get_programs_by_time_2(nullptr, &list), METADATA_MANAGER_OK);
  EXPECT_EQ(titles(list), (Strings{"p3", "p4", "p5", "p6", "watched"}));

  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  g_array_append_val(ids, service);
  // An id without a service, which must add nothing and cause no error. It needs a variable of its
  // own because g_array_append_val takes the address of its argument.
  gint other = service + 50;
  g_array_append_val(ids, other);
  list = nullptr;
  ASSERT_EQ(mm_get_programs_by_time_2(ids, &list), METADATA_MANAGER_OK);
  // With "watched" left out, p2 moves up into the fifth place.
  EXPECT_EQ(titles(list), (Strings{"p2", "p3", "p4", "p5", "p6"}));
  g_array_free(ids, TRUE);
}

struct SearchCase {
  const char* what;
  // False makes the test pass 0 as the channel, which searches the whole service.
  bool in_channel;
  const char* text;
  // The expected titles in the order the list gives them; empty when nothing should match.
  Strings found;
};

class StoreSearch : public StoreTest, public testing::WithParamInterface<SearchCase> {};

// Without a channel the text may match any part of a title. With one it has to match the whole
// title, but may hold % as a wildcard. Letter case is ignored, so "news" finds "News".
TEST_P(StoreSearch, MatchesPartOfTitlesOnlyWithoutAChannel) {
  const SearchCase& c = GetParam();
  gint service = 0;
  gint channel = add_feed(&service);
  add_program(service, channel, "Evening News", 1, 0, kDay1, kDay1 + 1800);
  add_program(service, channel, "News", 1, 0, kDay1, kDay1 + 1800);
  // Ended almost a day before the time passed to mm_search. Its title would match, so its absence
  // from the results shows that the time is applied.
  add_program(service, channel, "Old News", 1, 0, kDay1 - kDay, kDay1 - kDay + 60);
  GList* list = nullptr;
  ASSERT_EQ(
      mm_search(service, c.in_channel ? channel : 0, const_cast<gchar*>(c.text), kDay1, &list),
      METADATA_MANAGER_OK);
  EXPECT_EQ(titles(list), c.found);
}

// In a channel "news" finds only the title that is exactly that word, while "%News" also finds
// "Evening News". The quote case checks that an apostrophe in the text does not end the SQL
// string: the search succeeds and finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Titles, StoreSearch,
    testing::Values(SearchCase{"part of titles", false, "news", {"Evening News", "News"}},
                    SearchCase{"in a channel, whole titles", true, "news", {"News"}},
                    SearchCase{"in a channel, a pattern", true, "%News", {"Evening News", "News"}},
                    SearchCase{"a quote", false, "it's", {}}),
    cnrtest::ByWhat());

// Follows two programs through the status calls. Two stay in the table throughout, so each check
// also shows whether a change to one touched the other.
TEST_F(StoreTest, ProgramStatusUpdates) {
  gint service = 0;
  gint channel = add_feed(&service);
  guint a = add_program(service, channel, "a", kDay1);
  guint b = add_program(service, channel, "b", kDay1);
  program_data_t p = {};
  p.programID = a;
  p.status = ITEM_PROGRESS;
  // The three numbers are the video id, the mmc id and the download id, in that order; the status
  // is taken from the struct.
  ASSERT_EQ(mm_update_program_details(&p, 7, 3, 99), METADATA_MANAGER_OK);
  ASSERT_EQ(mm_update_program_length(&p, 4096), METADATA_MANAGER_OK);
  // Fills the caller's own struct, found by its programID. The strings it puts there belong to the
  // caller and are freed at the end of the test.
  ASSERT_EQ(mm_get_program_details(&p), METADATA_MANAGER_OK);
  EXPECT_EQ(p.videoID, 7u);
  EXPECT_EQ(p.mmcID, 3u);
  EXPECT_EQ(p.downloadID, 99u);
  EXPECT_EQ(p.status, static_cast<guint>(ITEM_PROGRESS));
  EXPECT_EQ(p.length, 4096u);
  EXPECT_STREQ(p.title, "a");
  EXPECT_EQ(p.channelRef, static_cast<guint>(channel));

  ASSERT_EQ(mm_set_program_played(service, a, TRUE), METADATA_MANAGER_OK);
  // Joins the status values of both programs: "a" keeps its progress bit and gains the played bit,
  // and "b" is still 0.
  EXPECT_EQ(value("SELECT group_concat(status) FROM program"),
            std::to_string(ITEM_PROGRESS | ITEM_PLAYED) + ",0");
  // A program id of -1 marks every program of the service as played. Clearing "a" afterwards
  // leaves its progress bit alone and does not touch "b".
  ASSERT_EQ(mm_set_program_played(service, -1, TRUE), METADATA_MANAGER_OK);
  ASSERT_EQ(mm_set_program_played(service, a, FALSE), METADATA_MANAGER_OK);
  EXPECT_EQ(value("SELECT group_concat(status) FROM program"),
            std::to_string(ITEM_PROGRESS) + "," + std::to_string(ITEM_PLAYED));

  program_data_t* by_id = nullptr;
  ASSERT_EQ(mm_get_program_by_id(b, &by_id), METADATA_MANAGER_OK);
  EXPECT_EQ(by_id->status, static_cast<guint>(ITEM_PLAYED));
  mm_free_program_data(by_id);
  p.programID = b + 100;
  EXPECT_EQ(mm_get_program_details(&p), METADATA_MANAGER_PROGRAM_NOT_FOUND);
  // Copies the struct and frees the copy. The strings of p are freed one by one right after, so
  // the copy must have its own; shared ones would be freed twice. p itself is on the stack and
  // cannot go to mm_free_program_data.
  mm_free_program_data(mm_copy_program_data(&p));
  g_free(p.programLocalID);
  g_free(p.title);
  g_free(p.description);
  g_free(p.genre);
  g_free(p.programURI);
  g_free(p.iconURI);
  g_free(p.contentLocation);
  g_free(p.link);
}

// With TRUE, a program whose status is not 0 survives and only "plain" goes. With FALSE the
// channel is emptied whatever the status. Note that the channel comes before the service in this
// call.
TEST_F(StoreTest, RemovingProgramsCanKeepEveryProgramWithAStatus) {
  gint service = 0;
  gint channel = add_feed(&service);
  add_program(service, channel, "plain", kDay1);
  add_program(service, channel, "watched", kDay1, ITEM_PLAYED);
  add_program(service, channel, "downloaded", kDay1, ITEM_DOWNLOADED);
  ASSERT_EQ(mm_remove_programs(channel, service, TRUE), METADATA_MANAGER_OK);
  EXPECT_EQ(column("SELECT title FROM program ORDER BY title"), (Strings{"downloaded", "watched"}));
  ASSERT_EQ(mm_remove_programs(channel, service, FALSE), METADATA_MANAGER_OK);
  EXPECT_EQ(value("SELECT COUNT(*) FROM program"), "0");
}

// Two complete feeds are set up so that removing the first can be checked against the second: its
// details, program and service row must all be untouched.
TEST_F(StoreTest, RemovingAFeedChannelRemovesItsServiceAndOnlyThat) {
  gint s1 = 0, s2 = 0;
  gint c1 = add_feed(&s1, "https://one.example.org/feed");
  gint c2 = add_feed(&s2, "https://two.example.org/feed");
  add_program(s1, c1, "one", kDay1);
  add_program(s2, c2, "two", kDay1);
  ASSERT_EQ(mm_remove_channel(s1, c1), METADATA_MANAGER_OK);
  EXPECT_EQ(column("SELECT serviceRef FROM service_detail"), (Strings{std::to_string(s2)}));
  EXPECT_EQ(column("SELECT title FROM program"), (Strings{"two"}));
  EXPECT_EQ(column("SELECT serviceID FROM service"), (Strings{std::to_string(s2)}));

  service_data_t s = {};
  s.serviceID = s2;
  s.status = 2;  // a modification request meaning "remove"
  ASSERT_EQ(mm_update_service(&s), METADATA_MANAGER_OK);
  // The four counts are added up, and as none can be negative, a sum of 0 means that all four
  // tables are empty.
  EXPECT_EQ(value("SELECT (SELECT COUNT(*) FROM service)+(SELECT COUNT(*) FROM channel)+"
                  "(SELECT COUNT(*) FROM program)+(SELECT COUNT(*) FROM service_detail)"),
            "0");
}

// A feed that is enabled and a guide that is disabled differ in both type and status, so each
// filter has something to leave out.
TEST_F(StoreTest, ServiceListsFilterByTypeAndStatus) {
  gint feed = 0;
  add_feed(&feed);
  service_data_t guide = {};
  service_details_t d = {};
  guide.serviceURI = const_cast<gchar*>("https://tv.example.org/guide.xml");
  guide.s_type = SERVICE_TYPE_PROGRAM_GUIDE;
  ASSERT_EQ(mm_add_service(&guide, &d), METADATA_MANAGER_OK);
  guide.status = 0;
  ASSERT_EQ(mm_update_service(&guide), METADATA_MANAGER_OK);

  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  // A status of 0 here means no filter, so the disabled guide is counted too; 1 gives just the
  // enabled services.
  ASSERT_EQ(mm_get_service_provider_id_list(SERVICE_TYPE_ANY, 0, ids), METADATA_MANAGER_OK);
  EXPECT_EQ(ids->len, 2u);
  // Empties the array for reuse, since the next call appends to what it is given.
  g_array_set_size(ids, 0);
  ASSERT_EQ(mm_get_service_provider_id_list(SERVICE_TYPE_ANY, 1, ids), METADATA_MANAGER_OK);
  ASSERT_EQ(ids->len, 1u);
  EXPECT_EQ(g_array_index(ids, gint, 0), feed);
  g_array_free(ids, TRUE);

  GList* list = nullptr;
  ASSERT_EQ(
      mm_get_service_provider_list(static_cast<ServiceType>(SERVICE_TYPE_PROGRAM_GUIDE), &list),
      METADATA_MANAGER_OK);
  ASSERT_EQ(g_list_length(list), 1u);
  EXPECT_EQ(static_cast<service_data_t*>(list->data)->serviceID, guide.serviceID);
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(mm_free_service_data));

  // The apostrophe in the new title has to reach the database unchanged. The joined query then
  // compares the service row and its details row in one string.
  service_details_t nd = {};
  nd.title = const_cast<gchar*>("Renamed's guide");
  guide.serviceURI = const_cast<gchar*>("https://tv.example.org/new.xml");
  ASSERT_EQ(mm_update_service_details(&guide, &nd), METADATA_MANAGER_OK);
  EXPECT_EQ(value("SELECT serviceURI||' '||title FROM service JOIN service_detail ON "
                  "serviceRef=serviceID WHERE serviceID=" +
                  std::to_string(guide.serviceID)),
            "https://tv.example.org/new.xml Renamed's guide");
}

// Three channels with different ttl and status values serve all the list functions. For a channel,
// the status is its rank as a favourite.
TEST_F(StoreTest, ChannelListsAndFavourites) {
  gint service = 0;
  gint c1 = add_feed(&service);
  ASSERT_TRUE(query_db(vod_db,
                       "INSERT INTO channel (serviceRef, title, ttl, status) VALUES "
                       "(%d, 'Alpha', 30, 2), (%d, 'Beta', 0, 5)",
                       service, service));
  // After an insert of several rows this is the id of the last one, which is Beta.
  gint beta = vod_db->last_insert_rowid;
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  // With TRUE only favourites are listed, by falling rank: Beta with 5, then Alpha with 2. The
  // plain feed channel is left out.
  ASSERT_EQ(mm_get_channel_id_list(service, ids, TRUE), METADATA_MANAGER_OK);
  ASSERT_EQ(ids->len, 2u);
  EXPECT_EQ(g_array_index(ids, gint, 0), beta);  // highest favourite rank first
  g_array_set_size(ids, 0);
  EXPECT_EQ(mm_get_channel_id_list(service + 1, ids, FALSE), METADATA_MANAGER_CHANNEL_NOT_FOUND);
  g_array_free(ids, TRUE);

  GList* list = nullptr;
  ASSERT_EQ(mm_get_channel_list(service, &list), METADATA_MANAGER_OK);
  // The titles are copied into strings, because the list and its channels are freed before the
  // comparison.
  std::vector<std::string> names;
  for (GList* l = list; l; l = l->next)
    names.push_back(static_cast<channel_data_t*>(l->data)->title);
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(mm_free_channel_data));
  EXPECT_EQ(names, (Strings{"Alpha", "Beta", "Feed"}));
  list = nullptr;
  // Alpha, with a ttl of 30, is the only one due for updates; Beta has a ttl of 0.
  ASSERT_EQ(mm_get_channel_update_list(0, &list), METADATA_MANAGER_OK);
  ASSERT_EQ(g_list_length(list), 1u);
  EXPECT_EQ(static_cast<channel_data_t*>(list->data)->ttl, 30u);
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(mm_free_channel_data));

  channel_data_t c = {};
  c.channelID = c1;
  // An etag normally includes its double quotes. The apostrophe is added so that the text holds
  // both kinds of quote and must still come back exactly.
  ASSERT_EQ(mm_add_channel_etag(&c, const_cast<gchar*>("\"abc'1\"")), METADATA_MANAGER_OK);
  channel_data_t* read = nullptr;
  ASSERT_EQ(mm_get_channel_details(c1, &read), METADATA_MANAGER_OK);
  EXPECT_STREQ(read->etag, "\"abc'1\"");
  EXPECT_EQ(read->lastBuildDate, 0);
  channel_data_t* copy = mm_copy_channel_data(read);
  EXPECT_STREQ(copy->etag, read->etag);
  // Equal text at a different address: the copy owns its etag, which is why both structs can be
  // freed.
  EXPECT_NE(copy->etag, read->etag);
  mm_free_channel_data(copy);
  mm_free_channel_data(read);
  // Reset after the free, so the last check can tell that a failed lookup leaves the pointer
  // alone.
  read = nullptr;
  EXPECT_EQ(mm_get_channel_details(c1 + 100, &read), METADATA_MANAGER_CHANNEL_NOT_FOUND);
  EXPECT_EQ(read, nullptr);
}

// Setting the status reports OK even when there is no channel and nothing can be read back, so OK
// does not prove that a control row exists. A read that finds none returns CHANNEL_NOT_FOUND and
// sets the status to 0, here from 9.
TEST_F(StoreTest, ControlRowOnlyWhenChannelsExist) {
  gint status = 9;
  time_t last = 9;
  EXPECT_EQ(mm_set_db_status(1), METADATA_MANAGER_OK);
  EXPECT_EQ(mm_get_db_status(&status, &last), METADATA_MANAGER_CHANNEL_NOT_FOUND);
  EXPECT_EQ(status, 0);
  gint service = 0;
  add_feed(&service);
  EXPECT_EQ(mm_set_db_status(4), METADATA_MANAGER_OK);
  EXPECT_EQ(mm_get_db_status(&status, &last), METADATA_MANAGER_OK);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(mm_set_db_status(4), METADATA_MANAGER_OK);
  EXPECT_EQ(mm_get_db_status(&status, &last), METADATA_MANAGER_CHANNEL_NOT_FOUND);
}

// Makes the insert into service fail in two ways, by a repeated id and by a trigger. Each time the
// caller must get an error, and no details row or usable id may be left over.
TEST_F(StoreTest, FailedServiceInsertReportsFailureAndNoStaleId) {
  service_data_t remote = {};
  service_details_t d = {};
  // For this type the store keeps the id the caller chose, while other types get theirs from the
  // database.
  remote.serviceID = 4711;
  remote.s_type = SERVICE_TYPE_VIDEOREMOTE;
  remote.serviceURI = const_cast<gchar*>("myth://server");
  ASSERT_EQ(mm_add_service(&remote, &d), METADATA_MANAGER_OK);
  EXPECT_EQ(value("SELECT serviceID FROM service"), "4711");
  // The same caller-chosen id again: the insert fails.
  EXPECT_EQ(mm_add_service(&remote, &d), METADATA_MANAGER_UPDATE_SERVICE_FAILED);
  // Still the one details row of the first add: the failed insert did not add a second.
  EXPECT_EQ(value("SELECT COUNT(*) FROM service_detail"), "1");

  // The trigger aborts each insert into service, which also brings failure to a type whose id the
  // database assigns and which could not collide.
  ASSERT_TRUE(query_db(vod_db,
                       "CREATE TRIGGER no_more BEFORE INSERT ON service "
                       "BEGIN SELECT RAISE(ABORT, 'full'); END;"));
  service_data_t feed = {};
  // An old value in the struct. It must be 0 after the failure, or the caller could take 77 for
  // the id of a service that was stored.
  feed.serviceID = 77;
  feed.s_type = SERVICE_TYPE_VODCAST;
  EXPECT_EQ(mm_add_service(&feed, &d), METADATA_MANAGER_UPDATE_SERVICE_FAILED);
  EXPECT_EQ(feed.serviceID, 0u);
}

}  // namespace
