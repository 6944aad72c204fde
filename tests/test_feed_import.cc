// Feed files imported through the plug-in host and the installed plug-ins
// into a real primary.db.
#include <string>

#include "cnr_paths.h"
#include "harness.h"
#include "engine_epg.h"
#include "metadata_fixture.h"
#include "plugin.h"

namespace {

using Strings = std::vector<std::string>;

// Fixtures are read straight from the source tree. Nothing checks that the file exists, so a
// misspelt name shows up as a failed import rather than as an error here.
std::string feed(const std::string& name) {
  return cnrtest::source_dir() + "/tests/data/feeds/" + name;
}

// Expected times are built in UTC, so the time zone of the machine running the tests has no part
// in them. Months count from 1, and the fields must form a real date, because GLib returns NULL
// for one that is out of range.
long long utc(int y, int mo, int d, int h, int mi, int s) {
  GDateTime* t = g_date_time_new_utc(y, mo, d, h, mi, s);
  long long v = g_date_time_to_unix(t);
  g_date_time_unref(t);
  return v;
}

class ImportTest : public cnrtest::StoreTest {
 protected:
  // The store comes up first and the plug-ins after it. A fatal failure in SetUp makes gtest skip
  // the test body, so no test here runs without its parsers.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(init_plugins());
  }

  // Adds a feed service and imports file as its new channel.
  mm_return_t import_new(const std::string& file, gint* service, gint* channel,
                         const char* user = nullptr, const char* pass = nullptr) {
    // Both structs start zeroed, so the service is added with nothing but an address and a type,
    // and every other field is null or 0.
    service_data_t s = {};
    service_details_t d = {};
    s.serviceURI = const_cast<gchar*>("https://video.example.org/harbour/feed.rss");
    s.s_type = SERVICE_TYPE_VODCAST;
    // This has to come before the import: it fills in s.serviceID, and the channel is then stored
    // under that id. The service therefore exists even when the import that follows fails, which
    // lets callers ask for the error recorded for it.
    EXPECT_EQ(mm_add_service(&s, &d), METADATA_MANAGER_OK);
    *service = static_cast<gint>(s.serviceID);
    // Only the credentials travel in this record; title, icon and the rest have to come from the
    // file. With the default arguments both are null.
    channel_data_t c = {};
    c.username = const_cast<gchar*>(user);
    c.password = const_cast<gchar*>(pass);
    GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
    mm_return_t rc = mm_add_channels_and_programs(
        const_cast<gchar*>(file.c_str()),
        const_cast<gchar*>("https://video.example.org/harbour/feed.rss"), ids, *service, &c);
    *channel = ids->len == 1 ? g_array_index(ids, gint, 0) : 0;
    // A feed file yields one channel at most, even when it holds several. With no id reported,
    // *channel is 0, and the failure tests below check for exactly that.
    EXPECT_LE(ids->len, 1u);
    g_array_free(ids, TRUE);
    return rc;
  }

  // Imports file into a channel that is already stored, the way a refresh does: the stored record
  // is fetched, handed to the import and freed again. A title given here replaces only the one in
  // that in-memory record, so a test can make the file's title match or differ without touching
  // the database row.
  static mm_return_t update(const std::string& file, gint channel_id, const char* title = nullptr) {
    channel_data_t* c = nullptr;
    EXPECT_EQ(mm_get_channel_details(channel_id, &c), METADATA_MANAGER_OK);
    if (title != nullptr) {
      // The record owns its strings, so the old title is released before a GLib copy takes its
      // place; mm_free_channel_data then frees the copy with the rest.
      g_free(c->title);
      c->title = g_strdup(title);
    }
    mm_return_t rc = mm_add_programs(const_cast<gchar*>(file.c_str()), channel_id, c);
    mm_free_channel_data(c);
    return rc;
  }

  // Only the list nodes are freed here. The records pass to the caller, who gives them back
  // through free_all. The order of the list is kept, and the tests index into it.
  static std::vector<program_data_t*> programs(gint channel) {
    GList* list = nullptr;
    EXPECT_EQ(mm_get_programs_by_channel_id(channel, &list), METADATA_MANAGER_OK);
    std::vector<program_data_t*> out;
    for (GList* l = list; l; l = l->next) out.push_back(static_cast<program_data_t*>(l->data));
    g_list_free(list);
    return out;
  }
  static void free_all(const std::vector<program_data_t*>& ps) {
    for (auto* p : ps) mm_free_program_data(p);
  }
  // Building a std::string from a null pointer is undefined, so null becomes a visible marker. It
  // also keeps a null field apart from an empty one: the third vodcast item has an empty link,
  // while the first has a null contentLocation.
  static std::string str(const gchar* s) { return s ? s : "<NULL>"; }
};

TEST_F(ImportTest, VodcastFeedIsStoredFieldByField) {
  gint service = 0, channel = 0;
  // The password holds a single quote on purpose: it has to come back unchanged, which it could
  // not if it were pasted unescaped into an SQL string.
  ASSERT_EQ(import_new(feed("vodcast.rss"), &service, &channel, "anna", "pw'1"),
            METADATA_MANAGER_OK);
  ASSERT_GT(channel, 0);

  channel_data_t* c = nullptr;
  ASSERT_EQ(mm_get_channel_details(channel, &c), METADATA_MANAGER_OK);
  EXPECT_EQ(c->serviceRef, static_cast<guint>(service));
  EXPECT_EQ(str(c->title), "Harbour Lights Video");
  EXPECT_EQ(str(c->description), "Short films about & around the harbour.");
  EXPECT_EQ(str(c->channelURI), "https://video.example.org/harbour");
  EXPECT_EQ(str(c->link), "https://video.example.org/harbour/feed.rss");
  EXPECT_EQ(str(c->iconURI), "https://video.example.org/harbour/logo.png");
  EXPECT_EQ(str(c->copyright), "© 2026 Harbour Lights");
  EXPECT_EQ(c->ttl, 90u);
  EXPECT_EQ(str(c->username), "anna");
  EXPECT_EQ(str(c->password), "pw'1");
  // From here on come fields this feed leaves unset: they must stay at their zero, null or unknown
  // value. timeEnter is the exception; it depends on when the test runs, so it is only checked for
  // being set.
  EXPECT_EQ(c->status, CH_STATE_UNKNOWN);
  EXPECT_EQ(c->etag, nullptr);
  EXPECT_EQ(c->channelNumber, 0u);
  EXPECT_EQ(c->channelLocalID, nullptr);
  EXPECT_GT(c->timeEnter, 0);
  mm_free_channel_data(c);
  EXPECT_EQ(value("SELECT lastBuildDate FROM channel"),
            std::to_string(utc(2026, 12, 16, 18, 30, 0)));

  auto ps = programs(channel);
  // This must be fatal: the loop below uses the same index for ps and for the three expected rows,
  // so a fourth program would read past the end of the array.
  ASSERT_EQ(ps.size(), 3u);
  // A null content means that contentLocation itself must be null, since both sides go through
  // str() before they are compared.
  struct Expected {
    const char *title, *uri, *local_id, *description, *link, *icon, *content;
    long long pub;
    guint length;
  } expected[] = {
      {"Night ferry", "https://cdn.example.org/harbour/night-ferry.mp4", "hlv-0003",
       "<p>The last ferry <b>leaves</b> at midnight.</p>",
       "https://video.example.org/harbour/night-ferry",
       "https://cdn.example.org/harbour/night-ferry.jpg", nullptr, utc(2026, 12, 15, 19, 0, 0),
       73400320},
      {"Fish market at dawn", "https://cdn.example.org/harbour/fish-market-720.mp4",
       "https://video.example.org/harbour/fish-market", "Crates, ice <and> gulls.",
       "https://video.example.org/harbour/fish-market",
       "https://cdn.example.org/harbour/fish-market.jpg",
       "https://cdn.example.org/harbour/fish-market-720.mp4", utc(2026, 12, 14, 11, 15, 30),
       52428800},
      {"Lighthouse keeper", "https://cdn.example.org/harbour/keeper.mp4", "hlv-0001",
       "An interview.", "", "https://cdn.example.org/harbour/keeper.jpg",
       "https://cdn.example.org/harbour/keeper-hd.mp4", utc(2026, 12, 13, 12, 0, 0), 1048576},
  };
  // The three rows differ in what they exercise. The first has a local id distinct from its link
  // and no content location, the second has its link as local id, and the third has an empty link
  // and a content location (keeper-hd.mp4) that is not its programURI (keeper.mp4).
  for (size_t i = 0; i < ps.size(); ++i) {
    const auto& e = expected[i];
    const program_data_t* p = ps[i];
    SCOPED_TRACE(e.title);
    EXPECT_EQ(str(p->title), e.title);
    EXPECT_EQ(str(p->programURI), e.uri);
    EXPECT_EQ(str(p->programLocalID), e.local_id);
    EXPECT_EQ(str(p->description), e.description);
    EXPECT_EQ(str(p->link), e.link);
    EXPECT_EQ(str(p->iconURI), e.icon);
    EXPECT_EQ(str(p->contentLocation), str(e.content));
    EXPECT_EQ(p->pubDate, e.pub);
    EXPECT_EQ(p->length, e.length);
    EXPECT_EQ(p->status, 0u);
    EXPECT_EQ(p->serviceRef, static_cast<guint>(service));
    EXPECT_EQ(p->channelRef, static_cast<guint>(channel));
    EXPECT_EQ(p->genre, nullptr);
    EXPECT_EQ(p->startTime, 0);
  }
  free_all(ps);
  // DISTINCT folds equal values together, so a single row of 0 proves that no program was left
  // with another value in this column.
  EXPECT_EQ(column("SELECT DISTINCT old FROM program"), (Strings{"0"}));
}

TEST_F(ImportTest, AtomFeedIsStoredAsAVodcast) {
  gint service = 0, channel = 0;
  ASSERT_EQ(import_new(feed("harbour-atom.xml"), &service, &channel), METADATA_MANAGER_OK);
  channel_data_t* c = nullptr;
  ASSERT_EQ(mm_get_channel_details(channel, &c), METADATA_MANAGER_OK);
  EXPECT_EQ(str(c->title), "Harbour Lights (Atom)");
  EXPECT_EQ(str(c->description), "Short films");
  EXPECT_EQ(str(c->channelURI), "https://video.example.org/harbour");
  EXPECT_EQ(str(c->iconURI), "https://video.example.org/harbour/logo.png");
  EXPECT_EQ(str(c->copyright), "CC BY 4.0");
  // The Atom feed fills channelLocalID, which stayed null for the RSS feed in the test before.
  EXPECT_EQ(str(c->channelLocalID), "urn:uuid:60a76c80-d399-11d9-b93c-0003939e0af6");
  mm_free_channel_data(c);

  auto ps = programs(channel);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(str(ps[0]->title), "Night ferry");
  EXPECT_EQ(str(ps[0]->programURI), "https://cdn.example.org/harbour/night-ferry.mp4");
  EXPECT_EQ(ps[0]->length, 73400320u);
  EXPECT_EQ(ps[0]->pubDate, utc(2026, 12, 15, 19, 0, 0));  // published wins over updated
  EXPECT_EQ(str(ps[0]->description), "<p>The last ferry.</p>");
  EXPECT_EQ(str(ps[0]->link), "https://video.example.org/harbour/night-ferry");
  EXPECT_EQ(str(ps[0]->iconURI), "https://cdn.example.org/harbour/night-ferry.jpg");
  EXPECT_EQ(str(ps[0]->programLocalID), "tag:video.example.org,2026:night-ferry");
  EXPECT_EQ(str(ps[1]->title), "Only updated");
  // The other half of the rule noted above: an entry without a published time still gets a date.
  EXPECT_EQ(ps[1]->pubDate, utc(2026, 12, 10, 15, 0, 0));
  // This description arrives as bare text, whereas the first entry's keeps its <p> tags.
  EXPECT_EQ(str(ps[1]->description), "Text inside markup");
  free_all(ps);
}

TEST_F(ImportTest, StreamableAddressesUntitledItemsAndOnlyTheFirstChannel) {
  gint service = 0, channel = 0;
  ASSERT_EQ(import_new(feed("edge.rss"), &service, &channel), METADATA_MANAGER_OK);
  // The second channel is not stored; programs always join the first one.
  EXPECT_EQ(value("SELECT COUNT(*) FROM channel"), "1");
  // Each row packs title, status and channel into one string, so a single comparison covers all
  // five programs in id order. The first two carry status 16 and the other three 0. An item
  // without a title is stored as n/a, and the item of the second channel carries the id of the
  // first.
  EXPECT_EQ(
      column("SELECT title||' '||status||' '||channelRef FROM program ORDER BY programID"),
      (Strings{"Stream in capitals 16 " + std::to_string(channel),
               "Flash 16 " + std::to_string(channel),
               "Flash in capitals 0 " + std::to_string(channel), "n/a 0 " + std::to_string(channel),
               "Second channel item 0 " + std::to_string(channel)}));
}

TEST_F(ImportTest, UpdateKeepsKnownProgramsAndDropsTheRest) {
  gint service = 0, channel = 0;
  ASSERT_EQ(import_new(feed("vodcast.rss"), &service, &channel), METADATA_MANAGER_OK);
  // The title goes between the quotes as it is, so this works only for titles without an
  // apostrophe.
  auto id_of = [](const char* title) {
    return value(std::string("SELECT programID FROM program WHERE title='") + title + "'");
  };
  // The ids are remembered because titles alone could not tell a kept row from one that was
  // deleted and inserted again; the latter would normally come back under a new id.
  std::string ferry = id_of("Night ferry"), market = id_of("Fish market at dawn");
  // These columns hold the user's side of a program, which no feed file supplies. If the update
  // rewrote the matched row, the values 5 and 2 and the two status flags would be lost.
  ASSERT_TRUE(query_db(vod_db,
                       "UPDATE program SET status=%d, videoID=5, mmcID=2 WHERE title='Night ferry'",
                       ITEM_DOWNLOADED | ITEM_PLAYED));
  // This item is missing from the second file. Marking it as downloaded shows that a download does
  // not save a program that its feed has dropped.
  ASSERT_TRUE(query_db(vod_db, "UPDATE program SET status=%d WHERE title='Lighthouse keeper'",
                       ITEM_DOWNLOADED));

  // The stored title differs in case only: the channel's icon is refreshed.
  ASSERT_EQ(update(feed("vodcast-v2.rss"), channel, "HARBOUR LIGHTS VIDEO"), METADATA_MANAGER_OK);
  // Two programs are matched, one is new and Lighthouse keeper is gone. Sorting by pubDate makes
  // the order independent of the ids.
  EXPECT_EQ(column("SELECT title FROM program ORDER BY pubDate"),
            (Strings{"Fish market at dawn", "Night ferry", "Harbour seals"}));
  EXPECT_EQ(id_of("Night ferry"), ferry);
  EXPECT_EQ(id_of("Fish market at dawn"), market);
  EXPECT_EQ(value("SELECT status||' '||videoID||' '||mmcID FROM program WHERE title='Night ferry'"),
            std::to_string(ITEM_DOWNLOADED | ITEM_PLAYED) + " 5 2");
  // A program that arrives with an update starts at status 0, just as in a first import, and takes
  // nothing over from the row that was dropped.
  EXPECT_EQ(value("SELECT status FROM program WHERE title='Harbour seals'"), "0");
  EXPECT_EQ(column("SELECT DISTINCT old FROM program"), (Strings{"0"}));
  EXPECT_EQ(value("SELECT iconURI FROM channel"),
            "https://video.example.org/harbour/logo-2027.png");

  // Another title: the programs are still matched, the icon is left alone.
  ASSERT_TRUE(query_db(vod_db, "UPDATE channel SET iconURI='kept'"));
  // Going back to the first file swaps Harbour seals for Lighthouse keeper again, so the count
  // stays at 3 while Night ferry keeps its id through both updates.
  ASSERT_EQ(update(feed("vodcast.rss"), channel, "Some other feed"), METADATA_MANAGER_OK);
  EXPECT_EQ(id_of("Night ferry"), ferry);
  EXPECT_EQ(value("SELECT iconURI FROM channel"), "kept");
  EXPECT_EQ(value("SELECT COUNT(*) FROM program"), "3");
}

TEST_F(ImportTest, UntitledItemsAreFoundAgainOnUpdate) {
  gint service = 0, channel = 0;
  ASSERT_EQ(import_new(feed("edge.rss"), &service, &channel), METADATA_MANAGER_OK);
  // The status serves as a marker. If the update failed to recognise the untitled item, it would
  // drop the row and add a fresh one with status 0, and the comparison of all rows below would
  // fail.
  ASSERT_TRUE(query_db(vod_db, "UPDATE program SET status=%d WHERE title='n/a'", ITEM_PLAYED));
  auto before = program_rows();
  ASSERT_EQ(update(feed("edge.rss"), channel), METADATA_MANAGER_OK);
  EXPECT_EQ(program_rows(), before);
}

// An update with the file already stored finds every item and writes no
// program row, so it costs no more than the first import.
TEST_F(ImportTest, UnchangedFileWritesNoProgramRow) {
  gint service = 0, channel = 0;
  ASSERT_EQ(import_new(feed("vodcast.rss"), &service, &channel), METADATA_MANAGER_OK);
  auto before = program_rows();
  // The counter lives in a temporary table, so it belongs to this connection and leaves the schema
  // of the stored database alone. It starts with one row of 0 for the triggers to increment.
  ASSERT_TRUE(
      query_db(vod_db, "CREATE TEMP TABLE writes(n INTEGER); INSERT INTO temp.writes VALUES(0);"));
  // One trigger for each kind of write, named count_INSERT and so on. SQLite fires them once per
  // affected row, so an UPDATE that sets a column to the value it already has is counted too.
  for (const char* what : {"INSERT", "UPDATE", "DELETE"})
    ASSERT_TRUE(query_db(vod_db,
                         "CREATE TEMP TRIGGER count_%s AFTER %s ON program "
                         "BEGIN UPDATE writes SET n = n + 1; END;",
                         what, what));
  ASSERT_EQ(update(feed("vodcast.rss"), channel), METADATA_MANAGER_OK);
  // This is stricter than comparing the rows: deleting and restoring a row, or rewriting it with
  // equal values, would leave the rows the same but not the counter.
  EXPECT_EQ(value("SELECT n FROM temp.writes"), "0");
  EXPECT_EQ(program_rows(), before);
  ASSERT_TRUE(query_db(vod_db, "DROP TABLE temp.writes"));
}

// Files that must leave a stored feed exactly as it was.
class HostileFileTest : public ImportTest {
 protected:
  cnrtest::TempDir dir{"cnrhostile"};

  // A well-formed feed whose only oddity is one description of 3 << 20 = 3145728 characters. It
  // carries the stored channel's title, so a mismatch of titles cannot be what gets it refused.
  std::string huge_text_feed() {
    std::string text =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Harbour Lights Video</title>"
        "<item><title>Huge</title><enclosure url=\"https://cdn.example.org/h.mp4\"/>"
        "<description>";
    text.append(3 << 20, 'x');
    text += "</description></item></channel></rss>";
    std::string path = dir.file("huge.rss");
    EXPECT_TRUE(cnrtest::write_file(path, text));
    return path;
  }
};

TEST_F(HostileFileTest, UpdateAndNewImportStoreNothingOfThem) {
  gint service = 0, channel = 0;
  ASSERT_EQ(import_new(feed("vodcast.rss"), &service, &channel), METADATA_MANAGER_OK);
  ASSERT_TRUE(cnrtest::write_file(dir.file("empty.rss"), ""));
  // The length is spelled out because the data ends in two NUL bytes; built from the literal
  // alone, the string would stop at the first of them and hold 8 bytes instead of 10.
  ASSERT_TRUE(
      cnrtest::write_file(dir.file("binary.rss"), std::string("\x89PNG\r\n\x1a\n\0\0", 10)));
  const std::string files[] = {feed("billion-laughs.rss"), feed("external-entity.rss"),
                               feed("truncated.rss"), feed("wrong-root.xml"), huge_text_feed(),
                               dir.file("empty.rss"), dir.file("binary.rss"),
                               dir.file("missing.rss"),
                               // Files of another kind: a guide, a catalogue.
                               feed("guide.xml"), feed("catalogue.opml")};
  // Both snapshots are taken once, before the loop. Anything a file leaves behind therefore also
  // fails the checks of every file after it; the trace names the file being tried.
  auto programs_before = program_rows();
  auto channels_before = column("SELECT channelID||title||iconURI FROM channel");
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    // Each file is tried on both paths: first as an update of the stored channel, where the
    // existing programs could be dropped, then as a new feed, where a stray channel could be left.
    EXPECT_NE(update(file, channel), METADATA_MANAGER_OK);
    EXPECT_EQ(program_rows(), programs_before);
    EXPECT_EQ(column("SELECT channelID||title||iconURI FROM channel"), channels_before);

    gint s2 = 0, c2 = 0;
    EXPECT_NE(import_new(file, &s2, &c2), METADATA_MANAGER_OK);
    EXPECT_EQ(c2, 0);
    EXPECT_EQ(program_rows(), programs_before);
    EXPECT_EQ(column("SELECT channelID||title||iconURI FROM channel"), channels_before);
    // import_new adds its service before the import fails, so it has to be removed here or one
    // would pile up with each file.
    mm_remove_service_provider(s2);
  }
  // The entity's target never reached the store.
  EXPECT_EQ(value("SELECT COUNT(*) FROM program WHERE description LIKE '%root:%'"), "0");
}

TEST_F(ImportTest, EachImportRefusesAnotherKindOfFileAndSaysWhy) {
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  // A valid feed goes to the catalogue import. It must be refused by its kind, not by a parse
  // error, and must leave neither an id nor a service row.
  EXPECT_EQ(mm_add_service_provider(const_cast<gchar*>(feed("vodcast.rss").c_str()), ids),
            METADATA_MANAGER_SERVICE_NOT_FOUND);
  EXPECT_EQ(ids->len, 0u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM service"), "0");
  // A refused catalogue has no service of its own, so its reason is kept under id 0. The caller
  // owns the returned string and frees it.
  gchar* why = mm_get_import_error(0);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("is a feed, not a service catalogue"), std::string::npos) << why;
  g_free(why);

  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://tv.example.org/guide.xml");
  s.s_type = SERVICE_TYPE_PROGRAM_GUIDE;
  ASSERT_EQ(mm_add_service(&s, &d), METADATA_MANAGER_OK);
  gint guide = static_cast<gint>(s.serviceID);
  // The same feed goes to the guide import, this time under a real service, so the reason is found
  // under that service's id.
  EXPECT_NE(epg_update_channels_and_programs(const_cast<gchar*>(feed("vodcast.rss").c_str()),
                                             s.serviceURI, ids, guide, nullptr),
            METADATA_MANAGER_OK);
  EXPECT_EQ(value("SELECT COUNT(*) FROM channel"), "0");
  why = mm_get_import_error(guide);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("is a feed, not a program guide"), std::string::npos) << why;
  g_free(why);

  // A parse that fails says where; a good import clears the reason.
  gint service = 0, channel = 0;
  // import_new sets service before it runs the import, so the id is good for the lookup below
  // although the call fails.
  EXPECT_NE(import_new(feed("truncated.rss"), &service, &channel), METADATA_MANAGER_OK);
  why = mm_get_import_error(service);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("line "), std::string::npos) << why;
  g_free(why);
  // The same service is used again, now with a good file. The reason left by the truncated one
  // must disappear, and the null channel record shows that credentials are optional.
  EXPECT_EQ(mm_add_channels_and_programs(const_cast<gchar*>(feed("vodcast.rss").c_str()),
                                         const_cast<gchar*>("https://video.example.org/f.rss"), ids,
                                         service, nullptr),
            METADATA_MANAGER_OK);
  EXPECT_EQ(mm_get_import_error(service), nullptr);
  g_array_free(ids, TRUE);
}

TEST_F(ImportTest, AFailedInsertAbortsTheWholeImport) {
  // The trigger fails the insert of one title only. vodcast.rss does not contain it, so the first
  // import passes, while vodcast-v2.rss runs into it.
  ASSERT_TRUE(
      query_db(vod_db,
               "CREATE TRIGGER refuse BEFORE INSERT ON program "
               "WHEN NEW.title = 'Harbour seals' BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  gint service = 0, channel = 0;
  ASSERT_EQ(import_new(feed("vodcast.rss"), &service, &channel), METADATA_MANAGER_OK);
  auto before = program_rows();
  EXPECT_NE(update(feed("vodcast-v2.rss"), channel), METADATA_MANAGER_OK);
  // Lighthouse keeper, which a finished update from this file would have dropped, must still be
  // there: the update counts as a whole or not at all.
  EXPECT_EQ(program_rows(), before);

  gint s2 = 0, c2 = 0;
  // For a new feed the channel itself has to be undone as well: no id is reported and the count
  // stays at the one channel from the first import.
  EXPECT_NE(import_new(feed("vodcast-v2.rss"), &s2, &c2), METADATA_MANAGER_OK);
  EXPECT_EQ(c2, 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM channel"), "1");
  EXPECT_EQ(program_rows(), before);
}

TEST_F(ImportTest, CatalogueServicesAreStoredFieldByFieldAndNeverTwice) {
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  ASSERT_EQ(mm_add_service_provider(const_cast<gchar*>(feed("catalogue.opml").c_str()), ids),
            METADATA_MANAGER_OK);
  // One id per catalogue entry. The assertion is fatal because the next lines read indexes 0 to 2.
  ASSERT_EQ(ids->len, 3u);
  gint harbour = g_array_index(ids, gint, 0), guide = g_array_index(ids, gint, 1),
       browser = g_array_index(ids, gint, 2);

  service_data_t* s = nullptr;
  service_details_t* d = nullptr;
  ASSERT_EQ(mm_get_service_provider_details(harbour, &s, &d), METADATA_MANAGER_OK);
  EXPECT_EQ(str(s->serviceURI), "https://video.example.org/harbour/feed.rss");
  EXPECT_EQ(s->s_type, SERVICE_TYPE_VODCAST);  // listed as vod
  EXPECT_EQ(s->p_type, PROTOCOL_TYPE_RSS20);
  EXPECT_EQ(s->c_type, CAP_NO_CAP);
  EXPECT_EQ(str(s->iconURI), "https://video.example.org/icon.png");
  EXPECT_EQ(str(s->serviceAccountURI), "https://video.example.org/account");
  EXPECT_EQ(str(s->IAP), "Home WLAN");
  EXPECT_EQ(s->status, 1);
  EXPECT_EQ(str(d->title), "Harbour Lights Video");
  EXPECT_EQ(str(d->description), "Short films");
  EXPECT_EQ(d->serviceRef, static_cast<guint>(harbour));
  mm_free_service_data(s);
  mm_free_service_details_data(d);
  EXPECT_EQ(value("SELECT serviceLanguage FROM service_detail WHERE serviceRef=" +
                  std::to_string(harbour)),
            "en");
  // The stored numbers are written out instead of the enum names, so renumbering an enum, which
  // would change the meaning of rows already in a database, fails here.
  EXPECT_EQ(value("SELECT type||' '||p_type FROM service WHERE serviceID=" + std::to_string(guide)),
            "7 6");
  EXPECT_EQ(
      value("SELECT type||' '||p_type FROM service WHERE serviceID=" + std::to_string(browser)),
      "6 5");
  // A missing description is stored as the text (NULL). An SQL NULL would have turned the whole
  // concatenation into NULL.
  EXPECT_EQ(value("SELECT title||' '||description FROM service_detail WHERE serviceRef=" +
                  std::to_string(guide)),
            "Tonight on TV (NULL)");

  // Again, and a podcast client's subscription list sharing one address.
  g_array_set_size(ids, 0);
  ASSERT_EQ(mm_add_service_provider(const_cast<gchar*>(feed("catalogue.opml").c_str()), ids),
            METADATA_MANAGER_OK);
  ASSERT_EQ(ids->len, 3u);
  // An entry whose address is already stored still takes its place in the array, as -1, so
  // positions keep matching the entries of the file.
  for (guint i = 0; i < ids->len; ++i) EXPECT_EQ(g_array_index(ids, gint, i), -1);
  g_array_set_size(ids, 0);
  ASSERT_EQ(mm_add_service_provider(const_cast<gchar*>(feed("subscriptions.opml").c_str()), ids),
            METADATA_MANAGER_OK);
  ASSERT_EQ(ids->len, 2u);
  EXPECT_EQ(g_array_index(ids, gint, 0), -1);
  gint second = g_array_index(ids, gint, 1);
  EXPECT_GT(second, browser);
  // Three services from the catalogue plus the one new subscription; the repeated import and the
  // shared address added none.
  EXPECT_EQ(value("SELECT COUNT(*) FROM service_detail"), "4");
  EXPECT_EQ(value("SELECT type||' '||p_type||' '||serviceURI||' '||title FROM service JOIN "
                  "service_detail ON serviceRef=serviceID WHERE serviceID=" +
                  std::to_string(second)),
            "2 2 https://second.example.org/feed Second Show");
  g_array_free(ids, TRUE);

  ids = g_array_new(FALSE, FALSE, sizeof(gint));
  EXPECT_EQ(mm_add_service_provider(const_cast<gchar*>(feed("truncated.rss").c_str()), ids),
            METADATA_MANAGER_SERVICE_NOT_FOUND);
  g_array_free(ids, TRUE);
}

TEST_F(ImportTest, TheInstalledFirstStartCatalogueImports) {
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  ASSERT_EQ(mm_add_service_provider(const_cast<gchar*>(CNR_SERVICE_CATALOGUE), ids),
            METADATA_MANAGER_OK);
  ASSERT_GE(ids->len, 1u);
  // In an empty store each entry must be new. An id of -1 here would mean that the catalogue lists
  // one address twice.
  for (guint i = 0; i < ids->len; ++i) EXPECT_GT(g_array_index(ids, gint, i), 0);
  for (const auto& uri : column("SELECT serviceURI FROM service"))
    EXPECT_EQ(uri.rfind("https://", 0), 0u) << uri;
  // A missing text is stored as the literal (NULL), so this finds entries that have no title.
  EXPECT_EQ(value("SELECT COUNT(*) FROM service_detail WHERE title='(NULL)'"), "0");
  g_array_free(ids, TRUE);
}

}  // namespace
