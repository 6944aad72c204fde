// The engine end to end without any window: feeds, catalogues and guides
// served by nginx on loopback, imported by the staged plug-ins into a real
// primary.db, videos downloaded into My Videos on a real (loop-mounted)
// device memory, reminders in the real schedule store.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <tuple>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card_mounts.h"
#include "cases.h"
#include "fault_peer.h"
#include "engine-download-private.h"
#include "engine_epg.h"
#include "engine_fixture.h"
#include "engine_if.h"
#include "harness.h"
#include "iptv_app_private.h"
#include "media.h"
#include "metadata_internal.h"
#include "myvideos_controller.h"
#include "myvideos_manager.h"
#include "netvo.h"
#include "network.h"
#include "schedule_manager.h"
#include "test_env.h"
#include "utils.h"

namespace {

// The condition is evaluated again and again while the engine's threads report, so conditions that
// look at the Recorder go through its locking methods. A condition that is never true makes this a
// plain delay.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 15000) {
  return cnrtest::iterate_until(done, timeout_ms);
}

// What the engine reported, from whichever thread it reported on.
struct Recorder {
  // The thread is stored with each report so that a test can tell the caller's thread, the engine
  // worker and the icon thread apart.
  struct Event {
    gint service, channel;
    UIC_type_t type;
    UIC_status_t status;
    std::thread::id thread;
  };
  struct Result {
    gint service;
    UIC_service_status_t status;
    std::thread::id thread;
  };
  // The three numbers are stored as they came. The tests read b as a sign of progress when it is
  // above zero, and c as the outcome of a finished download: 0, or a CNR_DOWNLOAD_ERROR code. The
  // program's status is copied during the callback, so the record does not depend on the program
  // data afterwards.
  struct Download {
    UIC_download_status_t status;
    gint a, b, c;
    guint program_status;
  };
  // Guards the three lists. Reports arrive on the engine's threads while the test's thread looks
  // at them.
  std::mutex m;
  std::vector<Event> events;
  std::vector<Result> results;
  std::vector<Download> downloads;

  // The three callbacks are static because the engine takes plain C function pointers. The
  // Recorder comes back through the user data, so each registration has to pass &rec_ with them.
  static void on_event(gint s, gint c, gint, UIC_type_t t, UIC_status_t st, gpointer self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> l(r->m);
    r->events.push_back({s, c, t, st, std::this_thread::get_id()});
  }
  static void on_result(gint s, UIC_service_status_t st, gpointer self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> l(r->m);
    r->results.push_back({s, st, std::this_thread::get_id()});
  }
  static void on_download(program_data_t* p, UIC_download_status_t st, gint a, gint b, gint c,
                          gpointer self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> l(r->m);
    r->downloads.push_back({st, a, b, c, p->status});
  }
  // The usual pattern is to note this count, make a request and wait until the count has grown.
  // That way results of earlier requests need not be cleared.
  size_t result_count() {
    std::lock_guard<std::mutex> l(m);
    return results.size();
  }
  // Needs at least one result: back() of an empty vector is undefined. Call it once result_count()
  // has shown that something arrived.
  Result last_result() {
    std::lock_guard<std::mutex> l(m);
    return results.back();
  }
  // True for every end of a download, not only a good one: cancelled, disconnected and failed
  // downloads come with the same status. Check last_download().c for the outcome.
  bool finished_download() {
    std::lock_guard<std::mutex> l(m);
    for (auto& d : downloads)
      if (d.status == UIC_DOWNLOAD_STATUS_FINISHED_PROGRAM_CONTENT) return true;
    return false;
  }
  // Waits for a report with b above zero, not just for the first progress report, so that a test
  // acts on a transfer that is really under way.
  bool saw_progress() {
    std::lock_guard<std::mutex> l(m);
    for (auto& d : downloads)
      if (d.status == UIC_DOWNLOAD_STATUS_PROGRESS && d.b > 0) return true;
    return false;
  }
  // Needs at least one report, so it is called only after finished_download() has returned true.
  Download last_download() {
    std::lock_guard<std::mutex> l(m);
    return downloads.back();
  }
  // Keeps the order of arrival and leaves out events for channels and programs, so a test can
  // compare the whole sequence, such as started and then finished.
  std::vector<UIC_status_t> service_statuses(gint service) {
    std::lock_guard<std::mutex> l(m);
    std::vector<UIC_status_t> out;
    for (auto& e : events)
      if (e.service == service && e.type == UIC_TYPE_SERVICE) out.push_back(e.status);
    return out;
  }
  // Call it before the request whose reports are wanted. Clearing afterwards could drop reports
  // that already came in on another thread, and counts start from zero again.
  void clear() {
    std::lock_guard<std::mutex> l(m);
    events.clear();
    results.clear();
    downloads.clear();
  }
};

// The statement is passed through "%s", so a percent sign or a quote in it is not taken as
// formatting. Row 0 of the table holds the column headings, hence the loop from 1. Only the first
// column is returned: with one column and three rows the cells are table[1] to table[3]. An SQL
// NULL becomes "<null>".
std::vector<std::string> column(const std::string& sql) {
  char** table = nullptr;
  int rows = 0, cols = 0;
  EXPECT_TRUE(get_results_db(vod_db, "%s", &table, &rows, &cols, sql.c_str())) << sql;
  std::vector<std::string> out;
  for (int r = 1; r <= rows; ++r) out.push_back(table[r * cols] ? table[r * cols] : "<null>");
  free_results_db(table);
  return out;
}
std::string value(const std::string& sql) {
  auto c = column(sql);
  return c.empty() ? "<none>" : c[0];
}

// Each name serves as title, guid and file name: "a" gives the enclosure base/videos/a.ogv. As the
// guid follows the name, an item that stays in the list is the same item on the next refresh.
// Names go in unescaped, so they must hold nothing special to XML. A ttl of 0 leaves the element
// out.
std::string rss(const std::string& base, const std::vector<std::string>& items, int ttl = 0) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>\n"
      "<title>Loopback Films</title><link>" +
      base +
      "/</link>"
      "<description>Films on loopback</description>";
  if (ttl > 0) s += "<ttl>" + std::to_string(ttl) + "</ttl>";
  s += "<image><url>" + base + "/logo.png</url><title>t</title><link>" + base +
       "/</link></image>\n";
  for (const auto& name : items)
    s += "<item><title>" + name + "</title><guid>" + name +
         "</guid>"
         "<pubDate>Tue, 15 Dec 2026 20:00:00 +0000</pubDate>"
         "<enclosure url=\"" +
         base + "/videos/" + name +
         ".ogv\" length=\"1\" type=\"video/ogg\"/>"
         "</item>\n";
  return s + "</channel></rss>\n";
}

// Lists what is in the temporary directory under the prefix "iptv-", so files of other programs
// are not counted.
std::vector<std::string> tmp_leftovers() {
  std::vector<std::string> out;
  if (DIR* d = opendir(g_get_tmp_dir())) {
    while (dirent* e = readdir(d))
      if (g_str_has_prefix(e->d_name, "iptv-")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

class Engine : public cnrtest::EngineFixture {
 protected:
  void SetUp() override {
    CARDS_OR_SKIP();
    start_engine();
    // A fatal failure inside start_engine() returns only from that function, so it has to be asked
    // for here.
    if (HasFatalFailure()) return;
    // Taken once the engine runs, so files left by earlier tests or by the start itself are not
    // blamed on this test.
    leftovers_ = tmp_leftovers();
  }
  void TearDown() override {
    // Read before stop_engine(), which may change it. Without a running engine, as after a skip or
    // a test that cleared started_, no list was taken that could be compared.
    bool checked = started_;
    stop_engine();
    if (!checked) return;
    std::vector<std::string> added;
    // Listed after the engine has stopped, so a file still in use by a running request is not
    // taken for a leftover.
    for (auto& f : tmp_leftovers())
      if (std::find(leftovers_.begin(), leftovers_.end(), f) == leftovers_.end())
        added.push_back(f);
    EXPECT_TRUE(added.empty()) << "temporary files left: " << testing::PrintToString(added);
  }

  // Writes the files, then starts nginx with the extra configuration. A feed's text contains the
  // server's address, so tests first serve an empty placeholder and fill it with put() once base()
  // can be used.
  void serve(const std::map<std::string, std::string>& files, const std::string& extra = "") {
    for (const auto& [name, text] : files) ASSERT_TRUE(cnrtest::write_file(www_.file(name), text));
    chmod(www_.path().c_str(), 0755);
    ASSERT_TRUE(nginx_.start(www_.path(), extra));
  }
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(cnrtest::write_file(www_.file(name), text));
    // nginx's entity tag is mtime-size: make every change visible at once.
    static time_t bump = 0;
    // Each call gives the file a later modification time than the call before. Two calls within
    // second T set T+11 and T+12, so the entity tag changes even if the size stays equal, and so
    // does Last-Modified. The counter is shared by all tests of the process.
    struct timespec t[2] = {{0, UTIME_NOW}, {time(nullptr) + 10 + ++bump, 0}};
    utimensat(AT_FDCWD, www_.file(name).c_str(), t, 0);
  }
  std::string url(const std::string& path) { return nginx_.url(path); }
  std::string base() { return url(""); }

  // Adds a feed and waits for its result; returns the new service id.
  gint add_feed(const std::string& path, service_type type = SERVICE_TYPE_VODCAST,
                const char* title = "Loopback", const char* user = nullptr,
                const char* pass = nullptr) {
    // Returns 0 if no result came in time and -1 if the engine reported a failure, so a check for
    // an id above 0 covers both.
    size_t before = rec_.result_count();
    EXPECT_TRUE(UIC_add_service_from_file(type, url(path).c_str(), user, pass, Recorder::on_result,
                                          &rec_, const_cast<char*>(title), nullptr));
    EXPECT_TRUE(pump_until([&] { return rec_.result_count() > before; }));
    if (rec_.result_count() <= before) return 0;
    return rec_.last_result().status == UIC_SERVICE_OK ? rec_.last_result().service : -1;
  }
  // A timeout is returned as UIC_SERVICE_OTHER_ERROR, so a test that expects another status fails
  // and does not read an older result.
  UIC_service_status_t refresh(gint service) {
    size_t before = rec_.result_count();
    GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
    g_array_append_val(ids, service);
    EXPECT_TRUE(UIC_update_services(ids, Recorder::on_result, &rec_, nullptr));
    g_array_free(ids, TRUE);
    EXPECT_TRUE(pump_until([&] { return rec_.result_count() > before; }));
    return rec_.result_count() > before ? rec_.last_result().status : UIC_SERVICE_OTHER_ERROR;
  }
  // Maps each title to "id/status": the row "a=12/0" becomes out["a"] = "12/0". Two such maps are
  // equal only if the items kept both their row ids and their status. The split is at the first
  // equals sign, so titles must not contain one, and of equal titles only one survives.
  std::map<std::string, std::string> programs(gint service) {
    std::map<std::string, std::string> out;
    for (auto& row :
         column("SELECT title||'='||programID||'/'||status FROM program WHERE serviceRef=" +
                std::to_string(service))) {
      auto eq = row.find('=');
      out[row.substr(0, eq)] = row.substr(eq + 1);
    }
    return out;
  }
  gint program_id(gint service, const std::string& title) {
    return std::stoi(value("SELECT programID FROM program WHERE serviceRef=" +
                           std::to_string(service) + " AND title='" + title + "'"));
  }
  guint program_status(gint id) {
    return static_cast<guint>(
        std::stoul(value("SELECT status FROM program WHERE programID=" + std::to_string(id))));
  }
  // Hidden names are listed too, because an unfinished download is stored under one, such as
  // ".slow.ogv". Sorted, since readdir gives no order.
  std::vector<std::string> files_in_videos() {
    std::vector<std::string> out;
    if (DIR* d = opendir(videos_.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> leftovers_;
  cnrtest::TempDir www_{"cnrwww"};
  cnrtest::HttpServer nginx_;
  Recorder rec_;
};

// A small real video of 25 frames without sound. The same bytes are served under each video name
// and compared with the downloaded file.
const std::string& video_bytes() {
  cnrtest::MediaFormat format;
  format.kind = cnrtest::MediaKind::kOggTheora;
  format.frames = 25;
  format.width = 160;
  format.height = 120;
  format.sound = false;
  return cnrtest::media_bytes(format);
}

TEST_F(Engine, FeedIsAddedRefreshedAndItsVideoDownloadedIntoMyVideos) {
  const std::string& kVideo = video_bytes();
  serve({{"feed.rss", ""},
         {"logo.png", "PNG"},
         {"videos/a.ogv", kVideo},
         {"videos/b.ogv", kVideo},
         {"videos/c.ogv", kVideo}});
  put("feed.rss", rss(base(), {"a", "b", "c"}));

  gint service = add_feed("/feed.rss");
  ASSERT_GT(service, 0);
  EXPECT_EQ(value("SELECT title FROM service_detail WHERE serviceRef=" + std::to_string(service)),
            "Loopback Films");
  EXPECT_EQ(value("SELECT count(*) FROM channel WHERE serviceRef=" + std::to_string(service)), "1");
  auto first = programs(service);
  ASSERT_EQ(first.size(), 3u);
  gchar* icon = get_icon_path((base() + "/logo.png").c_str());
  // The icon is fetched apart from the feed, so it may arrive after the feed's result and has to
  // be waited for.
  EXPECT_TRUE(pump_until([&] { return cnrtest::file_exists(icon); }))
      << "channel icon in the cache";
  g_free(icon);
  // A validator must be stored here, otherwise the next refresh could not be answered with 304.
  EXPECT_NE(value("SELECT etag FROM channel WHERE serviceRef=" + std::to_string(service)),
            "(NULL)");

  // Unchanged: 304, nothing imported, still OK and finished.
  UIC_register_state_listener(service, Recorder::on_event, UIC_TYPE_SERVICE, UIC_STATUS_ALL, &rec_,
                              nullptr);
  // Gives item "a" a status of its own. An import that wrote the rows again would lose the mark,
  // and the comparison below would show it.
  mm_set_program_played(service, program_id(service, "a"), TRUE);
  auto played = programs(service);
  rec_.clear();
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  // The finished event and the result are separate reports, so both events are waited for even
  // though refresh() has returned.
  EXPECT_TRUE(pump_until([&] { return rec_.service_statuses(service).size() == 2; }));
  EXPECT_EQ(rec_.service_statuses(service),
            (std::vector<UIC_status_t>{UIC_STATUS_UPDATE_STARTED, UIC_STATUS_UPDATE_FINISHED}));
  {
    std::lock_guard<std::mutex> l(rec_.m);
    ASSERT_EQ(rec_.events.size(), 2u);
    EXPECT_EQ(rec_.events[0].thread, std::this_thread::get_id()) << "started: the caller's thread";
    EXPECT_NE(rec_.events[1].thread, std::this_thread::get_id()) << "finished: the engine worker";
    // The result is delivered by the same worker that reports the finish.
    EXPECT_EQ(rec_.results[0].thread, rec_.events[1].thread);
  }
  EXPECT_EQ(programs(service), played);

  // Changed: the dropped item goes, kept items keep ids and status.
  std::thread::id worker = rec_.events[1].thread;
  // The worker's id was copied just before, because clear() drops the event it comes from.
  rec_.clear();
  UIC_register_state_listener(service, Recorder::on_event, UIC_TYPE_CHANNEL, UIC_STATUS_ALL, &rec_,
                              nullptr);
  put("feed.rss", rss(base(), {"a", "b", "d"}));
  // A fresh cached icon is not asked for again; one missing from the cache is.
  gchar* logo = get_icon_path((base() + "/logo.png").c_str());
  g_unlink(logo);
  g_free(logo);
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  // Returns a copy of the first channel event, made under the lock, so its fields can be read
  // later while the icon thread may still report.
  auto channel_event = [&] {
    std::lock_guard<std::mutex> l(rec_.m);
    for (auto& e : rec_.events)
      if (e.type == UIC_TYPE_CHANNEL) return std::make_optional(e);
    return std::optional<Recorder::Event>();
  };
  EXPECT_TRUE(pump_until([&] { return channel_event().has_value(); })) << "icon downloaded again";
  if (auto e = channel_event()) {
    EXPECT_EQ(e->status, UIC_STATUS_ICON_DOWNLOAD);
    EXPECT_NE(e->thread, worker) << "on the icon download thread";
    EXPECT_NE(e->thread, std::this_thread::get_id());
  }
  UIC_deregister_state_listener(service, UIC_TYPE_CHANNEL);
  auto second = programs(service);
  EXPECT_EQ(second.count("c"), 0u);
  // The strings hold id and status together, so this also shows that the played mark of "a"
  // survived a real import.
  EXPECT_EQ(second["a"], played["a"]);
  EXPECT_EQ(second["b"], played["b"]);
  EXPECT_EQ(second.count("d"), 1u);

  // Download: finished callback, visible file with the bytes, downloaded bit, My Videos row.
  gint a = program_id(service, "a");
  GError* error = nullptr;
  ASSERT_TRUE(UIC_download_start(service, 0, a, TRUE, Recorder::on_download, &rec_, &error));
  // The refusal fills the error, which must be cleared before the variable is used again.
  EXPECT_FALSE(UIC_download_start(service, 0, a, TRUE, Recorder::on_download, &rec_, &error))
      << "a program already downloading is refused";
  g_clear_error(&error);
  ASSERT_TRUE(pump_until([&] { return rec_.finished_download(); }));
  EXPECT_EQ(rec_.last_download().c, 0);
  // Exactly one name: the hidden partial file must have been renamed, not copied.
  EXPECT_EQ(files_in_videos(), std::vector<std::string>{"a.ogv"});
  EXPECT_EQ(cnrtest::read_file(videos_ + "/a.ogv").value_or(""), kVideo);
  struct stat info;
  ASSERT_EQ(stat((videos_ + "/a.ogv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "a video is private from its creation";
  guint st = program_status(a);
  EXPECT_TRUE(st & ITEM_DOWNLOADED);
  EXPECT_FALSE(st & (ITEM_PROGRESS | ITEM_RESUMED));
  mv_item_t* item = nullptr;
  // The two stores point at each other: videoID in the program row leads to the My Videos entry,
  // and that entry's program_id leads back.
  gint video = std::stoi(value("SELECT videoID FROM program WHERE programID=" + std::to_string(a)));
  ASSERT_EQ(mv_get_video_details(0, video, &item), MYVIDEOS_MANAGER_OK);
  EXPECT_STREQ(item->filename, "a.ogv");
  EXPECT_EQ(item->program_id, a);
  mv_item_free(item);
  UIC_deregister_state_listener(service, UIC_TYPE_SERVICE);
}

TEST_F(Engine, CancelledAndDisconnectedDownloadsLeaveNoPartialFile) {
  // 3 MiB at 200 KiB per second takes about 15 seconds, which leaves time to interrupt each
  // transfer after the first progress report.
  const std::string big(3 * 1024 * 1024, 'x');
  serve({{"feed.rss", ""}, {"videos/slow1.ogv", big}, {"videos/slow2.ogv", big}},
        "location /videos/ { limit_rate 200k; }");
  put("feed.rss", rss(base(), {"slow1", "slow2"}));
  gint service = add_feed("/feed.rss");
  ASSERT_GT(service, 0);

  // Cancel mid-way: partial file and My Videos row gone, no download bits.
  gint p1 = program_id(service, "slow1");
  ASSERT_TRUE(UIC_download_start(service, 0, p1, TRUE, Recorder::on_download, &rec_, nullptr));
  ASSERT_TRUE(pump_until([&] { return rec_.saw_progress(); }));
  EXPECT_TRUE(program_status(p1) & ITEM_PROGRESS);
  ASSERT_TRUE(UIC_download_cancel(service, 0, p1, nullptr));
  // A cancelled download is also reported as finished; only its code says that it was stopped.
  ASSERT_TRUE(pump_until([&] { return rec_.finished_download(); }));
  EXPECT_EQ(rec_.last_download().c, CNR_DOWNLOAD_ERROR_STOPPED);
  EXPECT_EQ(program_status(p1) & (ITEM_DOWNLOADED | ITEM_PROGRESS | ITEM_RESUMED), 0u);
  // Includes hidden names, so a partial file left behind would be seen.
  EXPECT_TRUE(files_in_videos().empty()) << testing::PrintToString(files_in_videos());
  GList* rows = nullptr;
  mv_get_video_list_sorted_by_time(&rows, 10);
  EXPECT_EQ(g_list_length(rows), 0u);
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(mv_item_free));

  // The network goes away mid-way: resumable, no partial file.
  rec_.clear();
  gint p2 = program_id(service, "slow2");
  ASSERT_TRUE(UIC_download_start(service, 0, p2, TRUE, Recorder::on_download, &rec_, nullptr));
  ASSERT_TRUE(pump_until([&] { return rec_.saw_progress(); }));
  // Takes the network away for the engine alone; nginx keeps running, so the transfer does not end
  // because of the server.
  netvo_force_state(NETVO_FORCE_OFFLINE);
  ASSERT_TRUE(pump_until([&] { return rec_.finished_download(); }));
  EXPECT_EQ(rec_.last_download().c, CNR_DOWNLOAD_ERROR_DISCONNECTED);
  guint st = program_status(p2);
  // This is the difference from a cancel: the program keeps ITEM_RESUMED and can be taken up
  // again, although its file is gone in both cases.
  EXPECT_TRUE(st & ITEM_RESUMED);
  EXPECT_FALSE(st & (ITEM_DOWNLOADED | ITEM_PROGRESS));
  EXPECT_TRUE(files_in_videos().empty());
}

// The final rename is refused (as on a card gone read-only): the finish is
// reported as failed and the partial stays resumable, then resumes.
TEST_F(Engine, FailedFinishIsReportedAndTheDownloadStaysResumable) {
  // For root the directory permissions below would not stop the rename.
  if (geteuid() == 0) GTEST_SKIP() << "a refused rename needs an unprivileged process";
  // 400 KiB at 400 KiB per second lasts about a second, long enough to change the directory
  // between the first progress and the finish.
  const std::string body(400 * 1024, 'r');
  serve({{"feed.rss", ""}, {"videos/slow.ogv", body}}, "location /videos/ { limit_rate 400k; }");
  put("feed.rss", rss(base(), {"slow"}));
  gint service = add_feed("/feed.rss");
  ASSERT_GT(service, 0);
  gint p = program_id(service, "slow");
  ASSERT_TRUE(UIC_download_start(service, 0, p, TRUE, Recorder::on_download, &rec_, nullptr));
  ASSERT_TRUE(pump_until([&] { return rec_.saw_progress(); }));
  // Without write permission on the directory no entry can be renamed. The file that is already
  // open still takes data, so the transfer itself completes and only the last step fails.
  ASSERT_EQ(chmod(videos_.c_str(), 0500), 0);
  ASSERT_TRUE(pump_until([&] { return rec_.finished_download(); }));
  // Restored before the checks, so that a failing check leaves a directory that can be cleaned up,
  // and the second download can write there.
  chmod(videos_.c_str(), 0700);
  EXPECT_NE(rec_.last_download().c, 0) << "reported as a failure";
  guint st = program_status(p);
  EXPECT_TRUE(st & ITEM_RESUMED);
  EXPECT_FALSE(st & (ITEM_DOWNLOADED | ITEM_PROGRESS));
  // While unfinished the video lies under its name with a leading dot. The rename to "slow.ogv" is
  // what marks it complete, so the dot must still be there after a refused rename.
  EXPECT_EQ(files_in_videos(), std::vector<std::string>{".slow.ogv"}) << "the partial is kept";
  gint video = std::stoi(value("SELECT videoID FROM program WHERE programID=" + std::to_string(p)));
  mv_item_t* item = nullptr;
  ASSERT_EQ(mv_get_video_details(0, video, &item), MYVIDEOS_MANAGER_OK);
  // The My Videos entry must name the file that really exists, so it keeps the hidden name and is
  // not marked downloaded.
  EXPECT_STREQ(item->filename, ".slow.ogv");
  EXPECT_FALSE(item->downloaded);
  mv_item_free(item);

  rec_.clear();
  ASSERT_TRUE(UIC_download_start(service, 0, p, TRUE, Recorder::on_download, &rec_, nullptr));
  ASSERT_TRUE(pump_until([&] { return rec_.finished_download(); }));
  EXPECT_EQ(rec_.last_download().c, 0);
  EXPECT_EQ(files_in_videos(), std::vector<std::string>{"slow.ogv"});
  // Comparing the whole body shows that the second run neither repeated nor skipped a part of the
  // partial file.
  EXPECT_EQ(cnrtest::read_file(videos_ + "/slow.ogv").value_or(""), body);
  EXPECT_TRUE(program_status(p) & ITEM_DOWNLOADED);
}

// A cancel takes the download just as its transfer completes, too late for
// the stop to reach it: the cancel has deleted the file and cleared the
// program, so the finish that follows must end it as cancelled, not mark a
// deleted file downloaded. The cancel is made here of its steps, without the
// stop, so that the transfer surely completes.
TEST_F(Engine, FinishAfterACancelTookTheDownloadEndsItAsCancelled) {
  // 200 KiB at 400 KiB per second: about half a second in which the steps of the cancel must be
  // done.
  const std::string body(200 * 1024, 'c');
  serve({{"feed.rss", ""}, {"videos/a.ogv", body}}, "location /videos/ { limit_rate 400k; }");
  put("feed.rss", rss(base(), {"a"}));
  gint service = add_feed("/feed.rss");
  ASSERT_GT(service, 0);
  gint p = program_id(service, "a");
  ASSERT_TRUE(UIC_download_start(service, 0, p, TRUE, Recorder::on_download, &rec_, nullptr));
  ASSERT_TRUE(pump_until([&] { return rec_.saw_progress(); }));
  // Looked up while the download runs, so the entry can still be asked for by its id once it is
  // gone.
  gint video = std::stoi(value("SELECT videoID FROM program WHERE programID=" + std::to_string(p)));
  CNRDownloadInfo* taken = download_find_by_program(p);
  ASSERT_NE(taken, nullptr);
  // The destination is read from the record of the running download, so this removes the file the
  // transfer is writing. The open file keeps taking data after its name is gone, and the transfer
  // runs to its end.
  g_unlink(taken->destination);
  query_db(vod_db, "UPDATE program SET status = 0 WHERE programID = %d", p);

  ASSERT_TRUE(pump_until([&] { return rec_.finished_download(); }));
  // The transfer itself succeeded, so the code can only come from the finish noticing the cleared
  // program status.
  EXPECT_EQ(rec_.last_download().c, CNR_DOWNLOAD_ERROR_STOPPED);
  EXPECT_EQ(program_status(p) & (ITEM_DOWNLOADED | ITEM_PROGRESS | ITEM_RESUMED), 0u);
  EXPECT_TRUE(files_in_videos().empty()) << testing::PrintToString(files_in_videos());
  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_get_video_details(0, video, &row), MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID)
      << "its row is gone";
  mv_item_free(row);
}

// A module's failure with the exact code and message it must lead to. Each case spoils one store
// only, so an error naming another module would be noticed.
struct StartFailureCase {
  const char* what;
  // Spoils the store of the module in the configuration or in the home.
  void (*spoil)(iptv_application_config_t* config, const std::string& primary_db);
  gint code;
  const char* message;
};

class EngineStartFailure : public Engine, public testing::WithParamInterface<StartFailureCase> {};

TEST_P(EngineStartFailure, NamesTheModuleThatFailed) {
  const StartFailureCase& c = GetParam();
  // SetUp has already started an engine. It has to be down before its stores are spoilt and a new
  // start is tried; clearing started_ also turns off the check for temporary files in TearDown.
  UIC_shutdown_engine();
  started_ = false;
  const std::string db = std::string(g_get_home_dir()) + "/cinerra/primary.db";
  iptv_application_config_t* config = iptv_get_application_config(kesto_);
  c.spoil(config, db);
  GError* error = nullptr;
  EXPECT_FALSE(UIC_init_engine(config, kesto_, TRUE, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, c.code);
  EXPECT_STREQ(error->message, c.message);
  g_clear_error(&error);
  // Called after the failed start as well, before the configuration that start was given is freed.
  UIC_shutdown_engine();
  iptv_free_config(config);
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  // The metadata case leaves a directory where the database belongs. It is removed with its
  // content, so the next test can create its own primary.db.
  cnrtest::run({"rm", "-rf", db}, o);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, EngineStartFailure,
    testing::Values(StartFailureCase{"metadata",
                                     [](iptv_application_config_t*, const std::string& db) {
                                       // A directory of that name with something in it can be
                                       // neither opened as a database nor removed as if it were an
                                       // empty one.
                                       unlink(db.c_str());
                                       g_mkdir_with_parents((db + "/in-the-way").c_str(), 0700);
                                     },
                                     CNR_ENGINE_ERROR_METADATA_MANAGER_INIT_FAILED,
                                     "Metadata manager init failed"},
                    StartFailureCase{"my videos",
                                     [](iptv_application_config_t* c, const std::string&) {
                                       // The configuration owns its strings, so the old one is
                                       // freed and the new one allocated: iptv_free_config() runs
                                       // on it later. Nothing can be created below
                                       // /proc/self/nowhere, so the store cannot be opened.
                                       g_free(c->local_db_name);
                                       c->local_db_name = g_strdup(
                                           "/proc/self/nowhere/myvideos.db");
                                     },
                                     CNR_ENGINE_ERROR_MYVIDEOS_MANAGER_INIT_FAILED,
                                     "Myvideos Manager init failed"},
                    StartFailureCase{"schedule",
                                     [](iptv_application_config_t* c, const std::string&) {
                                       g_free(c->schedule_db_name);
                                       c->schedule_db_name = g_strdup(
                                           "/proc/self/nowhere/schedule.db");
                                     },
                                     CNR_ENGINE_ERROR_SCHEDULE_MANAGER_INIT_FAILED,
                                     "Schedule manager init failed"}),
    cnrtest::ByWhat());

TEST_F(Engine, NoDownloadWhenThePreferredCardIsMissing) {
  serve({{"feed.rss", ""}, {"videos/a.ogv", "video"}});
  put("feed.rss", rss(base(), {"a"}));
  gint service = add_feed("/feed.rss");
  ASSERT_GT(service, 0);
  config_->memory_type = 0;  // the removable card, which is not there
  gint a = program_id(service, "a");
  GError* error = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(UIC_download_start(service, 0, a, TRUE, Recorder::on_download, &rec_, &error));
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing on standard output";
  ASSERT_NE(error, nullptr);
  // The error carries a code for the caller to put into words, which is why standard output must
  // stay empty.
  EXPECT_EQ(error->code, CNR_ENGINE_ERROR_MEMORY_NOT_PRESENT) << "the view says so, not the engine";
  g_clear_error(&error);
  // The refusal comes before anything is written: no status bit is set, and no file is begun.
  EXPECT_EQ(program_status(a) & (ITEM_DOWNLOADED | ITEM_PROGRESS | ITEM_RESUMED), 0u);
  EXPECT_TRUE(files_in_videos().empty());
  // The card is still missing here, so this code also shows that the program is looked up before
  // the memory is checked.
  EXPECT_FALSE(UIC_download_start(service, 0, 999999, TRUE, Recorder::on_download, &rec_, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, CNR_ENGINE_ERROR_PROGRAM_NOT_FOUND);
  g_clear_error(&error);
}

// One attempt to add a feed: the path asked for, the title and login the user typed, and the
// status the engine must report.
struct FeedAddCase {
  const char* what;
  const char* path;
  const char* title;
  const char* user;
  const char* pass;
  UIC_service_status_t want;
};

class EngineFeedAdd : public Engine, public testing::WithParamInterface<FeedAddCase> {};

TEST_P(EngineFeedAdd, ReportsItsResultAndLeavesNoServiceOnFailure) {
  const FeedAddCase& c = GetParam();
  serve({{"feed.rss", ""},
         {"private/feed.rss", ""},
         {"broken.rss", "<rss><channel><title>x"},
         {"private/logo.png", "PNG"}},
        "location /private/ { auth_basic \"feeds\"; auth_basic_user_file " + www_.file("users") +
            "; }");
  // nginx reads this file when a request needs it, so it may be written after the start. {PLAIN}
  // tells it that the password follows unencrypted.
  ASSERT_TRUE(cnrtest::write_file(www_.file("users"), "viewer:{PLAIN}s3cret\n"));
  put("feed.rss", rss(base(), {"a"}));
  put("private/feed.rss", rss(base() + "/private", {"p"}));
  // Gives the store one service to collide with: the case with "/FEED.rss" must be recognised as
  // this address. No file has the name in capitals, so the answer cannot come from fetching it.
  EXPECT_GT(add_feed("/feed.rss"), 0);

  std::string before = value("SELECT count(*) FROM service");
  size_t n = rec_.result_count();
  // Called directly, without add_feed(), because the exact status matters here and the return
  // value of a refused call is left open.
  UIC_add_service_from_file(SERVICE_TYPE_VODCAST, url(c.path).c_str(), c.user, c.pass,
                            Recorder::on_result, &rec_, const_cast<char*>(c.title), nullptr);
  ASSERT_TRUE(pump_until([&] { return rec_.result_count() > n; }));
  EXPECT_EQ(rec_.last_result().status, c.want);
  if (c.want != UIC_SERVICE_OK) {
    EXPECT_EQ(value("SELECT count(*) FROM service"), before) << "no service left behind";
  } else {
    // The feed's own icon gets the feed's credentials.
    gchar* icon = get_icon_path((base() + "/private/logo.png").c_str());
    // Without the login nginx answers the icon's request with 401, so the icon can be in the cache
    // only if the credentials were sent with it.
    EXPECT_TRUE(pump_until([&] { return cnrtest::file_exists(icon); }));
    g_free(icon);
  }
}

// The statuses follow the stage that fails. An empty title is refused although its path is not
// served, a 404 gives OTHER_ERROR, a login refused gives AUTHENTICATION_FAILED, and a file cut off
// in the middle gives FILE_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Failures, EngineFeedAdd,
    testing::Values(FeedAddCase{"same address in other case", "/FEED.rss", "Again", nullptr,
                                nullptr, UIC_SERVICE_EXISTS},
                    FeedAddCase{"empty title", "/other.rss", "", nullptr, nullptr,
                                UIC_SERVICE_NAME_EMPTY},
                    FeedAddCase{"missing file", "/missing.rss", "Missing", nullptr, nullptr,
                                UIC_SERVICE_OTHER_ERROR},
                    FeedAddCase{"broken file", "/broken.rss", "Broken", nullptr, nullptr,
                                UIC_SERVICE_FILE_NOT_FOUND},
                    FeedAddCase{"no credentials", "/private/feed.rss", "Private", nullptr, nullptr,
                                UIC_SERVICE_AUTHENTICATION_FAILED},
                    FeedAddCase{"wrong password", "/private/feed.rss", "Private", "viewer", "wrong",
                                UIC_SERVICE_AUTHENTICATION_FAILED},
                    FeedAddCase{"right password", "/private/feed.rss", "Private", "viewer",
                                "s3cret", UIC_SERVICE_OK}),
    cnrtest::ByWhat());

// A feed the user added from a file of this device is refreshed from it.
TEST_F(Engine, AFeedAddedFromALocalFileCanBeRefreshed) {
  cnrtest::TempDir dir{"cnrlocalfeed"};
  chmod(dir.path().c_str(), 0755);
  std::string file = dir.file("local.rss");
  // The address in the feed is only a placeholder for its links; the feed itself is read through a
  // file URI.
  ASSERT_TRUE(cnrtest::write_file(file, rss("http://127.0.0.1:9", {"one"})));
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  size_t before = rec_.result_count();
  ASSERT_TRUE(UIC_add_service_from_file(SERVICE_TYPE_VODCAST, uri, nullptr, nullptr,
                                        Recorder::on_result, &rec_, const_cast<char*>("Local"),
                                        nullptr));
  g_free(uri);
  ASSERT_TRUE(pump_until([&] { return rec_.result_count() > before; }));
  ASSERT_EQ(rec_.last_result().status, UIC_SERVICE_OK);
  gint service = rec_.last_result().service;
  // The same file is rewritten in place, so the second item can be seen only if the refresh reads
  // the stored URI again.
  ASSERT_TRUE(cnrtest::write_file(file, rss("http://127.0.0.1:9", {"one", "two"})));
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  EXPECT_EQ(programs(service).size(), 2u);
}

TEST_F(Engine, CatalogueFetchesOnlyTheFeedsOfNewServices) {
  serve({{"known.rss", ""}, {"new.rss", ""}, {"catalogue.opml", ""}});
  put("known.rss", rss(base(), {"k"}));
  put("new.rss", rss(base(), {"n1", "n2"}));
  gint known = add_feed("/known.rss");
  ASSERT_GT(known, 0);
  // Removes what a fetch would create. If the catalogue import fetched the known feed again, its
  // channel row would be back and the count at the end would not be 0.
  query_db(vod_db, "DELETE FROM channel WHERE serviceRef=%d", known);
  put("catalogue.opml",
      "<?xml version=\"1.0\"?><opml version=\"2.0\" xmlns:cnr=\"urn:x-cinerra:catalogue:1\"><head>"
      "<title>c</title></head><body>"
      "<outline type=\"rss\" text=\"Known\" xmlUrl=\"" +
          url("/known.rss") +
          "\" cnr:serviceType=\"vod\"/>"
          "<outline type=\"rss\" text=\"New\" xmlUrl=\"" +
          url("/new.rss") +
          "\" cnr:serviceType=\"vod\"/>"
          "</body></opml>");
  size_t n = rec_.result_count();
  UIC_add_service_from_file(SERVICE_TYPE_SPF, url("/catalogue.opml").c_str(), nullptr, nullptr,
                            Recorder::on_result, &rec_, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return rec_.result_count() > n; }));
  EXPECT_EQ(rec_.last_result().status, UIC_SERVICE_OK);
  gint added = rec_.last_result().service;
  // The result must belong to the service that was new, not to the one already stored.
  EXPECT_NE(added, known);
  EXPECT_EQ(value("SELECT count(*) FROM program WHERE serviceRef=" + std::to_string(added)), "2");
  EXPECT_EQ(value("SELECT count(*) FROM service WHERE serviceURI='" + url("/known.rss") + "'"),
            "1");
  EXPECT_EQ(value("SELECT count(*) FROM channel WHERE serviceRef=" + std::to_string(known)), "0")
      << "the stored service's feed was not fetched";
  // The service that was already there gets no result of its own.
  EXPECT_EQ(rec_.result_count(), n + 1);
}

// How often nginx was asked for a path, by the status it answered ("" any).
size_t requests(const cnrtest::HttpServer& server, const std::string& path,
                const std::string& status = "") {
  size_t n = 0;
  auto log = cnrtest::read_file(server.access_log()).value_or("");
  // The blank after the path keeps a longer path with the same start from matching. In a line with
  // "GET /t/a.png HTTP/1.1" 304, the search for the closing quote finds the end of the request,
  // and the status begins two characters further on. A log that cannot be read counts as no
  // requests.
  std::string head = "\"GET " + path + " ";
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    size_t close = log.find("\" ", at + 1);
    if (status.empty() || log.compare(close + 2, status.size(), status) == 0) ++n;
  }
  return n;
}

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor that reads the
// directory. With 10 descriptors open it returns 13, which is near enough for setting a limit.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Leaves the process a few descriptors more than it has open, and restores
// its limit when it goes.
struct DescriptorLimit {
  rlimit old{};
  explicit DescriptorLimit(int spare) {
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    // Only the soft limit is lowered, and never set above the hard one. The hard limit stays as it
    // was, so the destructor may raise the soft one again without privileges.
    low.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(open_descriptors() + spare), old.rlim_max);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old); }
};

// A catalogue of a hundred feeds, each item with its own thumbnail, with
// far fewer descriptors to spare than there are downloads waiting: every
// feed is fetched and imported, every thumbnail lands in the icon cache,
// and each feed's result is reported once.
TEST_F(Engine, CatalogueOfAHundredFeedsImportsEveryItem) {
  constexpr int kFeeds = 100, kItems = 20;
  // Every address below /t/ is answered with the one file thumb.png, so 2000 different thumbnail
  // addresses need no files of their own.
  serve({{"catalogue.opml", ""}, {"thumb.png", std::string(64, 'p')}},
        "location /t/ { try_files /thumb.png =404; }");
  std::string opml =
      "<?xml version=\"1.0\"?><opml version=\"2.0\" xmlns:cnr=\"urn:x-cinerra:catalogue:1\"><head>"
      "<title>c</title></head><body>";
  for (int f = 0; f < kFeeds; ++f) {
    std::string name = "feed" + std::to_string(f);
    std::string feed =
        "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
        "<channel><title>" +
        name + "</title><link>" + base() + "/</link><description>d</description>";
    for (int i = 0; i < kItems; ++i) {
      std::string item = name + "-" + std::to_string(i);
      feed += "<item><title>" + item + "</title><guid>" + item +
              "</guid>"
              "<enclosure url=\"" +
              base() + "/v/" + item +
              ".mp4\" length=\"1\" type=\"video/mp4\"/>"
              "<media:thumbnail url=\"" +
              base() + "/t/" + item + ".png\"/></item>";
    }
    put(name + ".rss", feed + "</channel></rss>");
    opml += "<outline type=\"rss\" text=\"" + name + "\" xmlUrl=\"" + url("/" + name + ".rss") +
            "\" cnr:serviceType=\"vod\"/>";
  }
  put("catalogue.opml", opml + "</body></opml>");
  // Set after nginx has started and all files are written, so neither is affected. The 48 spare
  // descriptors have to do for 100 feeds and 2000 thumbnails.
  DescriptorLimit limit(48);
  UIC_add_service_from_file(SERVICE_TYPE_SPF, url("/catalogue.opml").c_str(), nullptr, nullptr,
                            Recorder::on_result, &rec_, nullptr, nullptr);
  // A catalogue reports each new feed separately, so 100 results are expected for the single
  // request.
  ASSERT_TRUE(pump_until([&] { return rec_.result_count() >= kFeeds; }, 20000))
      << rec_.result_count() << " feeds reported";
  std::map<gint, int> per_service;
  for (const auto& r : rec_.results) {
    EXPECT_EQ(r.status, UIC_SERVICE_OK) << "service " << r.service;
    per_service[r.service]++;
  }
  // Together with the count of results this shows that each service was reported once and none was
  // reported in place of another.
  EXPECT_EQ(per_service.size(), static_cast<size_t>(kFeeds));
  EXPECT_EQ(value("SELECT count(*) FROM program"), std::to_string(kFeeds * kItems));
  EXPECT_EQ(value("SELECT count(DISTINCT serviceRef) FROM program"), std::to_string(kFeeds));
  // The first and the last thumbnail of the catalogue stand for the rest. They get a longer wait,
  // since the icons go on loading after the last feed has been reported.
  gchar* last = get_icon_path((base() + "/t/feed99-19.png").c_str());
  gchar* first = get_icon_path((base() + "/t/feed0-0.png").c_str());
  EXPECT_TRUE(
      pump_until([&] { return cnrtest::file_exists(last) && cnrtest::file_exists(first); }, 60000));
  g_free(last);
  g_free(first);
}

// Program icons on refreshes of a changed feed: a cached icon is not asked
// for while it is fresh and only conditionally once it is stale, a failed one
// is left alone for a while, and one whose address changed is fetched.
TEST_F(Engine, RefreshAsksOnlyForIconsItDoesNotHave) {
  serve({{"feed.rss", ""}, {"t/a.png", "png a"}, {"t/b2.png", "png b2"}, {"t/c.png", "png c"}});
  // Builds the feed from pairs of item name and icon file, so an icon can be changed while its
  // item keeps its guid.
  auto feed = [&](const std::vector<std::pair<std::string, std::string>>& items) {
    std::string s =
        "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
        "<channel><title>Icons</title><link>" +
        base() + "/</link><description>d</description>";
    for (const auto& [name, icon] : items)
      s += "<item><title>" + name + "</title><guid>" + name + "</guid><enclosure url=\"" + base() +
           "/v/" + name + ".mp4\" length=\"1\" type=\"video/mp4\"/><media:thumbnail url=\"" +
           base() + "/t/" + icon + "\"/></item>";
    return s + "</channel></rss>";
  };
  // Copies the path into a string and frees the original, so the callers have nothing to release.
  auto cached = [&](const std::string& icon) {
    gchar* path = get_icon_path((base() + "/t/" + icon).c_str());
    std::string p = path;
    g_free(path);
    return p;
  };
  // Waits until the icon is in the cache, then lets the other icons of the
  // same refresh end.
  auto until_cached = [&](const std::string& icon) {
    bool ok = pump_until([&] { return cnrtest::file_exists(cached(icon)); });
    // A condition that never holds makes this a fixed wait of 200 ms. Without it a request still
    // on its way could be missed by the counts that follow.
    pump_until([] { return false; }, 200);
    return ok;
  };
  put("feed.rss", feed({{"a", "a.png"}, {"b", "missing.png"}}));
  gint service = add_feed("/feed.rss");
  ASSERT_GT(service, 0);
  ASSERT_TRUE(until_cached("a.png"));
  EXPECT_EQ(requests(nginx_, "/t/a.png"), 1u);
  // Asked for once and answered with 404. This failure is what keeps the next refresh from asking
  // again.
  EXPECT_EQ(requests(nginx_, "/t/missing.png", "404"), 1u);

  put("feed.rss", feed({{"a", "a.png"}, {"b", "missing.png"}, {"c", "c.png"}}));
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  ASSERT_TRUE(until_cached("c.png"));
  EXPECT_EQ(requests(nginx_, "/t/a.png"), 1u) << "fresh in the cache";
  EXPECT_EQ(requests(nginx_, "/t/missing.png"), 1u) << "failed a moment ago";

  // Days later the cached icon is asked for again, if changed since (it
  // has not).
  struct Later {
    // Moves the engine's clock two days on, 172800 seconds. The destructor puts the real clock
    // back even when an ASSERT leaves the test early, so later tests are not affected.
    Later() {
      iptv_engine_set_clock([] { return time(nullptr) + 2 * 86400; });
    }
    ~Later() { iptv_engine_set_clock(nullptr); }
  } later;
  // Item "b" gets a new icon address, and the address that failed before now belongs to the new
  // item "d". What is remembered about an icon must therefore go by address, not by item.
  put("feed.rss", feed({{"a", "a.png"}, {"b", "b2.png"}, {"c", "c.png"}, {"d", "missing.png"}}));
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  ASSERT_TRUE(until_cached("b2.png")) << "a changed address is fetched";
  // The 304 shows that the second request was conditional. The cached bytes must then stay as they
  // are.
  EXPECT_TRUE(pump_until([&] { return requests(nginx_, "/t/a.png", "304") == 1; }));
  EXPECT_EQ(requests(nginx_, "/t/a.png"), 2u);
  EXPECT_EQ(cnrtest::read_file(cached("a.png")).value_or(""), "png a");
  EXPECT_TRUE(pump_until([&] { return requests(nginx_, "/t/missing.png") == 2; }))
      << "asked again after a while";
  // "c.png" was fetched only one refresh ago, but by the moved clock it is stale as well, so it is
  // asked for a second time.
  EXPECT_EQ(requests(nginx_, "/t/c.png"), 2u);
}

TEST_F(Engine, StartWithTheCreateFlagImportsTheFirstStartCatalogue) {
  // SetUp started the engine with the flag: the installed catalogue's
  // browser service is there, and nothing was fetched for it.
  EXPECT_EQ(value("SELECT count(*) FROM service WHERE type=6"), "1");
  // A channel row appears only when a feed is imported, so none means that the browser service was
  // stored without a fetch.
  EXPECT_EQ(value("SELECT count(*) FROM channel"), "0");
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  ASSERT_TRUE(UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, nullptr));
  // The list for SERVICE_TYPE_UNKNOWN is not narrowed to that type: it returns the browser
  // service.
  EXPECT_EQ(ids->len, 1u);
  service_data_t* s = nullptr;
  service_details_t* d = nullptr;
  ASSERT_TRUE(UIC_get_service_details(g_array_index(ids, gint, 0), &s, &d, nullptr));
  EXPECT_EQ(s->s_type, SERVICE_TYPE_BROWSER);
  mm_free_service_data(s);
  mm_free_service_details_data(d);
  g_array_free(ids, TRUE);
}

// The refresh fails because no plug-in handles the type. The listeners still get both started and
// finished, so a view that shows a refresh in progress is released again.
TEST_F(Engine, VideoRemoteServicesSayTheyHaveNoPlugin) {
  service_data_t s = {};
  service_details_t d = {};
  s.serviceID = 4242;
  s.serviceURI = const_cast<gchar*>("myth://backend");
  s.s_type = SERVICE_TYPE_VIDEOREMOTE;
  d.title = const_cast<gchar*>("Backend");
  // The id is given by the test and used below for the listener and the refresh, so it must be
  // free in the store.
  ASSERT_TRUE(UIC_add_service(&s, &d, nullptr));
  UIC_register_state_listener(4242, Recorder::on_event, UIC_TYPE_SERVICE, UIC_STATUS_ALL, &rec_,
                              nullptr);
  GError* error = nullptr;
  EXPECT_FALSE(cnr_engine_refresh_service(4242, Recorder::on_result, &rec_, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("No plug-in"), std::string::npos);
  g_clear_error(&error);
  // Checked without pumping: both events must have been reported by the time the call returns.
  EXPECT_EQ(rec_.service_statuses(4242),
            (std::vector<UIC_status_t>{UIC_STATUS_UPDATE_STARTED, UIC_STATUS_UPDATE_FINISHED}));
  UIC_deregister_state_listener(4242, UIC_TYPE_SERVICE);
}

// The time the engine sees while fake_clock is set. The clock is a plain function without user
// data, so the value has to be global. A test that sets it must put nullptr back at its end.
time_t fake_now = 0;
time_t fake_clock() { return fake_now; }

TEST_F(Engine, AutorefreshFiresAtTheFeedsTimeToLive) {
  serve({{"ttl.rss", ""}, {"plain.rss", ""}});
  put("ttl.rss", rss(base(), {"a"}, 30));
  put("plain.rss", rss(base(), {"b"}));
  gint plain = add_feed("/plain.rss");
  ASSERT_GT(plain, 0);
  fake_now = time(nullptr);
  iptv_engine_set_clock(fake_clock);

  // No feed with a time-to-live: the timer polls every 15 minutes.
  UIC_set_autorefresh_for_service(plain, 5, Recorder::on_result, &rec_, nullptr);
  // 900000 ms are 15 minutes. The interval of 5 passed in the call does not make the timer any
  // faster.
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 900000u);

  gint ttl = add_feed("/ttl.rss");
  ASSERT_GT(ttl, 0);
  UIC_set_autorefresh_for_service(ttl, 5, Recorder::on_result, &rec_, nullptr);
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 1800u * 1000u) << "30 minutes of ttl";
  UIC_register_state_listener(ttl, Recorder::on_event, UIC_TYPE_SERVICE, UIC_STATUS_ALL, &rec_,
                              nullptr);

  // One second short of the 1800 that the feed asks for. The timer's callback is called directly,
  // so no real time passes; it must start nothing and set the timer to the second that is left.
  fake_now += 1799;
  size_t n = rec_.result_count();
  update_timer_expired(nullptr);
  EXPECT_EQ(rec_.result_count(), n) << "not due yet";
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 1000u);

  fake_now += 1;
  rec_.clear();
  update_timer_expired(nullptr);
  // Exactly one result: the feed without a time-to-live is not refreshed along with the other.
  ASSERT_TRUE(pump_until([&] { return rec_.result_count() == 1; }));
  EXPECT_EQ(rec_.last_result().service, ttl);
  EXPECT_EQ(rec_.last_result().status, UIC_SERVICE_OK);
  EXPECT_EQ(rec_.service_statuses(ttl)[0], UIC_STATUS_UPDATE_STARTED);
  EXPECT_EQ(rec_.service_statuses(plain).size(), 0u);
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 1800u * 1000u) << "the next expiry";

  // A time-to-live of 100 days does not wrap into hours: the timer waits a
  // day, and one that finds nothing due waits again.
  ASSERT_TRUE(
      query_db(vod_db, "UPDATE channel SET ttl = %d WHERE serviceRef = %d", 100 * 24 * 60, ttl));
  UIC_set_autorefresh_for_service(ttl, 5, Recorder::on_result, &rec_, nullptr);
  // 100 days are 144000 minutes, or 8640000000 ms, which is more than 32 bits hold; wrapped, it
  // would leave about 14 hours. The delay is held to one day, 86400000 ms.
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 86400u * 1000u);
  fake_now += 86400;
  n = rec_.result_count();
  update_timer_expired(nullptr);
  EXPECT_EQ(rec_.result_count(), n) << "not due after a day";
  // 99 days remain, so the delay is again the full day.
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 86400u * 1000u);
  iptv_engine_set_clock(nullptr);
  UIC_deregister_state_listener(ttl, UIC_TYPE_SERVICE);
}

// The timer waits for the feed due first, also after a feed that was first
// is set again with a longer time-to-live.
TEST_F(Engine, TheTimerWaitsForTheFeedDueFirst) {
  serve({{"hour.rss", ""}, {"half.rss", ""}});
  put("hour.rss", rss(base(), {"a"}, 60));
  put("half.rss", rss(base(), {"b"}, 30));
  gint hour = add_feed("/hour.rss");
  gint half = add_feed("/half.rss");
  ASSERT_GT(hour, 0);
  ASSERT_GT(half, 0);
  fake_now = time(nullptr);
  iptv_engine_set_clock(fake_clock);
  UIC_set_autorefresh_for_service(hour, 5, Recorder::on_result, &rec_, nullptr);
  // Of the two feeds only this one is set so far: 60 minutes are 3600 seconds.
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 3600u * 1000u);
  UIC_set_autorefresh_for_service(half, 5, Recorder::on_result, &rec_, nullptr);
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 1800u * 1000u);
  ASSERT_TRUE(query_db(vod_db, "UPDATE channel SET ttl = %d WHERE serviceRef = %d", 120, half));
  UIC_set_autorefresh_for_service(half, 5, Recorder::on_result, &rec_, nullptr);
  // The second feed now waits 7200 seconds, so the first, at 3600, is next again. A timer that
  // only ever moved to an earlier time would still be at 1800.
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 3600u * 1000u);

  fake_now += 3600;
  rec_.clear();
  update_timer_expired(nullptr);
  ASSERT_TRUE(pump_until([&] { return rec_.result_count() == 1; }));
  EXPECT_EQ(rec_.last_result().service, hour);
  // The first feed is due again 3600 seconds after this refresh. The second was set for 7200
  // seconds from the start, of which 3600 have passed, so both fall together.
  EXPECT_EQ(iptv_engine_timer_delay_ms(), 3600u * 1000u) << "both due an hour on";
  iptv_engine_set_clock(nullptr);
}

// An XMLTV guide with programmes relative to the next midnight.
std::string xmltv(const std::vector<std::tuple<std::string, std::string>>& channels,
                  const std::vector<std::tuple<std::string, std::string, time_t>>& programmes) {
  // Every programme lasts half an hour. The ids, names and titles go in unescaped, so they must
  // hold nothing special to XML; an apostrophe in text is allowed.
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
  for (const auto& [id, name] : channels)
    s += "<channel id=\"" + id + "\"><display-name>" + name + "</display-name><url>http://tv/" +
         id + "</url></channel>\n";
  for (const auto& [ch, title, start] : programmes) {
    char a[32], b[32];
    time_t stop = start + 1800;
    // gmtime returns a buffer that the next call overwrites, so each time is formatted before the
    // other is converted.
    strftime(a, sizeof a, "%Y%m%d%H%M%S +0000", gmtime(&start));
    strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", gmtime(&stop));
    s += std::string("<programme start=\"") + a + "\" stop=\"" + b + "\" channel=\"" + ch +
         "\"><title>" + title + "</title></programme>\n";
  }
  return s + "</tv>\n";
}

TEST_F(Engine, GuideRefreshKeepsFavouritesAndCarriesRemindersOver) {
  // 20:00 UTC on the day after today: dividing by the day drops the time of day. From 1766088000
  // (18 December 2025, 20:00) the next midnight is 1766102400 and t0 is 1766174400. It lies at
  // least 20 hours ahead whenever the test runs, so reminders are always set for the future.
  time_t day = 86400, t0 = (time(nullptr) / day + 1) * day + 20 * 3600;
  serve({{"guide.xml", ""}});
  put("guide.xml",
      xmltv({{"one", "One"}, {"two", "Two's"}, {"gone", "Gone"}}, {{"one", "News", t0},
                                                                   {"one", "Film", t0 + 3600},
                                                                   {"two", "Quiz", t0},
                                                                   {"two", "Quiz", t0 + day},
                                                                   {"two", "Quiz", t0 + 2 * day},
                                                                   {"gone", "Late", t0}}));
  gint service = add_feed("/guide.xml", SERVICE_TYPE_PROGRAM_GUIDE, "My guide");
  ASSERT_GT(service, 0);
  std::string s = std::to_string(service);
  // The title is joined with the channel number, so "One1" means channel "One" with number 1.
  // Numbers follow the order of the file.
  EXPECT_EQ(column("SELECT title||channelNumber FROM channel WHERE serviceRef=" + s +
                   " ORDER BY channelNumber"),
            (std::vector<std::string>{"One1", "Two's2", "Gone3"}));
  // Different values for the two channels, so a status given to the wrong one would show. The
  // doubled apostrophe is how SQL writes one inside a string.
  query_db(vod_db, "UPDATE channel SET status=7 WHERE serviceRef=%d AND title='Two''s'", service);
  query_db(vod_db, "UPDATE channel SET status=3 WHERE serviceRef=%d AND title='Gone'", service);

  gint news = program_id(service, "News");
  // There are three programmes with this title, so the earliest is picked by its start time, as
  // the first of the series.
  gint quiz = std::stoi(
      value("SELECT programID FROM program WHERE title='Quiz' ORDER BY startTime LIMIT 1"));
  ASSERT_TRUE(UIC_add_schedule_item(service, news, SCM_TYPE_ALARM, FALSE, nullptr));
  ASSERT_TRUE(UIC_add_schedule_item(service, quiz, SCM_TYPE_ALARM, TRUE, nullptr));
  GList* all = scm_get_items_atfer(0);
  ASSERT_EQ(g_list_length(all), 4u) << "one reminder and a series of three";
  scm_free_schedule_list(all);

  // A failed refresh leaves everything as it was, favourites included.
  auto before_fail = column("SELECT channelID||status FROM channel WHERE serviceRef=" + s);
  put("guide.xml", "<tv><channel id=\"x\">");
  // The file is cut off in the middle, so the import fails after the refresh has begun its work.
  EXPECT_EQ(refresh(service), UIC_SERVICE_PARSING_FAILED);
  EXPECT_EQ(column("SELECT channelID||status FROM channel WHERE serviceRef=" + s), before_fail);
  // No programme may be left marked as old, or it would count as replaced although nothing
  // replaced it.
  EXPECT_EQ(value("SELECT count(*) FROM program WHERE old=1"), "0");

  // The new guide drops "Film" and the channel "Gone" and adds a fourth "Quiz", so one refresh
  // shows removal, keeping and the growth of a series.
  put("guide.xml", xmltv({{"one", "One"}, {"two", "Two's"}}, {{"one", "News", t0},
                                                              {"two", "Quiz", t0},
                                                              {"two", "Quiz", t0 + day},
                                                              {"two", "Quiz", t0 + 2 * day},
                                                              {"two", "Quiz", t0 + 3 * day}}));
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  EXPECT_EQ(column("SELECT title||'/'||status FROM channel WHERE serviceRef=" + s +
                   " ORDER BY channelNumber"),
            (std::vector<std::string>{"One/0", "Two's/7"}))
      << "favourite kept (apostrophe and all), vanished channel gone";
  EXPECT_EQ(value("SELECT count(*) FROM program WHERE title IN ('Film','Late')"), "0");
  gint new_news = program_id(service, "News");
  EXPECT_EQ(new_news, news) << "an unchanged programme keeps its row";
  ScheduleItem* single = scm_get_item_by_program(service, new_news, SCM_TYPE_ALARM);
  ASSERT_NE(single, nullptr) << "the reminder points to the new row";
  // A recurring_id of 0 means a reminder that belongs to no series.
  EXPECT_EQ(single->recurring_id, 0);
  scm_free_schedule_item(single);
  all = scm_get_items_atfer(0);
  std::map<gint, int> per_series;
  for (GList* l = all; l; l = l->next) {
    auto* item = static_cast<ScheduleItem*>(l->data);
    if (item->recurring_id != 0) per_series[item->recurring_id]++;
    // Every reminder must lead to a programme that still exists, whether its row was kept or made
    // new.
    EXPECT_EQ(
        value("SELECT count(*) FROM program WHERE programID=" + std::to_string(item->program_id)),
        "1");
  }
  scm_free_schedule_list(all);
  EXPECT_EQ(per_series.size(), 1u) << "the series re-created once";
  // The series has four entries, one more than before: the added "Quiz" has joined it.
  EXPECT_EQ(per_series.begin()->second, 4);
}

// The schedule file refuses new rows (as a full or locked file would) while
// the guide refresh must re-make a series: the refresh fails, and neither the
// guide nor a single reminder is lost or left pointing at a deleted program.
// A refresh with the same guide writes no programme again: every row stays
// with its id and the marks set on it (reminder, recording, played). A
// programme that changed gets a row of its own, and its old row goes.
TEST_F(Engine, AnUnchangedGuideKeepsItsRowsAndTheirMarks) {
  time_t day = 86400, t0 = (time(nullptr) / day + 1) * day + 20 * 3600;
  serve({{"guide.xml", ""}});
  // Only the title of the last programme varies, so exactly one row may change between the two
  // guides.
  auto guide = [&](const std::string& late_title) {
    return xmltv({{"one", "One"}, {"two", "Two"}}, {{"one", "News", t0},
                                                    {"one", "Film", t0 + 3600},
                                                    {"two", "Quiz", t0},
                                                    {"two", late_title, t0 + 3600}});
  };
  put("guide.xml", guide("Late"));
  gint service = add_feed("/guide.xml", SERVICE_TYPE_PROGRAM_GUIDE, "Kept guide");
  ASSERT_GT(service, 0);
  // Each row becomes one string with its id, channel, status and download id, so comparing the
  // lists shows any change to any of them. ifnull is needed because joining with a NULL would make
  // the whole string NULL.
  std::string rows =
      "SELECT programID||'/'||title||'/'||channelRef||'/'||status||'/'||"
      "ifnull(downloadID,'-')||'/'||old FROM program WHERE serviceRef=" +
      std::to_string(service) + " ORDER BY programID";
  std::string channels =
      "SELECT channelID||'/'||title||'/'||channelNumber FROM channel WHERE "
      "serviceRef=" +
      std::to_string(service) + " ORDER BY channelNumber";
  gint news = program_id(service, "News");
  gint film = program_id(service, "Film");
  ASSERT_TRUE(UIC_add_schedule_item(service, news, SCM_TYPE_ALARM, FALSE, nullptr));
  program_data_t* p = nullptr;
  ASSERT_EQ(mm_get_program_by_id(static_cast<guint>(film), &p), METADATA_MANAGER_OK);
  ASSERT_EQ(epg_update_program_details(p, 0, 0, 42), METADATA_MANAGER_OK);
  mm_free_program_data(p);
  ASSERT_EQ(mm_set_program_played(service, program_id(service, "Quiz"), TRUE), METADATA_MANAGER_OK);
  // By now "News" has a reminder, "Film" has what epg_update_program_details stored and "Quiz" is
  // marked as played, so a row that was written again would lose something visible.
  auto before = column(rows);
  auto before_channels = column(channels);
  ASSERT_EQ(before.size(), 4u);

  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  EXPECT_EQ(column(rows), before);
  EXPECT_EQ(column(channels), before_channels);
  // The reminder is looked up by the id from before the refresh.
  ScheduleItem* reminder = scm_get_item_by_program(service, news, SCM_TYPE_ALARM);
  ASSERT_NE(reminder, nullptr);
  scm_free_schedule_item(reminder);

  put("guide.xml", guide("Later"));
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  auto after = column(rows);
  ASSERT_EQ(after.size(), 4u);
  // The rows are ordered by id and "Late" was the last programme of the first guide, so the first
  // three are those that must not change.
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            std::vector<std::string>(before.begin(), before.begin() + 3));
  EXPECT_EQ(value("SELECT count(*) FROM program WHERE title='Late'"), "0");
  // A higher id shows that the changed programme got a new row and did not take over the old one.
  EXPECT_GT(program_id(service, "Later"), program_id(service, "Quiz"));
}

TEST_F(Engine, GuideRefreshIsUndoneWhenTheScheduleCannotFollow) {
  time_t day = 86400, t0 = (time(nullptr) / day + 1) * day + 20 * 3600;
  sqlite3* other = nullptr;
  // A second connection to the schedule file, so the test can change what the engine finds there
  // without going through the engine.
  ASSERT_EQ(sqlite3_open(config_->schedule_db_name, &other), SQLITE_OK);
  sqlite3_exec(other, "DELETE FROM scheduler;", nullptr, nullptr, nullptr);  // earlier tests' items
  serve({{"guide.xml", ""}});
  put("guide.xml", xmltv({{"one", "One"}, {"two", "Two"}}, {{"one", "News", t0},
                                                            {"one", "Film", t0 + 3600},
                                                            {"two", "Quiz", t0},
                                                            {"two", "Quiz", t0 + day}}));
  gint service = add_feed("/guide.xml", SERVICE_TYPE_PROGRAM_GUIDE, "My guide");
  ASSERT_GT(service, 0);
  std::string s = std::to_string(service);
  query_db(vod_db, "UPDATE channel SET status=5 WHERE serviceRef=%d AND title='Two'", service);
  gint news = program_id(service, "News");
  gint quiz = std::stoi(
      value("SELECT programID FROM program WHERE title='Quiz' ORDER BY startTime LIMIT 1"));
  ASSERT_TRUE(UIC_add_schedule_item(service, news, SCM_TYPE_ALARM, FALSE, nullptr));
  ASSERT_TRUE(UIC_add_schedule_item(service, quiz, SCM_TYPE_ALARM, TRUE, nullptr));
  // Writes each reminder as "title@program id", so comparing two lists shows lost reminders as
  // well as ones that point elsewhere.
  auto schedule = [] {
    std::vector<std::string> out;
    GList* all = scm_get_items_atfer(0);
    for (GList* l = all; l; l = l->next) {
      auto* item = static_cast<ScheduleItem*>(l->data);
      out.push_back(std::string(item->title) + "@" + std::to_string(item->program_id));
    }
    scm_free_schedule_list(all);
    return out;
  };
  auto before = schedule();
  ASSERT_EQ(before.size(), 3u);
  auto guide_before = column("SELECT programID||title FROM program WHERE serviceRef=" + s +
                             " ORDER BY programID");
  auto channels_before = column("SELECT channelID||'/'||status FROM channel WHERE serviceRef=" + s);

  // The trigger refuses every new row, while deleting and updating still work. That is the
  // dangerous case: the old series could be removed and the new one not written.
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TRIGGER refuse BEFORE INSERT ON scheduler BEGIN "
                         "SELECT RAISE(ABORT, 'no space'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The third "Quiz" changes the series, so it has to be written again and the refresh runs into
  // the trigger.
  put("guide.xml", xmltv({{"one", "One"}, {"two", "Two"}}, {{"one", "News", t0},
                                                            {"two", "Quiz", t0},
                                                            {"two", "Quiz", t0 + day},
                                                            {"two", "Quiz", t0 + 2 * day}}));
  EXPECT_NE(refresh(service), UIC_SERVICE_OK);
  // Removed before the checks, so the file is usable again for the refresh at the end.
  sqlite3_exec(other, "DROP TRIGGER refuse;", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(schedule(), before) << "every reminder kept on its program";
  EXPECT_EQ(
      column("SELECT programID||title FROM program WHERE serviceRef=" + s + " ORDER BY programID"),
      guide_before)
      << "the old guide stays whole";
  EXPECT_EQ(column("SELECT channelID||'/'||status FROM channel WHERE serviceRef=" + s),
            channels_before);

  // Once the file takes rows again, the same refresh goes through.
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  for (auto& entry : schedule()) {
    // Cuts the id out after the first "@", so the titles used here must not contain one.
    std::string id = entry.substr(entry.find('@') + 1);
    EXPECT_EQ(value("SELECT count(*) FROM program WHERE old=0 AND programID=" + id), "1") << entry;
  }
  EXPECT_EQ(schedule().size(), 4u) << "News and a series of three";
}

// A daemon that takes calls and never answers (hung): the guide refresh that
// carries a series over neither waits for it nor holds the stores meanwhile.
TEST_F(Engine, GuideRefreshDoesNotWaitForAHungDaemon) {
  time_t day = 86400, t0 = (time(nullptr) / day + 1) * day + 20 * 3600;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(config_->schedule_db_name, &other), SQLITE_OK);
  sqlite3_exec(other, "DELETE FROM scheduler;", nullptr, nullptr, nullptr);
  serve({{"guide.xml", ""}});
  // Two programmes with the same title, so that the reminder set below becomes a series which the
  // changed guide makes the engine write again.
  put("guide.xml", xmltv({{"two", "Two"}}, {{"two", "Quiz", t0}, {"two", "Quiz", t0 + day}}));
  gint service = add_feed("/guide.xml", SERVICE_TYPE_PROGRAM_GUIDE, "My guide");
  ASSERT_GT(service, 0);
  gint quiz = std::stoi(
      value("SELECT programID FROM program WHERE title='Quiz' ORDER BY startTime LIMIT 1"));
  ASSERT_TRUE(UIC_add_schedule_item(service, quiz, SCM_TYPE_ALARM, TRUE, nullptr));
  sqlite3_close(other);

  // The real daemon leaves when idle; the hung one takes its name.
  ASSERT_TRUE(cnrtest::eventually(
      [] { return !cnrtest::env().bus().name_has_owner(CNRSD_DBUS_NAME); }, 10000));
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A connection of its own, not the shared one of the process, so that it can be closed at the
  // end without cutting off the engine.
  GDBusConnection* hung = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  ASSERT_NE(hung, nullptr);
  // The filter runs on the thread GDBus uses for its connections, so the count has to be atomic.
  std::atomic<int> swallowed{0};
  g_dbus_connection_add_filter(
      hung,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
         gpointer seen) -> GDBusMessage* {
        if (incoming &&
            g_strcmp0(g_dbus_message_get_interface(message), CNRSD_DBUS_INTERFACE) == 0) {
          // The filter owns the message it is given. Releasing it and returning nullptr takes the
          // call out of the connection, so not even an "unknown method" error goes back and the
          // caller hears nothing.
          ++*static_cast<std::atomic<int>*>(seen);
          g_object_unref(message);
          return nullptr;  // never answered
        }
        return message;
      },
      &swallowed, nullptr);
  // With the name owned here, calls meant for the daemon arrive at the filter.
  GVariant* owned = g_dbus_connection_call_sync(
      hung, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", CNRSD_DBUS_NAME, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  put("guide.xml",
      xmltv({{"two", "Two"}},
            {{"two", "Quiz", t0}, {"two", "Quiz", t0 + day}, {"two", "Quiz", t0 + 2 * day}}));
  size_t before = rec_.result_count();
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  g_array_append_val(ids, service);
  ASSERT_TRUE(UIC_update_services(ids, Recorder::on_result, &rec_, nullptr));
  g_array_free(ids, TRUE);
  // Eight seconds are well below the 25 seconds that a D-Bus call waits by default, so a refresh
  // that waited for an answer would miss this limit.
  EXPECT_TRUE(pump_until([&] { return rec_.result_count() > before; }, 8000))
      << "waited for the daemon";
  if (rec_.result_count() > before) {
    EXPECT_EQ(rec_.last_result().status, UIC_SERVICE_OK);
  }
  GList* all = scm_get_items_atfer(0);
  EXPECT_EQ(g_list_length(all), 3u) << "the series follows the new guide";
  scm_free_schedule_list(all);
  // Without this the test would also pass if the daemon were never called, and would say nothing
  // about waiting. The call may follow the result, hence the wait.
  EXPECT_TRUE(cnrtest::eventually([&] { return swallowed.load() > 0; }, 3000))
      << "the daemon was told";
  // Closed before the function returns, because the filter holds a pointer to the local counter.
  g_dbus_connection_close_sync(hung, nullptr, nullptr);
  g_object_unref(hung);
}

// One call to the controller and the result it must give. The call is a plain function pointer, so
// the lambdas capture nothing and get the folder's path as an argument.
struct ControllerCase {
  const char* what;
  // The call, given the device's videos folder, which holds the folder "Films".
  mvc_return_t (*call)(const std::string& videos);
  mvc_return_t want;
};

class EngineMyVideosController : public Engine,
                                 public testing::WithParamInterface<ControllerCase> {};

TEST_P(EngineMyVideosController, MapsTheStoresResults) {
  // Each case starts with the folder "Films" in place: "again" collides with it, and "rename",
  // "into itself" and "delete" work on it.
  ASSERT_EQ(mvc_new_folder(0, videos_.c_str(), "Films"), MVC_OK);
  EXPECT_EQ(GetParam().call(videos_), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Results, EngineMyVideosController,
    testing::Values(
        ControllerCase{"again",
                       [](const std::string& v) { return mvc_new_folder(0, v.c_str(), "Films"); },
                       MVC_FOLDER_ALREADY_EXIST},
        ControllerCase{
            "no parent",
            [](const std::string& v) { return mvc_new_folder(0, (v + "/none").c_str(), "x"); },
            MVC_FOLDER_NOT_EXIST},
        ControllerCase{"no card",
                       [](const std::string& v) { return mvc_new_folder(1234, v.c_str(), "x"); },
                       MVC_MMC_NOT_PRESENT},
        ControllerCase{"rename",
                       [](const std::string& v) {
                         return mvc_rename_folder(0, (v + "/Films").c_str(), "Movies");
                       },
                       MVC_OK},
        ControllerCase{"into itself",
                       [](const std::string& v) {
                         // Moves the videos folder into "Films", which lies inside it; carried
                         // out, this would cut both off from the tree.
                         return mvc_move_folder(0, 0, v.c_str(), (v + "/Films").c_str());
                       },
                       MVC_CANNOT_MOVE_INTO_ITSELF},
        ControllerCase{"no such video",
                       [](const std::string& v) {
                         return mvc_delete_video(0, 999, (v + "/none.ogv").c_str());
                       },
                       MVC_UNKNOWN},
        ControllerCase{"protect a missing file",
                       [](const std::string&) {
                         return mvc_set_video_protected(const_cast<gchar*>("/nowhere/x.ogv"), TRUE);
                       },
                       MVC_UNABLE_TO_PROTECT_VIDEO},
        ControllerCase{
            "delete",
            [](const std::string& v) { return mvc_delete_folder(0, (v + "/Films").c_str()); },
            MVC_OK}),
    cnrtest::ByWhat());

TEST_F(Engine, MyVideosControllerGivesTheFreeMemoryOfKnownMemoriesOnly) {
  EXPECT_GT(mvc_get_available_memory_percentage(MVC_MEM_TYPE_LOCAL), 0);
  // A memory type that does not exist gives 0, not an error.
  EXPECT_EQ(mvc_get_available_memory_percentage(static_cast<mvc_mem_type_t>(7)), 0);
}

// Listeners for service 41: "first" for its service records, replaced by
// "second", which registers "first" for the service's programs while it runs.
class EngineListeners : public testing::Test {
 protected:
  // A static inside a function, because the listeners are static and do not see the fixture. It
  // outlives each test, so SetUp clears it.
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  static void first(gint, gint, gint, UIC_type_t, UIC_status_t, gpointer) {
    calls().push_back("first");
  }
  // Registering from inside a listener would deadlock or fail if the registry kept its lock during
  // the call.
  static void second(gint s, gint, gint, UIC_type_t, UIC_status_t, gpointer) {
    calls().push_back("second");
    // The registry is free while a listener runs.
    UIC_register_state_listener(s, first, UIC_TYPE_PROGRAM, UIC_STATUS_ALL, &calls(), nullptr);
  }
  void SetUp() override {
    calls().clear();
    UIC_register_state_listener(41, first, UIC_TYPE_SERVICE, UIC_STATUS_ALL, &calls(), nullptr);
    // Same service and type as the line before, so this replaces "first" and does not add a second
    // listener.
    UIC_register_state_listener(41, second, UIC_TYPE_SERVICE, UIC_STATUS_UPDATE_STARTED, &calls(),
                                nullptr);
  }
  // The registry belongs to the process. The record for programs, which "second" adds while it
  // runs, has to go too, or it would be found by the next test.
  void TearDown() override {
    UIC_deregister_state_listener(41, UIC_TYPE_SERVICE);
    UIC_deregister_state_listener(41, UIC_TYPE_PROGRAM);
  }
  // Reports UPDATE_FINISHED, although "second" was registered for UPDATE_STARTED. The cases still
  // expect it to be called, so the status given at registration does not filter the calls.
  uic_return_t invoke(gint service, UIC_type_t type) {
    return UIC_callback_invoke(service, -1, -1, type, UIC_STATUS_UPDATE_FINISHED, nullptr);
  }
};

struct ListenerCase {
  const char* what;
  gint service;
  UIC_type_t type;
  uic_return_t want;
  const char* who;  // the listener called, nullptr: none
};

class EngineListener : public EngineListeners, public testing::WithParamInterface<ListenerCase> {};

TEST_P(EngineListener, OneRecordPerServiceAndType) {
  const ListenerCase& c = GetParam();
  EXPECT_EQ(invoke(c.service, c.type), c.want);
  EXPECT_EQ(calls(), c.who ? std::vector<std::string>{c.who} : std::vector<std::string>{});
}

// A record is found only by its exact service and type. UIC_TYPE_ALL is no wildcard when an event
// is reported: with a record for UIC_TYPE_SERVICE alone it finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Records, EngineListener,
    testing::Values(ListenerCase{"the later registration", 41, UIC_TYPE_SERVICE, UI_CONTROLLER_OK,
                                 "second"},
                    ListenerCase{"another type", 41, UIC_TYPE_CHANNEL,
                                 UI_CONTROLLER_SERVICE_NO_CALLBACK_DEFINED, nullptr},
                    ListenerCase{"all types", 41, UIC_TYPE_ALL,
                                 UI_CONTROLLER_SERVICE_NO_CALLBACK_DEFINED, nullptr},
                    ListenerCase{"another service", 42, UIC_TYPE_SERVICE,
                                 UI_CONTROLLER_SERVICE_NO_CALLBACK_DEFINED, nullptr}),
    cnrtest::ByWhat());

TEST_F(EngineListeners, AListenerRegistersAnotherWhileItRunsWithoutTheLock) {
  // Runs "second", which registers "first" for programs. The second call then proves that this
  // registration took effect.
  EXPECT_EQ(invoke(41, UIC_TYPE_SERVICE), UI_CONTROLLER_OK);
  calls().clear();
  EXPECT_EQ(invoke(41, UIC_TYPE_PROGRAM), UI_CONTROLLER_OK);
  EXPECT_EQ(calls(), std::vector<std::string>{"first"});
}

TEST_F(EngineListeners, ADeregisteredRecordIsGone) {
  EXPECT_TRUE(UIC_deregister_state_listener(41, UIC_TYPE_SERVICE));
  // Deregistering what is no longer there returns false, so a caller can tell the two cases apart.
  EXPECT_FALSE(UIC_deregister_state_listener(41, UIC_TYPE_SERVICE));
  EXPECT_EQ(UIC_callback_invoke(41, -1, -1, UIC_TYPE_SERVICE, UIC_STATUS_ALL, nullptr),
            UI_CONTROLLER_SERVICE_NO_CALLBACK_DEFINED);
}

struct CredentialsCase {
  const char* what;
  const char* url;
  const char* user;
  const char* pass;
  const char* want;
};

class EngineCredentials : public testing::TestWithParam<CredentialsCase> {};

// The feed's address is the same for all cases, and only the address asked for changes. The result
// is "user:password" for the same origin and nullptr otherwise, which EXPECT_STREQ can compare as
// well.
TEST_P(EngineCredentials, OnlyForTheFeedsOwnOrigin) {
  const CredentialsCase& c = GetParam();
  gchar* got = cnr_engine_credentials_for(c.url, "http://a.example/feed", c.user, c.pass);
  EXPECT_STREQ(got, c.want);
  g_free(got);
}

// The origin is scheme, host and port. Capitals in the host and a written-out default port do not
// change it, while https, port 8080 or a host that merely begins with the feed's do. The text
// "(NULL)", stored where there is no user, and a missing password both count as no credentials.
INSTANTIATE_TEST_SUITE_P(
    EngineHelpers, EngineCredentials,
    testing::Values(CredentialsCase{"same origin", "http://a.example/x.png", "u", "p", "u:p"},
                    CredentialsCase{"host in capitals and the default port",
                                    "http://A.EXAMPLE:80/x", "u", "p", "u:p"},
                    CredentialsCase{"other scheme", "https://a.example/x", "u", "p", nullptr},
                    CredentialsCase{"other port", "http://a.example:8080/x", "u", "p", nullptr},
                    CredentialsCase{"other host", "http://evil.example/x", "u", "p", nullptr},
                    CredentialsCase{"host that only starts alike", "http://a.example.evil/x", "u",
                                    "p", nullptr},
                    CredentialsCase{"the stored NULL user", "http://a.example/x", "(NULL)", "p",
                                    nullptr},
                    CredentialsCase{"no password", "http://a.example/x", "u", nullptr, nullptr}),
    cnrtest::ByWhat());

struct DateCase {
  const char* what;
  guint format;
  const char* want;
};

class EngineDates : public testing::TestWithParam<DateCase> {};

TEST_P(EngineDates, EachFormat) {
  // The dates are formatted in local time, so the zone is fixed; tzset makes the C library take up
  // the change.
  setenv("TZ", "UTC", 1);
  tzset();
  // 1766088000 is 20440 whole days of 86400 seconds and 72000 seconds more, which are the 20 hours
  // of the expected texts.
  gint t = 1766088000;  // Thu 18 Dec 2025 20:00 UTC
  gchar* s = secs_to_dates(&t, GetParam().format);
  EXPECT_STREQ(s, GetParam().want);
  g_free(s);
}

INSTANTIATE_TEST_SUITE_P(
    EngineHelpers, EngineDates,
    testing::Values(DateCase{"date in brackets", 0, "(18.12.2025)"},
                    DateCase{"time and date", 1, "20:00 18.12.2025"},
                    DateCase{"time and long date", 2, "20:00 18 December 2025"},
                    DateCase{"time", 3, "20:00"}, DateCase{"weekday", 4, "Thursday"},
                    DateCase{"day and month", 5, "18.12"},
                    DateCase{"time with seconds", 6, "20:00:00"},
                    DateCase{"date", 7, "18.12.2025"}),
    cnrtest::ByWhat());

TEST(EngineHelpers, IconPathsAndTemporaryFiles) {
  gchar* p = get_icon_path("http://x/logo.png");
  EXPECT_EQ(std::string(p), std::string(g_get_home_dir()) + "/cinerra/cache/" +
                                std::to_string(g_str_hash("http://x/logo.png")) + ".png");
  g_free(p);
  p = get_icon_path("abc");
  EXPECT_EQ(std::string(p),
            std::string(g_get_home_dir()) + "/cinerra/cache/" + std::to_string(g_str_hash("abc")));
  g_free(p);
  EXPECT_EQ(get_icon_path(nullptr), nullptr);
  gchar* tmp = unique_temp_file_name();
  ASSERT_NE(tmp, nullptr);
  // The function creates the file and does not only make up a name, so the caller has to delete
  // the file as well as free the string.
  EXPECT_TRUE(g_file_test(tmp, G_FILE_TEST_IS_REGULAR));
  unlink(tmp);
  g_free(tmp);
}

// Feeds and guides as they are found in the wild: each fixture, fetched by
// the download manager from nginx and imported by the engine, stores
// exactly what its plain twin stores.
struct TwinCase {
  const char* name;
  service_type type;
  std::string file;  // served as is; "gz:" / "xz:" compress it, "gzbody:" under a plain name
  std::string twin;
};

// Test messages then show the case's name instead of the bytes of the structure.
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

// A missing fixture fails the test here and gives an empty text, so the message names the file and
// not a later import error.
std::string wild(const std::string& name) {
  auto text = cnrtest::read_file(cnrtest::source_dir() + "/tests/data/wild/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// Runs the real tool with "-c", which writes to standard output, and returns those bytes. The
// input lies in a directory that goes away on return.
std::string compressed(const std::string& tool, const std::string& text) {
  cnrtest::TempDir d;
  EXPECT_TRUE(cnrtest::write_file(d.file("in"), text));
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  cnrtest::RunResult r = cnrtest::run({tool, "-c", d.file("in")}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class EngineTwins : public Engine, public testing::WithParamInterface<TwinCase> {
 protected:
  // Everything stored for a service but its row ids and times of entry.
  std::vector<std::string> stored(gint service) {
    std::string id = std::to_string(service);
    // Each column is wrapped in ifnull because joining with a NULL makes the whole row NULL, which
    // would hide every difference in it.
    std::vector<std::string> rows = column(
        "SELECT ifnull(channelLocalID,'')||'|'||ifnull(channelNumber,'')||'|'||ifnull(title,'')||'|'||"
        "ifnull(description,'')||'|'||ifnull(channelURI,'')||'|'||ifnull(iconURI,'')||'|'||ifnull(ttl,'') "
        "FROM channel WHERE serviceRef=" +
        id + " ORDER BY channelID");
    // Names the channel by its local id from the file, as row ids differ between the two services;
    // a programme without a channel shows "?". The order by row id is the order of import, so the
    // same rows stored in another order count as a difference.
    for (
        auto& p : column(
            "SELECT ifnull(c.channelLocalID,'?')||'|'||p.title||'|'||ifnull(p.programLocalID,'')||'|'||"
            "ifnull(p.description,'')||'|'||ifnull(p.programURI,'')||'|'||"
            // A guide's programs are dated when they are stored.
            "(CASE WHEN p.startTime IS NULL THEN p.pubDate ELSE '' END)||'|'||"
            "ifnull(p.startTime,'')||'|'||ifnull(p.endTime,'')||'|'||ifnull(p.iconURI,'')||'|'||"
            "ifnull(p.contentLocation,'')||'|'||ifnull(p.link,'')||'|'||ifnull(p.length,'')||'|'||p.status "
            "FROM program p LEFT JOIN channel c ON c.channelID = p.channelRef WHERE p.serviceRef=" +
            id + " ORDER BY p.programID"))
      rows.push_back(p);
    return rows;
  }
};

TEST_P(EngineTwins, ImportsExactlyLikeItsPlainTwin) {
  const TwinCase& c = GetParam();
  std::string served = c.file, text;
  // The prefix is cut off to find the fixture. "gz:guide.xml" is served as "guide.xml.gz", while
  // "gzbody:guide.xml" is served as "packed-guide.xml" with gzip bytes inside. In that last case
  // nothing in the name tells that the content is compressed.
  if (g_str_has_prefix(c.file.c_str(), "gz:")) {
    text = compressed("gzip", wild(c.file.substr(3)));
    served = c.file.substr(3) + ".gz";
  } else if (g_str_has_prefix(c.file.c_str(), "xz:")) {
    text = compressed("xz", wild(c.file.substr(3)));
    served = c.file.substr(3) + ".xz";
  } else if (g_str_has_prefix(c.file.c_str(), "gzbody:")) {
    text = compressed("gzip", wild(c.file.substr(7)));
    served = "packed-" + c.file.substr(7);
  } else {
    text = wild(c.file);
  }
  // Compressed transfers too, as a server that likes its bandwidth sends them.
  serve({{"fixture/" + served, text}, {"twin/" + c.twin, wild(c.twin)}},
        "gzip on; gzip_min_length 1; gzip_types application/rss+xml text/xml application/xml "
        "application/rdf+xml application/octet-stream;");
  // The two files have different addresses, so they become two services and can be compared side
  // by side in one store.
  gint fixture = add_feed("/fixture/" + served, c.type);
  gint twin = add_feed("/twin/" + c.twin, c.type);
  ASSERT_GT(fixture, 0) << "the fixture was not imported";
  ASSERT_GT(twin, 0);
  std::vector<std::string> rows = stored(twin);
  // Makes sure that there is something to compare: two empty lists would be equal too.
  EXPECT_GT(rows.size(), 1u);
  EXPECT_EQ(stored(fixture), rows);
  EXPECT_EQ(
      value("SELECT COUNT(*) FROM program WHERE channelRef NOT IN (SELECT channelID FROM channel)"),
      "0")
      << "a program without its channel";
}

INSTANTIATE_TEST_SUITE_P(
    Wild, EngineTwins,
    testing::Values(TwinCase{"UndeclaredPrefixesInChannelAndItem", SERVICE_TYPE_VODCAST,
                             "undeclared.rss", "declared.rss"},
                    TwinCase{"Rss1Rdf", SERVICE_TYPE_VODCAST, "rdf.rdf", "rdf-twin.rss"},
                    TwinCase{"UndeclaredChannel", SERVICE_TYPE_PROGRAM_GUIDE,
                             "guide-undeclared.xml", "guide-undeclared-twin.xml"},
                    TwinCase{"ProgrammesBeforeChannels", SERVICE_TYPE_PROGRAM_GUIDE,
                             "guide-late-channels.xml", "guide.xml"},
                    TwinCase{"GzipGuide", SERVICE_TYPE_PROGRAM_GUIDE, "gz:guide.xml", "guide.xml"},
                    TwinCase{"XzGuide", SERVICE_TYPE_PROGRAM_GUIDE, "xz:guide.xml", "guide.xml"},
                    TwinCase{"GzipBodyUnderAPlainName", SERVICE_TYPE_PROGRAM_GUIDE,
                             "gzbody:guide.xml", "guide.xml"}),
    [](const testing::TestParamInfo<TwinCase>& i) { return std::string(i.param.name); });

TEST_F(Engine, ACompressedGuideIsCappedAtWhatItExpandsTo) {
  // 200 KiB of guide that packs into a few KiB, against a cap of 64 KiB.
  std::string big = "<tv><channel id=\"a\"><display-name>A</display-name></channel>";
  // The same programme again and again, so the text packs very well and the transferred file stays
  // far below the cap.
  while (big.size() < 200 * 1024)
    big +=
        "<programme start=\"20261218200000 +0000\" channel=\"a\"><title>Same again</title></programme>\n";
  big += "</tv>\n";
  serve({{"big.xml.gz", compressed("gzip", big)}});
  // Held against the size after expanding. A check of the transferred bytes alone would let this
  // file through.
  config_->max_guide_bytes = 64 * 1024;
  EXPECT_EQ(add_feed("/big.xml.gz", SERVICE_TYPE_PROGRAM_GUIDE), -1);
  EXPECT_EQ(rec_.last_result().status, UIC_SERVICE_PARSING_FAILED);
  // Nothing is kept of the part read before the cap was reached.
  EXPECT_EQ(value("SELECT COUNT(*) FROM program"), "0");
  config_->max_guide_bytes = CNR_DEFAULT_MAX_GUIDE_BYTES;
}

TEST_F(Engine, ARefreshSendsBothValidatorsAndStoresThemOnlyAfterAnImport) {
  // This server gives only Last-Modified, as many do.
  serve({{"lm/feed.rss", ""}}, "location /lm/ { etag off; }");
  put("lm/feed.rss", rss(base(), {"a"}));
  gint service = add_feed("/lm/feed.rss");
  ASSERT_GT(service, 0);
  std::string where = " FROM channel WHERE serviceRef=" + std::to_string(service);
  std::string validators = value("SELECT etag" + where);
  // The column holds the entity tag, a line break and the date in seconds. Without a tag the text
  // begins with the line break, so the number starts one character further on.
  ASSERT_EQ(validators.substr(0, 1), "\n") << "no entity tag, then the date: " << validators;
  EXPECT_GT(g_ascii_strtoll(validators.c_str() + 1, nullptr, 10), 0) << validators;

  // A new file with the old time: only If-Modified-Since can make nginx
  // answer 304, and the feed keeps what it had.
  struct stat st {};
  ASSERT_EQ(stat(www_.file("lm/feed.rss").c_str(), &st), 0);
  ASSERT_TRUE(cnrtest::write_file(www_.file("lm/feed.rss"), rss(base(), {"a", "b"})));
  // Puts back the old modification time. The file now has another size, but this server sends no
  // entity tag from which that could be told.
  struct timespec same[2] = {{0, UTIME_NOW}, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, www_.file("lm/feed.rss").c_str(), same, 0), 0);
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  EXPECT_EQ(programs(service).size(), 1u) << "not modified: nothing imported";

  // A newer file that does not parse leaves the validators of the copy held.
  put("lm/feed.rss", "<rss version=\"2.0\"><channel><title>cut");
  EXPECT_EQ(refresh(service), UIC_SERVICE_PARSING_FAILED);
  // Had the new validators been stored, the next refresh would be told "not modified" and the
  // broken file would never be looked at again.
  EXPECT_EQ(value("SELECT etag" + where), validators);
  // The caller owns the returned text, so it is held by a pointer that releases it with g_free,
  // also when an ASSERT returns early.
  std::unique_ptr<gchar, decltype(&g_free)> why(UIC_get_import_error(service), g_free);
  ASSERT_NE(why, nullptr) << "the reason is kept for the views";
  EXPECT_NE(std::string(why.get()).find("line"), std::string::npos) << why.get();

  put("lm/feed.rss", rss(base(), {"a", "b"}));
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  EXPECT_EQ(programs(service).size(), 2u);
  // The good import stores the new date and also clears the error kept from the failed one.
  EXPECT_NE(value("SELECT etag" + where), validators);
  EXPECT_EQ(UIC_get_import_error(service), nullptr);
}

// nginx answers 304 with the entity tag alone: the date the feed was asked
// about stays stored beside it, and nothing is written for the refresh.
TEST_F(Engine, ANotModifiedAnswerKeepsBothValidators) {
  serve({{"both/feed.rss", ""}}, "");
  put("both/feed.rss", rss(base(), {"a"}));
  gint service = add_feed("/both/feed.rss");
  ASSERT_GT(service, 0);
  std::string where = " FROM channel WHERE serviceRef=" + std::to_string(service);
  std::string validators = value("SELECT etag" + where);
  ASSERT_NE(validators.find('\n'), std::string::npos) << validators;
  // The line break is not at the start, so a tag stands before it. This is the opposite of a
  // server that sends only a date.
  ASSERT_GT(validators.find('\n'), 0u) << "an entity tag, then the date: " << validators;
  // Two rounds, because the second asks with whatever the first left stored. A date lost in the
  // first would show in either comparison.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
    EXPECT_EQ(value("SELECT etag" + where), validators) << "after refresh " << i;
  }
  EXPECT_EQ(programs(service).size(), 1u);
}

// What primary.db would hold after a crash just before each commit: at the
// commit hook the file and its journal still stand as the commit before left
// them, and a copy of both opens as a restart after a crash would (a hot
// journal is rolled back). Taken on the worker, which holds the connection.
class CrashPoints {
 public:
  explicit CrashPoints(const std::string& dir) : dir_(dir) {
    // Holding the connection keeps the worker from committing while the hook is being set. A
    // connection has only one commit hook, so only one object of this class may be in use at a
    // time.
    db_lock_connection();
    db_ = vod_db->db;
    file_ = sqlite3_db_filename(db_, "main");
    sqlite3_commit_hook(db_, &CrashPoints::on_commit, this);
    db_unlock_connection();
  }
  ~CrashPoints() {
    // Removed under the same lock, so the worker cannot be inside the hook, or enter it, once the
    // object is gone.
    db_lock_connection();
    sqlite3_commit_hook(db_, nullptr, nullptr);
    db_unlock_connection();
  }
  CrashPoints(const CrashPoints&) = delete;
  CrashPoints& operator=(const CrashPoints&) = delete;

  // The copies taken so far, each a primary.db to open.
  std::vector<std::string> copies() {
    std::lock_guard<std::mutex> l(m_);
    return copies_;
  }

 private:
  static int on_commit(void* self) {
    auto* p = static_cast<CrashPoints*>(self);
    std::lock_guard<std::mutex> l(p->m_);
    // Numbered by the copies taken so far: crash0, crash1 and so on, one directory for each
    // commit, so that the database and its journal keep the names that belong together.
    std::string to = p->dir_ + "/crash" + std::to_string(p->copies_.size());
    g_mkdir_with_parents(to.c_str(), 0700);
    // The journal has to come along: the database file may already hold pages of the unfinished
    // transaction, and only the journal can take them back. If there is no journal, the database
    // is copied alone.
    for (const char* suffix : {"", "-journal"}) {
      auto text = cnrtest::read_file(p->file_ + suffix);
      if (text) cnrtest::write_file(to + "/primary.db" + suffix, *text);
    }
    p->copies_.push_back(to + "/primary.db");
    return 0;  // the commit goes ahead
  }

  std::string dir_, file_;
  sqlite3* db_ = nullptr;
  std::mutex m_;
  std::vector<std::string> copies_;
};

// One value of a query on a copy of the store, "<none>" without a row.
std::string value_in(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "<none>";
  // Opened for writing, as sqlite3_open does by default, because rolling back a hot journal
  // changes the file.
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      // Copied into a string before the statement is finalised, since SQLite frees the text with
      // it.
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// The validators say which file the stored items came from: a crash at any
// point of a changed feed's refresh leaves either the old items with the old
// validators or the new with the new. New validators beside the old items
// would make the next refresh hear "not modified" and lose the new items for
// good. A refresh answered "not modified" commits nothing.
TEST_F(Engine, ACrashDuringARefreshNeverKeepsNewValidatorsWithoutTheirItems) {
  serve({{"crash/feed.rss", ""}});
  put("crash/feed.rss", rss(base(), {"a"}));
  gint service = add_feed("/crash/feed.rss");
  ASSERT_GT(service, 0);
  std::string where = " FROM channel WHERE serviceRef=" + std::to_string(service);
  std::string held = value("SELECT etag" + where);
  std::string new_item = "SELECT count(*) FROM program WHERE title='b' AND serviceRef=" +
                         std::to_string(service);

  cnrtest::TempDir copies("cnrcrash");
  std::vector<std::string> points;
  {
    CrashPoints crash(copies.path());
    put("crash/feed.rss", rss(base(), {"a", "b"}));
    ASSERT_EQ(refresh(service), UIC_SERVICE_OK);
    // Fetched before the scope ends, which removes the hook, so the queries and the second part of
    // the test are not recorded here.
    points = crash.copies();
  }
  std::string fetched = value("SELECT etag" + where);
  ASSERT_NE(fetched, held);
  ASSERT_EQ(value(new_item), "1");
  // Without a recorded commit the loop below would check nothing.
  ASSERT_FALSE(points.empty());
  for (const auto& copy : points) {
    std::string validators = value_in(copy, "SELECT etag" + where);
    EXPECT_TRUE(validators == held || validators == fetched) << copy << ": " << validators;
    // Only this combination can lose items. New items beside the old validators do no harm,
    // because the next refresh fetches the file again.
    if (validators == fetched) {
      EXPECT_EQ(value_in(copy, new_item), "1") << copy << ": new validators, old items";
    }
  }

  // Takes over the hook after the first object has released it. Its directory is made only when a
  // commit happens.
  CrashPoints unchanged(copies.path() + "/unchanged");
  EXPECT_EQ(refresh(service), UIC_SERVICE_OK);
  EXPECT_TRUE(unchanged.copies().empty()) << "a not-modified refresh committed";
  EXPECT_EQ(value("SELECT etag" + where), fetched);
}

TEST_F(Engine, TheAutomaticRefreshWaitsForWhatTheServerAndTheFeedAsk) {
  fake_now = time(nullptr);
  iptv_engine_set_clock(fake_clock);
  // ttl 30 is also the interval the feed starts with; the server calls its
  // answer fresh for two hours, and the feed skips the hour that follows.
  time_t fresh = fake_now + 7200;
  struct tm at {};
  gmtime_r(&fresh, &at);
  std::string feed = rss(base(), {"a"}, 30);
  // Replacing zero characters inserts the text before the image element. "Funday" is no day of the
  // week, so it must be passed over without upsetting the rest.
  feed.replace(feed.find("<image>"), 0,
               "<skipHours><hour>" + std::to_string(at.tm_hour) +
                   "</hour></skipHours>"
                   "<skipDays><day>Funday</day></skipDays>");
  std::string far = rss(base(), {"b"}, 30);
  serve({{"cached/feed.rss", ""}, {"far/feed.rss", ""}},
        "location /cached/ { add_header Cache-Control \"public, max-age=7200\"; }\n"
        "location /far/ { expires 3d; }");
  put("cached/feed.rss", feed);
  put("far/feed.rss", far);
  gint cached = add_feed("/cached/feed.rss");
  gint distant = add_feed("/far/feed.rss");
  ASSERT_GT(cached, 0);
  ASSERT_GT(distant, 0);
  UIC_set_autorefresh_for_service(cached, 30, Recorder::on_result, &rec_, nullptr);
  UIC_set_autorefresh_for_service(distant, 30, Recorder::on_result, &rec_, nullptr);

  // Not after 30 minutes but once the answer is stale, and then at the
  // start of the next hour the feed does not skip.
  time_t due = UIC_get_next_refresh_time(cached);
  // Rounds up to the next full hour. With the clock at 10:20 the answer is fresh until 12:20, hour
  // 12 is skipped, and the refresh is due at 13:00.
  time_t expected = fresh - fresh % 3600 + 3600;
  // Two seconds are allowed for, as the server works with the real time while the engine's clock
  // stands still.
  EXPECT_LE(std::abs(static_cast<long>(due - expected)), 2L) << due << " vs " << expected;
  // Three days of Expires are held to a day, the longest interval there is.
  EXPECT_LE(std::abs(static_cast<long>(UIC_get_next_refresh_time(distant) - (fake_now + 86400))),
            2L);

  // Half an hour on, the time-to-live of both feeds has passed, yet neither may be refreshed.
  fake_now += 1800;
  size_t n = rec_.result_count();
  update_timer_expired(nullptr);
  EXPECT_EQ(rec_.result_count(), n) << "never sooner than asked";
  // The answer stays fresh for at least another 5400 seconds, so the timer must be set to more
  // than an hour.
  EXPECT_GT(iptv_engine_timer_delay_ms(), 1000u * 3600u);

  // Set to the very second the engine named. The other feed is due only after a day, so the result
  // must be for this one.
  fake_now = due;
  update_timer_expired(nullptr);
  EXPECT_TRUE(pump_until([&] { return rec_.result_count() > n; }));
  EXPECT_EQ(rec_.last_result().service, cached);
  iptv_engine_set_clock(nullptr);
}

// The delay before each byte decides which limit has to end the transfer: 0 sends as fast as
// possible, 900 ms sends hardly more than one byte a second.
struct EndlessCase {
  const char* what;
  int byte_delay_ms;
};

class EngineEndlessFeed : public Engine, public testing::WithParamInterface<EndlessCase> {};

TEST_P(EngineEndlessFeed, FailsAndLeavesNoFile) {
  cnrtest::FaultPeer peer;
  ASSERT_TRUE(peer.start());
  cnrtest::PeerRoute endless;
  endless.body = rss("http://127.0.0.1", {"a"});
  endless.endless = true;
  endless.byte_delay_ms = GetParam().byte_delay_ms;
  peer.route("/endless.rss", endless);
  // Ends the fast body once it passes 256 KiB. At a byte every 900 ms that would take more than
  // two days, so the slow body has to be ended by the limit on too low a speed, here after 2
  // seconds.
  config_->max_feed_bytes = 256 * 1024;
  config_->metadata_min_speed_time_s = 2;
  size_t before = rec_.result_count();
  gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(UIC_add_service_from_file(SERVICE_TYPE_VODCAST, peer.url("/endless.rss").c_str(),
                                        nullptr, nullptr, Recorder::on_result, &rec_,
                                        const_cast<char*>("Endless"), nullptr));
  ASSERT_TRUE(pump_until([&] { return rec_.result_count() > before; }));
  // The monotonic clock counts microseconds, and 8 seconds leave room above the 2 second limit.
  // The wait above allows more, so a late end is reported as such.
  EXPECT_LT(g_get_monotonic_time() - start, 8 * G_USEC_PER_SEC);
  EXPECT_EQ(rec_.last_result().status, UIC_SERVICE_OTHER_ERROR);
  EXPECT_EQ(value("SELECT COUNT(*) FROM channel"), "0");
  // TearDown checks that no temporary file was left.
  config_->max_feed_bytes = CNR_DEFAULT_MAX_FEED_BYTES;
  config_->metadata_min_speed_time_s = CNR_DEFAULT_METADATA_MIN_SPEED_TIME_S;
  peer.stop();
}

INSTANTIATE_TEST_SUITE_P(Bodies, EngineEndlessFeed,
                         testing::Values(EndlessCase{"endless body", 0},
                                         EndlessCase{"a byte every 900 ms", 900}),
                         cnrtest::ByWhat());

}  // namespace
