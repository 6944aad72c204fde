// The download manager's memory checks on real cards: loop-mounted images of
// chosen sizes at the device's mount points in a private mount namespace,
// seen through the real memory-card monitor; free space is what statfs says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "card_mounts.h"
#include "download-manager.h"
#include "download_jobs.h"
#include "fault_peer.h"
#include "mmc.h"

namespace {

using dl::Job;
using Event = std::pair<guint32, CNRDiskSpaceEvent>;
// Kept in 64 bits so that sizes past 4 GiB do not wrap: 4096 * kMiB + 10 * kMiB is 4305453056,
// while 32 bits hold at most 4294967295.
constexpr guint64 kMiB = 1024 * 1024;

// Guards events, warnings and off_main_loop, which the listener and the log handler write while
// the tests read.
std::mutex events_mu;
std::vector<Event> events;

// Taken during static initialisation, which runs on the thread that later runs the tests.
GThread* main_thread = g_thread_self();
int off_main_loop = 0;

// A call counts as off the main loop if it comes on another thread, or on the main thread while
// that does not own the default context, as when it is made straight from a start call. The count
// is not reset between tests.
void listener(guint32 id, CNRDiskSpaceEvent event, gpointer) {
  std::lock_guard<std::mutex> l(events_mu);
  events.emplace_back(id, event);
  if (g_thread_self() != main_thread || !g_main_context_is_owner(nullptr)) ++off_main_loop;
}

std::vector<std::string> warnings;

void log_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard<std::mutex> l(events_mu);
  warnings.push_back(message);
}

// Returns a copy, so a test can compare or iterate without holding the lock while the listener
// appends.
std::vector<Event> seen() {
  std::lock_guard<std::mutex> l(events_mu);
  return events;
}

class DownloadSpaceTest : public testing::Test {
 protected:
  // The modules are not started here: each test first mounts and fills its cards, then calls
  // start_modules().
  void SetUp() override {
    CARDS_OR_SKIP();
    {
      std::lock_guard<std::mutex> l(events_mu);
      events.clear();
    }
    ASSERT_TRUE(peer.start());
    cnrtest::PeerRoute small;
    small.body = dl::body(20000);
    peer.route("/small", small);
    cnrtest::PeerRoute slow;
    slow.body = dl::body(60000);
    slow.chunk_delay_ms = 40;
    peer.route("/slow", slow);
  }
  void TearDown() override {
    stop_modules();
    peer.stop();
  }
  // Takes down in the reverse order of start_modules(). The flag lets a test stop early and
  // TearDown call this again, and makes it do nothing when the start never got through.
  void stop_modules() {
    if (!up_) return;
    modules.down();
    cnr_mmc_deinitialize();
    up_ = false;
  }
  // After the cards are in place, as at engine start.
  void start_modules() {
    ASSERT_TRUE(cnr_mmc_initialize());
    modules.up();
    up_ = true;
    cnr_download_register_listener(listener, nullptr);
  }
  // Only prepares the job; the test starts it. The id selects the memory to check: 0 for the
  // device, the id of the mounted card, or CNR_DOWNLOAD_NO_MMC_CHECK for none.
  std::unique_ptr<Job> download(const std::string& path, const std::string& destination,
                                guint32 mmc_id) {
    auto job = std::make_unique<Job>(peer.url(path), destination);
    job->info()->mmc_id = mmc_id;
    return job;
  }

  cnrtest::FaultPeer peer;
  dl::Modules modules;
  bool up_ = false;
};

// One amount of free device memory with the exact listener events, the exact warnings logged and
// the download's final code, 0 meaning success. In the cases below 60 MiB free is silent, while
// 40, 30 and 10 each reach another event.
struct SpaceBand {
  guint64 free_mib;
  std::vector<Event> expected;
  std::vector<std::string> logged;
  int code;
};

class DeviceMemoryBand : public DownloadSpaceTest, public testing::WithParamInterface<SpaceBand> {};

TEST_P(DeviceMemoryBand, ReachesListenersAndAFullMemoryStopsWrites) {
  const SpaceBand& c = GetParam();
  {
    std::lock_guard<std::mutex> l(events_mu);
    warnings.clear();
  }
  guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, log_warning, nullptr);
  cards::Card device(72);
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(device.mount_at(cards::kInternal));
  ASSERT_TRUE(device.fill_to(c.free_mib * kMiB));
  start_modules();
  auto job = download("/small", "/media/mmc2/video.mp4", 0);
  ASSERT_TRUE(job->start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  EXPECT_TRUE(seen().empty()) << "the listeners hear of it on the main loop, not in the start";
  cards::pump_until([&] { return seen() == c.expected; }, 2000);
  EXPECT_EQ(seen(), c.expected) << "one check runs at the start";
  {
    std::lock_guard<std::mutex> l(events_mu);
    EXPECT_EQ(warnings, c.logged);
    EXPECT_EQ(off_main_loop, 0);
  }
  ASSERT_TRUE(job->wait());
  EXPECT_EQ(job->code(), c.code) << job->message();
  if (c.code == CNR_DOWNLOAD_ERROR_DISK_FULL) {
    EXPECT_EQ(job->message(), "Disk full");
    EXPECT_EQ(dl::file_size("/media/mmc2/video.mp4"), 0);
  } else {
    EXPECT_EQ(dl::file_size("/media/mmc2/video.mp4"), 20000);
  }
  // The modules stop while the handler is still set, so a warning logged during their shutdown is
  // collected as well.
  stop_modules();
  g_log_remove_handler(nullptr, handler);
}

INSTANTIATE_TEST_SUITE_P(
    FreeSpace, DeviceMemoryBand,
    testing::Values(SpaceBand{60, {}, {}, 0}, SpaceBand{40, {{0, CNR_DELETION_WARNING}}, {}, 0},
                    SpaceBand{30, {{0, CNR_DISK_SPACE_WARNING}}, {"DISK SPACE WARNING"}, 0},
                    SpaceBand{10,
                              {{0, CNR_DISK_SPACE_EXCEEDED}},
                              {"DISK SPACE EXCEEDED"},
                              CNR_DOWNLOAD_ERROR_DISK_FULL}),
    [](const testing::TestParamInfo<SpaceBand>& info) {
      return std::to_string(info.param.free_mib) + "MiBfree";
    });

TEST_F(DownloadSpaceTest, TheWarningRepeatsEveryFiveSecondsWhileATransferRuns) {
  cards::Card device(64);
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(device.mount_at(cards::kInternal));
  ASSERT_TRUE(device.fill_to(30 * kMiB));
  start_modules();
  // A little more than five seconds of transfer.
  cnrtest::PeerRoute slow;
  slow.body = dl::body(135000);
  slow.chunk_delay_ms = 40;
  peer.route("/slower", slow);
  auto job = download("/slower", "/media/mmc2/long.mp4", 0);
  ASSERT_TRUE(job->start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(job->wait(20000));
  EXPECT_EQ(job->code(), 0) << job->message();
  // One at the start and one per tick while the transfer ran.
  const Event warning{0, CNR_DISK_SPACE_WARNING};
  auto during = seen();
  // The lower bound is the warning at the start plus one tick; a slow run may add more ticks, so
  // no exact count is asked for.
  EXPECT_GE(during.size(), 2u);
  for (const Event& e : during) EXPECT_EQ(e, warning);
  // With nothing running the periodic check ends at its next tick.
  dl::pump_for(5500);
  // The 5.5 seconds pumped above are longer than one period, so a check that went on running would
  // have added a warning.
  EXPECT_EQ(seen().size(), during.size());
}

TEST_F(DownloadSpaceTest, AFullCardStopsOnlyDownloadsToTheCard) {
  cards::Card device(64), card(32);
  ASSERT_TRUE(device.ok() && card.ok());
  ASSERT_TRUE(device.mount_at(cards::kInternal));
  ASSERT_TRUE(card.mount_at(cards::kRemovable));
  start_modules();
  guint32 id = cnr_mmc_get_id();
  ASSERT_NE(id, 0u);
  // Filled after the monitor has started, so the check at the download's start has to read the
  // free space anew.
  ASSERT_TRUE(card.fill_to(10 * kMiB));

  auto to_card = download("/small", "/media/mmc1/video.mp4", id);
  ASSERT_TRUE(to_card->start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  EXPECT_TRUE(cards::pump_until([&] { return !seen().empty(); }, 2000));
  EXPECT_EQ(seen(), (std::vector<Event>{{id, CNR_DISK_SPACE_EXCEEDED}}));
  auto to_device = download("/small", "/media/mmc2/video.mp4", 0);
  ASSERT_TRUE(to_device->start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  // Writes to the same full card. Its 20000 bytes fit into the 10 MiB left, so what stops the
  // checked download is the limit and not a failing write.
  auto unchecked = download("/small", "/media/mmc1/icon.png", CNR_DOWNLOAD_NO_MMC_CHECK);
  ASSERT_TRUE(unchecked->start(CNR_DOWNLOAD_TYPE_ICON));
  ASSERT_TRUE(to_card->wait() && to_device->wait() && unchecked->wait());
  EXPECT_EQ(to_card->code(), 23);
  EXPECT_EQ(to_card->message(), "Disk full");
  EXPECT_EQ(to_device->code(), 0) << to_device->message();
  EXPECT_EQ(dl::file_size("/media/mmc2/video.mp4"), 20000);
  EXPECT_EQ(unchecked->code(), 0) << "no memory checks were asked for";
  EXPECT_EQ(dl::file_size("/media/mmc1/icon.png"), 20000);
}

TEST_F(DownloadSpaceTest, ACardWithMoreThanFourGiBFreeIsNotFull) {
  // Free space a little above 4 GiB: wrapped at 32 bits it would look like 10 MiB.
  cards::Card card(4184);
  ASSERT_TRUE(card.ok());
  ASSERT_TRUE(card.mount_at(cards::kRemovable));
  // Leaves 4106 MiB free, which the 4184 MiB image has room for.
  ASSERT_TRUE(card.fill_to(4096 * kMiB + 10 * kMiB));
  start_modules();
  guint32 id = cnr_mmc_get_id();
  ASSERT_NE(id, 0u);
  auto job = download("/small", "/media/mmc1/video.mp4", id);
  ASSERT_TRUE(job->start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(job->wait());
  EXPECT_EQ(job->code(), 0) << job->message();
  // Only events for the card's own id count against it; no device memory is mounted here, and
  // events about that are let through.
  for (const Event& e : seen()) EXPECT_NE(e.first, id) << "card reported in band " << e.second;
}

TEST_F(DownloadSpaceTest, RemovingTheCardEndsACardDownloadButNotADeviceOne) {
  cards::Card device(64), card(32);
  ASSERT_TRUE(device.ok() && card.ok());
  ASSERT_TRUE(device.mount_at(cards::kInternal));
  ASSERT_TRUE(card.mount_at(cards::kRemovable));
  start_modules();
  guint32 id = cnr_mmc_get_id();
  ASSERT_NE(id, 0u);
  auto to_card = download("/slow", "/media/mmc1/video.mp4", id);
  to_card->want_progress();
  auto to_device = download("/slow", "/media/mmc2/video.mp4", 0);
  to_device->want_progress();
  ASSERT_TRUE(to_card->start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(to_device->start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  // Both transfers must be under way before the card goes, or the test would show a failed start
  // instead of a removal.
  ASSERT_TRUE(dl::pump_until(
      [&] { return !to_card->progress().empty() && !to_device->progress().empty(); }));
  // A lazy unmount detaches the card although the download still has its file open there; a plain
  // one would be refused as busy.
  ASSERT_TRUE(card.unmount_lazily());
  ASSERT_TRUE(to_card->wait());
  EXPECT_EQ(to_card->code(), 26);
  EXPECT_EQ(to_card->message(), "MMC removed");
  ASSERT_TRUE(to_device->wait());
  EXPECT_EQ(to_device->code(), 0) << to_device->message();
  // The checksum covers the whole body, so the device download is shown to be undisturbed and not
  // merely ended without an error.
  EXPECT_EQ(dl::md5_of_file("/media/mmc2/video.mp4"), dl::md5_of(dl::body(60000)));
}

}  // namespace
