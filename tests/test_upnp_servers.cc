// The video-remote controller over the installed UPnP plug-in against two
// real media servers, minidlna and rygel, serving GStreamer-made media on
// loopback in a private network namespace.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ci_fixture.h"
#include "upnp_servers.h"

namespace {

using upnptest::Kind;

// Media is built with this number, and scanned() and the paging test wait for or compare with
// exactly it. The paging test also spells out the last title, f00999, so a new number needs a new
// title there.
constexpr int kMany = 1000;

// Owns copies of the fields the tests compare, so a listing can be used after the plug-in's C list
// is freed.
struct Item {
  std::string name, title;
  CIFileType type;
  guint64 size, duration;
  guint width, height;
  time_t date;
  bool thumbnail;
};

// The list stays the caller's to free. A null list gives an empty vector, and a null name or title
// becomes an empty string.
std::vector<Item> items_of(GList* list) {
  std::vector<Item> out;
  for (GList* l = list; l; l = l->next) {
    auto* d = static_cast<CIFileDetails*>(l->data);
    // The values are matched to Item's fields by position, so a field moved there must move here
    // too. The thumbnail's address is reduced to whether there is one.
    out.push_back({d->name ? d->name : "", d->title ? d->title : "", d->type, d->size, d->duration,
                   d->video_width, d->video_height, d->date, d->thumbnail_uri != nullptr});
  }
  return out;
}

// Shared by the tests of both servers, because making the media and starting the servers once per
// test would be slow. A test that stops a server must therefore start it again.
upnptest::Media* media = nullptr;
upnptest::BothServers* servers = nullptr;

class Servers : public citest::ControllerBase, public testing::WithParamInterface<Kind> {
 protected:
  // Runs before the suite's first test. Without a ready network namespace it leaves both pointers
  // null, and a second call with the media still there does nothing.
  static void SetUpTestSuite() {
    if (!upnptest::netns().ready || media != nullptr) return;
    ASSERT_TRUE(citest::use_installed_description("upnp.gconf.xml"));
    gst_init(nullptr, nullptr);
    media = new upnptest::Media(kMany);
    ASSERT_TRUE(media->ok());
    // The servers are built on the media, so the media must exist and be complete first.
    servers = new upnptest::BothServers(*media);
    ASSERT_TRUE(servers->start());
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up: the servers go before the media they were given. The null
    // pointers let a later set-up build both again.
    delete servers;
    servers = nullptr;
    delete media;
    media = nullptr;
  }

  void SetUp() override {
    SERVERS_OR_SKIP();
    ControllerBase::SetUp();
    ASSERT_TRUE(uic_vr_init());
    // The parameter list is still ours after add_service, so it is freed before the status is
    // checked and does not leak when that check fails.
    GList* p = address(upnptest::port_of(GetParam()));
    auto added = add_service(upnptest::name_of(GetParam()), "UPnP", p);
    service_parameter_list_free(p);
    ASSERT_EQ(added.status, UIC_SERVICE_OK);
    // Must be set before ready(), which browses through ls() and so through this id.
    id_ = added.id;
    ASSERT_TRUE(ready()) << upnptest::name_of(GetParam()) << " did not list its media in time";
  }

  // The port travels as text, like the address. The caller frees the list with
  // service_parameter_list_free.
  static GList* address(int port) {
    return citest::params(
        {{"server_address", "127.0.0.1", SERVICE_PARAMETER_IP_ADDRESS, true},
         {"server_port", std::to_string(port), SERVICE_PARAMETER_UDP_PORT, true}});
  }

  // Lists a folder afresh: TRUE asks for a refresh, where FALSE would accept the cached listing.
  // An empty dir is passed as null and means the root. Pass result to tell a failed call from an
  // empty folder, since both can give an empty vector.
  std::vector<Item> ls(const std::string& dir, uic_return_t* result = nullptr) {
    GList* list = nullptr;
    uic_return_t r = uic_vr_content_browsing_ls(id_, dir.empty() ? nullptr : dir.c_str(), &list,
                                                TRUE);
    if (result != nullptr) *result = r;
    auto out = items_of(list);
    ci_file_details_list_free(list);
    return out;
  }

  // The object id of the folder titled title, through the servers' folder
  // views (not their by-type views).
  std::string folder(const std::string& title) {
    // Folders the walk may enter on its way. Other folders are compared by title but not opened,
    // which keeps the walk out of the by-type views.
    static const std::set<std::string> ways = {"Browse Folders", "Files & Folders", "Folders",
                                               "media"};
    // Breadth first, so the match nearest the root wins. The root has depth 0 and folders are
    // queued up to depth 4, which bounds the walk even if a view contains itself.
    std::vector<std::pair<std::string, int>> queue = {{"", 0}};
    while (!queue.empty()) {
      // This copies the pair, so dir stays valid after the entry is erased from the queue.
      auto [dir, depth] = queue.front();
      queue.erase(queue.begin());
      for (const Item& i : ls(dir)) {
        if (i.type != CI_FILE_TYPE_DIR) continue;
        // Compared before the set of ways, so "media" can be found as a target although it is also
        // a way.
        if (i.title == title) return i.name;
        if (ways.count(i.title) != 0 && depth < 4) queue.push_back({i.name, depth + 1});
      }
    }
    return "";
  }

  // The server has scanned the folder when "many" lists every file. The
  // first test of a server waits for its scan (rygel's takes a while on a
  // busy machine); a server that never got there fails the others at once.
  bool ready() {
    // Static because the test framework makes a new fixture object for each test. The Kind value
    // is the index, so it must be 0 or 1.
    static bool failed[2] = {false, false};
    static bool waited[2] = {false, false};
    int k = static_cast<int>(GetParam());
    if (failed[k]) return false;
    // The clock counts microseconds. The first test of a server gets 300 s and later ones 30 s,
    // enough to list again what has been scanned.
    gint64 end = g_get_monotonic_time() + (waited[k] ? 30 : 300) * G_USEC_PER_SEC;
    waited[k] = true;
    bool ok = scanned(end);
    failed[k] = !ok;
    return ok;
  }
  // Polls until the time is up. It leaves many_ and media_dir_ set for the tests, so they are
  // valid only after it returned true.
  bool scanned(gint64 end) {
    while (g_get_monotonic_time() < end) {
      many_ = folder("many");
      // A scan under way may already show the folder with, say, 400 files. Only the full count
      // ends the wait.
      if (!many_.empty() && ls(many_).size() == static_cast<size_t>(kMany)) {
        media_dir_ = folder("media");
        // Where no folder is titled "media", the folder view itself stands for it.
        if (media_dir_.empty()) media_dir_ = folder("Browse Folders");
        return !media_dir_.empty();
      }
      g_usleep(300 * 1000);
    }
    return false;
  }

  // The media folder's own listing (minidlna shows it as its folder view).
  std::vector<Item> media_listing() { return ls(media_dir_); }

  // The entry titled title of that type (rygel lists the clip's cover
  // picture under the same title).
  static const Item* find(const std::vector<Item>& items, const std::string& title,
                          CIFileType type) {
    // The result points into items, so the vector must outlive it. That is why the tests keep the
    // listing in a variable instead of passing the call's result directly.
    for (const Item& i : items)
      if (i.title == title && i.type == type) return &i;
    return nullptr;
  }

  gint id_ = 0;
  std::string many_, media_dir_;
};

TEST_P(Servers, BrowseATreeOfFoldersAndFilesWithTheirDetails) {
  auto top = media_listing();
  const Item* clip = find(top, "clip", CI_FILE_TYPE_VIDEO);
  const Item* sub = find(top, "sub", CI_FILE_TYPE_DIR);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(sub, nullptr);
  // The file on disk is the reference for the size the server reports.
  std::string bytes = cnrtest::read_file(media->clip()).value_or("");
  EXPECT_EQ(clip->size, bytes.size());
  EXPECT_EQ(clip->duration, 1u);
  EXPECT_EQ(clip->width, 160u);
  EXPECT_EQ(clip->height, 120u);
  EXPECT_GT(clip->date, 0);
  // sub still points into top, which this second listing does not touch.
  auto inner = ls(sub->name);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].title, "inner");
  // The details of a listed file come from the cache of the latest listing.
  CIFileDetails* info = nullptr;
  EXPECT_EQ(uic_vr_content_browsing_get_file_info(id_, inner[0].name.c_str(), &info),
            UI_CONTROLLER_OK);
  ci_file_details_free(info);
}

TEST_P(Servers, PageThroughAFolderOfAThousandFiles) {
  auto all = ls(many_);
  ASSERT_EQ(all.size(), static_cast<size_t>(kMany));
  // An item returned twice at a page border would make a set smaller than the listing, and a
  // skipped one would make the listing shorter than kMany.
  std::set<std::string> names, titles;
  for (const Item& i : all) {
    names.insert(i.name);
    titles.insert(i.title);
    EXPECT_EQ(i.type, CI_FILE_TYPE_VIDEO);
  }
  EXPECT_EQ(names.size(), all.size());
  EXPECT_EQ(titles.size(), all.size());
  // Each count is 0 or 1, so the sum is 2 only if both the first and the last file are there.
  EXPECT_EQ(titles.count("f00000") + titles.count("f00999"), 2u);
}

TEST_P(Servers, ThumbnailsAreImages) {
  // Uses the C list itself, because the thumbnail call takes a CIFileDetails. clip points into
  // that list, so the list is freed last.
  GList* list = nullptr;
  ASSERT_EQ(uic_vr_content_browsing_ls(id_, media_dir_.c_str(), &list, TRUE), UI_CONTROLLER_OK);
  const CIFileDetails* clip = nullptr;
  for (GList* l = list; l; l = l->next)
    if (g_strcmp0(static_cast<CIFileDetails*>(l->data)->title, "clip") == 0 &&
        static_cast<CIFileDetails*>(l->data)->type == CI_FILE_TYPE_VIDEO)
      clip = static_cast<CIFileDetails*>(l->data);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->thumbnail_uri, nullptr);
  guchar* data = nullptr;
  guint len = 0;
  ASSERT_EQ(uic_vr_content_browsing_get_thumbnail(id_, clip, &data, &len), UI_CONTROLLER_OK);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, data, len, nullptr));
  // Closing tells the loader that no more data follows. It fails on a truncated image, and it must
  // come before the last unref.
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader keeps ownership of this image, so it has no unref of its own.
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(gdk_pixbuf_get_width(image), 0);
  g_object_unref(loader);
  g_free(data);
  ci_file_details_list_free(list);
}

TEST_P(Servers, StreamUriPlaysInGStreamer) {
  auto top = media_listing();
  const Item* clip = find(top, "clip", CI_FILE_TYPE_VIDEO);
  ASSERT_NE(clip, nullptr);
  gchar* uri = nullptr;
  ASSERT_EQ(uic_vr_stream_get_uri(id_, clip->name.c_str(), &uri), UI_CONTROLLER_OK);
  ASSERT_TRUE(g_str_has_prefix(uri, "http://127.0.0.1:")) << uri;
  GstElement* play = gst_element_factory_make("playbin", nullptr);
  ASSERT_NE(play, nullptr);
  // The fake sinks throw pictures and sound away, so the stream plays without a display or a sound
  // device.
  g_object_set(play, "uri", uri, "video-sink", gst_element_factory_make("fakesink", nullptr),
               "audio-sink", gst_element_factory_make("fakesink", nullptr), nullptr);
  gst_element_set_state(play, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(play);
  // Drops other messages while it waits. A null result means that neither the end nor an error
  // came in time.
  GstMessage* msg = gst_bus_timed_pop_filtered(
      bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr) << "no end of stream within 20 s";
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);
  gst_object_unref(bus);
  // GStreamer wants an element back in the NULL state before its last reference goes.
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
  g_free(uri);
}

TEST_P(Servers, DownloadResumesWhereItStoppedWithSeek) {
  auto top = media_listing();
  const Item* clip = find(top, "clip", CI_FILE_TYPE_VIDEO);
  ASSERT_NE(clip, nullptr);
  std::string want = cnrtest::read_file(media->clip()).value_or("");
  CIPlugin* plugin = uic_vr_get_plugin(id_);
  ASSERT_NE(plugin, nullptr);
  CapDownload* dl = CI_CAP_DOWNLOAD(plugin);
  std::vector<char> buffer(65536);
  // Appends to got until it holds limit bytes or a read returns something other than OK, and
  // returns the last result. Each read asks for no more than what is left, so got cannot grow past
  // limit.
  auto read_some = [&](gint id, std::string* got, size_t limit) {
    CapDownloadResult r = CAP_DOWNLOAD_OK;
    while (got->size() < limit) {
      guint64 n = 0;
      r = cap_download_read(dl, id, buffer.data(), MIN(buffer.size(), limit - got->size()), &n);
      if (r != CAP_DOWNLOAD_OK) break;
      got->append(buffer.data(), n);
    }
    return r;
  };
  gint first = -1;
  ASSERT_EQ(cap_download_open(dl, clip->name.c_str(), &first), CAP_DOWNLOAD_OK);
  std::string got;
  // Stops on purpose in the middle of the file, with the first 10000 bytes kept in got.
  read_some(first, &got, 10000);
  ASSERT_EQ(got.size(), 10000u);
  cap_download_close(dl, first);

  gint second = -1;
  ASSERT_EQ(cap_download_open(dl, clip->name.c_str(), &second), CAP_DOWNLOAD_OK);
  ASSERT_EQ(cap_download_support_seek(dl, second), CAP_DOWNLOAD_OK);
  // Continues at byte 10000, so the second part can be appended directly to the first.
  ASSERT_EQ(cap_download_seek(dl, second, got.size()), CAP_DOWNLOAD_OK);
  // The limit is one byte more than the file. With the exact size the loop would end before the
  // read that reports the end of the file.
  EXPECT_EQ(read_some(second, &got, want.size() + 1), CAP_DOWNLOAD_EOF);
  gint percent = -1;
  cap_download_get_progress(dl, second, &percent);
  EXPECT_EQ(percent, 100);
  cap_download_close(dl, second);
  EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes, or other bytes";
  g_object_unref(plugin);
}

TEST_P(Servers, ServerInformationAndIcon) {
  CIServiceInfo* info = nullptr;
  ASSERT_EQ(uic_vr_get_service_info(id_, &info), UI_CONTROLLER_OK);
  EXPECT_STREQ(info->server_ip, "127.0.0.1");
  ASSERT_NE(info->server_name, nullptr);
  if (GetParam() == Kind::kMinidlna) {
    EXPECT_STREQ(info->server_name, "Test MiniDLNA");
  }
  ci_service_info_free(info);
  GdkPixbuf* icon = nullptr;
  ASSERT_EQ(uic_vr_get_service_icon(id_, &icon), UI_CONTROLLER_OK);
  EXPECT_GT(gdk_pixbuf_get_width(icon), 0);
  g_object_unref(icon);
  guint caps = 0;
  ASSERT_EQ(uic_vr_get_service_capabilities(id_, &caps), UI_CONTROLLER_OK);
  // One bit per capability, compared as a whole: a missing bit fails the test and so does an extra
  // one.
  EXPECT_EQ(caps, 1u | 8u | 128u | 4096u);
  // The servers answer discovery too, for the wizard.
  CIPlugin* plugin = uic_vr_get_plugin(id_);
  GList* found = cap_discovery_list_servers(CI_CAP_DISCOVERY(plugin), 3000);
  // A set, so a server that answers twice counts once. Both servers run whichever one is under
  // test, hence at least two.
  std::set<std::string> names;
  for (GList* l = found; l; l = l->next)
    names.insert(static_cast<CIServiceInfo*>(l->data)->details);
  EXPECT_GE(names.size(), 2u);
  ci_service_info_list_free(found);
  g_object_unref(plugin);
}

TEST_P(Servers, WrongAddressIsRefusedByTheConnectionCheck) {
  GList* right = address(upnptest::port_of(GetParam()));
  // Differs from the right address in nothing but the port, so the refusal must come from trying
  // to connect.
  GList* wrong = address(upnptest::port_of(GetParam()) + 7);
  gchar* message = nullptr;
  EXPECT_EQ(ui_vr_controller_validate_module_parameters("UPnP", right, &message), UI_CONTROLLER_OK);
  EXPECT_EQ(ui_vr_controller_validate_module_parameters("UPnP", wrong, &message),
            UI_CONTROLLER_INVALID_PARAMETER);
  ASSERT_NE(message, nullptr);
  EXPECT_NE(std::string(message), "");
  g_free(message);
  service_parameter_list_free(right);
  service_parameter_list_free(wrong);
}

TEST_P(Servers, ServerGoneMidBrowseIsAFailureNotAShortListing) {
  std::atomic<bool> finished{false};
  uic_return_t result = UI_CONTROLLER_OK;
  size_t count = 0;
  // The thread writes result and count through references, so they may be read only after join().
  std::thread browse([&] {
    count = ls(many_, &result).size();
    finished = true;
  });
  // Gives the browse 20 ms to get going. Whether the stop then hits it midway is a matter of
  // timing, so both outcomes are accepted below.
  g_usleep(20 * 1000);
  (*servers)[GetParam()].stop();
  browse.join();
  // If the browse still reports success, it must have every file. A shorter listing with OK is the
  // failure looked for here.
  if (result == UI_CONTROLLER_OK) {
    EXPECT_EQ(count, static_cast<size_t>(kMany));
  }
  // Gone for sure now: a refresh fails, the last good listing stays.
  uic_return_t again = UI_CONTROLLER_OK;
  EXPECT_TRUE(ls(many_, &again).empty());
  EXPECT_EQ(again, UI_CONTROLLER_SERVICE_NOT_FOUND);
  GList* cached = nullptr;
  // FALSE reads the listing kept from before the server went away.
  EXPECT_EQ(uic_vr_content_browsing_ls(id_, many_.c_str(), &cached, FALSE), UI_CONTROLLER_OK);
  ci_file_details_list_free(cached);
  // The servers are shared by the suite, so this one has to run again for the tests that follow.
  ASSERT_TRUE((*servers)[GetParam()].start());
}

// The server's name becomes the end of the test name, so it may hold only characters the test
// framework accepts there.
INSTANTIATE_TEST_SUITE_P(Both, Servers, testing::Values(Kind::kMinidlna, Kind::kRygel),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(upnptest::name_of(i.param));
                         });

}  // namespace
