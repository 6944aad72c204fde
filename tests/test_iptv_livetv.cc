// The IPTV plug-in through the video-remote controller and the engine: a
// channel list and XMLTV guides from nginx, channel streams from live
// servers (HTTP MPEG-TS from ffmpeg, HLS through nginx, RTSP from
// gst-rtsp-server), all on loopback.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>

#include <atomic>
#include <map>

#include "ci_fixture.h"
#include "engine_if.h"
#include "iptv_fixture.h"
#include "plugin.h"

namespace {

using cnrtest::LiveKind;

// Runs a three-channel playlist and its guide through the whole chain, from local servers to the
// controller's and the engine's answers. Suite setup starts the streams and the web server and
// then writes the lists, guides and logos, since the playlist contains addresses that exist only
// once the servers run. Most tests add the service, which makes the engine refresh it, and then
// compare channels, programme titles, icons or playback with what was written. The list-format
// tests skip the engine and ask a plug-in object directly. The fixtures reach the servers through
// one global suite pointer, which is rebuilt for each test suite.
struct Suite {
  // Members are destroyed in reverse order, so the streams and the web server stop before the
  // folder they may be using is removed.
  cnrtest::TempDir root{"cnriptv"};
  cnrtest::HttpServer http;
  std::map<LiveKind, std::unique_ptr<cnrtest::LiveStream>> streams;
};
Suite* suite = nullptr;

// Channel 1 is found in the guide by tvg-id, channel 2 by its name (its
// tvg-id is not in the guide), channel 3 has no guide at all.
std::string playlist() {
  // The first logo is relative and the second absolute; both must come out as full addresses. The
  // commas inside quotes and the EXTVLCOPT line between entries must not disturb the parsing. The
  // url() calls need servers that are already started.
  return "#EXTM3U\n" +
         iptvtest::entry(
             "tvg-id=\"news.test\" tvg-name=\"News\" tvg-logo=\"logos/news.png\" "
             "group-title=\"News, daily\"",
             "News One", suite->streams[LiveKind::kHttpTs]->url()) +
         iptvtest::entry("tvg-id=\"sport.unknown\" tvg-name=\"Sport Guide Name\" tvg-logo=\"" +
                             suite->http.url("/logos/sport.png") + "\" group-title=\"Sport\"",
                         "Sport", suite->streams[LiveKind::kHls]->url()) +
         "#EXTVLCOPT:network-caching=1000\n" +
         iptvtest::entry("tvg-id=\"none.test\" group-title=\"Misc\"", "No Guide Here",
                         suite->streams[LiveKind::kRtsp]->url());
}

// Three days from yesterday's midnight, a programme nine days ahead (past
// the refreshed span) and a channel the playlist does not have.
std::string guide() {
  // Going back one day and covering 72 hours gives yesterday, today and tomorrow in hourly
  // programmes, numbered 0 to 71 in their titles.
  time_t from = iptvtest::local_midnight() - 86400;
  std::string g = iptvtest::make_guide({{"news.test", "News One Guide", "News"},
                                        {"sp.other", "sport guide NAME", "Sport"},
                                        {"extra.test", "Extra", "Extra"}},
                                       from, 72);
  // Inserting before the last "</tv>" keeps the extra programme inside the root element. The news
  // channel then has 73 programmes in the file, of which the tests expect 72 in the engine.
  g.insert(g.rfind("</tv>"), iptvtest::programme("news.test", from + 10 * 86400,
                                                 from + 10 * 86400 + 3600, "Far Ahead"));
  return g;
}

class IptvLive : public citest::ControllerBase {
 protected:
  // The derived fixtures inherit this function, so it runs again for each of their test suites and
  // builds a new environment after the previous one was torn down.
  static void SetUpTestSuite() {
    if (suite != nullptr) return;
    gst_init(nullptr, nullptr);
    std::string description = std::string(CNR_CI_DESCDIR) + "/iptv.gconf.xml";
    ASSERT_TRUE(cnrtest::file_exists(description)) << description;
    citest::unload_descriptions();
    ASSERT_TRUE(citest::load_description_file(description));
    // The feed parser plug-ins, for the engine's guide import.
    ASSERT_TRUE(init_plugins());
    suite = new Suite();
    // The playlist written further down asks every stream for its address, so all three have to be
    // running by then.
    for (LiveKind k : {LiveKind::kHttpTs, LiveKind::kHls, LiveKind::kRtsp}) {
      suite->streams[k] = std::make_unique<cnrtest::LiveStream>(k);
      ASSERT_TRUE(suite->streams[k]->start()) << cnrtest::live_kind_name(k);
    }
    const std::string& r = suite->root.path();
    ASSERT_TRUE(suite->http.start(r));
    // If the first attempt fails, a placeholder file is written under logos and the logo is tried
    // once more. The second logo relies on that folder being there.
    ASSERT_TRUE(iptvtest::write_logo(r + "/logos/news.png", 0xff0000ff) ||
                (cnrtest::write_file(r + "/logos/.keep", "") &&
                 iptvtest::write_logo(r + "/logos/news.png", 0xff0000ff)));
    ASSERT_TRUE(iptvtest::write_logo(r + "/logos/sport.png", 0x00ff00ff, 32, 32));
    ASSERT_TRUE(cnrtest::write_file(r + "/list.m3u", playlist()));
    ASSERT_TRUE(cnrtest::write_file(r + "/guide.xml", guide()));
    // Packing must leave guide.xml in place, because the plain file is itself one of the tested
    // guides.
    ASSERT_TRUE(iptvtest::pack(r + "/guide.xml", "gzip"));
    ASSERT_TRUE(iptvtest::pack(r + "/guide.xml", "xz"));
    // Packed guides cut short, as a transfer that broke off leaves them.
    for (const char* packed : {"guide.xml.gz", "guide.xml.xz"}) {
      auto bytes = cnrtest::read_file(r + "/" + packed);
      ASSERT_TRUE(bytes.has_value());
      // Keeping the first half leaves a valid header followed by a stream with no end: a packed
      // guide of 5001 bytes becomes one of 2500.
      ASSERT_TRUE(cnrtest::write_file(r + "/cut-" + packed, bytes->substr(0, bytes->size() / 2)));
    }
  }
  static void TearDownTestSuite() {
    delete suite;
    // Clearing the pointer lets the next suite's setup pass its early return and start new
    // servers.
    suite = nullptr;
  }

  void SetUp() override {
    ControllerBase::SetUp();
    ASSERT_TRUE(uic_vr_init());
  }

  // Adds the service over the list and a guide; the engine refreshes it.
  gint add(const std::string& guide_file = "guide.xml") {
    // An empty guide_file passes an empty guide_url rather than the server's root address. The
    // status is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value, so an id comes back even after a failure. Tests that expect the refresh to fail call
    // add_service themselves.
    GList* p = citest::params(
        {{"playlist_url", suite->http.url("/list.m3u"), SERVICE_PARAMETER_STRING, true},
         {"guide_url", guide_file.empty() ? "" : suite->http.url("/" + guide_file)}});
    auto added = add_service("My IPTV", "IPTV", p);
    service_parameter_list_free(p);
    EXPECT_EQ(added.status, UIC_SERVICE_OK);
    return added.id;
  }

  // The engine's channels of the service by their plug-in ids.
  static std::map<std::string, gint> engine_channels(gint service) {
    // The engine gives channels its own ids, while the tests know them by playlist position. The
    // map leads from "1", "2" or "3" to the engine's id; channels without a plug-in id are left
    // out.
    std::map<std::string, gint> out;
    GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
    EXPECT_TRUE(UIC_get_channel_ids(service, FALSE, ids, nullptr));
    for (guint i = 0; i < ids->len; ++i) {
      channel_data_t* ch = nullptr;
      gint id = g_array_index(ids, gint, i);
      UIC_get_channel_details(service, id, &ch, nullptr);
      if (ch != nullptr && ch->channelLocalID != nullptr) out[ch->channelLocalID] = id;
      UIC_free_channel_data(ch);
    }
    g_array_free(ids, TRUE);
    return out;
  }

  static std::vector<std::string> titles(gint service, gint channel) {
    GList* programs = nullptr;
    EXPECT_TRUE(UIC_get_program(service, channel, -1, -1, -1, 0, &programs, nullptr));
    // Pairs compare by start time first and by title only on a tie, so the result is in broadcast
    // order whatever order the engine returned. Titles are copied into strings here, because the
    // records are freed before sorting.
    std::vector<std::pair<time_t, std::string>> sorted;
    for (GList* l = programs; l; l = l->next) {
      auto* p = static_cast<program_data_t*>(l->data);
      sorted.push_back({p->startTime, p->title ? p->title : ""});
    }
    g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(UIC_free_program_data));
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> out;
    for (auto& s : sorted) out.push_back(s.second);
    return out;
  }
};

// Checks what the controller returns for each playlist position, down to the colour of the first
// icon pixel.
TEST_F(IptvLive, ChannelsInPlaylistOrderWithNumbersAndLogos) {
  gint id = add();
  guint caps = 0;
  ASSERT_EQ(uic_vr_get_service_capabilities(id, &caps), UI_CONTROLLER_OK);
  // The mask ignores other capability bits, so the service may offer more than these four.
  EXPECT_EQ(caps & (CAP_GENERAL | CAP_EPG_BROWSING | CAP_LIVETV | CAP_STREAMING),
            static_cast<guint>(CAP_GENERAL | CAP_EPG_BROWSING | CAP_LIVETV | CAP_STREAMING));
  struct Want {
    const char* title;
    const char* genre;
    std::string logo;
    guint32 pixel;
    int width;
  } want[] = {{"News One", "News, daily", suite->http.url("/logos/news.png"), 0xff0000ff, 64},
              {"Sport", "Sport", suite->http.url("/logos/sport.png"), 0x00ff00ff, 32},
              {"No Guide Here", "Misc", "", 0, 0}};
  // Channel numbers start at 1 and the table at 0, hence n - 1.
  for (guint n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const Want& w = want[n - 1];
    channel_data_t* ch = nullptr;
    ASSERT_EQ(uic_vr_livetv_get_channel_details(id, n, &ch, nullptr), UI_CONTROLLER_OK);
    EXPECT_EQ(ch->channelNumber, n);
    EXPECT_STREQ(ch->title, w.title);
    EXPECT_STREQ(ch->genre, w.genre);
    EXPECT_EQ(std::string(ch->iconURI ? ch->iconURI : ""), w.logo);
    mm_free_channel_data(ch);
    guchar* data = nullptr;
    guint length = 0;
    uic_return_t r = uic_vr_get_channel_icon(id, n, &data, &length);
    // The third entry has no logo, so its icon request must fail, and there is no image data to
    // decode or free.
    if (w.logo.empty()) {
      EXPECT_NE(r, UI_CONTROLLER_OK);
      continue;
    }
    ASSERT_EQ(r, UI_CONTROLLER_OK);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    EXPECT_TRUE(gdk_pixbuf_loader_write(loader, data, length, nullptr));
    EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The loader owns the pixbuf, so width and pixels are read before the loader is released.
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), w.width);
    guchar* px = gdk_pixbuf_get_pixels(image);
    // The first three bytes are packed as red, green, blue: 255, 0, 0 gives 0xff0000ff. The low
    // byte is set on both sides because an image without alpha has no fourth byte to compare.
    EXPECT_EQ((guint32(px[0]) << 24) | (guint32(px[1]) << 16) | (guint32(px[2]) << 8) | 0xff,
              w.pixel | 0xff);
    g_object_unref(loader);
    g_free(data);
  }
  channel_data_t* none = nullptr;
  // One past the last entry must be refused.
  EXPECT_NE(uic_vr_livetv_get_channel_details(id, 4, &none, nullptr), UI_CONTROLLER_OK);
}

// Each channel's stream address, from the plug-in, plays in GStreamer: a
// second of decoded pictures arrives.
class IptvStreams : public IptvLive, public testing::WithParamInterface<guint> {};

// Follows the order in which playlist() lists the streams; a new entry there needs a change here
// too.
const char* kind_of(guint channel) {
  return channel == 1 ? "http_ts" : channel == 2 ? "hls" : "rtsp";
}

// The handoff signal arrives on a GStreamer streaming thread while the test thread reads the
// counter, so the counter is atomic.
void on_frame(GstElement*, GstBuffer*, GstPad*, gpointer data) {
  ++*static_cast<std::atomic<int>*>(data);
}

TEST_P(IptvStreams, StreamUriPlaysInGStreamer) {
  gint id = add();
  guint n = GetParam();
  gchar* uri = nullptr;
  ASSERT_EQ(uic_vr_stream_get_uri(id, std::to_string(n).c_str(), &uri), UI_CONTROLLER_OK);
  channel_data_t* ch = nullptr;
  ASSERT_EQ(uic_vr_livetv_get_channel_details(id, n, &ch, nullptr), UI_CONTROLLER_OK);
  // The streaming call and the channel details must agree on the address.
  EXPECT_STREQ(ch->channelURI, uri);
  mm_free_channel_data(ch);
  GstElement* play = gst_element_factory_make("playbin", nullptr);
  GstElement* video = gst_element_factory_make("fakesink", nullptr);
  std::atomic<int> frames{0};
  // fakesink emits handoff only when signal-handoffs is on. With sync on, pictures are counted at
  // playing speed rather than as fast as they can be decoded.
  g_object_set(video, "signal-handoffs", TRUE, "sync", TRUE, nullptr);
  g_signal_connect(video, "handoff", G_CALLBACK(on_frame), &frames);
  // The audio goes to a fakesink as well, so the test needs no sound device.
  g_object_set(play, "uri", uri, "video-sink", video, "audio-sink",
               gst_element_factory_make("fakesink", nullptr), nullptr);
  gst_element_set_state(play, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(play);
  gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  std::string error;
  // Waiting in steps of 100 ms lets the loop notice new pictures soon after they arrive. It ends
  // at 25 pictures, at the first error or after 20 seconds; messages of other kinds are discarded
  // by the filtered pop.
  while (frames < 25 && error.empty() && g_get_monotonic_time() < end) {
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND, GST_MESSAGE_ERROR);
    if (m != nullptr) {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      error = e->message;
      g_error_free(e);
      gst_message_unref(m);
    }
  }
  gst_object_unref(bus);
  // An element must be in the NULL state before its last reference is dropped. This also stops the
  // streaming threads, so on_frame can no longer touch the local counter.
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
  EXPECT_EQ(error, "");
  EXPECT_GE(frames.load(), 25) << uri;
  g_free(uri);
}

INSTANTIATE_TEST_SUITE_P(Kinds, IptvStreams, testing::Values(1u, 2u, 3u),
                         [](const testing::TestParamInfo<guint>& i) {
                           // Test names may hold only letters, digits and underscores, which is
                           // why the kind is spelled "http_ts".
                           return std::string(kind_of(i.param));
                         });

// The guide of the refreshed span reaches the engine, plain or packed.
class IptvGuideFiles : public IptvLive, public testing::WithParamInterface<const char*> {};

// The same expectations hold for the plain, gzip and xz guide, so packing must not change what is
// imported.
TEST_P(IptvGuideFiles, ThreeDayGuideImportedByTheEngineRefresh) {
  gint id = add(GetParam());
  auto channels = engine_channels(id);
  ASSERT_EQ(channels.size(), 3u);
  auto news = titles(id, channels["1"]);
  ASSERT_EQ(news.size(), 72u);
  EXPECT_EQ(news.front(), "News 0");
  // "Far Ahead" starts later than everything else and would be last here if the span were not
  // applied.
  EXPECT_EQ(news.back(), "News 71");
  channel_data_t* ch = nullptr;
  UIC_get_channel_details(id, channels["1"], &ch, nullptr);
  // The title comes from the playlist, although the guide calls this channel "News One Guide".
  EXPECT_STREQ(ch->title, "News One");
  EXPECT_STREQ(ch->channelURI, suite->streams[LiveKind::kHttpTs]->url().c_str());
  UIC_free_channel_data(ch);
}

INSTANTIATE_TEST_SUITE_P(Packings, IptvGuideFiles,
                         testing::Values("guide.xml", "guide.xml.gz", "guide.xml.xz"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return cnrtest::case_name(i.param);
                         });

// Guide channels go to playlist entries by tvg-id, then by name.
struct Match {
  const char* what;
  const char* channel;  // plug-in channel id
  size_t programmes;
  // Not compared when programmes is 0.
  const char* first;
};

void PrintTo(const Match& m, std::ostream* os) { *os << m.what; }

class IptvGuideMatch : public IptvLive, public testing::WithParamInterface<Match> {};

TEST_P(IptvGuideMatch, GuideChannelsFoundByIdThenByName) {
  gint id = add();
  auto channels = engine_channels(id);
  // operator[] would insert a zero id for a missing key, so the key is checked before it is used.
  ASSERT_EQ(channels.count(GetParam().channel), 1u);
  auto got = titles(id, channels[GetParam().channel]);
  ASSERT_EQ(got.size(), GetParam().programmes);
  if (!got.empty()) {
    EXPECT_EQ(got.front(), GetParam().first);
  }
}

// Entry 2 has the tvg-id "sport.unknown", which the guide lacks, so it is matched through its
// tvg-name "Sport Guide Name" against "sport guide NAME". Entry 3 gives neither a known id nor a
// known name and stays empty, yet the refresh succeeds.
INSTANTIATE_TEST_SUITE_P(Cases, IptvGuideMatch,
                         testing::Values(Match{"by tvg id", "1", 72, "News 0"},
                                         Match{"by name ignoring case", "2", 72, "Sport 0"},
                                         Match{"entry without a guide", "3", 0, ""}),
                         [](const testing::TestParamInfo<Match>& i) {
                           return cnrtest::case_name(i.param.what);
                         });

// A guide that cannot be had, and a packed guide that ends inside its
// stream (damaged: the refresh fails rather than import the programmes
// unpacked so far), fail the refresh and keep the channels.
class IptvBrokenGuide : public IptvLive, public testing::WithParamInterface<const char*> {};

TEST_P(IptvBrokenGuide, FailsTheRefreshAndKeepsTheChannels) {
  GList* p = citest::params(
      {{"playlist_url", suite->http.url("/list.m3u"), SERVICE_PARAMETER_STRING, true},
       {"guide_url", suite->http.url(GetParam())}});
  auto added = add_service("Broken guide", "IPTV", p);
  service_parameter_list_free(p);
  EXPECT_NE(added.status, UIC_SERVICE_OK);
  channel_data_t* ch = nullptr;
  // The id is usable although adding reported an error: the service and its channels stay when
  // only the guide fails.
  EXPECT_EQ(uic_vr_livetv_get_channel_details(added.id, 1, &ch, nullptr), UI_CONTROLLER_OK);
  mm_free_channel_data(ch);
}

// missing.xml is never written, so the server has nothing to send; the two cut files are made by
// the suite setup.
INSTANTIATE_TEST_SUITE_P(Guides, IptvBrokenGuide,
                         testing::Values("/missing.xml", "/cut-guide.xml.gz", "/cut-guide.xml.xz"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return cnrtest::case_name(i.param);
                         });

TEST_F(IptvLive, ConnectionCheckNeedsAListWithChannels) {
  // A header and a comment but no address, so the file can be fetched and still holds no channel.
  cnrtest::write_file(suite->root.file("empty.m3u"), "#EXTM3U\n# nothing here\n");
  for (const char* list : {"/list.m3u", "/empty.m3u", "/missing.m3u"}) {
    SCOPED_TRACE(list);
    GList* p = citest::params({{"playlist_url", suite->http.url(list)}});
    gchar* message = nullptr;
    uic_return_t r = ui_vr_controller_validate_module_parameters("IPTV", p, &message);
    EXPECT_EQ(r == UI_CONTROLLER_OK, std::string(list) == "/list.m3u");
    // A message is expected exactly when the check fails, and none on success.
    EXPECT_EQ(message != nullptr, r != UI_CONTROLLER_OK);
    g_free(message);
    service_parameter_list_free(p);
  }
}

// Channel lists as they come from providers, read by the installed
// plug-in ("$" in an expected address stands for the list's folder).
struct ListCase {
  const char* what;
  const char* text;
  const char* title;
  const char* uri;
  const char* logo;
  // Expected to be the position in the list, 1 here, unless the entry carries a tvg-chno.
  guint number;
  const char* genre;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class IptvLists : public IptvLive, public testing::WithParamInterface<ListCase> {};

std::string expand(const std::string& s) {
  std::string out = s;
  auto at = out.find('$');
  // Only the first "$" is replaced, so "$img/l.png" becomes the served lists folder followed by
  // "img/l.png". Text without one, including an empty logo, is returned unchanged.
  if (at != std::string::npos) out.replace(at, 1, suite->http.url("/lists/"));
  return out;
}

TEST_P(IptvLists, ProviderListsReadAsTheyAreWritten) {
  const ListCase& c = GetParam();
  std::string name = cnrtest::case_name(c.what) + ".m3u";
  ASSERT_TRUE(cnrtest::write_file(suite->root.file("lists/" + name), c.text));
  CIPluginInfo* info = ci_manager_get_plugin_info_by_name("IPTV");
  ASSERT_NE(info, nullptr);
  CIPlugin* plugin = ci_manager_load_plugin(info);
  ASSERT_NE(plugin, nullptr);
  // The address is set before ci_plugin_load, so the plug-in has it when it loads.
  g_object_set(plugin, "playlist_url", suite->http.url("/lists/" + name).c_str(), nullptr);
  ci_plugin_load(plugin);
  GList* list = cap_livetv_get_channel_list(CI_CAP_LIVETV(plugin));
  ASSERT_NE(list, nullptr);
  // Only the first channel is compared, so each list holds a single entry.
  auto* ch = static_cast<CIChannelInfo*>(list->data);
  EXPECT_STREQ(ch->title, c.title);
  EXPECT_EQ(std::string(ch->uri), expand(c.uri));
  EXPECT_EQ(std::string(ch->iconURI ? ch->iconURI : ""), expand(c.logo));
  EXPECT_EQ(ch->number, c.number);
  EXPECT_STREQ(ch->genre, c.genre);
  ci_channel_info_list_free(list);
  g_object_unref(plugin);
}

// The title starts at the first comma outside quotes, and later commas belong to it: "Title, with
// comma". Without an EXTINF line the address doubles as the title. An EXTGRP line supplies the
// genre where group-title is absent. In the code page case byte 80 must become the euro sign, as
// in Windows-1252; in Latin-1 it would be a control character. Control characters are dropped, not
// replaced, so "Bad", 01, 1b, " Title" gives "Bad Title" with one space.
INSTANTIATE_TEST_SUITE_P(
    Lists, IptvLists,
    testing::Values(
        ListCase{"CRLF lines after a byte order mark",
                 "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1 tvg-id=\"a\" group-title=\"G\",Alpha\r\n"
                 "http://tv.example/a.ts\r\n",
                 "Alpha", "http://tv.example/a.ts", "", 1, "G"},
        ListCase{"commas inside quoted attributes and the title",
                 "#EXTM3U\n#EXTINF:-1 group-title=\"News, World\" tvg-name=\"N, W\",Title, "
                 "with comma\nhttp://tv.example/n.ts\n",
                 "Title, with comma", "http://tv.example/n.ts", "", 1, "News, World"},
        ListCase{"an address without its EXTINF line", "#EXTM3U\nhttp://tv.example/b.ts\n",
                 "http://tv.example/b.ts", "http://tv.example/b.ts", "", 1, ""},
        ListCase{"addresses relative to the list",
                 "#EXTM3U\n#EXTINF:-1 tvg-logo=\"img/l.png\",Rel\nstreams/r.ts\n", "Rel",
                 "$streams/r.ts", "$img/l.png", 1, ""},
        ListCase{"channel numbers and groups from their own lines",
                 "#EXTM3U\n#EXTINF:-1 tvg-chno=\"101\",Numbered\n#EXTGRP:Kids\n"
                 "#EXTVLCOPT:http-user-agent=x\nhttp://tv.example/k.ts\n",
                 "Numbered", "http://tv.example/k.ts", "", 101, "Kids"},
        ListCase{
            "a list written in a Windows code page",
            "#EXTM3U\n#EXTINF:-1 group-title=\"T\xe9l\xe9\",Cha\xeene \x80\nhttp://tv.example/c.ts\n",
            "Cha\u00eene \u20ac", "http://tv.example/c.ts", "", 1, "T\u00e9l\u00e9"},
        ListCase{"control characters in a title",
                 "#EXTM3U\n#EXTINF:-1,Bad\x01\x1b Title\nhttp://tv.example/d.ts\n", "Bad Title",
                 "http://tv.example/d.ts", "", 1, ""}),
    [](const testing::TestParamInfo<ListCase>& i) { return cnrtest::case_name(i.param.what); });

}  // namespace
