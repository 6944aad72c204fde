// The content list of a media-server view against real servers (minidlna
// and rygel in a private network namespace, serving GStreamer-made videos
// with their thumbnails) through the installed UPnP plug-in: the loader
// thread with its thumbnail cache, and the page on the test's X server.
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "ci_fixture.h"
#include "ui_test_util.h"
#include "upnp_servers.h"
#include "vr_content_files.h"
#include "vr_content_loader.h"

namespace {

using upnptest::Kind;

constexpr int kMany = 30;

upnptest::Media* media = nullptr;
upnptest::Server* servers[2] = {nullptr, nullptr};

// Every video of the media folder gets its cover picture beside it, as
// minidlna finds album art ("name.jpg" for "name.mp4").
bool add_covers(const upnptest::Media& m) {
  std::string dir = m.folder();
  return upnptest::sh(
      "cd " + dir +
      " && ln clip.jpg sub/inner.jpg && for f in many/*.mp4; do ln clip.jpg ${f%.mp4}.jpg; done");
}

// The GDK lock let go for a scope, as the main loop does while it waits.
struct Unlocked {
  Unlocked() { cnrtest::gdk_unlock_checked(); }
  ~Unlocked() { cnrtest::gdk_lock_checked(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
};

struct Loaded {
  std::vector<std::unique_ptr<VrLoadedEntry>> rows;
  bool done = false, ok = false;
  int batches = 0;
  // The entry of that title and type (rygel lists the clip's cover picture
  // under the clip's title).
  const VrLoadedEntry* find(const std::string& title, CIFileType type) const {
    for (const auto& r : rows)
      if (r->title == title && r->details->type == type) return r.get();
    return nullptr;
  }
};

class ContentServers : public citest::ControllerBase, public testing::WithParamInterface<Kind> {
 protected:
  static void SetUpTestSuite() {
    if (!upnptest::netns().ready || media != nullptr) return;
    std::string description = std::string(CNR_CI_DESCDIR) + "/upnp.gconf.xml";
    ASSERT_TRUE(cnrtest::file_exists(description)) << description;
    citest::unload_descriptions();
    ASSERT_TRUE(citest::load_description_file(description));
    gst_init(nullptr, nullptr);
    media = new upnptest::Media(kMany);
    ASSERT_TRUE(media->ok());
    ASSERT_TRUE(add_covers(*media));
    for (Kind k : {Kind::kMinidlna, Kind::kRygel}) {
      servers[static_cast<int>(k)] = new upnptest::Server(k, *media);
      servers[static_cast<int>(k)]->log_requests(true);
      ASSERT_TRUE(servers[static_cast<int>(k)]->start()) << upnptest::name_of(k);
    }
  }
  static void TearDownTestSuite() {
    for (auto*& s : servers) {
      delete s;
      s = nullptr;
    }
    delete media;
    media = nullptr;
  }

  void SetUp() override {
    SERVERS_OR_SKIP();
    ASSERT_TRUE(cnrtest::ui_init());
    // The engine's set-up runs the main loop as the program's threads do
    // (jobs of its own take the GDK lock).
    Unlocked unlocked;
    ControllerBase::SetUp();
    ASSERT_TRUE(uic_vr_init());
    GList* p = citest::params({{"server_address", "127.0.0.1", SERVICE_PARAMETER_IP_ADDRESS, true},
                               {"server_port", std::to_string(upnptest::port_of(GetParam())),
                                SERVICE_PARAMETER_UDP_PORT, true}});
    auto added = add_service(upnptest::name_of(GetParam()), "UPnP", p);
    service_parameter_list_free(p);
    ASSERT_EQ(added.status, UIC_SERVICE_OK);
    id_ = added.id;
    ASSERT_TRUE(ready()) << upnptest::name_of(GetParam()) << " did not list its media in time";
    config_.local_download_path = g_strdup(downloads_.path().c_str());
    config_.mmc_download_path = g_strdup(card_.path().c_str());
    config_.memory_type = 1;
  }
  void TearDown() override {
    g_free(config_.local_download_path);
    g_free(config_.mmc_download_path);
    if (!upnptest::netns().ready) return;
    Unlocked unlocked;
    ControllerBase::TearDown();
  }

  upnptest::Server& server() { return *servers[static_cast<int>(GetParam())]; }
  // The server's count of thumbnail requests once its log has caught up.
  int settled_requests() {
    int n = server().requests("/AlbumArt/");
    for (int last = -1; n != last;) {
      last = n;
      g_usleep(200 * 1000);
      n = server().requests("/AlbumArt/");
    }
    return n;
  }

  std::vector<CIFileDetails*> ls(const std::string& dir) {
    GList* list = nullptr;
    uic_vr_content_browsing_ls(id_, dir.empty() ? nullptr : dir.c_str(), &list, TRUE);
    std::vector<CIFileDetails*> out;
    for (GList* l = list; l; l = l->next) out.push_back(static_cast<CIFileDetails*>(l->data));
    g_list_free(list);
    return out;
  }
  static void free_all(std::vector<CIFileDetails*>& v) {
    for (auto* d : v) ci_file_details_free(d);
    v.clear();
  }

  // The object id of the folder titled title, through the servers' folder
  // views.
  std::string folder(const std::string& title) {
    static const std::set<std::string> ways = {"Browse Folders", "Files & Folders", "Folders",
                                               "media"};
    std::vector<std::pair<std::string, int>> queue = {{"", 0}};
    std::string found;
    while (!queue.empty() && found.empty()) {
      auto [dir, depth] = queue.front();
      queue.erase(queue.begin());
      auto items = ls(dir);
      for (CIFileDetails* i : items) {
        if (i->type != CI_FILE_TYPE_DIR || i->title == nullptr) continue;
        if (title == i->title) found = i->name;
        if (ways.count(i->title) != 0 && depth < 4) queue.push_back({i->name, depth + 1});
      }
      free_all(items);
    }
    return found;
  }
  bool ready() {
    static bool failed[2] = {false, false};
    static bool waited[2] = {false, false};
    int k = static_cast<int>(GetParam());
    if (failed[k]) return false;
    gint64 end = g_get_monotonic_time() + (waited[k] ? 30 : 300) * G_USEC_PER_SEC;
    waited[k] = true;
    while (g_get_monotonic_time() < end) {
      many_ = folder("many");
      if (!many_.empty()) {
        auto all = ls(many_);
        size_t n = all.size();
        free_all(all);
        media_dir_ = folder("media");
        if (media_dir_.empty()) media_dir_ = folder("Browse Folders");
        if (n >= static_cast<size_t>(kMany) && !media_dir_.empty()) return true;
      }
      g_usleep(300 * 1000);
    }
    failed[k] = true;
    return false;
  }

  // Forgets the cached thumbnails of a folder's files.
  void forget_thumbnails(const std::string& dir) {
    auto items = ls(dir);
    for (CIFileDetails* d : items)
      for (gchar* p : {vr_content_thumbnail_path(id_, d->name),
                       vr_content_small_thumbnail_path(id_, d->name)}) {
        g_unlink(p);
        g_free(p);
      }
    free_all(items);
  }

  VrLoadRequest request(const std::string& dir, bool refresh = true) {
    VrLoadRequest r;
    r.service_id = id_;
    r.path = dir;
    r.refresh = refresh;
    r.config = &config_;
    return r;
  }
  std::unique_ptr<VrContentLoader> loader(const std::string& dir, Loaded* into,
                                          bool refresh = true) {
    auto l = std::make_unique<VrContentLoader>(
        request(dir, refresh),
        [into](VrLoadedBatch&& batch) {
          ++into->batches;
          for (auto& r : batch) into->rows.push_back(std::move(r));
        },
        [into](bool ok) {
          into->done = true;
          into->ok = ok;
        });
    l->start();
    return l;
  }
  // Loads dir to its end.
  Loaded load(const std::string& dir) {
    Loaded out;
    auto l = loader(dir, &out);
    EXPECT_TRUE(cnrtest::pump_until([&] { return out.done; }, 60000));
    return out;
  }

  gint id_ = 0;
  std::string many_, media_dir_;
  cnrtest::TempDir downloads_{"cnrdl"}, card_{"cnrcard"};
  iptv_application_config_t config_{};
};

TEST_P(ContentServers, LoaderBringsPlacesFilesAndThumbnailsThatTheCacheKeeps) {
  forget_thumbnails(media_dir_);
  int asked = server().requests("/AlbumArt/");
  Loaded first = load(media_dir_);
  ASSERT_TRUE(first.ok);
  EXPECT_NE(first.find("sub", CI_FILE_TYPE_DIR), nullptr);
  EXPECT_NE(first.find("many", CI_FILE_TYPE_DIR), nullptr);
  const VrLoadedEntry* clip = first.find("clip", CI_FILE_TYPE_VIDEO);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->thumbnail, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(clip->thumbnail), 63);
  EXPECT_EQ(gdk_pixbuf_get_height(clip->thumbnail), 42);
  gchar* size = ci_plugin_util_format_size(clip->size);
  EXPECT_EQ(clip->subtitle, "0:01 (" + std::string(size) + ")");
  g_free(size);
  gchar* small = vr_content_small_thumbnail_path(id_, clip->details->name);
  gchar* full = vr_content_thumbnail_path(id_, clip->details->name);
  EXPECT_TRUE(g_file_test(small, G_FILE_TEST_IS_REGULAR));
  GdkPixbuf* whole = gdk_pixbuf_new_from_file(full, nullptr);
  ASSERT_NE(whole, nullptr);
  // The server's picture as it came: minidlna's cover, rygel's thumbnail.
  EXPECT_EQ(gdk_pixbuf_get_width(whole), GetParam() == Kind::kMinidlna ? 160 : 128);
  g_object_unref(whole);
  g_free(small);
  g_free(full);
  if (GetParam() != Kind::kMinidlna) return;  // only minidlna logs its requests
  int after_first = settled_requests();
  EXPECT_GT(after_first, asked);
  Loaded second = load(media_dir_);
  ASSERT_TRUE(second.ok);
  const VrLoadedEntry* again = second.find("clip", CI_FILE_TYPE_VIDEO);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->thumbnail, nullptr);
  EXPECT_EQ(settled_requests(), after_first) << "the second load asked the server";
}

TEST_P(ContentServers, ANewLoadCancelsTheRunningLoaderWhichDeliversNothing) {
  forget_thumbnails(many_);
  Loaded first, second;
  auto running = loader(many_, &first);
  gint64 t0 = g_get_monotonic_time();
  {
    Unlocked unlocked;
    running->cancel();
  }
  EXPECT_LT(g_get_monotonic_time() - t0, 5 * G_USEC_PER_SEC);
  EXPECT_FALSE(running->running());
  auto next = loader(media_dir_, &second);
  ASSERT_TRUE(cnrtest::pump_until([&] { return second.done; }, 60000));
  EXPECT_TRUE(second.ok);
  EXPECT_NE(second.find("clip", CI_FILE_TYPE_VIDEO), nullptr);
  cnrtest::pump(200);
  EXPECT_TRUE(first.rows.empty());
  EXPECT_FALSE(first.done);
}

TEST_P(ContentServers, AFailedListingEndsTheLoadWithNothing) {
  Loaded out = load("no-such-folder");
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Both, ContentServers, testing::Values(Kind::kMinidlna, Kind::kRygel),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(upnptest::name_of(i.param));
                         });

}  // namespace
