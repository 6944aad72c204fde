// Remote downloads through the video-remote controller and the UPnP plug-in
// from real media servers (minidlna, rygel) on loopback in a private network
// namespace, into a loop-mounted device memory and removable card in a
// private mount namespace. A slow link is a real one: a token bucket on the
// namespace's loopback (tc), so that a download is still running when the
// test pauses, cancels, pulls the network or the card.
#include "upnp_servers.h"  // first: the network namespace is made as root
//
#include <gst/gst.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "card_mounts.h"
#include "ci_fixture.h"
#include "engine_fixture.h"
#include "myvideos_manager.h"
#include "vr_download_manager.h"

namespace {

using upnptest::Kind;

// Runs real downloads and compares what a listener hears, what lies on disk and what My Videos
// lists. start_servers brings up the media servers once for the whole run, while DownloadBase
// starts the engine, adds one server as a service and collects the clips' object ids before each
// test. A test then calls add, which ties a Watch to a download item, starts the item and turns
// the main loop until the Watch has heard enough. The item holds a plain pointer to the Watch, so
// the Watch must live until the listener is released. SlowLink stretches a transfer so that it can
// be interrupted midway.
constexpr guint64 kMiB = 1024 * 1024;
// Set during static initialisation, which runs on the thread that later enters main. heard
// compares against it.
const GThread* main_thread = g_thread_self();

// The videos the servers offer for download: raw frames of GStreamer's
// noise pattern (every byte differs from its neighbours), a few MiB each.
struct Clip {
  const char* title;
  int width;
  int frames;
};
// An I420 frame takes width * height * 3 / 2 bytes, so alpha has 320 * 240 * 1.5 = 115200 bytes a
// frame and 3456000 for its 30 frames, plus the AVI headers. Beta comes to 3386880 and gamma to
// 3294720, so mixed-up files differ in size as well.
constexpr Clip kClips[] = {{"alpha", 320, 30}, {"beta", 336, 28}, {"gamma", 352, 26}};

upnptest::Media* media = nullptr;
upnptest::BothServers* servers = nullptr;
// Becomes true only at the end of start_servers, so a non-null media with this still false means
// that the start failed partway.
bool media_ok = false;

std::string clip_dir() { return media->folder() + "/dl"; }
// The reference the downloads are compared with is the very file the server offers. A file that
// cannot be read gives an empty string.
std::string server_bytes(const std::string& title) {
  return cnrtest::read_file(clip_dir() + "/" + title + ".avi").value_or("");
}

// Frees the servers before the media they were built on. It has no SetUp, because the start is
// left to the first suite that needs it.
class ServersEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    delete servers;
    servers = nullptr;
    delete media;
    media = nullptr;
  }
};
// GoogleTest takes ownership of the environment and deletes it. The variable exists only to have
// the registration run before main.
const auto* servers_environment = testing::AddGlobalTestEnvironment(new ServersEnvironment);

// Several suites call this, but only the first call does the work. An ASSERT here merely returns
// from this function, so a failure is carried to the tests by media_ok, and no later suite tries
// again.
void start_servers() {
  if (media != nullptr) return;
  ASSERT_TRUE(citest::use_installed_description("upnp.gconf.xml"));
  gst_init(nullptr, nullptr);
  media = new upnptest::Media(0);
  ASSERT_TRUE(media->ok());
  // The commands are joined with &&, so one clip that cannot be made fails the whole line.
  std::string make = "mkdir -p " + clip_dir();
  for (const Clip& c : kClips)
    make += " && gst-launch-1.0 -q videotestsrc pattern=snow num-buffers=" +
            std::to_string(c.frames) +
            " ! video/x-raw,format=I420,width=" + std::to_string(c.width) +
            ",height=240,framerate=25/1 ! avimux ! filesink location=" + clip_dir() + "/" +
            c.title + ".avi";
  ASSERT_TRUE(upnptest::sh(make));
  servers = new upnptest::BothServers(*media);
  ASSERT_TRUE(servers->start());
  media_ok = true;
}

// What one item's listener heard, on which thread, and whether its data was
// released.
struct Watch {
  // statuses and progress grow together: index i in both belongs to the same report.
  std::vector<int> statuses;
  std::vector<int> progress;
  int off_main = 0;
  // A count rather than a flag, so that a second release of the same data shows up as 2.
  int released = 0;
  std::string output;
  // Optional hook that heard calls last, when the report is already recorded.
  std::function<void(VRDownloadItem*, int status, int progress)> then;
  int last() const { return statuses.empty() ? -1 : statuses.back(); }
  // A pause counts as an end here, although a download paused by a network loss goes on later. A
  // test that waits for such a resumption must look at last() instead.
  bool ended() const {
    int s = last();
    return s == VR_DOWNLOAD_STATUS_DONE || s == VR_DOWNLOAD_STATUS_ERROR ||
           s == VR_DOWNLOAD_STATUS_PAUSED || s == VR_DOWNLOAD_STATUS_CANCELLED;
  }
  // Looks at RUNNING reports alone, so the 100 of a finished download does not count. With
  // STARTED, RUNNING, RUNNING, DONE at 0, 12, 40, 100 the result is 40, and without a RUNNING
  // report it is -1.
  int max_running_progress() const {
    int best = -1;
    for (size_t i = 0; i < statuses.size(); ++i)
      if (statuses[i] == VR_DOWNLOAD_STATUS_RUNNING) best = std::max(best, progress[i]);
    return best;
  }
};

void heard(VRDownloadItem* item, gint status, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (g_thread_self() != main_thread) w->off_main++;
  w->statuses.push_back(status);
  w->progress.push_back(vr_download_item_get_progress(item));
  // The name is taken during the report because a finished item can no longer be looked up
  // afterwards. It may differ from the requested target when that name was taken meanwhile.
  if (status == VR_DOWNLOAD_STATUS_DONE) w->output = vr_download_item_get_output_name(item);
  if (w->then) w->then(item, status, w->progress.back());
}

void release(gpointer data) { static_cast<Watch*>(data)->released++; }

// A slow link: a token bucket on the namespace's loopback for the test.
class SlowLink {
 public:
  explicit SlowLink(const std::string& rate) {
    // At 16mbit about 2000000 bytes pass per second, so a clip of some 3.4 million bytes takes
    // well over a second even after the burst. "replace" works whether or not the loopback already
    // has a queueing rule.
    ok_ = cards::run_as_root({"/usr/sbin/tc", "qdisc", "replace", "dev", "lo", "root", "tbf",
                              "rate", rate, "burst", "256kb", "latency", "500ms"});
  }
  // Being in the destructor, this lifts the limit even when a failed ASSERT leaves the test early,
  // so later tests get the full speed back.
  ~SlowLink() { cards::run_as_root({"/usr/sbin/tc", "qdisc", "del", "dev", "lo", "root"}); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The engine with the controller and one media server as a service.
class DownloadBase : public cnrtest::EngineFixture {
 protected:
  virtual Kind kind() const = 0;

  static void SetUpTestSuite() {
    // Without the namespace or the card mounts nothing is started. SetUp runs for each test all
    // the same and has to check the same conditions before it touches the engine.
    if (!upnptest::netns().ready || !cards::available()) return;
    EngineFixture::SetUpTestSuite();
    start_servers();
  }

  void SetUp() override {
    SERVERS_OR_SKIP();
    CARDS_OR_SKIP();
    ASSERT_TRUE(media_ok);
    gchar* settings = vr_services_loader_file_path();
    // The saved services are deleted before the controller starts, so that a service added by an
    // earlier test is not loaded again.
    g_unlink(settings);
    g_free(settings);
    start_engine();
    ASSERT_TRUE(uic_vr_init());
    add_service();
    ASSERT_TRUE(ready()) << upnptest::name_of(kind()) << " did not list the clips in time";
  }
  void TearDown() override {
    // Undoes the forced offline state for the next test, also when a test failed before it went
    // online again.
    netvo_force_state(NETVO_FORCE_ONLINE);
    stop_engine();
  }

  void add_service() {
    // The callback is passed as a plain function pointer and so cannot capture: it reaches only
    // statics. They outlive the test, which is why done has to be cleared on each call.
    static std::atomic<bool> done{false};
    static std::atomic<gint> id{-1};
    done = false;
    GList* p = citest::params({{"server_address", "127.0.0.1", SERVICE_PARAMETER_IP_ADDRESS, true},
                               {"server_port", std::to_string(upnptest::port_of(kind())),
                                SERVICE_PARAMETER_UDP_PORT, true}});
    ASSERT_EQ(uic_vr_add_service(upnptest::name_of(kind()), "UPnP", p,
                                 [](gint s_id, UIC_service_status_t status, gpointer) {
                                   // A failed add becomes id 0, which the check for a positive id
                                   // below catches. id is written before done, so whoever sees
                                   // done also sees the new id.
                                   id = status == UIC_SERVICE_OK ? s_id : 0;
                                   done = true;
                                 }),
              UI_CONTROLLER_OK);
    service_parameter_list_free(p);
    ASSERT_TRUE(wait_until([] { return done.load(); }, 30000));
    id_ = id;
    ASSERT_GT(id_, 0);
  }

  // The returned pointers belong to the list and are valid only until it is freed.
  std::vector<const CIFileDetails*> entries(GList* list) {
    std::vector<const CIFileDetails*> out;
    for (GList* l = list; l; l = l->next) out.push_back(static_cast<CIFileDetails*>(l->data));
    return out;
  }

  // The object ids of the clips, found through the servers' folder views.
  bool find_clips() {
    // A breadth-first search from the root that enters only folders with these names, as the two
    // servers arrange their views differently. Other views of the same files are left out, which
    // keeps the number of listings small.
    static const std::set<std::string> ways = {"Browse Folders", "Files & Folders", "Folders",
                                               "media", "dl"};
    std::vector<std::pair<std::string, int>> queue = {{"", 0}};
    // Ids of an earlier, incomplete attempt are dropped, so all ids come from a single pass.
    names_.clear();
    while (!queue.empty() && names_.size() < std::size(kClips)) {
      auto [dir, depth] = queue.front();
      queue.erase(queue.begin());
      GList* list = nullptr;
      uic_vr_content_browsing_ls(id_, dir.empty() ? nullptr : dir.c_str(), &list, TRUE);
      for (const CIFileDetails* d : entries(list)) {
        std::string title = d->title != nullptr ? d->title : "";
        // Folders listed at depth 0 to 3 are queued, so the deepest listing is at depth 4 and a
        // folder that contains itself cannot keep the search going.
        if (d->type == CI_FILE_TYPE_DIR && ways.count(title) != 0 && depth < 4)
          queue.push_back({d->name, depth + 1});
        for (const Clip& c : kClips)
          if (d->type == CI_FILE_TYPE_VIDEO && title == c.title) names_[title] = d->name;
      }
      // names_ and the queue hold string copies, so the list can go before the next folder is
      // read.
      ci_file_details_list_free(list);
    }
    return names_.size() == std::size(kClips);
  }

  // The first test of a server waits for its scan; later ones find it done.
  bool ready() {
    static bool waited[2] = {false, false};
    int k = static_cast<int>(kind());
    // The first wait for a server may take 300 seconds and later ones 30. The flag is set before
    // the loop, so a server that never lists the clips costs the long wait only once.
    gint64 end = g_get_monotonic_time() + (waited[k] ? 30 : 300) * G_USEC_PER_SEC;
    waited[k] = true;
    while (g_get_monotonic_time() < end) {
      if (find_clips()) return true;
      g_usleep(300 * 1000);
    }
    return false;
  }

  std::string target(const std::string& title) const { return videos_ + "/" + title + ".avi"; }
  static std::string part_of(const std::string& file) {
    gchar* p = vr_download_partial_name(file.c_str());
    std::string s = p;
    g_free(p);
    return s;
  }

  VRDownloadItem* add(const std::string& title, const std::string& to, Watch* w) {
    VRDownloadItem* item = nullptr;
    // The Watch is handed over together with release, even when the download is refused: then the
    // item stays null and the data is released at once.
    uic_return_t r = uic_vr_content_download_add(id_, names_[title].c_str(), to.c_str(), heard, w,
                                                 release, &item);
    EXPECT_EQ(r == UI_CONTROLLER_OK, item != nullptr);
    return item;
  }
  bool wait_end(Watch* w, int timeout_ms = 60000) {
    return wait_until([w] { return w->ended(); }, timeout_ms);
  }
  // Runs the main loop until the download reported at least percent.
  bool wait_progress(Watch* w, int percent) {
    // Stops early when the download ends, but then returns false: the caller needs one that is
    // still running and can be interrupted. It also shows that a transfer was too fast for the
    // test.
    return wait_until([w, percent] { return w->max_running_progress() >= percent || w->ended(); },
                      60000) &&
           !w->ended();
  }

  gint id_ = 0;
  std::map<std::string, std::string> names_;
};

class RemoteDownloads : public DownloadBase, public testing::WithParamInterface<Kind> {
 protected:
  Kind kind() const override { return GetParam(); }
};

TEST_P(RemoteDownloads, ThreeFilesAtOnceArriveWholeAndAreListedInMyVideos) {
  Watch w[3];
  VRDownloadItem* items[3];
  for (int i = 0; i < 3; ++i) {
    items[i] = add(kClips[i].title, target(kClips[i].title), &w[i]);
    ASSERT_NE(items[i], nullptr);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(uic_vr_content_download_start(items[i]), UI_CONTROLLER_OK);
    // The main loop has not run since the start, so this one report must have come from within the
    // start call itself.
    EXPECT_EQ(w[i].statuses, std::vector<int>{VR_DOWNLOAD_STATUS_STARTED}) << "at once from start";
  }
  // Only two downloads run at a time, so the third waits in the queue until a worker is free.
  ASSERT_TRUE(wait_until([&] { return w[0].ended() && w[1].ended() && w[2].ended(); }, 60000));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kClips[i].title);
    const std::string to = target(kClips[i].title);
    EXPECT_EQ(w[i].last(), VR_DOWNLOAD_STATUS_DONE);
    EXPECT_EQ(w[i].progress.back(), 100);
    // 100 is kept for the final report; a listener must not see it while the file is still
    // incomplete.
    for (size_t r = 0; r + 1 < w[i].progress.size(); ++r) EXPECT_LT(w[i].progress[r], 100);
    EXPECT_EQ(w[i].off_main, 0);
    EXPECT_EQ(w[i].released, 1);
    EXPECT_EQ(w[i].output, to);
    EXPECT_TRUE(cnrtest::read_file(to) == server_bytes(kClips[i].title)) << "other bytes";
    EXPECT_FALSE(cnrtest::file_exists(part_of(to)));
    mv_item_t* row = nullptr;
    ASSERT_EQ(mv_get_video_details_by_video_url(0, to.c_str(), &row), MYVIDEOS_MANAGER_OK);
    EXPECT_TRUE(row->downloaded);
    EXPECT_STREQ(row->filename, (std::string(kClips[i].title) + ".avi").c_str());
    EXPECT_STREQ(row->path, videos_.c_str());
    EXPECT_EQ(static_cast<size_t>(row->size), server_bytes(kClips[i].title).size());
    mv_item_free(row);
  }
  // A finished download is forgotten by the controller, so the lookup by its id finds nothing.
  VRDownloadItem* none = nullptr;
  EXPECT_EQ(uic_vr_content_download_get_item_by_file(id_, names_["alpha"].c_str(), &none),
            UI_CONTROLLER_SERVICE_NOT_FOUND);
}

TEST_P(RemoteDownloads, PausedDownloadKeepsItsPartialFileAndGoesOnFromIt) {
  SlowLink slow("16mbit");
  ASSERT_TRUE(slow.ok());
  const std::string to = target("alpha"), part = part_of(to), want = server_bytes("alpha");
  Watch first;
  VRDownloadItem* item = add("alpha", to, &first);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_progress(&first, 25));
  EXPECT_EQ(uic_vr_content_download_pause(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_end(&first));
  EXPECT_EQ(first.last(), VR_DOWNLOAD_STATUS_PAUSED);
  EXPECT_EQ(first.released, 1);
  EXPECT_FALSE(cnrtest::file_exists(to));
  std::string kept = cnrtest::read_file(part).value_or("");
  ASSERT_GT(kept.size(), 0u);
  // The partial file must be shorter than the whole, or the pause came too late to prove anything
  // about resuming.
  ASSERT_LT(kept.size(), want.size());
  EXPECT_TRUE(want.compare(0, kept.size(), kept) == 0) << "the partial file is not the start";

  // Adding it again goes on from the partial file's end.
  Watch second;
  item = add("alpha", to, &second);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_end(&second));
  ASSERT_EQ(second.last(), VR_DOWNLOAD_STATUS_DONE);
  ASSERT_GE(second.statuses.size(), 3u);
  // Index 0 is STARTED, so index 1 is the first progress after the resumption. Had the first run
  // reached 30 percent, a value below 30 here would mean that the kept bytes were fetched again.
  EXPECT_EQ(second.statuses[1], VR_DOWNLOAD_STATUS_RUNNING);
  EXPECT_GE(second.progress[1], first.max_running_progress()) << "started again from zero";
  EXPECT_TRUE(cnrtest::read_file(to) == want) << "the bytes on disk differ from the server's";
  EXPECT_FALSE(cnrtest::file_exists(part));
}

TEST_P(RemoteDownloads, CancelledDownloadLeavesNoFile) {
  SlowLink slow("16mbit");
  ASSERT_TRUE(slow.ok());
  const std::string to = target("beta");
  Watch w;
  VRDownloadItem* item = add("beta", to, &w);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_progress(&w, 10));
  EXPECT_EQ(uic_vr_content_download_cancel(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_end(&w));
  EXPECT_EQ(w.last(), VR_DOWNLOAD_STATUS_CANCELLED);
  EXPECT_EQ(w.released, 1);
  EXPECT_FALSE(cnrtest::file_exists(to));
  EXPECT_FALSE(cnrtest::file_exists(part_of(to)));
}

TEST_P(RemoteDownloads, NetworkLossPausesAndTheConnectionResumes) {
  SlowLink slow("16mbit");
  ASSERT_TRUE(slow.ok());
  const std::string to = target("gamma"), part = part_of(to), want = server_bytes("gamma");
  Watch w;
  VRDownloadItem* item = add("gamma", to, &w);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_progress(&w, 20));
  netvo_force_state(NETVO_FORCE_OFFLINE);
  ASSERT_TRUE(wait_end(&w));
  EXPECT_EQ(w.last(), VR_DOWNLOAD_STATUS_PAUSED);
  EXPECT_EQ(w.released, 0) << "the item waits for the network with its listener";
  std::string kept = cnrtest::read_file(part).value_or("");
  ASSERT_GT(kept.size(), 0u);
  EXPECT_TRUE(want.compare(0, kept.size(), kept) == 0);
  EXPECT_FALSE(cnrtest::file_exists(to));
  // The index the next report will have, which lets the test check that the resumption begins with
  // STARTED.
  size_t paused_at = w.statuses.size();

  netvo_force_state(NETVO_FORCE_ONLINE);
  // wait_end would return at once here, because the last status is still PAUSED and that counts as
  // ended.
  ASSERT_TRUE(wait_until([&] { return w.last() == VR_DOWNLOAD_STATUS_DONE; }, 60000));
  EXPECT_EQ(w.statuses[paused_at], VR_DOWNLOAD_STATUS_STARTED);
  EXPECT_EQ(w.released, 1);
  EXPECT_EQ(w.off_main, 0);
  EXPECT_TRUE(cnrtest::read_file(to) == want) << "the bytes on disk differ from the server's";
}

INSTANTIATE_TEST_SUITE_P(Both, RemoteDownloads, testing::Values(Kind::kMinidlna, Kind::kRygel),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(upnptest::name_of(i.param));
                         });

// The memory side does not depend on the server: one of them is enough.
using MemoryDownloads = RemoteDownloads;

TEST_P(MemoryDownloads, RemovedCardPausesTheDownloadAndLeavesNoCorruptFile) {
  cards::Card card(24);
  ASSERT_TRUE(card.ok());
  ASSERT_TRUE(card.mount_at(cards::kRemovable));
  const std::string dir = std::string(cards::kRemovable) + "/cinerra/videos";
  ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
  const std::string to = dir + "/alpha.avi", part = part_of(to), want = server_bytes("alpha");
  SlowLink slow("16mbit");
  ASSERT_TRUE(slow.ok());
  Watch w;
  VRDownloadItem* item = add("alpha", to, &w);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_progress(&w, 20));
  // A lazy unmount takes the path away at once, while the file system itself lives on until the
  // last open file on it is closed.
  ASSERT_TRUE(card.unmount_lazily());
  ASSERT_TRUE(wait_end(&w));
  EXPECT_EQ(w.last(), VR_DOWNLOAD_STATUS_PAUSED);
  EXPECT_EQ(w.released, 1);
  // The partial file is closed: nothing holds the card any more.
  EXPECT_TRUE(wait_until([&] { return card.released(); }, 10000));
  // The card is mounted again to read what was left on it.
  ASSERT_TRUE(card.mount_at(cards::kRemovable));
  EXPECT_FALSE(cnrtest::file_exists(to));
  std::string kept = cnrtest::read_file(part).value_or("");
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), want.size());
  EXPECT_TRUE(want.compare(0, kept.size(), kept) == 0) << "the partial file is not the start";
}

// A video of My Videos on the device memory, made old by its row.
void stored_video(const std::string& file, guint64 bytes, time_t finished, bool protect) {
  ASSERT_TRUE(cnrtest::write_file(file, std::string(bytes, 'v')));
  mv_item_t row{};
  gchar* dir = g_path_get_dirname(file.c_str());
  gchar* base = g_path_get_basename(file.c_str());
  // The row only borrows these strings, and title shares one with filename. They are freed one by
  // one below, so the row must not go to mv_item_free.
  row.path = dir;
  row.filename = base;
  row.video_url = const_cast<gchar*>(file.c_str());
  row.title = base;
  row.downloaded = TRUE;
  row.size = static_cast<gint>(bytes);
  row.time_added = row.time_finished = finished;
  ASSERT_GE(mv_add_video_item(0, &row), 0);
  g_free(dir);
  g_free(base);
  if (protect) {
    ASSERT_EQ(mv_set_video_protected(row.video_url, TRUE), MYVIDEOS_MANAGER_OK);
  }
}

TEST_P(MemoryDownloads, NearlyFullMemoryMakesRoomByDeletingTheOldestUnprotectedVideo) {
  time_t now = time(nullptr);
  const std::string kept_old = videos_ + "/oldest-protected.avi";
  const std::string deleted = videos_ + "/older.avi";
  const std::string newer = videos_ + "/newer.avi";
  // Ages and protection are chosen so that each rule decides once: the oldest is protected, the
  // second oldest must go, and the newest must stay. Deleting 6 MiB is enough for a clip of about
  // 3.3 MiB, so a second deletion would be one too many.
  stored_video(kept_old, 6 * kMiB, now - 3000, true);
  stored_video(deleted, 6 * kMiB, now - 2000, false);
  stored_video(newer, 6 * kMiB, now - 1000, false);
  ASSERT_TRUE(device_->fill_to(5 * kMiB - 64 * 1024));
  const std::string to = target("alpha");
  Watch w;
  VRDownloadItem* item = add("alpha", to, &w);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_end(&w));
  EXPECT_EQ(w.last(), VR_DOWNLOAD_STATUS_DONE);
  EXPECT_EQ(w.off_main, 0);
  EXPECT_TRUE(cnrtest::read_file(to) == server_bytes("alpha"));
  EXPECT_FALSE(cnrtest::file_exists(deleted));
  EXPECT_TRUE(cnrtest::file_exists(kept_old));
  EXPECT_TRUE(cnrtest::file_exists(newer));
  mv_item_t* row = nullptr;
  EXPECT_NE(mv_get_video_details_by_video_url(0, deleted.c_str(), &row), MYVIDEOS_MANAGER_OK)
      << "its row goes with it";
  mv_item_free(row);
  // The filler is removed without switching to the test user, so that the following tests find
  // room on the device memory again.
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  cnrtest::run({"rm", "-rf", device_->at() + "/filler"}, o);
}

TEST_P(MemoryDownloads, FinishedDownloadNeverReplacesAFileOfItsName) {
  // A target that is there already is refused at once.
  const std::string taken = target("beta");
  ASSERT_TRUE(cnrtest::write_file(taken, "the user's own video"));
  Watch refused;
  EXPECT_EQ(add("beta", taken, &refused), nullptr);
  EXPECT_EQ(refused.released, 1);
  EXPECT_EQ(cnrtest::read_file(taken).value_or(""), "the user's own video");

  // A file that takes the name while the download runs stays too.
  const std::string to = target("alpha");
  Watch w;
  // STARTED is reported from within the start call, after add has found the name free. The file
  // therefore appears between that check and the moment the finished download takes its name.
  w.then = [&](VRDownloadItem*, int status, int) {
    if (status == VR_DOWNLOAD_STATUS_STARTED) cnrtest::write_file(to, "arrived meanwhile");
  };
  VRDownloadItem* item = add("alpha", to, &w);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_end(&w));
  ASSERT_EQ(w.last(), VR_DOWNLOAD_STATUS_DONE);
  EXPECT_EQ(cnrtest::read_file(to).value_or(""), "arrived meanwhile");
  // The number goes before the extension, and both the reported output name and the My Videos row
  // must carry it.
  const std::string unique = videos_ + "/alpha(1).avi";
  EXPECT_EQ(w.output, unique);
  EXPECT_TRUE(cnrtest::read_file(unique) == server_bytes("alpha"));
  mv_item_t* row = nullptr;
  ASSERT_EQ(mv_get_video_details_by_video_url(0, unique.c_str(), &row), MYVIDEOS_MANAGER_OK);
  EXPECT_STREQ(row->filename, "alpha(1).avi");
  mv_item_free(row);
}

// GoogleTest combines tests and parameters at run time, so this also covers the tests of this
// suite that follow below.
INSTANTIATE_TEST_SUITE_P(Minidlna, MemoryDownloads, testing::Values(Kind::kMinidlna),
                         [](const testing::TestParamInfo<Kind>& i) {
                           return std::string(upnptest::name_of(i.param));
                         });

TEST_P(MemoryDownloads, ListenerDataIsReleasedWhenReplacedDetachedOrEnded) {
  const std::string to = target("alpha");
  Watch page, again;
  VRDownloadItem* item = add("alpha", to, &page);
  ASSERT_NE(item, nullptr);
  // The same file again is the same download, now heard by the new listener.
  EXPECT_EQ(add("alpha", to, &again), item);
  EXPECT_EQ(page.released, 1);
  VRDownloadItem* found = nullptr;
  EXPECT_EQ(uic_vr_content_download_get_item_by_file(id_, names_["alpha"].c_str(), &found),
            UI_CONTROLLER_OK);
  EXPECT_EQ(found, item);
  // A page that goes detaches itself; nothing reaches it afterwards.
  EXPECT_EQ(uic_vr_content_download_set_item_cb(item, nullptr, nullptr, nullptr), UI_CONTROLLER_OK);
  EXPECT_EQ(again.released, 1);
  Watch last;
  EXPECT_EQ(uic_vr_content_download_set_item_cb(item, heard, &last, release), UI_CONTROLLER_OK);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_end(&last));
  EXPECT_EQ(last.last(), VR_DOWNLOAD_STATUS_DONE);
  EXPECT_EQ(last.released, 1);
  // Both listeners were gone before the start, so any report here would have gone to released
  // data.
  EXPECT_TRUE(page.statuses.empty());
  EXPECT_TRUE(again.statuses.empty());
}

TEST_P(MemoryDownloads, ShutdownStopsRunningDownloadsAndKeepsTheirPartialFiles) {
  SlowLink slow("16mbit");
  ASSERT_TRUE(slow.ok());
  const std::string to = target("beta"), want = server_bytes("beta");
  Watch w;
  VRDownloadItem* item = add("beta", to, &w);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  ASSERT_TRUE(wait_progress(&w, 20));
  uic_vr_shutdown();
  // The main loop is not run after the shutdown call, so the last report and the release must both
  // happen inside it. Otherwise a listener could be called after the controller has gone.
  EXPECT_EQ(w.last(), VR_DOWNLOAD_STATUS_PAUSED) << "the final report comes before shutdown ends";
  EXPECT_EQ(w.released, 1);
  EXPECT_FALSE(cnrtest::file_exists(to));
  std::string kept = cnrtest::read_file(part_of(to)).value_or("");
  ASSERT_GT(kept.size(), 0u);
  EXPECT_TRUE(want.compare(0, kept.size(), kept) == 0) << "the partial file is not the start";
}

// Pause and cancel act on a download that no worker has taken yet: one
// never started, or one waiting behind two running downloads.
struct EarlyStop {
  const char* name;
  bool queued;
  // The controller's pause or cancel function, so that one test body serves both.
  uic_return_t (*stop)(VRDownloadItem*);
  int status;
  // A pause leaves the partial file in place even though nothing was read into it, while a cancel
  // removes it.
  bool partial_kept;
};

class EarlyStops : public DownloadBase, public testing::WithParamInterface<EarlyStop> {
 protected:
  Kind kind() const override { return Kind::kMinidlna; }
};

TEST_P(EarlyStops, DownloadNotYetRunningEndsAsAsked) {
  const EarlyStop& c = GetParam();
  // Made only for the queued cases, but declared out here so that the limit lasts to the end of
  // the test.
  std::unique_ptr<SlowLink> slow;
  Watch busy[2];
  VRDownloadItem* running[2] = {nullptr, nullptr};
  const char* others[2] = {"beta", "gamma"};
  if (c.queued) {
    // Both workers busy: the next download waits in the queue.
    slow = std::make_unique<SlowLink>("16mbit");
    ASSERT_TRUE(slow->ok());
    for (int i = 0; i < 2; ++i) {
      running[i] = add(others[i], target(others[i]), &busy[i]);
      ASSERT_NE(running[i], nullptr);
      ASSERT_EQ(uic_vr_content_download_start(running[i]), UI_CONTROLLER_OK);
    }
    // max_running_progress is -1 before the first RUNNING report, so a value of 0 or more proves
    // that a worker has taken the download.
    ASSERT_TRUE(wait_until(
        [&] { return busy[0].max_running_progress() >= 0 && busy[1].max_running_progress() >= 0; },
        10000));
    ASSERT_FALSE(busy[0].ended() || busy[1].ended());
  }
  const std::string to = target("alpha");
  Watch w;
  VRDownloadItem* item = add("alpha", to, &w);
  ASSERT_NE(item, nullptr);
  if (c.queued) {
    ASSERT_EQ(uic_vr_content_download_start(item), UI_CONTROLLER_OK);
  }
  EXPECT_EQ(c.stop(item), UI_CONTROLLER_OK);
  // The running downloads are cancelled only after the stop, as cancelling them sooner would free
  // a worker that could take alpha. In the cases without a queue both pointers are null.
  for (VRDownloadItem* other : running) {
    if (other != nullptr) uic_vr_content_download_cancel(other);
  }
  ASSERT_TRUE(wait_end(&w));
  std::vector<int> expected;
  if (c.queued) expected.push_back(VR_DOWNLOAD_STATUS_STARTED);
  expected.push_back(c.status);
  // A RUNNING entry in between would mean that a worker had begun the transfer after all.
  EXPECT_EQ(w.statuses, expected) << "no chunk was read";
  EXPECT_EQ(w.released, 1);
  EXPECT_EQ(cnrtest::file_exists(part_of(to)), c.partial_kept);
  EXPECT_FALSE(cnrtest::file_exists(to));
  if (c.queued) {
    // The two Watches live on this test's stack, so their downloads have to end before it returns.
    ASSERT_TRUE(wait_until([&] { return busy[0].ended() && busy[1].ended(); }, 60000));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, EarlyStops,
    testing::Values(EarlyStop{"pause never started", false, uic_vr_content_download_pause,
                              VR_DOWNLOAD_STATUS_PAUSED, true},
                    EarlyStop{"cancel never started", false, uic_vr_content_download_cancel,
                              VR_DOWNLOAD_STATUS_CANCELLED, false},
                    EarlyStop{"pause while queued", true, uic_vr_content_download_pause,
                              VR_DOWNLOAD_STATUS_PAUSED, true},
                    EarlyStop{"cancel while queued", true, uic_vr_content_download_cancel,
                              VR_DOWNLOAD_STATUS_CANCELLED, false}),
    [](const testing::TestParamInfo<EarlyStop>& i) { return cnrtest::case_name(i.param.name); });

}  // namespace
