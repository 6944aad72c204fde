// The My Videos store on two real memories: loop-mounted ext2 cards at the
// device's mount points in a private mount namespace, real SQLite files and
// real video files, the memory-card monitor on GIO's volume monitor, and the
// MIME opener handing files to a desktop application that records them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "card_mounts.h"
#include "cases.h"
#include "db.h"
#include "harness.h"
#include "metadata_internal.h"
#include "mmc.h"
#include "myvideos_manager.h"
#include "store_repair.h"
#include "test_env.h"

namespace {

using cnrtest::file_exists;
using cnrtest::read_file;
using cnrtest::write_file;

// The store takes a memory's id and a path as separate arguments. The tests pass id 0 with paths
// under this folder and card_id_ with paths under kCardVideos, so a new test has to keep the pair
// in agreement.
const std::string kDeviceVideos = "/media/mmc2/cinerra/videos";
const std::string kCardVideos = "/media/mmc1/cinerra/videos";

// Frees the items together with the list cells. An empty GList is a null pointer, for which
// unique_ptr never calls its deleter, so an Items built from an empty listing is fine.
struct ItemsDeleter {
  void operator()(GList* l) const {
    g_list_free_full(l, reinterpret_cast<GDestroyNotify>(mv_item_free));
  }
};
using Items = std::unique_ptr<GList, ItemsDeleter>;

struct FolderDeleter {
  void operator()(mv_folder_t* f) const { mv_folder_free(f); }
};
using Folder = std::unique_ptr<mv_folder_t, FolderDeleter>;

struct ItemDeleter {
  void operator()(mv_item_t* i) const { mv_item_free(i); }
};
using Item = std::unique_ptr<mv_item_t, ItemDeleter>;

// Gives the permission bits without the file type. A path that cannot be examined gives 0, the
// same answer as a file with mode 0000, so use file_exists where that difference matters.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A failed ASSERT here leaves only this helper: the test is marked failed but its body goes on.
// The contents are a run of 'v', so a later check can rebuild the expected bytes from the size
// alone.
void make_file(const std::string& path, size_t bytes, mode_t mode = 0600, time_t mtime = 0) {
  ASSERT_TRUE(write_file(path, std::string(bytes, 'v'))) << path;
  // The mode is set after writing because modes such as 0400 and 0000 would forbid the write. An
  // explicit chmod also makes the result independent of the process's umask.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  // An mtime of 0 keeps the current time. Otherwise the time is set last, since writing the
  // contents would move it again.
  if (mtime != 0) {
    utimbuf t{mtime, mtime};
    ASSERT_EQ(utime(path.c_str(), &t), 0);
  }
}

// Keeps the list's order, so a comparison with a vector checks the sorting as well as the
// contents.
std::vector<std::string> names_in(GList* items) {
  std::vector<std::string> names;
  for (GList* l = items; l != nullptr; l = l->next)
    names.push_back(static_cast<mv_item_t*>(l->data)->filename);
  return names;
}

// The match is exact, so "Older.MP4" and "older.mp4" are different names here. The result points
// into the list and lives no longer than its items do.
const mv_item_t* find_item(GList* items, const std::string& filename) {
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<mv_item_t*>(l->data);
    if (filename == item->filename) return item;
  }
  return nullptr;
}

// Hidden names are included, while "." and ".." are left out by g_dir_read_name. The names are
// copied because GLib owns them only until the directory is closed. A folder that cannot be opened
// gives an empty set.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const gchar* n = g_dir_read_name(d)) names.insert(n);
    g_dir_close(d);
  }
  return names;
}

// A row for a file the store downloaded, with its file created.
gint add_video(guint32 mmc_id, const std::string& folder, const std::string& filename,
               time_t finished, gint program_id = 0, size_t bytes = 100, mode_t mode = 0600) {
  make_file(folder + "/" + filename, bytes, mode);
  // Fields not set below stay zero, among them video_id and played. The strings are borrowed from
  // literals and the arguments, with const cast away only to fit the struct, so this item must
  // never reach mv_item_free.
  mv_item_t item{};
  item.mmc_id = static_cast<gint>(mmc_id);
  item.icon_url = const_cast<gchar*>("http://example.org/icon.png");
  item.title = const_cast<gchar*>("Title");
  item.description = const_cast<gchar*>("About it");
  item.path = const_cast<gchar*>(folder.c_str());
  item.filename = const_cast<gchar*>(filename.c_str());
  item.video_url = const_cast<gchar*>("http://example.org/v.mp4");
  item.size = static_cast<gint>(bytes);
  item.downloaded = TRUE;
  item.time_added = finished - 10;
  item.time_finished = finished;
  item.program_id = program_id;
  // The caller gets the new row's id, which is positive, or -1 when the row could not be stored.
  return mv_add_video_item(mmc_id, &item);
}

// The order of closing matters: TearDown shuts the store and then the monitor, and only afterwards
// do the members go, so the databases on the two cards are closed before the cards themselves are
// taken down.
class MyVideos : public testing::Test {
 protected:
  // Each step needs the one before it. Both memories are mounted before the monitor starts, the
  // monitor runs before the store opens, and before_init sees a mounted device and a finished
  // configuration but no open store.
  void SetUp() override {
    CARDS_OR_SKIP();
    // Made here and not in the constructor because device_mib is virtual: while the base class is
    // being constructed, a call would reach the base version and a derived fixture's size would be
    // ignored.
    device_ = std::make_unique<cards::Card>(device_mib());
    ASSERT_TRUE(device_->ok() && card_.ok());
    ASSERT_TRUE(device_->mount_at(cards::kInternal));
    ASSERT_TRUE(card_.mount_at(cards::kRemovable));
    ASSERT_TRUE(cnr_mmc_initialize());
    config_ = make_config(home_, kDeviceVideos);
    before_init();
    ASSERT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_OK);
    card_id_ = cnr_mmc_get_id();
    started_ = true;
  }
  // GoogleTest calls this even when SetUp stopped at a failed assertion, so started_ decides
  // whether there is a store to close.
  void TearDown() override {
    if (started_) mv_deinitialize();
    cnr_mmc_deinitialize();
    iptv_free_config(config_);
  }
  // The configuration of a home (its store's file) and a device videos folder.
  static iptv_application_config_t* make_config(const cnrtest::TempDir& home,
                                                const std::string& device_videos) {
    // Every string is a GLib heap copy, even the empty player command, because iptv_free_config
    // releases them. A test that replaces one has to g_free the old value and g_strdup the new
    // one.
    auto* c = g_new0(iptv_application_config_t, 1);
    c->mmc_path = g_strdup(cards::kRemovable);
    c->internal_mmc_path = g_strdup(cards::kInternal);
    c->local_db_name = g_strdup(home.file("cinerra/myvideos.db").c_str());
    c->mmc_db_name = g_strdup("/media/mmc1/cinerra/myvideos.db");
    c->local_download_path = g_strdup(device_videos.c_str());
    c->mmc_download_path = g_strdup(kCardVideos.c_str());
    c->player_cmd = g_strdup("");
    return c;
  }
  // Hook for preparing what the store should find when it opens, such as files and database rows
  // left from an earlier run.
  virtual void before_init() {}
  virtual int device_mib() const { return 8; }

  // Valid once SetUp is done and never 0 while a card is present, because 0 addresses the device's
  // own memory.
  guint32 card_id_ = 0;
  cnrtest::TempDir home_{"cnrmvhome"};
  std::unique_ptr<cards::Card> device_;
  cards::Card card_{8};
  iptv_application_config_t* config_ = nullptr;
  // Tests that close the store in their body clear this until it is open again. An assertion
  // failing in between then does not make TearDown close the store a second time.
  bool started_ = false;
};

TEST_F(MyVideos, ListingJoinsRowsWithFilesAndDropsRowsOfVanishedFiles) {
  ASSERT_EQ(mv_create_folder(0, kDeviceVideos.c_str(), "Shows"), MYVIDEOS_MANAGER_OK);
  ASSERT_EQ(mv_create_folder(0, kDeviceVideos.c_str(), ".hidden"), MYVIDEOS_MANAGER_OK);
  std::string shows = kDeviceVideos + "/Shows";
  gint newer = add_video(0, shows, "news.mp4", 2000);
  // The mode 0400 is what makes this video protected: the listing below reports is_protected from
  // the file, not from anything set in the row.
  gint older = add_video(0, shows, "Older.MP4", 1000, 0, 100, 0400);
  gint gone = add_video(0, shows, "gone.mp4", 3000);
  ASSERT_TRUE(newer > 0 && older > 0 && gone > 0);
  ASSERT_EQ(unlink((shows + "/gone.mp4").c_str()), 0);
  make_file(shows + "/older.mp4", 5);  // same name as a row, other case: not listed again
  make_file(shows + "/mine.avi", 1234, 0600, 1500);

  Items items(mv_get_items_for_folder(0, shows.c_str()));
  // Rows come first, newest finish first (2000, then 1000), and files without a row follow. That
  // is why mine.avi is last although its time of 1500 lies between the two.
  EXPECT_EQ(names_in(items.get()), (std::vector<std::string>{"news.mp4", "Older.MP4", "mine.avi"}));
  const mv_item_t* protected_row = find_item(items.get(), "Older.MP4");
  ASSERT_NE(protected_row, nullptr);
  EXPECT_TRUE(protected_row->is_protected);
  EXPECT_FALSE(find_item(items.get(), "news.mp4")->is_protected);
  EXPECT_STREQ(find_item(items.get(), "news.mp4")->description, "About it");

  const mv_item_t* mine = find_item(items.get(), "mine.avi");
  ASSERT_NE(mine, nullptr);
  // A file without a row carries the id -1. The same value, together with a path, addresses such a
  // file in the rename, remove, move and play calls.
  EXPECT_EQ(mine->video_id, -1);
  EXPECT_STREQ(mine->title, "mine.avi");
  EXPECT_STREQ(mine->path, shows.c_str());
  EXPECT_STREQ(mine->video_url, "");
  EXPECT_EQ(mine->size, 1234);
  EXPECT_TRUE(mine->downloaded && mine->played);
  EXPECT_EQ(mine->time_finished, 1500);
  EXPECT_FALSE(mine->is_protected);

  // The listing itself removed the row of the vanished file, so asking for its id afterwards finds
  // nothing.
  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_get_video_details(0, gone, &row), MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);

  mv_folder_t* raw = nullptr;
  ASSERT_EQ(mv_get_video_list(MYVIDEOS_MEMORY_DEVICE, &raw, FALSE), MYVIDEOS_MANAGER_OK);
  Folder root(raw);
  EXPECT_EQ(root->mmc_id, 0u);
  // The videos lie in Shows, so the root folder has no items of its own.
  EXPECT_EQ(root->items, nullptr);
  std::set<std::string> subs;
  for (GList* l = root->subfolders; l != nullptr; l = l->next)
    subs.insert(static_cast<mv_folder_t*>(l->data)->name);
  // The leading dot hides files, not folders: ".hidden" is listed like any other subfolder.
  EXPECT_EQ(subs, (std::set<std::string>{"Shows", ".hidden"}));

  ASSERT_EQ(mv_get_video_list(MYVIDEOS_MEMORY_MMC, &raw, TRUE), MYVIDEOS_MANAGER_OK);
  Folder card_root(raw);
  EXPECT_EQ(card_root->mmc_id, card_id_);
  EXPECT_NE(card_id_, 0u);
}

TEST_F(MyVideos, FolderOperationsGiveTheirResultCodes) {
  const std::string v = kDeviceVideos;
  EXPECT_EQ(mv_create_folder(0, v.c_str(), "A_b"), MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(mode_of(v + "/A_b") & 0002, 0u) << "folders are never world-writable";
  EXPECT_EQ(mv_create_folder(0, v.c_str(), "A_b"), MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST);
  EXPECT_EQ(mv_create_folder(0, (v + "/missing").c_str(), "x"), MYVIDEOS_MANAGER_FOLDER_NOT_EXIST);
  // In SQL LIKE an underscore matches any one character, so a pattern "A_b/%" would also take
  // "AXb/inner", and a bare prefix "A_b" would take "A_b2". Both folders exist here so that an
  // update reaching too far shows up.
  EXPECT_EQ(mv_create_folder(0, v.c_str(), "AXb"), MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(mv_create_folder(0, v.c_str(), "A_b2"), MYVIDEOS_MANAGER_OK);

  // Rows of folders whose names only match as LIKE patterns or text prefixes stay.
  gint in_ab = add_video(0, v + "/A_b", "one.mp4", 10);
  ASSERT_EQ(mv_create_folder(0, (v + "/A_b").c_str(), "deep"), MYVIDEOS_MANAGER_OK);
  gint in_deep = add_video(0, v + "/A_b/deep", "two.mp4", 20);
  ASSERT_EQ(mv_create_folder(0, (v + "/AXb").c_str(), "inner"), MYVIDEOS_MANAGER_OK);
  gint in_axb = add_video(0, v + "/AXb/inner", "three.mp4", 30);
  gint in_ab2 = add_video(0, v + "/A_b2", "four.mp4", 40);

  EXPECT_EQ(mv_rename_folder(0, (v + "/A_b").c_str(), "AXb"),
            MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST);
  EXPECT_EQ(mv_rename_folder(0, (v + "/nothere").c_str(), "new"),
            MYVIDEOS_MANAGER_FOLDER_NOT_EXIST);
  ASSERT_EQ(mv_rename_folder(0, (v + "/A_b").c_str(), "Renamed"), MYVIDEOS_MANAGER_OK);
  auto path_of = [](gint id) {
    mv_item_t* row = nullptr;
    if (mv_get_video_details(0, id, &row) != MYVIDEOS_MANAGER_OK) return std::string("<none>");
    std::string p = row->path;
    mv_item_free(row);
    return p;
  };
  EXPECT_EQ(path_of(in_ab), v + "/Renamed");
  // Renaming a folder rewrites the paths of rows further down as well: ".../A_b/deep" becomes
  // ".../Renamed/deep".
  EXPECT_EQ(path_of(in_deep), v + "/Renamed/deep");
  EXPECT_EQ(path_of(in_axb), v + "/AXb/inner");
  EXPECT_EQ(path_of(in_ab2), v + "/A_b2");

  // Into itself or below is refused; a sibling whose name begins alike is not.
  EXPECT_EQ(mv_move_folder(0, 0, (v + "/AXb").c_str(), (v + "/AXb").c_str()),
            MYVIDEOS_MANAGER_CANNOT_MOVE_INTO_ITSELF);
  EXPECT_EQ(mv_move_folder(0, 0, (v + "/Renamed").c_str(), (v + "/Renamed/deep").c_str()),
            MYVIDEOS_MANAGER_CANNOT_MOVE_INTO_ITSELF);
  EXPECT_EQ(mv_move_folder(0, 0, (v + "/A_b").c_str(), v.c_str()),
            MYVIDEOS_MANAGER_FOLDER_NOT_EXIST);
  // The target is the folder's own parent, where a folder of that name exists already, namely the
  // one being moved.
  EXPECT_EQ(mv_move_folder(0, 0, (v + "/AXb").c_str(), v.c_str()),
            MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST);
  ASSERT_EQ(mv_create_folder(0, v.c_str(), "A"), MYVIDEOS_MANAGER_OK);
  // "A" is a text prefix of "A_b2" but not a folder above it, so a check against moving into
  // itself has to compare up to a slash and not just leading characters.
  EXPECT_EQ(mv_move_folder(0, 0, (v + "/A").c_str(), (v + "/A_b2").c_str()), MYVIDEOS_MANAGER_OK);
  EXPECT_TRUE(file_exists(v + "/A_b2/A"));

  EXPECT_EQ(mv_remove_folder(0, (v + "/nothere").c_str()), MYVIDEOS_MANAGER_FOLDER_NOT_EXIST);
  // The folder still holds a video and a subfolder with another. Removal takes the whole tree
  // along with the rows of both, while the row under AXb stays.
  ASSERT_EQ(mv_remove_folder(0, (v + "/Renamed").c_str()), MYVIDEOS_MANAGER_OK);
  EXPECT_FALSE(file_exists(v + "/Renamed"));
  EXPECT_EQ(path_of(in_ab), "<none>");
  EXPECT_EQ(path_of(in_deep), "<none>");
  EXPECT_EQ(path_of(in_axb), v + "/AXb/inner");
}

// The name is a std::string so that a case can hold bytes that are not UTF-8 or a name built to a
// given length.
struct BadNameCase {
  const char* what;
  std::string name;
};

class MyVideosBadName : public MyVideos, public testing::WithParamInterface<BadNameCase> {};

TEST_P(MyVideosBadName, NeverLeavesTheFolderAndIsRefused) {
  const std::string& name = GetParam().name;
  const std::string v = kDeviceVideos;
  ASSERT_EQ(mv_create_folder(0, v.c_str(), "F"), MYVIDEOS_MANAGER_OK);
  make_file(v + "/F/clip.mp4", 10);
  // Taken before the attempts, so that "../escape" would show up as a new entry beside the videos
  // folder.
  const std::set<std::string> outside_before = entries("/media/mmc2/cinerra");
  EXPECT_EQ(mv_create_folder(0, v.c_str(), name.c_str()), MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
  EXPECT_EQ(mv_rename_folder(0, (v + "/F").c_str(), name.c_str()),
            MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
  // The id -1 makes this a rename of the file itself. With a row's id the name would only become a
  // title, and the check on file names would not be reached.
  EXPECT_EQ(mv_rename_video(0, -1, (v + "/F/clip.mp4").c_str(), name.c_str()),
            MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
  EXPECT_EQ(entries("/media/mmc2/cinerra"), outside_before);
  EXPECT_EQ(entries(v), (std::set<std::string>{"F"}));
  EXPECT_EQ(entries(v + "/F"), (std::set<std::string>{"clip.mp4"}));
}

// A name on ext2 holds at most 255 bytes, so 300 cannot fit. The bytes ff and fe never occur in
// UTF-8. The other cases either contain a slash, are empty or stand for an existing folder.
INSTANTIATE_TEST_SUITE_P(Names, MyVideosBadName,
                         testing::Values(BadNameCase{"parent folder", "../escape"},
                                         BadNameCase{"a folder inside", "a/b"},
                                         BadNameCase{"two dots", ".."}, BadNameCase{"one dot", "."},
                                         BadNameCase{"empty", ""},
                                         BadNameCase{"not UTF-8", "bad\xff\xfe"},
                                         BadNameCase{"too long", std::string(300, 'n')}),
                         cnrtest::ByWhat());

TEST_F(MyVideos, VideoRenameRemoveAndProtection) {
  const std::string v = kDeviceVideos;
  gint id = add_video(0, v, "row.mp4", 100);
  make_file(v + "/user.mp4", 10);
  make_file(v + "/taken.mp4", 10);

  // A registered video keeps its file; only the title changes.
  ASSERT_EQ(mv_rename_video(0, id, (v + "/row.mp4").c_str(), "New title"), MYVIDEOS_MANAGER_OK);
  mv_item_t* row = nullptr;
  ASSERT_EQ(mv_get_video_details(0, id, &row), MYVIDEOS_MANAGER_OK);
  EXPECT_STREQ(row->title, "New title");
  EXPECT_STREQ(row->filename, "row.mp4");
  mv_item_free(row);
  // One row exists, so id + 100 belongs to none. With a row id the path may be null.
  EXPECT_EQ(mv_rename_video(0, id + 100, nullptr, "x"), MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);

  EXPECT_EQ(mv_rename_video(0, -1, (v + "/none.mp4").c_str(), "x.mp4"),
            MYVIDEOS_MANAGER_FILE_NOT_EXIST);
  EXPECT_EQ(mv_rename_video(0, -1, (v + "/user.mp4").c_str(), "taken.mp4"),
            MYVIDEOS_MANAGER_FILE_ALREADY_EXIST);
  // A file without a row is renamed on disk, exactly as asked: no extension is added to "holiday".
  EXPECT_EQ(mv_rename_video(0, -1, (v + "/user.mp4").c_str(), "holiday"), MYVIDEOS_MANAGER_OK);
  EXPECT_TRUE(file_exists(v + "/holiday"));

  ASSERT_EQ(mv_set_video_protected(const_cast<gchar*>((v + "/holiday").c_str()), TRUE),
            MYVIDEOS_MANAGER_OK);
  // Protection is kept in the file's mode, 0400 when on and 0600 when off, so it works for files
  // without a row and travels with the file.
  EXPECT_EQ(mode_of(v + "/holiday"), 0400u);
  ASSERT_EQ(mv_set_video_protected(const_cast<gchar*>((v + "/holiday").c_str()), FALSE),
            MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(mode_of(v + "/holiday"), 0600u);
  EXPECT_EQ(mv_set_video_protected(const_cast<gchar*>((v + "/none").c_str()), TRUE),
            MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);

  // A file that cannot be removed keeps its row and says so.
  ASSERT_EQ(chmod(v.c_str(), 0500), 0);
  // Unlinking needs write permission on the folder, not on the file, so the mode 0500 above makes
  // both removals fail. This only holds for a process bound by permissions: root would remove the
  // files anyway.
  EXPECT_EQ(mv_remove_video(0, id, nullptr, TRUE), MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
  EXPECT_EQ(mv_remove_video(0, -1, (v + "/taken.mp4").c_str(), TRUE),
            MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
  // The folder must be writable again before the removals below, which are expected to succeed.
  ASSERT_EQ(chmod(v.c_str(), 0755), 0);
  ASSERT_EQ(mv_get_video_details(0, id, &row), MYVIDEOS_MANAGER_OK);
  mv_item_free(row);

  EXPECT_EQ(mv_remove_video(0, id, nullptr, TRUE), MYVIDEOS_MANAGER_OK);
  EXPECT_FALSE(file_exists(v + "/row.mp4"));
  EXPECT_EQ(mv_get_video_details(0, id, &row), MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
  EXPECT_EQ(mv_remove_video(0, -1, (v + "/taken.mp4").c_str(), TRUE), MYVIDEOS_MANAGER_OK);
  EXPECT_FALSE(file_exists(v + "/taken.mp4"));
}

TEST_F(MyVideos, WrongCardAndMissingCard) {
  const guint32 other = card_id_ + 1;
  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_create_folder(other, kCardVideos.c_str(), "x"), MYVIDEOS_MANAGER_WRONG_MMC);
  EXPECT_EQ(mv_get_video_details(other, 1, &row), MYVIDEOS_MANAGER_WRONG_MMC);
  // The source file does not exist either, yet the answer is about the card: the ids are checked
  // before the file is looked for.
  EXPECT_EQ(mv_move_file(0, other, -1, "/media/mmc2/x", kCardVideos.c_str()),
            MYVIDEOS_MANAGER_WRONG_MMC);

  // The card leaves: everything addressed to it finds no card.
  mv_deinitialize();
  // The store has to be closed before the card is unmounted, because a file system with an open
  // database on it is busy and an ordinary unmount would fail.
  started_ = false;
  int removed = 0;
  // The plus turns the lambda into a plain function pointer, which is only possible without
  // captures. The counter therefore travels through the user data pointer.
  cnr_mmc_register_listener(
      +[](guint32, cnr_mmc_event_t e, gpointer n) {
        if (e == CNR_REMOVABLE_MMC_UNAVAILABLE) ++*static_cast<int*>(n);
      },
      &removed);
  ASSERT_TRUE(card_.unmount());
  // The monitor reports the removal through the main loop, so the loop has to run until the event
  // has arrived. Opening the store earlier could still find the card listed as present.
  ASSERT_TRUE(cards::pump_until([&] { return removed == 1; }));
  ASSERT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_OK);
  started_ = true;
  mv_folder_t* root = nullptr;
  EXPECT_EQ(mv_get_video_list(MYVIDEOS_MEMORY_MMC, &root, TRUE), MYVIDEOS_MANAGER_MMC_NOT_PRESENT);
  // With no card at all, even the id that was right before gives "not present" and not "wrong
  // card".
  EXPECT_EQ(mv_get_video_details(card_id_, 1, &row), MYVIDEOS_MANAGER_MMC_NOT_PRESENT);
  EXPECT_EQ(mv_create_folder(card_id_, kCardVideos.c_str(), "x"), MYVIDEOS_MANAGER_MMC_NOT_PRESENT);
  EXPECT_EQ(mv_move_file(0, card_id_, -1, "/media/mmc2/x", kCardVideos.c_str()),
            MYVIDEOS_MANAGER_MMC_NOT_PRESENT);
  program_data_t program{};
  program.programURI = const_cast<gchar*>("http://example.org/a.mp4");
  gint video_id = 0;
  guint32 mmc_id = 7;
  gchar* file = nullptr;
  EXPECT_EQ(mv_prepare_download(&program, nullptr, MYVIDEOS_MEMORY_MMC, &video_id, &mmc_id, &file),
            MYVIDEOS_MANAGER_MMC_NOT_PRESENT);
  // A refused download leaves the file name null, so the caller has nothing to free.
  EXPECT_EQ(file, nullptr);
}

TEST_F(MyVideos, UnreadableFolderBrokenDatabaseAndUnopenableDeviceDatabase) {
  // Like the read-only folder in the removal test, this works only for a process that permissions
  // apply to.
  ASSERT_EQ(chmod(kDeviceVideos.c_str(), 0000), 0);
  mv_folder_t* root = nullptr;
  EXPECT_EQ(mv_get_video_list(MYVIDEOS_MEMORY_DEVICE, &root, TRUE), MYVIDEOS_MANAGER_FOLDER_ERROR);
  EXPECT_EQ(root, nullptr);
  // A null list is also what an empty folder gives, so this call cannot tell the caller that the
  // folder was unreadable. mv_get_video_list can, through its result code.
  EXPECT_EQ(mv_get_items_for_folder(0, kDeviceVideos.c_str()), nullptr);
  ASSERT_EQ(chmod(kDeviceVideos.c_str(), 0755), 0);

  // The card's database cannot be reopened: statements on it fail cleanly.
  mv_deinitialize();
  started_ = false;
  // A directory in the database's place cannot be opened by SQLite. The exchange is made while the
  // store is closed, so that no open connection goes on using the old file.
  ASSERT_EQ(unlink(config_->mmc_db_name), 0);
  ASSERT_EQ(mkdir(config_->mmc_db_name, 0700), 0);
  // Opening still succeeds, since the store can work without the card's database. The device's own
  // database is required, as the last check of this test shows.
  ASSERT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_OK);
  started_ = true;
  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_get_video_details(card_id_, 1, &row), MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED);
  mv_item_t item{};
  item.path = item.filename = item.video_url = const_cast<gchar*>("x");
  EXPECT_EQ(mv_add_video_item(card_id_, &item), -1);

  mv_deinitialize();
  started_ = false;
  g_free(config_->local_db_name);
  // Nobody can create folders under /proc, so this open fails whatever rights the process has.
  config_->local_db_name = g_strdup("/proc/self/nowhere/myvideos.db");
  // started_ stays false, because a failed open leaves nothing for TearDown to close.
  EXPECT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_INIT_FAILED);
}

// A damaged database on either memory (the card's comes and goes with the
// card) is set aside with a time stamp and made anew, and reported once.
TEST_F(MyVideos, BrokenDatabasesAreSetAsideAndMadeAnew) {
  mv_deinitialize();
  started_ = false;
  const std::string device_db = config_->local_db_name, card_db = config_->mmc_db_name;
  // SQLite by itself accepts a zero-length file as a new, empty database. The store counts it as
  // damaged, and so it appears in the reports below.
  ASSERT_TRUE(write_file(device_db, ""));
  // These bytes do not begin with SQLite's header, so the file is not recognised as a database.
  ASSERT_TRUE(write_file(card_db, std::string(3000, '\x07')));
  // Static, so that the lambda below can reach it without a capture and still serve as a plain
  // function pointer. It is cleared because the contents outlive one run of the test.
  static std::vector<std::string> reports;
  reports.clear();
  // The listener has to be in place before the store opens, because the repair happens and is
  // reported while it is opening.
  store_repair_set_listener(
      [](const gchar* file, const gchar* aside, gpointer) {
        reports.push_back(file);
        EXPECT_TRUE(g_str_has_prefix(aside, (std::string(file) + ".broken-").c_str())) << aside;
        EXPECT_TRUE(file_exists(aside));
      },
      nullptr);
  ASSERT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_OK);
  started_ = true;
  EXPECT_EQ(reports, (std::vector<std::string>{device_db, card_db}));
  EXPECT_GT(add_video(0, kDeviceVideos, "d.mp4", 1000), 0);
  EXPECT_GT(add_video(card_id_, kCardVideos, "c.mp4", 1000), 0);

  mv_deinitialize();
  ASSERT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_OK);
  // Taken away again so that repairs in later tests in this process are not added to this list.
  store_repair_set_listener(nullptr, nullptr);
  EXPECT_EQ(reports.size(), 2u) << "sound files are not reported again";
  Items recent(nullptr);
  GList* list = nullptr;
  ASSERT_EQ(mv_get_video_list_sorted_by_time(&list, 10), MYVIDEOS_MANAGER_OK);
  recent.reset(list);
  EXPECT_EQ(g_list_length(list), 2u);
}

// Closed and opened again by another user with another home and videos
// folder, the store uses only what that user gave: the first configuration
// is gone by then, and its rows stay in its own home.
TEST_F(MyVideos, OpenedAgainWithAnotherHomeUsesOnlyThatHome) {
  ASSERT_GT(add_video(0, kDeviceVideos, "first.mp4", 1000), 0);
  mv_deinitialize();
  started_ = false;
  iptv_free_config(config_);
  cnrtest::TempDir other_home("cnrmvhome");
  const std::string other_videos = "/media/mmc2/other/videos";
  config_ = make_config(other_home, other_videos);
  ASSERT_EQ(mv_initialize(config_), MYVIDEOS_MANAGER_OK);
  started_ = true;

  mv_folder_t* raw = nullptr;
  ASSERT_EQ(mv_get_video_list(MYVIDEOS_MEMORY_DEVICE, &raw, TRUE), MYVIDEOS_MANAGER_OK);
  Folder root(raw);
  // The test never creates this folder, so a successful listing shows that opening the store made
  // it.
  EXPECT_EQ(root->fullname, other_videos);
  EXPECT_EQ(root->items, nullptr);
  ASSERT_GT(add_video(0, other_videos, "second.mp4", 2000), 0);
  EXPECT_TRUE(file_exists(other_home.file("cinerra/myvideos.db")));
  GList* list = nullptr;
  ASSERT_EQ(mv_get_video_list_sorted_by_time(&list, 10), MYVIDEOS_MANAGER_OK);
  Items recent(list);
  // The row of "first.mp4" is in the first home's database, so it is missing here although the
  // file is still on the same memory.
  EXPECT_EQ(names_in(list), std::vector<std::string>{"second.mp4"});
  EXPECT_TRUE(file_exists(kDeviceVideos + "/first.mp4"));
}

struct DownloadNameCase {
  const char* what;
  std::string uri;
  std::string hidden;  // file name while downloading
};

class MyVideosDownloadName : public MyVideos,
                             public testing::WithParamInterface<DownloadNameCase> {};

TEST_P(MyVideosDownloadName, IsSafeAndHidden) {
  const DownloadNameCase& c = GetParam();
  program_data_t program{};
  program.programID = 5;
  program.programURI = const_cast<gchar*>(c.uri.c_str());
  program.title = const_cast<gchar*>("A title");
  program.description = const_cast<gchar*>("Text");
  // The starting values -5 and 7 are ones the call would not give as a result, so the 0 checked
  // below must have been written by it.
  gint video_id = -5;
  guint32 mmc_id = 7;
  gchar* file = nullptr;
  ASSERT_EQ(
      mv_prepare_download(&program, nullptr, MYVIDEOS_MEMORY_DEVICE, &video_id, &mmc_id, &file),
      MYVIDEOS_MANAGER_OK);
  std::string name = file;
  g_free(file);
  EXPECT_EQ(mmc_id, 0u);
  EXPECT_EQ(name, kDeviceVideos + "/" + c.hidden);
  EXPECT_TRUE(g_utf8_validate(name.c_str(), -1, nullptr));
  mv_item_t* row = nullptr;
  ASSERT_EQ(mv_get_video_details(0, video_id, &row), MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(row->filename, c.hidden);
  // A finish time of 0 marks a download that is not complete.
  EXPECT_EQ(row->time_finished, 0);
  EXPECT_STREQ(row->icon_url, "");
  EXPECT_EQ(row->program_id, 5);
  mv_item_free(row);
}

// Exactly 100 bytes: 90 of 'x', six digits and ".mp4". A name built from it must keep every byte,
// and the 50 bytes of 'h' before it in the address must go.
const std::string kTail100 = std::string(90, 'x') + "123456.mp4";

// The text after the last slash is cleaned and gets a leading dot. From "..%2F..%2Fetc?x=1" the
// percent signs, "?" and "=" each become "_", without decoding, giving "..._2F.._2Fetc_x_1".
// Replacement goes by character, so the two-byte signs after "K\xc3\xa4se " give one underscore
// each. In the last case the name is 2 + 99 = 101 bytes long, so a cut at 100 would split the
// first letter.
INSTANTIATE_TEST_SUITE_P(
    Names, MyVideosDownloadName,
    testing::Values(
        DownloadNameCase{"brackets", "http://example.org/feed/My (best) clip.mp4",
                         ".My _best_ clip.mp4"},
        DownloadNameCase{"the last 100 bytes",
                         "http://example.org/" + std::string(50, 'h') + kTail100, "." + kTail100},
        DownloadNameCase{"letters outside ASCII",
                         "http://example.org/K\xc3\xa4se \xc2\xa3\xc2\xa4.mp4",
                         ".K\xc3\xa4se __.mp4"},
        DownloadNameCase{"encoded folders and a query", "http://example.org/a/..%2F..%2Fetc?x=1",
                         "..._2F.._2Fetc_x_1"},
        DownloadNameCase{"not UTF-8", "http://example.org/bad\xff.mp4", ".bad\xef\xbf\xbd.mp4"},
        // The last 100 bytes would start inside the "ä": the cut moves to its end.
        DownloadNameCase{"cut inside a letter",
                         "http://example.org/" + std::string("\xc3\xa4") + std::string(99, 'z'),
                         "." + std::string(99, 'z')}),
    cnrtest::ByWhat());

TEST_F(MyVideos, DownloadsResumeIntoTheirRowAndNeverReplaceAFile) {
  // Resuming: a program that has a row gets that row's file back.
  program_data_t program{};
  program.programID = 6;
  program.programURI = const_cast<gchar*>("http://example.org/show.mp4");
  program.title = const_cast<gchar*>("Show");
  program.description = const_cast<gchar*>("");
  gint video_id = 0;
  guint32 mmc_id = 0;
  gchar* file = nullptr;
  ASSERT_EQ(mv_prepare_download(&program, nullptr, MYVIDEOS_MEMORY_MMC, &video_id, &mmc_id, &file),
            MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(mmc_id, card_id_);
  std::string hidden = file;
  g_free(file);
  EXPECT_EQ(hidden, kCardVideos + "/.show.mp4");
  // The remembered row id is what makes the next call a resume. It was 0 in the first call, which
  // therefore made a new row.
  program.videoID = static_cast<guint>(video_id);
  gint again = 0;
  ASSERT_EQ(mv_prepare_download(&program, nullptr, MYVIDEOS_MEMORY_MMC, &again, &mmc_id, &file),
            MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(again, video_id);
  EXPECT_EQ(std::string(file), hidden);
  g_free(file);

  // Finishing: the visible name, or a name of its own when that one is taken.
  make_file(hidden, 4321);
  // Occupies the name the finished download would get. It is 7 bytes long, so an overwrite by the
  // 4321-byte download would show in the contents.
  make_file(kCardVideos + "/show.mp4", 7);
  // An unknown row is refused before the hidden file is touched, and so the correct call that
  // follows still finds it.
  EXPECT_EQ(mv_download_finished(card_id_, video_id + 50, hidden.c_str()),
            MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
  ASSERT_EQ(mv_download_finished(card_id_, video_id, hidden.c_str()), MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(read_file(kCardVideos + "/show.mp4").value_or(""), std::string(7, 'v'));
  mv_item_t* row = nullptr;
  ASSERT_EQ(mv_get_video_details(card_id_, video_id, &row), MYVIDEOS_MANAGER_OK);
  // ".show.mp4" loses its dot, "show.mp4" is taken, and so the count goes before the extension.
  // The row has to follow the new name, or the next listing would drop it as belonging to a
  // vanished file.
  EXPECT_STREQ(row->filename, "show(1).mp4");
  EXPECT_TRUE(row->downloaded);
  EXPECT_EQ(row->size, 4321);
  EXPECT_GT(row->time_finished, 0);
  mv_item_free(row);
  EXPECT_FALSE(file_exists(hidden));

  // A program address without a last component has nothing to name the file after.
  program_data_t nameless{};
  nameless.programURI = const_cast<gchar*>("http://example.org/dir/");
  EXPECT_EQ(
      mv_prepare_download(&nameless, nullptr, MYVIDEOS_MEMORY_DEVICE, &video_id, &mmc_id, &file),
      MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
}

// The row a program remembers may be gone and its id handed to another
// download: a resume goes only into the program's own hidden partial.
struct ResumeCase {
  const char* what;
  // Compared with the 6 that the test gives its program: 6 means the row is the program's own, 9
  // that it belongs to another.
  gint row_program;
  std::string filename;
  bool downloaded;
  bool resumes;
};

class MyVideosResume : public MyVideos, public testing::WithParamInterface<ResumeCase> {};

TEST_P(MyVideosResume, OnlyIntoTheProgramsOwnPartial) {
  const ResumeCase& c = GetParam();
  // The 50 known bytes show afterwards whether an existing file was emptied or replaced. A resumed
  // partial has to keep them too, since the download continues from there.
  make_file(kDeviceVideos + "/" + c.filename, 50);
  mv_item_t row{};
  row.path = const_cast<gchar*>(kDeviceVideos.c_str());
  row.filename = const_cast<gchar*>(c.filename.c_str());
  row.video_url = const_cast<gchar*>("http://example.org/x.mp4");
  row.downloaded = c.downloaded;
  row.program_id = c.row_program;
  gint stored = mv_add_video_item(0, &row);
  ASSERT_GT(stored, 0);

  program_data_t program{};
  program.programID = 6;
  // The program remembers this row in each case, so only the row's contents decide whether the
  // resume goes ahead.
  program.videoID = static_cast<guint>(stored);
  program.programURI = const_cast<gchar*>("http://example.org/show.mp4");
  program.title = const_cast<gchar*>("Show");
  gint video_id = 0;
  guint32 mmc_id = 0;
  gchar* file = nullptr;
  ASSERT_EQ(
      mv_prepare_download(&program, nullptr, MYVIDEOS_MEMORY_DEVICE, &video_id, &mmc_id, &file),
      MYVIDEOS_MANAGER_OK);
  std::string target = file;
  g_free(file);
  // Compared as truth values, so both directions are checked: a resume must return the stored id
  // and a refusal must return a different one.
  EXPECT_EQ(video_id == stored, c.resumes);
  EXPECT_EQ(target == kDeviceVideos + "/" + c.filename, c.resumes) << target;
  EXPECT_EQ(read_file(kDeviceVideos + "/" + c.filename).value_or(""), std::string(50, 'v'));
  mv_item_t* kept = nullptr;
  ASSERT_EQ(mv_get_video_details(0, stored, &kept), MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(kept->filename, c.filename) << "the stored row is untouched";
  EXPECT_EQ(kept->program_id, c.row_program);
  mv_item_free(kept);
}

// Only the first row meets all conditions: the same program, not yet downloaded and a hidden name.
// Each of the others breaks at least one, and the download gets a fresh row and file.
INSTANTIATE_TEST_SUITE_P(
    Rows, MyVideosResume,
    testing::Values(ResumeCase{"its own partial", 6, ".show.mp4", false, true},
                    ResumeCase{"another program's finished video", 9, "other.mp4", true, false},
                    ResumeCase{"another program's partial", 9, ".other.mp4", false, false},
                    ResumeCase{"its own finished video", 6, "show.mp4", true, false}),
    cnrtest::ByWhat());

struct UniqueCase {
  const char* what;
  std::vector<std::string> existing;
  std::string asked, expected;
};

class MyVideosUniqueName : public MyVideos, public testing::WithParamInterface<UniqueCase> {};

// The count starts at 1 and rises until the name is free, so with "plain" and "plain(1)" present
// the answer is "plain(2)". A free name comes back unchanged.
TEST_P(MyVideosUniqueName, CountsUpBeforeTheExtension) {
  const UniqueCase& c = GetParam();
  const std::string v = kDeviceVideos;
  for (const auto& e : c.existing) make_file(v + "/" + e, 1);
  gchar* unique = mv_get_unique_filename((v + "/" + c.asked).c_str());
  EXPECT_EQ(std::string(unique), v + "/" + c.expected);
  g_free(unique);
}

// The extension begins at the last dot, so "a.b.mp4" becomes "a.b(1).mp4". A dot at the very start
// only hides the file: ".partial" has no extension and the count goes at its end.
INSTANTIATE_TEST_SUITE_P(
    Names, MyVideosUniqueName,
    testing::Values(UniqueCase{"free", {}, "free.mp4", "free.mp4"},
                    UniqueCase{"taken", {"plain"}, "plain", "plain(1)"},
                    UniqueCase{"taken twice", {"plain", "plain(1)"}, "plain", "plain(2)"},
                    UniqueCase{"two dots", {"a.b.mp4"}, "a.b.mp4", "a.b(1).mp4"},
                    UniqueCase{"hidden", {".partial"}, ".partial", ".partial(1)"},
                    UniqueCase{
                        "hidden with extension", {".part.mp4"}, ".part.mp4", ".part(1).mp4"}),
    cnrtest::ByWhat());

TEST_F(MyVideos, PlayingHandsTheFileToItsApplicationAndMarksTheRowPlayed) {
  // This is the home of the test environment, where the desktop's MIME lookup reads its settings,
  // and not home_, which holds the store's database.
  const std::string home = cnrtest::env().home();
  const std::string record = home + "/opened.txt";
  const std::string script = home + "/record-open.sh";
  ASSERT_TRUE(write_file(script, "#!/bin/sh\necho \"$@\" >> '" + record + "'\n"));
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  ASSERT_TRUE(write_file(home + "/.local/share/applications/cnr-recorder.desktop",
                         "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
                             " %U\nMimeType=video/mp4;text/html;\n"));
  // Names the recorder as the default for both types, so the lookup does not depend on the
  // applications installed on the machine.
  ASSERT_TRUE(write_file(home + "/.config/mimeapps.list",
                         "[Default Applications]\nvideo/mp4=cnr-recorder.desktop\n"
                         "text/html=cnr-recorder.desktop\n"));

  // The shell creates the file before it writes the line.
  auto written = [&] {
    auto text = read_file(record);
    return text.has_value() && !text->empty() && text->back() == '\n';
  };
  gint id = add_video(0, kDeviceVideos, "to play.mp4", 100);
  ASSERT_EQ(mv_play_video(0, id, nullptr), MYVIDEOS_MANAGER_OK);
  // The application runs as a separate process, so a successful play call does not mean that the
  // line is already written.
  ASSERT_TRUE(cards::pump_until(written));
  // The path arrives as plain text, with its space and without percent encoding.
  EXPECT_EQ(read_file(record).value_or(""), "/media/mmc2/cinerra/videos/to play.mp4\n");
  mv_item_t* row = nullptr;
  ASSERT_EQ(mv_get_video_details(0, id, &row), MYVIDEOS_MANAGER_OK);
  EXPECT_TRUE(row->played);
  mv_item_free(row);

  EXPECT_EQ(mv_play_video(0, -1, (kDeviceVideos + "/none.mp4").c_str()),
            MYVIDEOS_MANAGER_FILE_NOT_EXIST);
  // The old record has to go first, or the wait below would be satisfied at once by the line from
  // the video.
  unlink(record.c_str());
  EXPECT_EQ(mv_invoke_application_mime("http://example.org/page", "text/html"),
            MYVIDEOS_MANAGER_OK);
  ASSERT_TRUE(cards::pump_until(written));
  EXPECT_EQ(read_file(record).value_or(""), "http://example.org/page\n");
}

TEST_F(MyVideos, RecentlyFinishedFromBothMemoriesNewestFirstCardOnTies) {
  for (int i = 0; i < 6; ++i) {
    // Device times are 1000, 1010 and so on up to 1050. Card times are 5 later, for example c4 at
    // 1045 against d4 at 1040, except that c5 and d5 share 1050 and so test the tie.
    add_video(0, kDeviceVideos, "d" + std::to_string(i) + ".mp4", 1000 + i * 10);
    add_video(card_id_, kCardVideos, "c" + std::to_string(i) + ".mp4",
              1000 + i * 10 + (i == 5 ? 0 : 5));
  }
  // Its finish time of 0 means still running, so it must not appear in the list.
  add_video(0, kDeviceVideos, ".running.mp4", 0);
  GList* raw = nullptr;
  ASSERT_EQ(mv_get_video_list_sorted_by_time(&raw, 10), MYVIDEOS_MANAGER_OK);
  Items items(raw);
  // Of the twelve finished videos the limit of 10 leaves out the two oldest, c0 at 1005 and d0 at
  // 1000. On the shared time 1050 the card's video comes first.
  EXPECT_EQ(names_in(items.get()),
            (std::vector<std::string>{"c5.mp4", "d5.mp4", "c4.mp4", "d4.mp4", "c3.mp4", "d3.mp4",
                                      "c2.mp4", "d2.mp4", "c1.mp4", "d1.mp4"}));
  raw = nullptr;
  ASSERT_EQ(mv_get_video_list_sorted_by_time(&raw, 3), MYVIDEOS_MANAGER_OK);
  Items three(raw);
  EXPECT_EQ(g_list_length(three.get()), 3u);
}

// Fills the device with a partial file and its row before the store opens, so that the clean-up at
// opening has something to find.
class MyVideosStart : public MyVideos {
 protected:
  void before_init() override {
    // Traces of interrupted downloads, as a crash would leave them.
    ASSERT_EQ(g_mkdir_with_parents((kDeviceVideos + "/Sub").c_str(), 0755), 0);
    make_file(kDeviceVideos + "/Sub/.partial.mp4", 10);
    make_file(kDeviceVideos + "/kept.mp4", 10);
    DBConnection* db = nullptr;
    {
      // The folder for the database does not exist yet, as the store that would make it has not
      // been opened.
      gchar* dir = g_path_get_dirname(config_->local_db_name);
      g_mkdir_with_parents(dir, 0700);
      g_free(dir);
      // The schema is a table of writable gchar pointers, which string literals do not convert to.
      // Arrays holding copies of the text fit without a cast.
      gchar table[] = "mv_videos";
      gchar create[] =
          "CREATE TABLE mv_videos (video_id INTEGER PRIMARY KEY, mmc_id INTEGER, icon_url TEXT, title TEXT, "
          "description TEXT, path TEXT NOT NULL, filename TEXT NOT NULL, video_url TEXT NOT NULL, size INTEGER, "
          "downloaded INTEGER, played INTEGER, protected INTEGER, time_added INTEGER, time_finished INTEGER, "
          "program_id INTEGER);";
      gchar* entry[] = {table, create};
      gchar** schema[] = {entry};
      db = init_db(config_->local_db_name, 1, schema);
    }
    ASSERT_NE(db, nullptr);
    // NULL for the integer primary key lets SQLite choose the number, which is 1 in an empty table
    // and is the id the test asks for. The zeros for downloaded and time_finished describe an
    // unfinished download, and %q escapes quotes in the path.
    ASSERT_TRUE(query_db(
        db,
        "INSERT INTO mv_videos VALUES(NULL, 0, '', 't', 'd', '%q', '.partial.mp4', 'u', 0, 0, 0, 0, 1, 0, 0)",
        (kDeviceVideos + "/Sub").c_str()));
    // Closed before SetUp goes on to let the store open the same file.
    close_db(db);
  }
};

TEST_F(MyVideosStart, HiddenFilesAndTheirRowsGoAtStart) {
  EXPECT_FALSE(file_exists(kDeviceVideos + "/Sub/.partial.mp4"));
  EXPECT_TRUE(file_exists(kDeviceVideos + "/kept.mp4"));
  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_get_video_details(0, 1, &row), MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
}

class MyVideosSpace : public MyVideos {
 protected:
  // The deletion threshold tested below is 36700160 bytes, which is 35 MiB, so the usual 8 MiB
  // card could never have that much free.
  int device_mib() const override { return 40; }
};

TEST_F(MyVideosSpace, OldestUnprotectedVideoGoesAtExactlyTheThreshold) {
  const std::string v = kDeviceVideos;
  ASSERT_EQ(mv_create_folder(0, v.c_str(), "Old"), MYVIDEOS_MANAGER_OK);
  make_file(v + "/Old/ancient-protected.mp4", 2048, 0400, 100);
  make_file(v + "/oldest-free.mp4", 2048, 0600, 200);
  make_file(v + "/newer.mp4", 2048, 0600, 300);
  // The 250 is stored as the row's finish time, while the file itself was modified just now. Its
  // place in the order by age therefore comes from the row.
  gint registered = add_video(0, v + "/Old", "registered.mp4", 250);
  // A row whose file information cannot be read counts as protected.
  ASSERT_EQ(symlink("/nonexistent/target", (v + "/Old/dangling.mp4").c_str()), 0);
  mv_item_t dangling{};
  dangling.path = const_cast<gchar*>((v + "/Old").c_str());
  dangling.filename = const_cast<gchar*>("dangling.mp4");
  dangling.title = dangling.description = dangling.video_url = dangling.icon_url =
      const_cast<gchar*>("");
  dangling.time_finished = 50;
  ASSERT_GT(mv_add_video_item(0, &dangling), 0);

  // The candidates by age are dangling (50), ancient-protected (100), oldest-free (200),
  // registered (250) and newer (300). The first two count as protected, which leaves oldest-free.
  Item oldest(mv_get_oldest_unprotected_video(0));
  ASSERT_NE(oldest, nullptr);
  EXPECT_STREQ(oldest->filename, "oldest-free.mp4");

  ASSERT_TRUE(device_->fill_to(36700160 + 1024));
  EXPECT_EQ(mv_get_free_space(MYVIDEOS_MEMORY_DEVICE), 36700160u + 1024u);
  // With 1 KiB more than the threshold free nothing is deleted, and the result is 0.
  EXPECT_EQ(mv_delete_oldest_video(0), 0);
  EXPECT_TRUE(file_exists(v + "/oldest-free.mp4"));

  // Exactly at the threshold one video goes, so the comparison includes the limit itself.
  ASSERT_TRUE(device_->fill_to(36700160));
  EXPECT_EQ(mv_delete_oldest_video(0), 1);
  EXPECT_FALSE(file_exists(v + "/oldest-free.mp4"));
  EXPECT_TRUE(file_exists(v + "/Old/ancient-protected.mp4"));
  // Next in age: the registered one (250), before "newer" (300).
  ASSERT_TRUE(device_->fill_to(36700160));
  // The space is filled up again above because the first deletion had raised it past the
  // threshold. The row has to go together with the file.
  EXPECT_EQ(mv_delete_oldest_video(0), 1);
  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_get_video_details(0, registered, &row), MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
  EXPECT_TRUE(file_exists(v + "/newer.mp4"));

  gint percentage = mv_get_free_space_percentage(MYVIDEOS_MEMORY_DEVICE, FALSE);
  // About 35 of 40 MiB are free, roughly 87 percent. The bounds leave room for what the file
  // system keeps for itself.
  EXPECT_GT(percentage, 80);
  EXPECT_LT(percentage, 95);
  EXPECT_GT(mv_get_free_space(MYVIDEOS_MEMORY_MMC), 7u << 20);
}

class MyVideosMove : public MyVideos {
 protected:
  // The device must hold the 9 MiB file that is meant to be too big for the card.
  int device_mib() const override { return 16; }
  // The metadata manager was started with config_, so it is shut down before the base class frees
  // that configuration.
  void TearDown() override {
    if (metadata_) de_init_metadata_manager();
    MyVideos::TearDown();
  }
  bool metadata_ = false;
};

TEST_F(MyVideosMove, FolderTreeAcrossMemoriesKeepsProtectionAndRelinksTheProgram) {
  ASSERT_TRUE(init_metadata_manager(config_, TRUE));
  metadata_ = true;
  // The program starts with 0 in downloadID, videoID and mmcID, so the values found after the move
  // must have been written by it.
  ASSERT_TRUE(
      query_db(vod_db,
               "INSERT INTO program (programID, serviceRef, channelRef, title, programURI, status, "
               "downloadID, videoID, mmcID) VALUES (77, 1, 1, 't', 'u', 2, 0, 0, 0)"));
  const std::string v = kDeviceVideos;
  ASSERT_EQ(mv_create_folder(0, v.c_str(), "Trip"), MYVIDEOS_MANAGER_OK);
  ASSERT_EQ(mv_create_folder(0, (v + "/Trip").c_str(), "Day1"), MYVIDEOS_MANAGER_OK);
  // The row points to program 77, which is how the move knows which program to link to the new
  // copy. The mode 0400 makes the file protected.
  gint id = add_video(0, v + "/Trip/Day1", "beach.mp4", 500, 77, 3000, 0400);
  ASSERT_GT(id, 0);
  make_file(v + "/Trip/own.mp4", 1500);
  make_file(v + "/Trip/stuck.mp4", 10, 0000);  // cannot be read: its move fails

  // One file that fails makes the whole result a failure, but the others are still moved. A caller
  // must not take this code to mean that nothing changed.
  EXPECT_EQ(mv_move_folder(0, card_id_, (v + "/Trip").c_str(), kCardVideos.c_str()),
            MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
  const std::string t = kCardVideos + "/Trip";
  EXPECT_EQ(read_file(t + "/Day1/beach.mp4").value_or(""), std::string(3000, 'v'));
  EXPECT_EQ(mode_of(t + "/Day1/beach.mp4"), 0400u);
  EXPECT_EQ(mode_of(t + "/own.mp4"), 0600u);
  // A source folder goes once it is empty. Day1 has nothing left, while Trip still holds the stuck
  // file.
  EXPECT_FALSE(file_exists(v + "/Trip/Day1"));
  EXPECT_FALSE(file_exists(v + "/Trip/own.mp4"));
  // What did not move is still there, and so is its folder.
  EXPECT_TRUE(file_exists(v + "/Trip/stuck.mp4"));
  EXPECT_FALSE(file_exists(t + "/stuck.mp4"));

  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_get_video_details(0, id, &row), MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
  // The video now has a row in the card's database with an id of its own. The id it had on the
  // device is no longer valid, so it has to be looked up through the folder.
  Items moved(mv_get_items_for_folder(static_cast<gint>(card_id_), (t + "/Day1").c_str()));
  ASSERT_EQ(g_list_length(moved.get()), 1u);
  auto* item = static_cast<mv_item_t*>(moved->data);
  EXPECT_GT(item->video_id, 0);
  EXPECT_EQ(static_cast<guint32>(item->mmc_id), card_id_);
  EXPECT_STREQ(item->title, "Title");
  EXPECT_TRUE(item->is_protected);

  program_data_t* program = nullptr;
  ASSERT_EQ(mm_get_program_by_id(77, &program), METADATA_MANAGER_OK);
  EXPECT_EQ(program->videoID, static_cast<guint>(item->video_id));
  EXPECT_EQ(program->mmcID, card_id_);
  EXPECT_EQ(program->downloadID, 1u);
  mm_free_program_data(program);

  // Back onto the device within its memory: a rename, rows follow.
  ASSERT_EQ(mv_move_file(card_id_, card_id_, item->video_id, nullptr, t.c_str()),
            MYVIDEOS_MANAGER_OK);
  // Within one memory the row keeps its id, so the id read from the earlier listing still finds
  // it. That listing itself is a snapshot and still shows the old path.
  ASSERT_EQ(mv_get_video_details(card_id_, item->video_id, &row), MYVIDEOS_MANAGER_OK);
  EXPECT_EQ(std::string(row->path), t);
  mv_item_free(row);
  // The video is already in that folder, so its own file occupies the name.
  EXPECT_EQ(mv_move_file(card_id_, card_id_, item->video_id, nullptr, t.c_str()),
            MYVIDEOS_MANAGER_FILE_ALREADY_EXIST);
  EXPECT_EQ(mv_move_file(card_id_, 0, -1, (t + "/none.mp4").c_str(), v.c_str()),
            MYVIDEOS_MANAGER_FILE_NOT_EXIST);
  EXPECT_EQ(mv_move_file(card_id_, 0, -1, (t + "/own.mp4").c_str(), (v + "/nowhere").c_str()),
            MYVIDEOS_MANAGER_FOLDER_NOT_EXIST);
}

TEST_F(MyVideosMove, NoMemoryWhenTheTargetIsTooSmall) {
  // 9 << 20 is 9 MiB, more than the whole 8 MiB card could hold even when empty.
  make_file(kDeviceVideos + "/big.mp4", 9 << 20);
  EXPECT_EQ(
      mv_move_file(0, card_id_, -1, (kDeviceVideos + "/big.mp4").c_str(), kCardVideos.c_str()),
      MYVIDEOS_MANAGER_NO_MEMORY);
  ASSERT_EQ(mv_create_folder(0, kDeviceVideos.c_str(), "Big"), MYVIDEOS_MANAGER_OK);
  ASSERT_EQ(rename((kDeviceVideos + "/big.mp4").c_str(), (kDeviceVideos + "/Big/big.mp4").c_str()),
            0);
  EXPECT_EQ(mv_move_folder(0, card_id_, (kDeviceVideos + "/Big").c_str(), kCardVideos.c_str()),
            MYVIDEOS_MANAGER_NO_MEMORY);
  // The source has to stay complete when the space check refuses the move.
  EXPECT_TRUE(file_exists(kDeviceVideos + "/Big/big.mp4"));
}

TEST_F(MyVideos, CardRemovalClosesTheCardDatabase) {
  gint id = add_video(card_id_, kCardVideos, "on-card.mp4", 100);
  ASSERT_GT(id, 0);
  int removed = 0;
  cnr_mmc_register_listener(
      +[](guint32, cnr_mmc_event_t e, gpointer n) {
        if (e == CNR_REMOVABLE_MMC_UNAVAILABLE) ++*static_cast<int*>(n);
      },
      &removed);
  // Pulled out while the store holds its database open there: the file
  // system lives on, detached, until the store lets go of it.
  ASSERT_TRUE(card_.unmount_lazily());
  ASSERT_TRUE(cards::pump_until([&] { return removed == 1; }));
  // Receiving the event is not enough: the file system is freed only when the last file open on it
  // is closed, so this shows that the store closed its connection.
  EXPECT_TRUE(cards::pump_until([&] { return card_.released(); }))
      << "the store still holds the card's database";
  mv_item_t* row = nullptr;
  EXPECT_EQ(mv_get_video_details(card_id_, id, &row), MYVIDEOS_MANAGER_MMC_NOT_PRESENT);

  // Inserted again: the database opens anew on its next use.
  ASSERT_TRUE(card_.mount_at(cards::kRemovable));
  // The new mount is also noticed through the main loop. Until then the store would still answer
  // that no card is present.
  ASSERT_TRUE(cards::pump_until([] { return cnr_mmc_is_present(1); }));
  // The card has the same id after coming back, so ids kept from before the removal can be used
  // again.
  ASSERT_EQ(mv_get_video_details(card_id_, id, &row), MYVIDEOS_MANAGER_OK);
  EXPECT_STREQ(row->filename, "on-card.mp4");
  mv_item_free(row);
}

// Four readers use the card's database while the main thread keeps reporting the card as removed
// for 300,000 microseconds, or 0.3 seconds. A connection closed in the middle of a read would show
// as a failed lookup or a crash.
TEST_F(MyVideos, CardEventsNeverCloseAConnectionInUse) {
  gint id = add_video(card_id_, kCardVideos, "busy.mp4", 100);
  ASSERT_GT(id, 0);
  std::atomic<bool> stop{false};
  // Readers only count their failures, and the check is made once on the main thread after they
  // have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        mv_item_t* row = nullptr;
        if (mv_get_video_details(card_id_, id, &row) != MYVIDEOS_MANAGER_OK) ++failures;
        mv_item_free(row);
      }
    });
  }
  // The card monitor tells the store the card went (it stays mounted, so
  // each closed connection is reopened by the next reader).
  gint64 end = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < end) cnr_mmc_call_back(card_id_, CNR_REMOVABLE_MMC_UNAVAILABLE);
  // Set before the joins, since the readers loop until they see it. They use this function's
  // variables by reference, so all of them must have ended before it returns.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
