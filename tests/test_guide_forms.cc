// Guides as providers write them, through the installed IPTV plug-in (fed by
// nginx) and the engine's guide import into a real store: a guide in the
// plain form is copied by the plug-in as written, less the lang attributes
// nothing reads, any other form is read by libxml2 and written again, and
// both ways store the same programmes. A broken guide fails the refresh.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "ci_module.h"
#include "ci_plugin.h"
#include "cnr_paths.h"
#include "engine_epg.h"
#include "harness.h"
#include "metadata_internal.h"
#include "plugin.h"

namespace {

// Builds small XMLTV guides in many shapes and checks which programmes end up in the database. For
// each case guide() writes the text into a folder served over HTTP, a fresh plug-in object fetches
// it and writes the programmes of an eight-day span to an import file, and the engine reads that
// file into an empty store, which stored() then queries. The server, the folder and the loaded
// module are static and shared by the cases, while the plug-in object and the store last for one
// case. The store has to be queried before the metadata manager is closed.
std::string stamp(time_t t) {
  char b[32];
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", &tm);
  return b;
}

// The pieces are pasted into the guide as raw text, so a case has to write its own escapes:
// "&amp;" in first_title is compared with "&" in stored_title. With fails set the test returns
// before it looks at stored_title, which is why those cases leave it empty.
struct Form {
  const char* what;
  const char* prolog;       // before the root element
  const char* root;         // the root's start tag
  const char* first_body;   // inside the first programme, after its title
  const char* first_title;  // as written in the guide
  const char* stored_title;
  bool fails;
  // Bytes of a comment inside the first programme: a guide that comes in
  // many pieces, one programme cut across several of them.
  size_t padding = 0;
  const char* second_body = "";  // inside the second programme, after its title
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.what; }

// Programmes of the playlist's first guide channel (fed to two entries),
// of a channel whose id needs a reference, of a channel the playlist lacks,
// and one past the span asked for.
std::string guide(const Form& f, time_t from) {
  // The channel id goes in unescaped, so callers pass "a&amp;b.test" where the playlist says
  // "a&b.test".
  auto prog = [](const std::string& channel, time_t start, const std::string& inner) {
    return "<programme start=\"" + stamp(start) + "\" stop=\"" + stamp(start + 3600) +
           "\" channel=\"" + channel + "\">" + inner + "</programme>\n";
  };
  std::string g = std::string(f.prolog) + f.root + "\n";
  g += "<channel id=\"one.test\"><display-name>One</display-name></channel>\n";
  g += "<channel id=\"a&amp;b.test\"><display-name>A &amp; B</display-name></channel>\n";
  // A run of one letter cannot contain "--", which would end or break an XML comment. The comment
  // therefore changes only the size: 3 << 20 puts 3145728 bytes between the title and first_body.
  std::string padding = f.padding > 0 ? "<!--" + std::string(f.padding, 'p') + "-->" : "";
  g += prog(
      "one.test", from + 3600,
      std::string("<title lang=\"en\">") + f.first_title + "</title>" + padding + f.first_body);
  g += prog("one.test", from + 7200,
            std::string("<title>Second</title>") + f.second_body + "<desc>Plain</desc>");
  g += prog("a&amp;b.test", from + 3600, "<title>Amp</title>");
  g += prog("other.test", from + 3600, "<title>Elsewhere</title>");
  // Twenty days lies beyond the eight that the test asks for, so "Far" must not be stored.
  g += prog("one.test", from + 20 * 86400, "<title>Far</title>");
  return g + "</tv>\n";
}

// Entries are numbered by position, which gives the ids "1", "2" and "3" seen in the store. The
// first and third share a tvg-id, so one guide channel has to supply both.
std::string playlist() {
  return "#EXTM3U\n"
         "#EXTINF:-1 tvg-id=\"one.test\",One\nhttp://tv.test/1.ts\n"
         "#EXTINF:-1 tvg-id=\"a&b.test\",Amp\nhttp://tv.test/2.ts\n"
         "#EXTINF:-1 tvg-id=\"one.test\",One Again\nhttp://tv.test/3.ts\n";
}

class GuideForms : public testing::TestWithParam<Form> {
 protected:
  // HOME is redirected before any plug-in or engine call, so the store is created under the
  // temporary folder, where the test later deletes it. The module has to be in use before objects
  // of its type can be made.
  static void SetUpTestSuite() {
    home_ = new cnrtest::TempDir("cnrguideforms");
    g_setenv("HOME", home_->path().c_str(), TRUE);
    xmlInitParser();
    ASSERT_TRUE(init_plugins());
    http_ = new cnrtest::HttpServer();
    ASSERT_TRUE(cnrtest::write_file(home_->file("www/list.m3u"), playlist()));
    ASSERT_TRUE(http_->start(home_->file("www")));
    std::string path = std::string(CNR_CI_PLUGINDIR) + "/libcnriptv.so";
    module_ = ci_module_new(path.c_str());
    ASSERT_NE(module_, nullptr) << path;
    ASSERT_TRUE(g_type_module_use(module_));
  }
  static void TearDownTestSuite() {
    // The server goes first because it serves files from the folder that home_ owns.
    delete http_;
    delete home_;
  }

  // The guide's programmes as stored: playlist id -> titles by start time.
  std::map<std::string, std::vector<std::string>> stored() {
    std::map<std::string, std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    // Sorting by start time within a channel lets the test compare whole title lists. The query
    // needs the open vod_db, so it works only between init_metadata_manager and
    // de_init_metadata_manager.
    sqlite3_prepare_v2(vod_db->db,
                       "SELECT c.channelLocalID, p.title FROM program p JOIN channel c ON "
                       "p.channelRef = c.channelID ORDER BY c.channelLocalID, p.startTime",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))].push_back(
          reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return out;
  }

  static cnrtest::TempDir* home_;
  static cnrtest::HttpServer* http_;
  static GTypeModule* module_;
};

cnrtest::TempDir* GuideForms::home_ = nullptr;
cnrtest::HttpServer* GuideForms::http_ = nullptr;
GTypeModule* GuideForms::module_ = nullptr;

TEST_P(GuideForms, StoreTheSameProgrammes) {
  const Form& f = GetParam();
  // Integer division drops the time of day, and one more day is taken off, giving yesterday's
  // midnight in UTC. A clock of 1000000 gives 11 whole days, 950400, and then 864000.
  time_t from = time(nullptr) / 86400 * 86400 - 86400;
  std::string name = cnrtest::case_name(f.what) + ".xml";
  ASSERT_TRUE(cnrtest::write_file(home_->file("www/" + name), guide(f, from)));
  auto* plugin = CI_PLUGIN(ci_module_new_object(module_, "cnriptv"));
  g_object_set(plugin, "playlist_url", http_->url("/list.m3u").c_str(), "guide_url",
               http_->url("/" + name).c_str(), nullptr);
  ci_plugin_load(plugin);
  std::string out = home_->file("import-" + name);
  bool written = cap_epg_browsing_get_all(CI_CAP_EPG_BROWSING(plugin), from, from + 8 * 86400,
                                          out.c_str());
  // The plug-in is finished once the import file is written; the engine reads only that file.
  g_object_unref(plugin);

  ASSERT_TRUE(init_metadata_manager(nullptr, TRUE));
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("http://tv.test/list.m3u");
  s.s_type = SERVICE_TYPE_VIDEOREMOTE;
  ASSERT_EQ(mm_add_service(&s, &d), METADATA_MANAGER_OK);
  bool imported = false;
  // When the plug-in reports failure there is nothing to import, and imported stays false.
  if (written) {
    GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
    std::string link = "file://" + out;
    channel_data_t c = {};
    c.serviceRef = s.serviceID;
    imported = epg_update_channels_and_programs(
                   const_cast<gchar*>(out.c_str()), const_cast<gchar*>(link.c_str()), ids,
                   static_cast<gint>(s.serviceID), &c) == METADATA_MANAGER_OK;
    g_array_free(ids, TRUE);
  }
  // Rows are copied out before the manager closes the database. The file is then deleted so that
  // the next case starts with an empty store.
  auto rows = stored();
  de_init_metadata_manager();
  g_unlink(home_->file("cinerra/primary.db").c_str());

  // Either stage may notice the broken guide, so the test accepts a failure from the plug-in or
  // from the import. In both cases no programme may remain, not even those before the break.
  if (f.fails) {
    EXPECT_FALSE(written && imported);
    EXPECT_TRUE(rows.empty());
    return;
  }
  ASSERT_TRUE(written);
  ASSERT_TRUE(imported);
  // "Elsewhere" is missing because no playlist entry has its channel, and "Far" because of its
  // date.
  std::vector<std::string> one = {f.stored_title, "Second"};
  EXPECT_EQ(rows, (std::map<std::string, std::vector<std::string>>{
                      {"1", one}, {"2", {"Amp"}}, {"3", one}}));
}

// The markup is chosen to mislead a plain text search: "</programme>" appears inside a comment and
// a CDATA section without ending anything. Latin-1 byte e9 must be stored as UTF-8 c3 a9. The
// declared entity show expands inside the title, while the external entity far names a file that
// is not served and still must not fail the guide. &nbsp; does fail, since XML predefines only
// amp, lt, gt, apos and quot. In the padded cases the unusual part or the error comes after
// megabytes of ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Guides, GuideForms,
    testing::Values(
        Form{"plain", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "<tv>", "", "First", "First",
             false},
        Form{"language tags", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "<tv>",
             "<desc lang = 'de' >d</desc><icon src=\"i.png\" lang=\"x\"/>"
             "<sub-title xml:lang=\"en\" lang=\"en\">s</sub-title>",
             "Says lang=\"x\" lang='y'", "Says lang=\"x\" lang='y'", false},
        Form{"doctype comments and cdata",
             "<!-- made by hand -->\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n",
             "<tv generator-info-name=\"x &gt; y\">",
             "<!-- </programme> --><desc><![CDATA[a </programme> <b>]]></desc><?pi x?>"
             "<credits><actor role='a \"b\"'>C</actor><director/></credits>",
             "First &amp; &#233;", "First & \xc3\xa9", false},
        Form{"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "<tv>", "", "Caf\xe9",
             "Caf\xc3\xa9", false},
        Form{"plain in many pieces", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "<tv>", "",
             "First", "First", false, 3 << 20},
        Form{"another form after many pieces", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
             "<tv>", "", "First", "First", false, 3 << 20,
             "<x:rating xmlns:x=\"urn:x-test\">1</x:rating>"},
        Form{"latin-1 in many pieces", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "<tv>",
             "", "Caf\xe9", "Caf\xc3\xa9", false, 3 << 20},
        Form{"namespaced", "", "<tv xmlns:x=\"urn:x-test\">", "<x:rating x:by=\"y\">1</x:rating>",
             "First", "First", false},
        Form{"an entity the guide declares",
             "<!DOCTYPE tv [ <!ENTITY show \"Evening show\"> <!ENTITY far SYSTEM \"x.txt\"> ]>\n",
             "<tv>", "<desc>&far;Plain</desc>", "&show; &amp; more", "Evening show & more", false},
        Form{"tags that do not nest", "", "<tv>", "<desc><b>text</desc></b>", "First", "", true},
        Form{"an element left open", "", "<tv>", "<desc>", "First", "", true},
        Form{"an element left open in many pieces", "", "<tv>", "<desc>", "First", "", true,
             3 << 20},
        Form{"an undeclared entity", "", "<tv>", "<desc>a &nbsp; b</desc>", "First", "", true}),
    [](const testing::TestParamInfo<Form>& i) { return cnrtest::case_name(i.param.what); });

}  // namespace
