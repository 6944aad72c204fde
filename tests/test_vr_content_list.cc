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
#include "vr_content_list.h"
#include "vr_content_list_private.h"
#include "vr_content_loader.h"
#include "vr_sort_dialog.h"

namespace {

using upnptest::Kind;

// Passed to the media maker as the number of videos; ready() takes a server as indexed only once
// its "many" folder lists at least this many entries.
constexpr int kMany = 30;

// Both objects live for one test suite: SetUpTestSuite makes them and TearDownTestSuite sets them
// back to null, so the next suite in the same process builds its own pair.
upnptest::Media* media = nullptr;
upnptest::BothServers* servers = nullptr;

// Every video of the media folder gets its cover picture beside it, as
// minidlna finds album art ("name.jpg" for "name.mp4"); and a larger video,
// whose download takes long enough to show its progress.
bool add_covers(const upnptest::Media& m) {
  std::string dir = m.folder();
  // The covers are hard links to the one clip.jpg; ln refuses an existing name, so this works once
  // per fresh folder. The large video is 250 frames at 25 a second, so ten seconds, and snow
  // hardly compresses, which keeps the file near the high bitrate asked for.
  return upnptest::sh(
             "cd " + dir +
             " && ln clip.jpg sub/inner.jpg && for f in many/*.mp4; do ln clip.jpg ${f%.mp4}.jpg; done") &&
         upnptest::sh("cd " + dir +
                      " && gst-launch-1.0 -q videotestsrc num-buffers=250 pattern=snow ! "
                      "video/x-raw,width=640,height=480,framerate=25/1 ! x264enc "
                      "speed-preset=ultrafast bitrate=16000 ! mp4mux ! filesink location=big.mp4");
}

// The GDK lock let go for a scope, as the main loop does while it waits.
struct Unlocked {
  // The destructor takes the lock back on every way out of the scope, also when a failed ASSERT
  // returns early, so the code after the scope can count on holding it.
  Unlocked() { cnrtest::gdk_unlock_checked(); }
  ~Unlocked() { cnrtest::gdk_lock_checked(); }
  // A copy would take the lock a second time when it is destroyed.
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
};

// What one load delivered. The rows own their entries; done tells that the end callback ran, and
// ok what it reported, so a load that never ended differs from one that failed.
struct Loaded {
  std::vector<std::unique_ptr<VrLoadedEntry>> rows;
  bool done = false, ok = false;
  int batches = 0;
  // The entry of that title and type (rygel lists the clip's cover picture
  // under the clip's title).
  const VrLoadedEntry* find(const std::string& title, CIFileType type) const {
    // The pointer returned still belongs to rows and is valid only as long as they are; null means
    // that no entry has both the title and the type.
    for (const auto& r : rows)
      if (r->title == title && r->details->type == type) return r.get();
    return nullptr;
  }
};

// Runs each test against the server named by the parameter. SetUp registers that server as a
// service and waits until its index is complete, so a test can rely on id_, many_ and media_dir_.
class ContentServers : public citest::ControllerBase, public testing::WithParamInterface<Kind> {
 protected:
  static void SetUpTestSuite() {
    if (!upnptest::netns().ready || media != nullptr) return;
    ASSERT_TRUE(citest::use_installed_description("upnp.gconf.xml"));
    gst_init(nullptr, nullptr);
    media = new upnptest::Media(kMany);
    ASSERT_TRUE(media->ok());
    // The covers and the large video have to be in the folder before the servers start, so that
    // they are there when the media is first indexed.
    ASSERT_TRUE(add_covers(*media));
    servers = new upnptest::BothServers(*media, true);  // the test counts thumbnail requests
    ASSERT_TRUE(servers->start());
  }
  static void TearDownTestSuite() {
    // The servers were built on the media object, so they go first.
    delete servers;
    servers = nullptr;
    delete media;
    media = nullptr;
  }

  void SetUp() override {
    SERVERS_OR_SKIP();
    ASSERT_TRUE(cnrtest::ui_init());
    // The engine's set-up runs the main loop as the program's threads do
    // (jobs of its own take the GDK lock).
    Unlocked unlocked;
    // A failed ASSERT below leaves SetUp, and the Unlocked object then takes the GDK lock back
    // before TearDown lets it go again.
    ControllerBase::SetUp();
    ASSERT_TRUE(uic_vr_init());
    GList* p = citest::params({{"server_address", "127.0.0.1", SERVICE_PARAMETER_IP_ADDRESS, true},
                               {"server_port", std::to_string(upnptest::port_of(GetParam())),
                                SERVICE_PARAMETER_UDP_PORT, true}});
    auto added = add_service(upnptest::name_of(GetParam()), "UPnP", p);
    // The parameter list remains the caller's after add_service, and is freed before the ASSERT so
    // that a failure does not return past it.
    service_parameter_list_free(p);
    ASSERT_EQ(added.status, UIC_SERVICE_OK);
    id_ = added.id;
    // Besides waiting, ready() fills in many_ and media_dir_, which the tests use.
    ASSERT_TRUE(ready()) << upnptest::name_of(GetParam()) << " did not list its media in time";
    config_.local_download_path = g_strdup(downloads_.path().c_str());
    config_.mmc_download_path = g_strdup(card_.path().c_str());
    config_.memory_type = 1;
  }
  void TearDown() override {
    // config_ starts zeroed and g_free ignores null, so this also holds when SetUp stopped before
    // the paths were set.
    g_free(config_.local_download_path);
    g_free(config_.mmc_download_path);
    if (!upnptest::netns().ready) return;
    Unlocked unlocked;
    ControllerBase::TearDown();
  }

  upnptest::Server& server() { return (*servers)[GetParam()]; }
  // The server's count of thumbnail requests once its log has caught up.
  int settled_requests() {
    // Reads the log every 200 ms until two readings agree: 12, 15, 15 gives 15. The start value of
    // -1 differs from any count, so there is at least one wait.
    int n = server().requests("/AlbumArt/");
    for (int last = -1; n != last;) {
      last = n;
      g_usleep(200 * 1000);
      n = server().requests("/AlbumArt/");
    }
    return n;
  }

  // Lists a folder by its object id, an empty id meaning the top. The caller owns the entries and
  // hands them to free_all().
  std::vector<CIFileDetails*> ls(const std::string& dir) {
    GList* list = nullptr;
    uic_vr_content_browsing_ls(id_, dir.empty() ? nullptr : dir.c_str(), &list, TRUE);
    std::vector<CIFileDetails*> out;
    for (GList* l = list; l; l = l->next) out.push_back(static_cast<CIFileDetails*>(l->data));
    // Frees the list's nodes only; the entries live on in the vector.
    g_list_free(list);
    return out;
  }
  static void free_all(std::vector<CIFileDetails*>& v) {
    for (auto* d : v) ci_file_details_free(d);
    // Emptying the vector leaves no dangling pointers behind; a caller that needs the count has to
    // read it before.
    v.clear();
  }

  // The object id of the folder titled title, through the servers' folder
  // views.
  std::string folder(const std::string& title) {
    // The only folders the search goes down into. The two servers arrange their top levels
    // differently, so the names of both ways to the files stand here.
    static const std::set<std::string> ways = {"Browse Folders", "Files & Folders", "Folders",
                                               "media"};
    // A breadth-first search over pairs of object id and depth, starting at the top with depth 0.
    // Folders are queued from depths 0 to 3, so listings go down to depth 4 and the search ends
    // even if folders lead back to each other.
    std::vector<std::pair<std::string, int>> queue = {{"", 0}};
    std::string found;
    while (!queue.empty() && found.empty()) {
      // The binding holds a copy, so it stays valid when the front element is erased on the next
      // line.
      auto [dir, depth] = queue.front();
      queue.erase(queue.begin());
      auto items = ls(dir);
      for (CIFileDetails* i : items) {
        if (i->type != CI_FILE_TYPE_DIR || i->title == nullptr) continue;
        // The title is compared before the way-through test, so a folder such as "Browse Folders"
        // can itself be the one looked for. The id is copied, as free_all() below releases the
        // entry.
        if (title == i->title) found = i->name;
        if (ways.count(i->title) != 0 && depth < 4) queue.push_back({i->name, depth + 1});
      }
      free_all(items);
    }
    return found;
  }
  bool ready() {
    // Both arrays last for the whole process and are indexed by server kind. A server that once
    // ran out of time fails the later tests at once instead of making each of them wait again.
    static bool failed[2] = {false, false};
    static bool waited[2] = {false, false};
    int k = static_cast<int>(GetParam());
    if (failed[k]) return false;
    // The first wait for a kind may take 300 seconds, as the server may still be building its
    // index; later ones get 30.
    gint64 end = g_get_monotonic_time() + (waited[k] ? 30 : 300) * G_USEC_PER_SEC;
    waited[k] = true;
    while (g_get_monotonic_time() < end) {
      many_ = folder("many");
      if (!many_.empty()) {
        auto all = ls(many_);
        // Taken before free_all(), which empties the vector.
        size_t n = all.size();
        free_all(all);
        media_dir_ = folder("media");
        // Where no folder titled "media" turns up, the "Browse Folders" view stands for the media
        // folder.
        if (media_dir_.empty()) media_dir_ = folder("Browse Folders");
        // An index grows while it is being built, so finding the folders is not enough: all of
        // "many" and the large video must be listed too.
        if (n >= static_cast<size_t>(kMany) && !media_dir_.empty() && lists(media_dir_, "big"))
          return true;
      }
      // Pauses between attempts, each of which lists several folders anew.
      g_usleep(300 * 1000);
    }
    failed[k] = true;
    return false;
  }

  bool lists(const std::string& dir, const std::string& title) {
    auto items = ls(dir);
    bool found = false;
    // Goes through all entries without returning early, so that free_all() below is reached.
    for (CIFileDetails* d : items) found = found || (d->title != nullptr && title == d->title);
    free_all(items);
    return found;
  }

  // Forgets the cached thumbnails of a folder's files.
  void forget_thumbnails(const std::string& dir) {
    // Removes both the full picture and the small one made for the list, so that the next load
    // cannot be served from either. A file that is not there is no error here.
    auto items = ls(dir);
    for (CIFileDetails* d : items)
      for (gchar* p : {vr_content_thumbnail_path(id_, d->name),
                       vr_content_small_thumbnail_path(id_, d->name)}) {
        g_unlink(p);
        g_free(p);
      }
    free_all(items);
  }

  // The request points at the fixture's config_ rather than holding a copy of it, so it must not
  // be used after the fixture is gone.
  VrLoadRequest request(const std::string& dir, bool refresh = true) {
    VrLoadRequest r;
    r.service_id = id_;
    r.path = dir;
    r.refresh = refresh;
    r.config = &config_;
    return r;
  }
  // Starts a load and returns at once; the results come while the main loop is pumped. The
  // callbacks keep the bare pointer into, so the Loaded object has to outlive the loader: declare
  // it first.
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
    // Declared before the loader, whose callbacks write to it. A timeout is only an EXPECT
    // failure, so the caller then gets a result with done and ok both false.
    Loaded out;
    auto l = loader(dir, &out);
    EXPECT_TRUE(cnrtest::pump_until([&] { return out.done; }, 60000));
    return out;
  }

  gint id_ = 0;
  // Object ids as the server gives them, not file system paths; ready() looks them up for each
  // test.
  std::string many_, media_dir_;
  cnrtest::TempDir downloads_{"cnrdl"}, card_{"cnrcard"};
  iptv_application_config_t config_{};
};

TEST_P(ContentServers, LoaderBringsPlacesFilesAndThumbnailsThatTheCacheKeeps) {
  // With the cache empty, the first load has to fetch its thumbnails from the server, which the
  // request count below then shows.
  forget_thumbnails(media_dir_);
  int asked = server().requests("/AlbumArt/");
  Loaded first = load(media_dir_);
  ASSERT_TRUE(first.ok);
  EXPECT_NE(first.find("sub", CI_FILE_TYPE_DIR), nullptr);
  EXPECT_NE(first.find("many", CI_FILE_TYPE_DIR), nullptr);
  const VrLoadedEntry* clip = first.find("clip", CI_FILE_TYPE_VIDEO);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->thumbnail, nullptr);
  // These are the measures of the small list picture; the picture as downloaded is checked
  // separately below and is larger.
  EXPECT_EQ(gdk_pixbuf_get_width(clip->thumbnail), 63);
  EXPECT_EQ(gdk_pixbuf_get_height(clip->thumbnail), 42);
  gchar* size = ci_plugin_util_format_size(clip->size);
  // The second line of a row is the length followed by the size in brackets, in the same format as
  // the plug-in's helper gives.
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
  // The log lags behind the requests, so the count must be steady before it can serve as the
  // baseline for the second load.
  int after_first = settled_requests();
  EXPECT_GT(after_first, asked);
  Loaded second = load(media_dir_);
  ASSERT_TRUE(second.ok);
  const VrLoadedEntry* again = second.find("clip", CI_FILE_TYPE_VIDEO);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->thumbnail, nullptr);
  // An equal count, together with the thumbnail being there, proves that the picture came from the
  // cache.
  EXPECT_EQ(settled_requests(), after_first) << "the second load asked the server";
}

TEST_P(ContentServers, ANewLoadCancelsTheRunningLoaderWhichDeliversNothing) {
  // Without cached thumbnails the first loader has work to do when cancel() reaches it.
  forget_thumbnails(many_);
  // Declared before both loaders and so destroyed after them, as their callbacks write here.
  Loaded first, second;
  auto running = loader(many_, &first);
  gint64 t0 = g_get_monotonic_time();
  {
    // The test holds the GDK lock; it is let go here so that a loader thread waiting for it can go
    // on while cancel() runs. Cancelling must return within five seconds and leave the loader
    // stopped.
    Unlocked unlocked;
    running->cancel();
  }
  EXPECT_LT(g_get_monotonic_time() - t0, 5 * G_USEC_PER_SEC);
  EXPECT_FALSE(running->running());
  auto next = loader(media_dir_, &second);
  ASSERT_TRUE(cnrtest::pump_until([&] { return second.done; }, 60000));
  EXPECT_TRUE(second.ok);
  EXPECT_NE(second.find("clip", CI_FILE_TYPE_VIDEO), nullptr);
  // Gives a callback still queued by the cancelled loader the time to run, so that the checks
  // below would notice it.
  cnrtest::pump(200);
  // No rows and no end: a cancelled load calls neither callback, unlike a failed one, which does
  // report its end.
  EXPECT_TRUE(first.rows.empty());
  EXPECT_FALSE(first.done);
}

TEST_P(ContentServers, AFailedListingEndsTheLoadWithNothing) {
  // ok is false from the start, so it is the wait for done inside load() that tells a reported
  // failure from a load that never ended.
  Loaded out = load("no-such-folder");
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.rows.empty());
}

// ---- the page ----

bool xdotool(const std::vector<std::string>& args) {
  // The child gets just these two variables, so the pointer moves on the test's X server and not
  // on some other display.
  cnrtest::RunOptions o;
  o.env = {{"DISPLAY", cnrtest::env().display()}, {"PATH", "/usr/bin:/bin"}};
  o.as_test_user = false;
  o.timeout_ms = 5000;
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return cnrtest::run(argv, o).status == 0;
}

// Clicks (count times) in the middle of a cell, as a user does.
void click_cell(GtkTreeView* view, GtkTreeIter* iter, int column, int count, int then_ms = 150) {
  // Lets pending layout finish first; before that the cell area could be out of date.
  cnrtest::pump();
  GtkTreePath* path = gtk_tree_model_get_path(gtk_tree_view_get_model(view), iter);
  GdkRectangle r;
  gtk_tree_view_get_cell_area(view, path, gtk_tree_view_get_column(view, column), &r);
  gtk_tree_path_free(path);
  gint ox = 0, oy = 0;
  // Cell areas are relative to the tree view's bin window, while xdotool wants root coordinates,
  // so the window's origin is added. With an origin of 100,50 and a cell at 10,20 of 60 by 30, the
  // click lands at 140,85.
  gdk_window_get_origin(gtk_tree_view_get_bin_window(view), &ox, &oy);
  // The clicks follow each other after 60 ms, close enough for GTK to take two as a double click.
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(ox + r.x + r.width / 2),
                       std::to_string(oy + r.y + r.height / 2), "sleep", "0.1", "click", "--repeat",
                       std::to_string(count), "--delay", "60", "1"}));
  // Handles the events the click caused. A caller passes 0 to act while the load it has just
  // started is still running.
  cnrtest::pump(then_ms);
}

// The row of a list whose text column (by model column) equals text.
bool find_row(GtkTreeView* view, int column, const std::string& text, GtkTreeIter* out) {
  // On success out stands on the row; on failure it has run off the end and must not be used.
  GtkTreeModel* m = gtk_tree_view_get_model(view);
  for (gboolean ok = gtk_tree_model_get_iter_first(m, out); ok;
       ok = gtk_tree_model_iter_next(m, out)) {
    gchar* t = nullptr;
    gtk_tree_model_get(m, out, column, &t, -1);
    bool same = t != nullptr && text == t;
    g_free(t);
    if (same) return true;
  }
  return false;
}

// Puts a content page for the same service into a shown window. The page refers to app_ and
// through it to config_, so TearDown destroys the window before the base class frees anything.
class ContentPage : public ContentServers {
 protected:
  void SetUp() override {
    ContentServers::SetUp();
    // A fatal failure or skip in the base SetUp returns only from that function, so it has to be
    // asked for here before a page is built on a missing service.
    if (HasFatalFailure() || IsSkipped()) return;
    app_.config = &config_;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 480);
    page_ = VR_CONTENT_LIST(vr_content_list_new(id_, 5, &app_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(page_));
    gtk_widget_show_all(window_);
    cnrtest::pump();
  }
  void TearDown() override {
    // The window is null when SetUp stopped early.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (upnptest::netns().ready) cnrtest::pump();
    ContentServers::TearDown();
  }
  GtkTreeView* file_view() {
    return vr_file_list_view_get_tree_view(vr_content_list_get_files(page_));
  }
  GtkTreeView* place_view() {
    return vr_place_list_view_get_tree_view(vr_content_list_get_places(page_));
  }
  bool loaded() {
    // Tells only that loading has ended, not that it succeeded; tests check the label or the rows
    // for that.
    return cnrtest::pump_until([&] { return !vr_content_list_is_loading(page_); }, 60000);
  }
  void open(const std::string& place, const char* name) {
    // An ASSERT here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. The
    // name becomes the last part of the path label.
    _vr_content_list_load_place(page_, place.c_str(), name, FALSE);
    ASSERT_TRUE(loaded());
  }
  // The row of the video titled title (rygel lists its cover under the same title).
  bool video_row(const std::string& title, GtkTreeIter* out) {
    GtkTreeModel* m = gtk_tree_view_get_model(file_view());
    for (gboolean ok = gtk_tree_model_get_iter_first(m, out); ok;
         ok = gtk_tree_model_iter_next(m, out)) {
      gchar* t = nullptr;
      gint type = -1;
      gtk_tree_model_get(m, out, VR_FILE_COLUMN_TITLE, &t, VR_FILE_COLUMN_TYPE, &type, -1);
      bool same = t != nullptr && title == t && type == CI_FILE_TYPE_VIDEO;
      g_free(t);
      if (same) return true;
    }
    return false;
  }
  // Returns a handle that the caller frees with vr_file_list_view_file_free(), or null when the
  // list has no such video.
  VRFile* video_file(const std::string& title) {
    GtkTreeIter it;
    if (!video_row(title, &it)) return nullptr;
    gint id = 0;
    gtk_tree_model_get(gtk_tree_view_get_model(file_view()), &it, VR_FILE_COLUMN_ID, &id, -1);
    return vr_file_list_view_get_file_by_id(vr_content_list_get_files(page_), id);
  }
  std::string label() { return gtk_label_get_text(vr_content_list_get_path_label(page_)); }
  // The rows' titles and types, for failure messages.
  std::string titles() {
    std::string out;
    GtkTreeModel* m = gtk_tree_view_get_model(file_view());
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
         ok = gtk_tree_model_iter_next(m, &it)) {
      gchar* t = nullptr;
      gint type = -1;
      gtk_tree_model_get(m, &it, VR_FILE_COLUMN_TITLE, &t, VR_FILE_COLUMN_TYPE, &type, -1);
      out += std::string(t ? t : "?") + ":" + std::to_string(type) + " ";
      g_free(t);
    }
    return out;
  }

  AppData app_{};
  GtkWidget* window_ = nullptr;
  VrContentList* page_ = nullptr;
};

TEST_P(ContentPage, BrowsesTopPlacesAndFoldersWithThumbnailsWhileTheBannerShows) {
  vr_page_active(VR_PAGE(page_));
  // The banner must be there as soon as activation returns, before the main loop has run, and be
  // gone once loading has ended.
  EXPECT_NE(_vr_content_list_get_load_banner(page_), nullptr);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(_vr_content_list_get_load_banner(page_), nullptr);
  EXPECT_EQ(label(), "/");
  EXPECT_GT(vr_place_list_view_get_count(vr_content_list_get_places(page_)), 0);
  // Activating again loads nothing new.
  vr_page_active(VR_PAGE(page_));
  EXPECT_FALSE(vr_content_list_is_loading(page_));

  ASSERT_NO_FATAL_FAILURE(open(media_dir_, "media"));
  EXPECT_EQ(label(), "/media");
  GtkTreeIter it;
  ASSERT_TRUE(video_row("clip", &it));
  GdkPixbuf* thumb = nullptr;
  gint value = 0;
  gtk_tree_model_get(gtk_tree_view_get_model(file_view()), &it, VR_FILE_COLUMN_ICON, &thumb,
                     VR_FILE_COLUMN_PROGRESS, &value, -1);
  ASSERT_NE(thumb, nullptr);
  // gtk_tree_model_get() hands out a reference of its own for an object column.
  g_object_unref(thumb);
  // 101 lies just outside the 0 to 100 of a running download and stands for a row with none under
  // way, be it untouched, finished or cancelled.
  EXPECT_EQ(value, 101);
  EXPECT_TRUE(cnrtest::save_screenshot(
      window_, cnrtest::screenshot_path(std::string("vr-content-list-") +
                                        upnptest::name_of(GetParam()) + ".png")));

  // Into the sub-folder and back up, with real double clicks.
  ASSERT_TRUE(find_row(place_view(), VR_PLACE_COLUMN_NAME, "sub", &it));
  click_cell(place_view(), &it, 0, 2);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(label(), "/media/sub");
  EXPECT_TRUE(video_row("inner", &it));
  // The list was filled anew by the load, so the iterator has to be looked up again before each
  // click.
  ASSERT_TRUE(find_row(place_view(), VR_PLACE_COLUMN_NAME, "..", &it));
  click_cell(place_view(), &it, 0, 2);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(label(), "/media");
  EXPECT_TRUE(video_row("clip", &it));
}

TEST_P(ContentPage, ANewLoadCancelsTheRunningOneAndOnlyItsRowsShow) {
  ASSERT_NO_FATAL_FAILURE(open(media_dir_, "media"));
  forget_thumbnails(many_);
  // Into "many" and, while its thumbnails come, back up.
  GtkTreeIter place;
  ASSERT_TRUE(find_row(place_view(), VR_PLACE_COLUMN_NAME, "many", &place));
  // Returns without the usual pause, so that the next click comes while "many" is still loading.
  click_cell(place_view(), &place, 0, 2, 0);
  ASSERT_TRUE(find_row(place_view(), VR_PLACE_COLUMN_NAME, "..", &place));
  click_cell(place_view(), &place, 0, 2);
  ASSERT_TRUE(loaded());
  cnrtest::pump(200);
  // This also shows that the ".." clicked was the one of "many": the one of "media" would have led
  // further up.
  EXPECT_EQ(label(), "/media");
  GtkTreeIter it;
  EXPECT_TRUE(video_row("clip", &it));
  // No row of the abandoned folder may show, even after the extra 200 ms in which a late batch
  // could have arrived.
  EXPECT_FALSE(find_row(file_view(), VR_FILE_COLUMN_TITLE, "f00000", &it));
  // Unloading forgets the place, so the next activation loads again.
  vr_page_unload(VR_PAGE(page_));
  EXPECT_EQ(vr_content_list_get_current_path(page_), nullptr);
  EXPECT_EQ(vr_file_list_view_get_count(vr_content_list_get_files(page_)), 0);
}

TEST_P(ContentPage, ThePlayButtonStreamsAndALocalCopyIsPlayedFromTheDevice) {
  cnrtest::TempDir played("cnrplayed");
  std::string record = played.file("played");
  std::string player = played.file("player.sh");
  cnrtest::write_file(player, "#!/bin/sh\necho \"$1\" >> " + record + "\n");
  chmod(player.c_str(), 0755);
  config_.player_type = 1;
  config_.player_cmd = g_strdup((player + " %s").c_str());
  // The global application data is pointed at the same settings for this test, and set back to
  // null at its end because config_ goes away with the fixture.
  appdata.config = &config_;
  ASSERT_NO_FATAL_FAILURE(open(media_dir_, "media"));
  GtkTreeIter it;
  ASSERT_TRUE(video_row("clip", &it));
  // Column 2 holds the button, for which a single click is enough.
  click_cell(file_view(), &it, 2, 1);
  ASSERT_TRUE(cnrtest::pump_until([&] { return cnrtest::file_exists(record); }, 10000));
  std::string first = cnrtest::read_file(record).value_or("");
  EXPECT_TRUE(g_str_has_prefix(first.c_str(), "http://127.0.0.1:")) << first;

  // A finished copy on the device is played from there.
  VRFile* clip = video_file("clip");
  gchar* uri = vr_file_list_view_get_file_uri(clip);
  gchar* local = vr_content_local_filename(&config_, uri, VR_CONTENT_EXT_DONE, FALSE, nullptr);
  ASSERT_NE(local, nullptr);
  cnrtest::write_file(local, cnrtest::read_file(media->clip()).value_or(""));
  // Removed so that the next wait can end only by the second start of the player.
  g_unlink(record.c_str());
  _vr_content_list_play(page_, clip);
  ASSERT_TRUE(cnrtest::pump_until([&] { return cnrtest::file_exists(record); }, 10000));
  // The whole record is compared, so the player must have been started just once, with the local
  // path and not the address.
  EXPECT_EQ(cnrtest::read_file(record).value_or(""), std::string(local) + "\n");
  g_unlink(local);
  g_free(local);
  g_free(uri);
  vr_file_list_view_file_free(clip);
  appdata.config = nullptr;
  g_free(config_.player_cmd);
  config_.player_cmd = nullptr;
}

// Keeps a value only when it differs from the one before, as the signal also comes for other
// changes: 101, 101, 0, 0, 7 is kept as 101, 0, 7.
void record_progress(GtkTreeModel* m, GtkTreePath*, GtkTreeIter* it, gpointer data) {
  gint value = 0;
  gtk_tree_model_get(m, it, VR_FILE_COLUMN_PROGRESS, &value, -1);
  auto* seen = static_cast<std::vector<gint>*>(data);
  if (seen->empty() || seen->back() != value) seen->push_back(value);
}

TEST_P(ContentPage, DownloadShowsProgressAndEndsWithTheServersBytesOnTheDevice) {
  ASSERT_NO_FATAL_FAILURE(open(media_dir_, "media"));
  GtkTreeIter it;
  ASSERT_TRUE(video_row("big", &it)) << titles();
  click_cell(file_view(), &it, 1, 1);  // selects the row
  std::vector<gint> seen;
  g_signal_connect(gtk_tree_view_get_model(file_view()), "row-changed", G_CALLBACK(record_progress),
                   &seen);
  GtkWidget* download = _vr_page_widget_get_menu(VR_PAGE_WIDGET(page_), "MENU_FILE_DOWNLOAD");
  ASSERT_TRUE(GTK_WIDGET_IS_SENSITIVE(download));
  gtk_menu_item_activate(GTK_MENU_ITEM(download));
  g_object_unref(download);
  VRFile* big = video_file("big");
  // 101 is also the value before a download, so ending on it is not enough; a second, different
  // value must have come before.
  ASSERT_TRUE(cnrtest::pump_until(
      [&] { return !seen.empty() && seen.back() == 101 && seen.size() > 1; }, 60000));
  bool progressed = false;
  for (gint v : seen) progressed = progressed || (v >= 0 && v <= 100);
  EXPECT_TRUE(progressed) << "the button showed no progress";
  gchar* uri = vr_file_list_view_get_file_uri(big);
  gchar* local = vr_content_local_filename(&config_, uri, VR_CONTENT_EXT_DONE, FALSE, nullptr);
  // The two fallbacks differ on purpose of the comparison: if neither file could be read, "-" and
  // an empty string still do not match.
  std::string want = cnrtest::read_file(media->folder() + "/big.mp4").value_or("-");
  EXPECT_EQ(cnrtest::read_file(local).value_or(""), want);
  // The row now shows the local size, and Download is no longer offered.
  gchar* subtitle = nullptr;
  vr_file_list_view_get_file_details(big, nullptr, &subtitle);
  gchar* size = ci_plugin_util_format_size(want.size());
  EXPECT_NE(std::string(subtitle).find(size), std::string::npos) << subtitle;
  // Sets the menu items for this file as it is now; the sensitivity checked below is the result.
  _vr_content_list_update_menu(page_, big);
  download = _vr_page_widget_get_menu(VR_PAGE_WIDGET(page_), "MENU_FILE_DOWNLOAD");
  EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(download));
  g_object_unref(download);
  g_unlink(local);
  g_free(size);
  g_free(subtitle);
  g_free(local);
  g_free(uri);
  vr_file_list_view_file_free(big);
}

TEST_P(ContentPage, APartialFileFoundAtLoadShowsResumeAndCancelDeletesIt) {
  ASSERT_NO_FATAL_FAILURE(open(media_dir_, "media"));
  VRFile* clip = video_file("clip");
  gchar* uri = vr_file_list_view_get_file_uri(clip);
  // The handle belongs to the present rows; after the reload below a new one is fetched.
  vr_file_list_view_file_free(clip);
  gchar* partial = vr_content_local_filename(&config_, uri, VR_CONTENT_EXT_PART, TRUE, nullptr);
  ASSERT_NE(partial, nullptr);
  // A partial file gets a hidden name, beginning with a dot.
  EXPECT_EQ(g_path_get_basename(partial)[0], '.');
  cnrtest::write_file(partial, "half");
  // Partial files are looked for when a place is loaded, so the file written by hand shows only
  // after loading again.
  _vr_content_list_load_place(page_, media_dir_.c_str(), "media", TRUE);
  ASSERT_TRUE(loaded());
  clip = video_file("clip");
  // -2 marks a row with a partial file whose download is not running, which offers both Resume and
  // Cancel.
  EXPECT_EQ(vr_file_list_view_get_file_progress(clip), -2);
  _vr_content_list_update_menu(page_, clip);
  for (const char* key : {"MENU_FILE_RESUME", "MENU_FILE_CANCEL"}) {
    GtkWidget* item = _vr_page_widget_get_menu(VR_PAGE_WIDGET(page_), key);
    EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(item)) << key;
    g_object_unref(item);
  }
  // Cancelling has to work without a running download too: it deletes the file and puts the row
  // back to 101.
  _vr_content_list_menu_cancel(page_, clip);
  EXPECT_FALSE(cnrtest::file_exists(partial));
  EXPECT_EQ(vr_file_list_view_get_file_progress(clip), 101);
  vr_file_list_view_file_free(clip);
  g_free(partial);
  g_free(uri);
}

TEST_P(ContentPage, DetailsDeviceInformationAndASortClosedWithoutConfirming) {
  ASSERT_NO_FATAL_FAILURE(open(media_dir_, "media"));
  VRFile* clip = video_file("clip");
  GtkWidget* details = _vr_content_list_details_dialog_new(page_, clip);
  ASSERT_NE(details, nullptr);
  gtk_widget_show(details);
  EXPECT_TRUE(cnrtest::save_screenshot(
      details, cnrtest::screenshot_path(std::string("vr-file-details-") +
                                        upnptest::name_of(GetParam()) + ".png")));
  gtk_widget_destroy(details);
  vr_file_list_view_file_free(clip);

  GtkWidget* info = _vr_content_list_device_info_dialog_new(page_);
  ASSERT_NE(info, nullptr);
  gtk_widget_show(info);
  EXPECT_TRUE(cnrtest::save_screenshot(
      info, cnrtest::screenshot_path(std::string("vr-device-info-") +
                                     upnptest::name_of(GetParam()) + ".png")));
  gtk_widget_destroy(info);

  // Set up before the menu item is activated, to answer the dialog that this opens. It changes
  // both choices and then closes the window instead of confirming.
  cnrtest::when_dialog([](GtkDialog* d) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(vr_sort_dialog_get_key_combo(GTK_WIDGET(d))), 1);
    gtk_combo_box_set_active(GTK_COMBO_BOX(vr_sort_dialog_get_order_combo(GTK_WIDGET(d))), 0);
    gtk_dialog_response(d, GTK_RESPONSE_DELETE_EVENT);
  });
  GtkWidget* sort = _vr_page_widget_get_menu(VR_PAGE_WIDGET(page_), "MENU_VIEW_SORT");
  gtk_menu_item_activate(GTK_MENU_ITEM(sort));
  g_object_unref(sort);
  VRFileListView* files = vr_content_list_get_files(page_);
  // The choices made in the dialog must not have reached the list, which still sorts by name,
  // ascending.
  EXPECT_EQ(vr_file_list_view_get_sort_item(files), VR_FILE_LIST_VIEW_SORT_FILE_NAME);
  EXPECT_EQ(vr_file_list_view_get_sort_type(files), GTK_SORT_ASCENDING);
}

// Runs each page test once per server and puts the server's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Both, ContentPage, testing::Values(Kind::kMinidlna, Kind::kRygel),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(upnptest::name_of(i.param));
                         });

// The base fixture needs its own instantiation; the one above covers only the tests written for
// ContentPage.
INSTANTIATE_TEST_SUITE_P(Both, ContentServers, testing::Values(Kind::kMinidlna, Kind::kRygel),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(upnptest::name_of(i.param));
                         });

}  // namespace
