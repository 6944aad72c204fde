// The memory-card monitor against real loop-mounted cards in a private mount
// namespace, seen through GIO's volume monitor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gconf/gconf-client.h>

#include "card_mounts.h"
#include "harness.h"
#include "mmc.h"

namespace {

using Event = std::pair<guint32, cnr_mmc_event_t>;
// Shared by all the fixture's tests; SetUp empties it, so index 0 is the first event of the
// running test.
std::vector<Event> events;

void listener(guint32 id, cnr_mmc_event_t event, gpointer) { events.emplace_back(id, event); }

class MmcTest : public testing::Test {
 protected:
  void SetUp() override {
    CARDS_OR_SKIP();
    events.clear();
  }
  // gtest also calls this after a skipped SetUp and after a test that stopped the monitor itself,
  // so a deinitialize with nothing running has to be accepted; MmcUninitialised checks that.
  void TearDown() override { cnr_mmc_deinitialize(); }
  // The listener is registered after the monitor runs, so a card mounted before start() shows up
  // in cnr_mmc_is_present() but leaves no entry in events.
  void start() {
    ASSERT_TRUE(cnr_mmc_initialize());
    EXPECT_FALSE(cnr_mmc_initialize());
    cnr_mmc_register_listener(listener, nullptr);
  }
  // More than n events also satisfy this, so a test that cares about the exact number has to
  // compare events.size() itself.
  bool wait_events(size_t n) {
    return cards::pump_until([&] { return events.size() >= n; });
  }
};

TEST_F(MmcTest, CardIdentityIsCreatedOnceAndEventsCarryTheTableIdentities) {
  cards::Card internal(4), removable(4);
  ASSERT_TRUE(internal.ok() && removable.ok());
  ASSERT_TRUE(internal.mount_at(cards::kInternal));
  start();
  // Argument 0 asks for the built-in memory and 1 for the removable card. Identity 0 is what
  // cnr_mmc_get_id() gives while no removable card is mounted.
  EXPECT_TRUE(cnr_mmc_is_present(0));
  EXPECT_FALSE(cnr_mmc_is_present(1));
  EXPECT_EQ(cnr_mmc_get_id(), 0u);

  ASSERT_TRUE(removable.mount_at(cards::kRemovable));
  ASSERT_TRUE(wait_events(1));
  // The listener gets the identity held before the event; the new one is asked for.
  EXPECT_EQ(events[0], Event(0, CNR_REMOVABLE_MMC_AVAILABLE));
  guint32 id = cnr_mmc_get_id();
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(cnr_mmc_is_present(1));
  // The file holds the identity in decimal and a newline. An unreadable file becomes an empty
  // string, which fails the comparison instead of ending the program.
  EXPECT_EQ(cnrtest::read_file("/media/mmc1/cinerra/.mmc_id").value_or(""),
            std::to_string(id) + "\n");

  ASSERT_TRUE(removable.unmount());
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events[1], Event(id, CNR_REMOVABLE_MMC_UNAVAILABLE));
  EXPECT_EQ(cnr_mmc_get_id(), 0u);
  EXPECT_FALSE(cnr_mmc_is_present(1));
  EXPECT_TRUE(cnr_mmc_is_present(0));

  ASSERT_TRUE(removable.mount_at(cards::kRemovable));
  ASSERT_TRUE(wait_events(3));
  EXPECT_EQ(cnr_mmc_get_id(), id) << "the identity stays on the card";

  ASSERT_TRUE(internal.unmount());
  ASSERT_TRUE(wait_events(4));
  // The event of the built-in memory carries the removable card's identity too, not 0: the
  // listener gets the identity currently held, whichever memory went.
  EXPECT_EQ(events[3], Event(id, CNR_INTERNAL_MMC_UNAVAILABLE));
  EXPECT_FALSE(cnr_mmc_is_present(0));
  EXPECT_TRUE(cnr_mmc_is_present(1));
  // Only one event per removal, although GIO may report it twice.
  cards::pump_until([] { return false; }, 300);
  // The condition above is never true, so that wait runs its full time and gives a late duplicate
  // the chance to arrive before the count is taken.
  EXPECT_EQ(events.size(), 4u);
}

// A desktop has no mount for the built-in memory: a folder the user may
// write counts as present, and so does a mount over it; a removable card
// still needs its mount.
TEST_F(MmcTest, AWritableDeviceFolderIsPresentWithoutAMountButACardFolderIsNot) {
  cnrtest::TempDir device("cnrdevice"), card("cnrcardfolder");
  GConfClient* gconf = gconf_client_get_default();
  // Both paths are set before start(), so that the monitor comes up with plain folders in place of
  // the mount points.
  ASSERT_TRUE(gconf_client_set_string(gconf, "/apps/cinerra/internal_mmc_path",
                                      device.path().c_str(), nullptr));
  ASSERT_TRUE(
      gconf_client_set_string(gconf, "/apps/cinerra/mmc_path", card.path().c_str(), nullptr));
  start();
  EXPECT_TRUE(cnr_mmc_is_present(0));
  EXPECT_FALSE(cnr_mmc_is_present(1));
  EXPECT_EQ(events, (std::vector<Event>{}));
  cnr_mmc_deinitialize();
  // Not writable: not a memory to download into.
  chmod(device.path().c_str(), 0500);
  ASSERT_TRUE(cnr_mmc_initialize());
  EXPECT_FALSE(cnr_mmc_is_present(0));
  cnr_mmc_deinitialize();
  chmod(device.path().c_str(), 0700);
  // The settings outlive the fixture, so they are taken back here; the other tests count on the
  // paths under /media.
  gconf_client_unset(gconf, "/apps/cinerra/internal_mmc_path", nullptr);
  gconf_client_unset(gconf, "/apps/cinerra/mmc_path", nullptr);
  g_object_unref(gconf);
}

TEST_F(MmcTest, OtherVolumesChangeNothing) {
  start();
  cards::Card other(4);
  ASSERT_TRUE(other.ok());
  bool seen = false;
  GVolumeMonitor* monitor = g_volume_monitor_get();
  // The test's own handler proves that GIO has delivered the mount. Without it an empty event list
  // could just mean that nothing had been reported yet. The lambda captures nothing, so that it
  // converts to a plain function pointer, and reaches the flag through the user data.
  gulong id = g_signal_connect(monitor, "mount-added",
                               G_CALLBACK(+[](GVolumeMonitor*, GMount*, gpointer seen_flag) {
                                 *static_cast<bool*>(seen_flag) = true;
                               }),
                               &seen);
  ASSERT_TRUE(other.mount_at(cards::kOther));
  EXPECT_TRUE(cards::pump_until([&] { return seen; })) << "GIO did not report the mount";
  ASSERT_TRUE(other.unmount());
  cards::pump_until([] { return false; }, 300);
  // The handler holds a pointer to the local flag, so it is disconnected before the flag goes out
  // of scope.
  g_signal_handler_disconnect(monitor, id);
  g_object_unref(monitor);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(cnr_mmc_is_present(1));
  EXPECT_FALSE(cnr_mmc_is_present(0));
}

struct IdentityCase {
  const char* what;
  cards::Card::Fs fs;
  bool locked_root;  // the card's root is read-only: no identity can be written
  // The exact bytes put into the identity file. nullptr writes no file at all, which is a
  // different case from an empty file.
  const char* stored;
  // Compared only when fresh is false; a new identity cannot be known beforehand.
  guint32 expected;
  bool fresh = false;  // a new identity, written to the card, in place of an unusable one
};

class MmcIdentity : public MmcTest, public testing::WithParamInterface<IdentityCase> {};

TEST_P(MmcIdentity, AtStartFromTheCardOrZeroWhenItCannotBeWritten) {
  const IdentityCase& c = GetParam();
  cards::Card card(4, c.fs);
  ASSERT_TRUE(card.ok());
  ASSERT_TRUE(card.mount_at(cards::kRemovable));
  // The order matters: the file goes onto the mounted card, the root is locked after that, and the
  // monitor starts last, because the identity is settled at start.
  if (c.stored != nullptr) {
    ASSERT_TRUE(cnrtest::write_file("/media/mmc1/cinerra/.mmc_id", c.stored));
  }
  if (c.locked_root) {
    ASSERT_EQ(chmod(cards::kRemovable, 0555), 0);
  }
  start();
  EXPECT_TRUE(cnr_mmc_is_present(1));
  if (c.fresh) {
    guint32 id = cnr_mmc_get_id();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(cnrtest::read_file("/media/mmc1/cinerra/.mmc_id").value_or(""),
              std::to_string(id) + "\n");
  } else {
    EXPECT_EQ(cnr_mmc_get_id(), c.expected);
  }
  cnr_mmc_deinitialize();
  if (c.locked_root) chmod(cards::kRemovable, 0755);
}

// 3000000001 lies above the signed 32-bit maximum of 2147483647 and must still be kept. 4294967296
// is one more than a guint32 holds and would wrap to 0, so it counts as unusable and is replaced.
INSTANTIATE_TEST_SUITE_P(
    Cards, MmcIdentity,
    testing::Values(
        IdentityCase{"card with an identity", cards::Card::Fs::kExt2, false, "3000000001\n",
                     3000000001u},
        IdentityCase{"read-only ext2 card without one", cards::Card::Fs::kExt2, true, nullptr, 0u},
        IdentityCase{"identity 0, the device memory's", cards::Card::Fs::kExt2, false, "0\n", 0u,
                     true},
        IdentityCase{"garbage", cards::Card::Fs::kExt2, false, "garbage\n", 0u, true},
        IdentityCase{"an empty file", cards::Card::Fs::kExt2, false, "", 0u, true},
        IdentityCase{"digits and more", cards::Card::Fs::kExt2, false, "12abc\n", 0u, true},
        IdentityCase{"too large", cards::Card::Fs::kExt2, false, "4294967296\n", 0u, true}),
    [](const testing::TestParamInfo<IdentityCase>& info) {
      // gtest accepts only letters, digits and underscores in a parameter name, and the
      // descriptions contain spaces and commas.
      return cnrtest::case_name(info.param.what);
    });

TEST(MmcUninitialised, AnswersNothing) {
  EXPECT_FALSE(cnr_mmc_is_present(0));
  EXPECT_FALSE(cnr_mmc_is_present(1));
  EXPECT_EQ(cnr_mmc_get_id(), 0u);
  EXPECT_EQ(cnr_mmc_read_id(), 0u);
  EXPECT_TRUE(cnr_mmc_deinitialize());
}

}  // namespace
