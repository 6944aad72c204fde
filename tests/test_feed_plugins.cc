// The installed plug-ins through their exported functions, with callbacks
// that record what they are given.
#include <gmodule.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "harness.h"
#include "plugin_abi.h"

namespace {

using Strings = std::vector<std::string>;

std::string data(const std::string& name) {
  return cnrtest::source_dir() + "/tests/data/feeds/" + name;
}
std::string str(const gchar* s) { return s ? s : "<NULL>"; }

// The parameter lists below call this while the tests are being registered, before any fixture
// exists, so it must depend on nothing but GLib.
long long utc(int y, int mo, int d, int h, int mi) {
  GDateTime* t = g_date_time_new_utc(y, mo, d, h, mi, 0);
  long long v = g_date_time_to_unix(t);
  g_date_time_unref(t);
  return v;
}

// Loads one plug-in and looks up its three entry points. A constructor cannot use the ASSERT
// macros, so problems are only recorded here and leave pointers null; each test then has to check
// ok() before it calls anything.
struct Plugin {
  plugin_info_fn info = nullptr;
  plugin_identify_fn identify = nullptr;
  plugin_parse_file_fn parse = nullptr;

  explicit Plugin(const std::string& name) {
    // The name is the short one: rss leads to librss_parser.so in the staged tree.
    std::string path = cnrtest::staged("lib/cinerra/plugins/lib" + name + "_parser.so");
    GModule* m = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
    EXPECT_NE(m, nullptr) << path << ": " << g_module_error();
    if (m == nullptr) return;
    // The module is never unloaded, so the function pointers stay valid without this struct having
    // to keep or close the handle.
    g_module_make_resident(m);
    gpointer p = nullptr;
    // A symbol that is not exported leaves its pointer null, which ok() reports.
    if (g_module_symbol(m, PLUGIN_INFO_SYMBOL, &p)) info = reinterpret_cast<plugin_info_fn>(p);
    if (g_module_symbol(m, PLUGIN_IDENTIFY_SYMBOL, &p))
      identify = reinterpret_cast<plugin_identify_fn>(p);
    if (g_module_symbol(m, PLUGIN_PARSE_FILE_SYMBOL, &p))
      parse = reinterpret_cast<plugin_parse_file_fn>(p);
    plugin_info_t i = {};
    if (info != nullptr) {
      EXPECT_TRUE(info(&i, nullptr));
    }
  }
  bool ok() const { return info && identify && parse; }
  // supported, and the reported types.
  bool claims(const std::string& file, p_identify_data_t* id) const {
    *id = {};
    // Two conditions count as a claim: the call must succeed and it must set supported. The result
    // is cleared first, so nothing from an earlier file can pass for an answer.
    return identify(file.c_str(), id, nullptr) && id->supported;
  }
};

// The fields are std::string copies, so the tests can read them after the parse has returned,
// whatever the plug-in does with its own records by then.
struct Channel {
  guint ch_id;
  std::string local_id, title, icon, uri;
};
struct Program {
  guint ch_id;
  std::string title, subtitle, description, genre, rating, uri, mime;
  long long start, end, pub;
  guint duration;
};

// Records what a parse reports, in order.
struct Recorder {
  std::vector<Channel> channels;
  std::vector<Program> programs;
  // One tag per callback, c or p followed by the channel id, such as c1 or p4. The two vectors
  // above cannot show how channels and programs were interleaved; this one can.
  std::vector<std::string> order;
  std::string error;
  std::string error_domain;

  // Services and their details are accepted and dropped, because the tests that use this recorder
  // look only at channels and programs.
  static void on_service(guint, action_type, service_data_t_v1*, gconstpointer) {}
  static void on_details(guint, action_type, service_details_t_v1*, gconstpointer) {}
  static void on_channel(guint, guint ch_id, action_type, channel_data_t_v1* c, gconstpointer u) {
    // The user data is the this pointer that run() passes in. It arrives as a pointer to const, so
    // the const is cast away before the recorder is changed.
    auto* r = static_cast<Recorder*>(const_cast<gpointer>(u));
    r->channels.push_back(
        {ch_id, str(c->channelLocalID), str(c->title), str(c->iconURI), str(c->channelURI)});
    r->order.push_back("c" + std::to_string(ch_id));
  }
  static void on_program(guint, guint ch_id, guint, action_type, program_data_t_v1* p,
                         gconstpointer u) {
    auto* r = static_cast<Recorder*>(const_cast<gpointer>(u));
    r->programs.push_back({ch_id, str(p->title), str(p->subtitle), str(p->description),
                           str(p->genre), str(p->parentalRating), str(p->programURI),
                           str(p->MIMEType), p->startTime, p->endTime, p->pubDate, p->duration});
    // The tag holds the id of the channel the program belongs to, not an id of the program.
    r->order.push_back("p" + std::to_string(ch_id));
  }

  // An error is copied into the two strings and freed, so an empty error afterwards means that the
  // parse succeeded. Whatever was reported before the failure stays recorded. Entries are only
  // ever appended, so each parse needs a fresh Recorder.
  void run(const Plugin& plugin, const std::string& file) {
    GError* e = nullptr;
    // The cast to GFunc drops the signatures, so the compiler no longer compares them with what
    // the plug-in calls. The parameter lists of the callbacks above have to match the plug-in
    // interface exactly.
    plugin.parse(file.c_str(), plugin_fn_cast<GFunc>(&on_service),
                 plugin_fn_cast<GFunc>(&on_details), plugin_fn_cast<GFunc>(&on_channel),
                 plugin_fn_cast<GFunc>(&on_program), nullptr, FALSE, this, &e);
    if (e != nullptr) {
      error = e->message;
      error_domain = g_quark_to_string(e->domain);
      g_error_free(e);
    }
  }
};

struct ClaimCase {
  const char* what;
  const char* file;   // in the feed fixtures; "" : a text file made here
  const char* owner;  // the plug-in that claims it, nullptr: none
  service_type s_type;
  protocol_type p_type;
};

class FeedPluginClaim : public testing::TestWithParam<ClaimCase> {};

// Runs each file past all three plug-ins, not just the expected one: two plug-ins claiming the
// same file would make the choice depend on the order in which they are asked.
TEST_P(FeedPluginClaim, EachFileIsClaimedByOnePluginAtMost) {
  const ClaimCase& c = GetParam();
  Plugin rss("rss"), xmltv("xmltv"), catalogue("catalogue");
  ASSERT_TRUE(rss.ok() && xmltv.ok() && catalogue.ok());
  cnrtest::TempDir dir;
  ASSERT_TRUE(cnrtest::write_file(dir.file("text.txt"), "just text\n"));
  const std::string file = c.file[0] != '\0' ? data(c.file) : dir.file("text.txt");
  for (const auto& [name, p] : {std::pair<const char*, const Plugin*>{"rss", &rss},
                                {"xmltv", &xmltv},
                                {"catalogue", &catalogue}}) {
    SCOPED_TRACE(name);
    p_identify_data_t id;
    bool claimed = p->claims(file, &id);
    // The null test comes first because strcmp must not be given a null pointer. With no owner,
    // every plug-in has to decline.
    EXPECT_EQ(claimed, c.owner != nullptr && strcmp(name, c.owner) == 0);
    if (claimed) {
      // The types matter only for a plug-in that claims the file, so the UNKNOWN values in the
      // cases without an owner are never compared.
      EXPECT_EQ(id.s_type, c.s_type);
      EXPECT_EQ(id.p_type, c.p_type);
    }
  }
}

// Two results are easy to miss: an Atom feed is reported with the RSS 2.0 protocol, and a plain
// subscription list belongs to the catalogue plug-in just like a real catalogue.
INSTANTIATE_TEST_SUITE_P(
    FeedPlugins, FeedPluginClaim,
    testing::Values(
        ClaimCase{"rss", "vodcast.rss", "rss", SERVICE_TYPE_VODCAST, PROTOCOL_TYPE_RSS20},
        ClaimCase{"atom", "harbour-atom.xml", "rss", SERVICE_TYPE_VODCAST, PROTOCOL_TYPE_RSS20},
        ClaimCase{"guide", "guide.xml", "xmltv", SERVICE_TYPE_PROGRAM_GUIDE, PROTOCOL_TYPE_XMLTV},
        ClaimCase{"catalogue", "catalogue.opml", "catalogue", SERVICE_TYPE_SPF, PROTOCOL_TYPE_SPF},
        ClaimCase{"subscriptions", "subscriptions.opml", "catalogue", SERVICE_TYPE_SPF,
                  PROTOCOL_TYPE_SPF},
        ClaimCase{"wrong root", "wrong-root.xml", nullptr, SERVICE_TYPE_UNKNOWN,
                  PROTOCOL_TYPE_UNKNOWN},
        ClaimCase{"plain text", "", nullptr, SERVICE_TYPE_UNKNOWN, PROTOCOL_TYPE_UNKNOWN},
        ClaimCase{"absent file", "absent.xml", nullptr, SERVICE_TYPE_UNKNOWN,
                  PROTOCOL_TYPE_UNKNOWN}),
    cnrtest::ByWhat());

TEST(FeedPlugins, XmltvGuideReportsEveryChannelInFileOrderThenItsProgrammes) {
  Plugin xmltv("xmltv");
  ASSERT_TRUE(xmltv.ok());
  Recorder r;
  r.run(xmltv, data("guide.xml"));
  EXPECT_EQ(r.error, "");
  // The programme of a channel the file never lists gets a channel made
  // from the id, so that no programme is left without one.
  EXPECT_EQ(r.order, (Strings{"c1", "c2", "c3", "p1", "p2", "c4", "p4"}));
  ASSERT_EQ(r.channels.size(), 4u);
  EXPECT_EQ(r.channels[0].local_id, "north.example.org");
  EXPECT_EQ(r.channels[0].title, "North One");  // the first display name
  EXPECT_EQ(r.channels[0].icon, "https://tv.example.org/north.png");
  EXPECT_EQ(r.channels[0].uri, "https://north.example.org/");
  EXPECT_EQ(r.channels[1].local_id, "7");
  EXPECT_EQ(r.channels[1].title, "Seven");
  // A listed channel without a display name is reported with a null title. Only the channel made
  // up for the orphan programme below gets its id as title.
  EXPECT_EQ(r.channels[2].title, "<NULL>");
  EXPECT_EQ(r.channels[3].local_id, "unknown.example.org");
  EXPECT_EQ(r.channels[3].title, "unknown.example.org");

  ASSERT_EQ(r.programs.size(), 3u);
  const Program& news = r.programs[0];
  EXPECT_EQ(news.title, "Evening News");
  EXPECT_EQ(news.subtitle, "Friday");
  EXPECT_EQ(news.description, "Today's news & weather.");
  // Several categories end up in one string, separated by a comma and a space.
  EXPECT_EQ(news.genre, "News, Current affairs");
  EXPECT_EQ(news.rating, "TV-G");
  // 3600 seconds is the hour between the 19:00 start and the 20:00 end checked below.
  EXPECT_EQ(news.duration, 3600u);
  EXPECT_EQ(news.start, utc(2026, 12, 18, 19, 0));
  EXPECT_EQ(news.end, utc(2026, 12, 18, 20, 0));
  EXPECT_EQ(r.programs[1].title, "Quiz");
  EXPECT_EQ(r.programs[1].start, utc(2026, 12, 19, 0, 30));
  EXPECT_EQ(r.programs[2].title, "Orphan");
  EXPECT_EQ(r.programs[2].start, utc(2026, 12, 18, 22, 0));
  // No end time is reported as 0, not as a guess from the start.
  EXPECT_EQ(r.programs[2].end, 0);
}

// Guide times: date and clock with or without seconds, a numeric or named
// zone, and texts that are no time.
struct XmltvTime {
  const char* text;
  long long expected;
};

class XmltvTimes : public testing::TestWithParam<XmltvTime> {};

TEST_P(XmltvTimes, StartIsReadAsUtc) {
  Plugin xmltv("xmltv");
  ASSERT_TRUE(xmltv.ok());
  cnrtest::TempDir dir;
  // A minimal guide with one listed channel and one programme. Only the start attribute changes
  // from case to case, so a wrong result can come only from reading the time.
  ASSERT_TRUE(cnrtest::write_file(
      dir.file("times.xml"),
      std::string("<tv><channel id=\"a\"><display-name>A</display-name></channel><programme "
                  "start=\"") +
          GetParam().text + "\" channel=\"a\"><title>t</title></programme></tv>"));
  Recorder r;
  r.run(xmltv, dir.file("times.xml"));
  EXPECT_EQ(r.error, "");
  // The programme is reported even when its time cannot be read: no error is raised, and the start
  // is simply 0.
  ASSERT_EQ(r.programs.size(), 1u);
  EXPECT_EQ(r.programs[0].start, GetParam().expected);
}

// All the readable zoned forms name the same instant: 20:00 at +0100, 14:00 at -05:00 and 21:30 at
// +0230 are each 19:00 UTC. A zone may be hours alone, as in +02. The five digits of +01000 are no
// zone, so that clock is taken as UTC. Month 13, a date of seven digits and a plain word all give
// 0.
INSTANTIATE_TEST_SUITE_P(
    FeedPlugins, XmltvTimes,
    testing::Values(XmltvTime{"20261215190000", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"202612151900", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261215", utc(2026, 12, 15, 0, 0)},
                    XmltvTime{"20261215200000 +0100", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261215140000 -05:00", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261215213000  +0230", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261215210000 +02", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261215190000 GMT", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261215200000 CET", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261215190000 +01000", utc(2026, 12, 15, 19, 0)},
                    XmltvTime{"20261315190000 +0000", 0}, XmltvTime{"2026121", 0},
                    XmltvTime{"tomorrow", 0}));

TEST(FeedPlugins, BrokenGuideReportsAnErrorAfterWhatItCouldRead) {
  Plugin xmltv("xmltv");
  ASSERT_TRUE(xmltv.ok());
  auto text = cnrtest::read_file(data("guide.xml"));
  ASSERT_TRUE(text.has_value());
  cnrtest::TempDir dir;
  std::string cut = dir.file("cut.xml");
  // The guide is cut right before its second programme. If the fixture no longer held this text,
  // find would return npos, the whole guide would be written, and the check for an error would
  // fail.
  ASSERT_TRUE(
      cnrtest::write_file(cut, text->substr(0, text->find("<programme start=\"20261218193000"))));
  Recorder r;
  r.run(xmltv, cut);
  EXPECT_NE(r.error, "");
  // How far the reader got before it saw the break is the library's business.
  ASSERT_GE(r.order.size(), 3u);
  // The three channels stand before the cut and must have been reported in order. Only one
  // programme precedes it, and that one may or may not have got through.
  EXPECT_EQ(Strings(r.order.begin(), r.order.begin() + 3), (Strings{"c1", "c2", "c3"}));
  EXPECT_LE(r.programs.size(), 1u);
}

// What a guide's document type declares: an entity in the text fails the
// parse as in every feed; in an attribute it reads as its text, and an
// attribute the declaration gives a default reads as that default.
struct GuideTypeCase {
  const char* what;
  std::string subset;     // inside <!DOCTYPE tv [...]>
  // This text goes directly behind the start attribute, so it must itself contain the > that
  // closes the start tag.
  std::string programme;  // attributes of the programme after start, then its children
  // If this is set, the case expects a failure and channel is not looked at; otherwise the parse
  // must succeed and channel is compared.
  const char* says;       // part of the error, or nullptr
  const char* channel;    // else the local id of the programme's channel
};

class XmltvDocumentType : public testing::TestWithParam<GuideTypeCase> {};

TEST_P(XmltvDocumentType, ReadsAsTheStreamReaderDid) {
  const GuideTypeCase& c = GetParam();
  Plugin xmltv("xmltv");
  ASSERT_TRUE(xmltv.ok());
  cnrtest::TempDir dir;
  ASSERT_TRUE(cnrtest::write_file(dir.file("typed.xml"),
                                  "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [" + c.subset +
                                      "]>\n<tv><programme start=\"20261215190000\"" + c.programme +
                                      "</programme></tv>\n"));
  Recorder r;
  r.run(xmltv, dir.file("typed.xml"));
  // A failing case ends here, since how much was reported before the error is not fixed.
  if (c.says != nullptr) {
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    return;
  }
  EXPECT_EQ(r.error, "");
  // The file lists no channel at all, so the plug-in makes one from the programme's channel
  // attribute. Its local id therefore shows how that attribute was read.
  ASSERT_EQ(r.channels.size(), 1u);
  EXPECT_EQ(r.channels[0].local_id, c.channel);
  ASSERT_EQ(r.programs.size(), 1u);
  // The two bytes are the UTF-8 form of character 233, so both the named and the numeric reference
  // in kTitle must have been resolved.
  EXPECT_EQ(r.programs[0].title, "Hello & \xc3\xa9");
}

// Each level refers ten times to the one below it. Fully expanded, lol9 would be 10^9 copies of a
// three-letter word, about 3 GB from a declaration of well under a kilobyte.
std::string laughs() {
  std::string s = "<!ENTITY lol0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    s += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) s += "&lol" + std::to_string(i - 1) + ";";
    s += "\">";
  }
  return s;
}

const char kTitle[] = "<title>Hello &amp; &#233;</title>";

// In the attribute case, &#38;#38; turns into &#38; when the entity is declared and into a single
// & when it is used, giving "north & south". In the last case the programme has no channel
// attribute, so the declared default supplies it.
INSTANTIATE_TEST_SUITE_P(
    FeedPlugins, XmltvDocumentType,
    testing::Values(GuideTypeCase{"entity in the text", "<!ENTITY x \"<title>y</title>\">",
                                  std::string(" channel=\"a\">") + kTitle + "<desc>&x;</desc>",
                                  "entity", nullptr},
                    GuideTypeCase{"billion laughs", laughs(),
                                  std::string(" channel=\"a\">") + kTitle + "<desc>&lol9;</desc>",
                                  "entity", nullptr},
                    GuideTypeCase{"entity in an attribute",
                                  "<!ENTITY ch \"north &#38;#38; south\">",
                                  std::string(" channel=\"&ch;.test &amp; more\">") + kTitle,
                                  nullptr, "north & south.test & more"},
                    GuideTypeCase{"attribute default",
                                  "<!ATTLIST programme channel CDATA \"fallback\">",
                                  std::string(">") + kTitle, nullptr, "fallback"}),
    cnrtest::ByWhat());

struct DateCase {
  const char* what;
  const char* date;
  bool valid;  // it is 19:00 UTC on 15 December 2026; else no date
};

class RssDate : public testing::TestWithParam<DateCase> {};

TEST_P(RssDate, ZonesAndDurations) {
  const DateCase& c = GetParam();
  Plugin rss("rss");
  ASSERT_TRUE(rss.ok());
  // A complete one-item feed in which only the date varies. The itunes prefix is declared on the
  // duration element itself, so the file is valid XML without a declaration at the root.
  const std::string feed =
      std::string(
          "<rss version=\"2.0\"><channel><title>Dates</title><item><title>d</title>"
          "<pubDate>") +
      c.date +
      "</pubDate><enclosure url=\"https://cdn.example.org/v.mp4\" type=\"video/mp4\"/>"
      "<itunes:duration xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">1:02:03"
      "</itunes:duration></item></channel></rss>";
  cnrtest::TempDir dir;
  ASSERT_TRUE(cnrtest::write_file(dir.file("dates.rss"), feed));
  Recorder r;
  r.run(rss, dir.file("dates.rss"));
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.programs.size(), 1u);
  // An unreadable date costs the item nothing but its date: the program is still reported, without
  // an error and with 0 in this field.
  EXPECT_EQ(r.programs[0].pub, c.valid ? utc(2026, 12, 15, 19, 0) : 0);
  // 1:02:03 is 3600 + 120 + 3 seconds.
  EXPECT_EQ(r.programs[0].duration, 3723u);
  EXPECT_EQ(r.programs[0].mime, "video/mp4");
}

// The valid cases all name one instant: 14:00 EST is five hours behind UTC, 12:00 MST seven, 11:00
// PST eight, and 20:00 CET one hour ahead. The year 26 is read as 2026.
INSTANTIATE_TEST_SUITE_P(
    FeedPlugins, RssDate,
    testing::Values(DateCase{"offset", "Tue, 15 Dec 2026 20:00:00 +0100", true},
                    DateCase{"GMT", "Tue, 15 Dec 2026 19:00:00 GMT", true},
                    DateCase{"UT without weekday or seconds", "15 Dec 2026 19:00 UT", true},
                    DateCase{"EST and a two digit year", "Tue, 15 Dec 26 14:00:00 EST", true},
                    DateCase{"PST", "Tue, 15 Dec 2026 11:00:00 PST", true},
                    DateCase{"MST", "Tue, 15 Dec 2026 12:00:00 MST", true},
                    DateCase{"CET", "Tue, 15 Dec 2026 20:00:00 CET", true},
                    DateCase{"negative offset", "Tue, 15 Dec 2026 14:00:00 -0500", true},
                    DateCase{"whole month name and Z", "Tue, 15 December 2026 19:00:00 Z", true},
                    DateCase{"words", "yesterday", false},
                    DateCase{"day out of range", "Tue, 32 Dec 2026 19:00:00 GMT", false}),
    cnrtest::ByWhat());

// Files made to be slow or huge in libxml2, built here since they are large.
std::string many_attributes(int n) {
  std::string s =
      "<rss version=\"2.0\"><channel><title>A</title><item><title>i</title><enclosure url=\"u\"";
  // The attribute names are all different, since a repeated name would make the file malformed and
  // could get it refused for another reason.
  for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"1\"";
  return s + "/></item></channel></rss>";
}
std::string attribute_work(int elements) {
  // 200 attributes stay below the limit of 256 for one element. With 2000 such elements it is the
  // total of 400000 that has to be refused, a separate limit from the one many_attributes runs
  // into.
  std::string item = "<item";
  for (int i = 0; i < 200; ++i) item += " a" + std::to_string(i) + "=\"\"";
  item += "/>";
  std::string s = "<rss version=\"2.0\"><channel><title>A</title>";
  for (int i = 0; i < elements; ++i) s += item;
  return s + "</channel></rss>";
}
std::string long_enclosure() {
  // The run of letters alone is 1048586 characters, already ten more than the limit of 1048576
  // named in the expected message.
  return "<rss version=\"2.0\"><channel><title>A</title><item><title>i</title><enclosure url=\"https://x/" +
         std::string((1 << 20) + 10, 'a') + "\"/></item></channel></rss>";
}
std::string utf16() {
  std::string plain = "<rss version=\"2.0\"><channel><title>A</title></channel></rss>";
  // A little-endian byte order mark, after which each ASCII character is followed by a zero byte.
  // The zero is built with an explicit count because appending the literal "\0" would append
  // nothing.
  std::string s = "\xff\xfe";
  for (char c : plain) s += std::string(1, c) + std::string(1, '\0');
  return s;
}

// Markup-like bytes inside comments and CDATA sections are text to the
// scan in front of libxml2: thousands of '=', quotes and half end markers,
// over many reads, count as no attribute.
class GuardText : public testing::TestWithParam<bool> {};

TEST_P(GuardText, MarkupInsideIsNoAttribute) {
  Plugin rss("rss");
  ASSERT_TRUE(rss.ok());
  std::string inner;
  // The filler comes close to an end marker without ever forming one. The CDATA variant has "] ]>"
  // but never "]]>", and the comment variant has single dashes but never "--". Each repeat also
  // leaves one double and one single quote open, and holds two '=' signs.
  for (int i = 0; i < 3000; ++i) inner += GetParam() ? "a=\"1] ]> -'=" : "a=\"1]> - '=";
  // In the comment variant the same text follows once more as ordinary character data, so the scan
  // has to leave the comment at the right place and then still see no attributes.
  std::string description = GetParam() ? "<![CDATA[" + inner + "]]>"
                                       : "<!-- " + inner + " -->" + inner;
  cnrtest::TempDir dir;
  ASSERT_TRUE(cnrtest::write_file(
      dir.file("text.rss"),
      "<rss version=\"2.0\"><channel><title>A</title><item><title>i</title><description>" +
          description +
          "</description><enclosure url=\"https://cdn.example.org/v.mp4\"/></item></channel></rss>"));
  Recorder r;
  r.run(rss, dir.file("text.rss"));
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.programs.size(), 1u);
  // The description must equal the filler exactly: the CDATA text arrives unchanged, and the
  // comment adds nothing to the text behind it.
  EXPECT_EQ(r.programs[0].description, inner);
}

INSTANTIATE_TEST_SUITE_P(FeedPlugins, GuardText, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "Cdata" : "Comment";
                         });

std::string utf7() { return "<?xml version=\"1.0\" encoding=\"UTF-7\"?><rss/>"; }

struct HostileCase {
  const char* what;
  const char* fixture;    // in the feed fixtures, or nullptr
  // A plain function pointer, so the lambdas in the list below may not capture anything; they only
  // fix the size passed to a builder.
  std::string (*make)();  // else the file is made here
  const char* says;
};

class HostileFeed : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFeed, FailsWithAClearError) {
  const HostileCase& c = GetParam();
  Plugin rss("rss");
  ASSERT_TRUE(rss.ok());
  cnrtest::TempDir dir;
  std::string file;
  // The fixture wins if both are given, and make is called only when there is none, so each case
  // has to set one of the two.
  if (c.fixture != nullptr) {
    file = data(c.fixture);
  } else {
    file = dir.file("made.rss");
    ASSERT_TRUE(cnrtest::write_file(file, c.make()));
  }
  Recorder r;
  r.run(rss, file);
  // The messages are the pre-scan's own: the feed was refused before
  // libxml2 spent its work on it (a clock here would only measure the
  // machine's load).
  EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error.substr(0, 300);
  EXPECT_NE(r.error, "");
  // Callers can match on this domain, so its name is checked together with the message.
  EXPECT_EQ(r.error_domain, "cnr-feed-parser");
  // Programs reported before the failure count as well: none may carry text from the file that the
  // external entity points to.
  for (const auto& p : r.programs) EXPECT_EQ(p.description.find("root:"), std::string::npos);
}

// Each expected text belongs to one reason for refusal, so a file turned away by the wrong check
// still fails its case.
INSTANTIATE_TEST_SUITE_P(
    FeedPlugins, HostileFeed,
    testing::Values(HostileCase{"billion laughs", "billion-laughs.rss", nullptr, "entity"},
                    HostileCase{"external entity", "external-entity.rss", nullptr, "entity"},
                    HostileCase{"truncated", "truncated.rss", nullptr, "line"},
                    HostileCase{"many attributes", nullptr, [] { return many_attributes(200000); },
                                "more than 256 attributes on one element"},
                    HostileCase{"attribute work", nullptr, [] { return attribute_work(2000); },
                                "too many attributes"},
                    HostileCase{"long enclosure", nullptr, long_enclosure,
                                "attribute value longer than 1048576 bytes"},
                    HostileCase{"UTF-16", nullptr, utf16, "not an ASCII-compatible encoding"},
                    HostileCase{"UTF-7", nullptr, utf7, "encoding UTF-7 is not accepted"}),
    cnrtest::ByWhat());

}  // namespace
