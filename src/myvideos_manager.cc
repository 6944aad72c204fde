/* My Videos store.
 *
 * The two per-memory connections are closed from the main loop when a card
 * goes away while download threads and the engine worker use them, so every
 * use holds the store lock from the lookup of the connection to the end of
 * its statements (class Db). The lock is never held while calling out of the
 * store (views, metadata store), so that it nests inside the GDK lock only. */
#include "myvideos_manager.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "db.h"
#include "kesto.h"
#include "mmc.h"
#include "store_repair.h"
#include "talvik-mime.h"

namespace {

// This is 35 * 1024 * 1024 bytes. mv_delete_oldest_video tests with <=, so exactly this much free
// space already counts as short.
constexpr guint64 kLowSpaceBytes = 36700160;
constexpr gsize kMaxNameBytes = 100;
constexpr int kDirOpenAttempts = 6;
constexpr gulong kDirRetryMicros = 500;
constexpr int kRecentRows = 5;
// Must equal the number of columns in kCreateTable. select_items refuses a result of another
// width, because item_from_row reads row[0] to row[14] by position.
constexpr int kColumns = 15;
/* Folder mode of the download folders: never writable by others. */
constexpr int kVideosFolderMode = 0755;
constexpr int kNewFolderMode = 0766;
// Protection of a video lives in the owner's write bit: mv_set_video_protected sets one of these
// two modes and file_protected reads the bit back.
constexpr mode_t kUnprotectedMode = 0600;
constexpr mode_t kProtectedMode = 0400;

gchar kTableName[] = "mv_videos";
gchar kCreateTable[] =
    "CREATE TABLE mv_videos (video_id INTEGER PRIMARY KEY, mmc_id INTEGER, icon_url TEXT, "
    "title TEXT, description TEXT, path TEXT NOT NULL, filename TEXT NOT NULL, "
    "video_url TEXT NOT NULL, size INTEGER, downloaded INTEGER, played INTEGER, "
    "protected INTEGER, time_added INTEGER, time_finished INTEGER, program_id INTEGER);";
gchar* kSchemaEntry[] = {kTableName, kCreateTable};
gchar** kSchema[] = {kSchemaEntry};

// The values index StoreState::conn and match the slot numbers passed to cnr_mmc_is_present. A
// memory id is something else: 0 names the device and a nonzero id names one particular card.
enum Memory { kDevice = 0, kCard = 1 };

// A null config means the store is not initialized, and Db turns that into an error code. A null
// connection is no error by itself, since Db opens it on the next use.
struct StoreState {
  iptv_application_config_t* config = nullptr;
  DBConnection* conn[2] = {nullptr, nullptr};
  int refs = 0;
  bool deleting_oldest = false;
};
StoreState store;
// The lock has to be recursive: mv_deinitialize holds it while close_connection takes it again on
// the same thread. Being static, it needs no explicit initialization.
GRecMutex store_lock;

/* Read on any thread that removes a video; written by the view's start and
 * end on the main thread. */
GMutex removed_listener_lock;
mv_video_removed_func removed_listener = nullptr;
gpointer removed_listener_data = nullptr;

// The function and its data are copied as a pair under the mutex and called after it is released,
// so a listener may itself call mv_set_video_removed_listener without deadlocking.
void tell_video_removed(guint program_id, gint video_id) {
  g_mutex_lock(&removed_listener_lock);
  mv_video_removed_func func = removed_listener;
  gpointer data = removed_listener_data;
  g_mutex_unlock(&removed_listener_lock);
  if (func != nullptr) func(program_id, video_id, data);
}

class StoreLock {
 public:
  StoreLock() { g_rec_mutex_lock(&store_lock); }
  ~StoreLock() { g_rec_mutex_unlock(&store_lock); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
};

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Text from sqlite3_vmprintf comes from SQLite's allocator and must go back through sqlite3_free,
// so it cannot share the g_free deleter.
struct SqliteDeleter {
  void operator()(char* p) const { sqlite3_free(p); }
};
using SqlText = std::unique_ptr<char, SqliteDeleter>;

struct ItemDeleter {
  void operator()(mv_item_t* item) const { mv_item_free(item); }
};
using ItemPtr = std::unique_ptr<mv_item_t, ItemDeleter>;

struct FolderDeleter {
  void operator()(mv_folder_t* folder) const { mv_folder_free(folder); }
};
using FolderPtr = std::unique_ptr<mv_folder_t, FolderDeleter>;

/* ---- files ---- */

bool present(const gchar* path) {
  // lstat looks at the entry itself, so a dangling link counts as present. That matters where a
  // name is tested for being taken: the link occupies the name although its target is gone.
  struct stat st;
  return path != nullptr && lstat(path, &st) == 0;
}

bool is_dir(const gchar* path) { return path != nullptr && g_file_test(path, G_FILE_TEST_IS_DIR); }

// Unlike is_dir, this is false for a link to a directory. The recursive walks rely on it to stay
// inside the tree they were given.
bool is_real_dir(const gchar* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Unreadable information counts as protected. */
bool file_protected(const gchar* path) {
  struct stat st;
  if (g_stat(path, &st) != 0) return true;
  return (st.st_mode & S_IWUSR) == 0;
}

// The size comes from the file system in 64 bits, not from the row. A file that cannot be read
// counts as 0 bytes.
gint64 file_size(const gchar* path) {
  struct stat st;
  return g_stat(path, &st) == 0 ? static_cast<gint64>(st.st_size) : 0;
}

GText join(const gchar* folder, const gchar* name) {
  return GText(g_strconcat(folder, "/", name, nullptr));
}

GText last_component(const gchar* path) { return GText(g_path_get_basename(path)); }

/* A name that becomes one entry of a folder: one valid component. */
bool valid_entry_name(const gchar* name) {
  if (name == nullptr || *name == '\0') return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  if (strchr(name, '/') != nullptr) return false;
  // 255 bytes is the usual Linux limit for one path component. strlen counts bytes, so a name in a
  // multi-byte script reaches it with fewer characters.
  return strlen(name) <= 255 && g_utf8_validate(name, -1, nullptr);
}

/* Moves without ever replacing an existing file: 0 or an errno value. */
int rename_no_replace(const gchar* from, const gchar* to) {
  // The check for an existing target and the rename are one step in the kernel, so a file that
  // appears at the last moment is not overwritten. Callers get EEXIST for it and can choose
  // another name.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS mean that the flag or the call is not supported, and just these two lead to
  // the fallback. Other errors, EEXIST among them, are the real answer and go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  /* File systems without the flag. */
  if (link(from, to) == 0) return unlink(from) == 0 ? 0 : errno;
  if (errno == EEXIST) return EEXIST;
  // Reached when link failed for a reason other than an existing target, for instance on a file
  // system without hard links or for a directory, which cannot be hard linked. A plain rename
  // would replace an existing file, so the target is tested first.
  if (present(to)) return EEXIST;
  return g_rename(from, to) == 0 ? 0 : errno;
}

/* Reads a directory, retrying while a card is still settling. */
GDir* open_dir(const gchar* path) {
  for (int i = 0; i < kDirOpenAttempts; ++i) {
    GDir* dir = g_dir_open(path, 0, nullptr);
    if (dir != nullptr) return dir;
    // There is no wait after the last attempt: six attempts have five pauses of 500 microseconds,
    // so a folder that does not open costs about 2.5 ms of waiting.
    if (i + 1 < kDirOpenAttempts) g_usleep(kDirRetryMicros);
  }
  return nullptr;
}

/* Deletes a tree depth first without following links. */
bool remove_tree(const gchar* path) {
  // Plain files and links are removed here. A link to a directory also takes this branch, so the
  // link goes and its target keeps its contents.
  if (!is_real_dir(path)) return g_remove(path) == 0;
  GDir* dir = g_dir_open(path, 0, nullptr);
  // In the loop the recursive call stands left of "&& ok", so one entry that cannot be deleted
  // does not stop the attempt on the remaining ones; the failure is still reported at the end.
  bool ok = dir != nullptr;
  if (dir != nullptr) {
    while (const gchar* name = g_dir_read_name(dir)) ok = remove_tree(join(path, name).get()) && ok;
    g_dir_close(dir);
  }
  return g_rmdir(path) == 0 && ok;
}

/* Removes the empty directories of a tree, deepest first. */
void remove_empty_dirs(const gchar* path) {
  if (!is_real_dir(path)) return;
  if (GDir* dir = g_dir_open(path, 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) remove_empty_dirs(join(path, name).get());
    g_dir_close(dir);
  }
  // rmdir refuses a directory that still has entries, and this is what protects files that stayed
  // behind. The failure is expected and therefore ignored.
  g_rmdir(path);
}

/* ---- memories and connections ---- */

mv_return_t check_memory(guint32 mmc_id) {
  // Id 0 asks for the device memory. Any other id must match the card now in the slot: with card 7
  // mounted, id 7 gives OK and id 9 gives WRONG_MMC, so rows of one card are not looked up on
  // another.
  if (mmc_id == 0)
    return cnr_mmc_is_present(0) ? MYVIDEOS_MANAGER_OK : MYVIDEOS_MANAGER_MMC_NOT_PRESENT;
  if (!cnr_mmc_is_present(1)) return MYVIDEOS_MANAGER_MMC_NOT_PRESENT;
  return cnr_mmc_get_id() == mmc_id ? MYVIDEOS_MANAGER_OK : MYVIDEOS_MANAGER_WRONG_MMC;
}

// Tests presence alone. Unlike check_memory it does not notice that another card has been
// inserted.
bool memory_mounted(guint32 mmc_id) { return cnr_mmc_is_present(mmc_id == 0 ? 0 : 1); }

const gchar* db_name(Memory memory) {
  return memory == kDevice ? store.config->local_db_name : store.config->mmc_db_name;
}

/* The database folder holds nothing but the store's own files. */
DBConnection* open_database(Memory memory) {
  // The folder must exist before SQLite can create a file in it. A missing database is created
  // from kSchema, while an existing one goes through the checked open.
  GText dir(g_path_get_dirname(db_name(memory)));
  g_mkdir_with_parents(dir.get(), 0700);
  const gchar* name = db_name(memory);
  if (!g_file_test(name, G_FILE_TEST_EXISTS)) return init_db(const_cast<gchar*>(name), 1, kSchema);
  /* The card's file lives on removable media and may come back damaged. */
  return store_open_checked(name, 1, kSchema, TRUE, nullptr);
}

/* The connection of a memory, held under the store lock for the life of
 * the object. */
class Db {
 public:
  // The result is kept in rc_ instead of being thrown, so callers must test ok() before they use
  // conn(). The initialization test comes first because opening a database reads its name from
  // store.config.
  explicit Db(guint32 mmc_id) : memory_(mmc_id == 0 ? kDevice : kCard) {
    rc_ = store.config == nullptr ? MYVIDEOS_MANAGER_NOT_INITIALIZED : check_memory(mmc_id);
    if (rc_ != MYVIDEOS_MANAGER_OK) return;
    // Opening on demand is how a card works again after on_card_event closed its connection: the
    // first use after the card returns opens the database anew.
    if (store.conn[memory_] == nullptr) store.conn[memory_] = open_database(memory_);
    if (store.conn[memory_] == nullptr) rc_ = MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED;
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  mv_return_t rc() const { return rc_; }
  bool ok() const { return rc_ == MYVIDEOS_MANAGER_OK; }
  // Valid only while this object lives and ok() is true. Once the lock is released, a card event
  // may close the connection, so the pointer must not be kept.
  DBConnection* conn() const { return store.conn[memory_]; }

 private:
  // Must stay the first member. Members are constructed in declaration order and destroyed in
  // reverse, so the lock is taken before the constructor body reads the store and released last.
  StoreLock lock_;
  Memory memory_;
  mv_return_t rc_;
};

// Clearing the pointer under the same lock as the close makes the next Db open a new connection
// instead of using the closed one. Closing twice does nothing.
void close_connection(Memory memory) {
  StoreLock lock;
  if (store.conn[memory] != nullptr) close_db(store.conn[memory]);
  store.conn[memory] = nullptr;
}

/* ---- rows ---- */

SqlText sql(const char* format, ...) {
  // Values belong in "%q", which doubles single quotes: the title "It's on" becomes 'It''s on' and
  // cannot end the literal early. The result is null when memory runs out, which exec and
  // select_items treat as a failed statement.
  va_list args;
  va_start(args, format);
  SqlText text(sqlite3_vmprintf(format, args));
  va_end(args);
  return text;
}

// The finished statement is passed as an argument to "%s", not as the format itself. A percent
// sign in a title or path would otherwise be read as a conversion.
bool exec(DBConnection* c, const SqlText& statement) {
  return statement != nullptr && query_db(c, "%s", statement.get());
}

gint number(const char* text) {
  return text == nullptr ? 0 : static_cast<gint>(g_ascii_strtoll(text, nullptr, 10));
}

/* "%q" stores a NULL string as the text "(NULL)". */
gchar* text_of(const char* text) {
  // This undoes what "%q" does to a null string when a row is written. As a consequence, a real
  // text "(null)" in upper or lower case also reads back as no text.
  if (text == nullptr || g_ascii_strcasecmp(text, "(NULL)") == 0) return nullptr;
  return g_strdup(text);
}

// The indexes follow the column order of kCreateTable, since the statements use SELECT *. A column
// added or moved there has to be changed here, in insert_row and in kColumns as well.
mv_item_t* item_from_row(char** row) {
  auto* item = g_new0(mv_item_t, 1);
  item->video_id = number(row[0]);
  item->mmc_id = number(row[1]);
  item->icon_url = text_of(row[2]);
  item->title = text_of(row[3]);
  item->description = text_of(row[4]);
  // Path and filename become empty strings rather than null. Others read filename[0] without a
  // test, and join would end its g_strconcat list at a null argument.
  item->path = g_strdup(row[5] != nullptr ? row[5] : "");
  item->filename = g_strdup(row[6] != nullptr ? row[6] : "");
  item->video_url = text_of(row[7]);
  item->size = number(row[8]);
  item->downloaded = number(row[9]) != 0;
  item->played = number(row[10]) != 0;
  item->is_protected = number(row[11]) != 0;
  item->time_added = number(row[12]);
  item->time_finished = number(row[13]);
  item->program_id = number(row[14]);
  return item;
}

/* Rows of a query as items, in statement order; FALSE when it failed. */
bool select_items(DBConnection* c, const SqlText& statement, GList** items) {
  *items = nullptr;
  char** table = nullptr;
  int rows = 0, cols = 0;
  if (statement == nullptr || !get_results_db(c, "%s", &table, &rows, &cols, statement.get())) {
    free_results_db(table);
    return false;
  }
  // The width test keeps a table with a different layout from being read past its columns. An
  // empty result is a success with a null list, whatever its width.
  bool ok = rows == 0 || cols == kColumns;
  // The table starts with the column names as row 0, so the data of row r begins at index r *
  // cols. With 15 columns the first record starts at 15.
  for (int r = 1; ok && r <= rows; ++r)
    *items = g_list_append(*items, item_from_row(table + r * cols));
  free_results_db(table);
  return ok;
}

/* The first row of a query: OK, NO_VIDEO_FOR_ID or DATABASE_OPERATION_FAILED. */
mv_return_t select_one(DBConnection* c, const SqlText& statement, mv_item_t** item) {
  // The caller owns the item on OK. On the other results *item is left untouched, so it must not
  // be read or freed then.
  GList* items = nullptr;
  if (!select_items(c, statement, &items)) return MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED;
  if (items == nullptr) return MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID;
  *item = static_cast<mv_item_t*>(items->data);
  // The data of the first link has been handed out, so the tail is freed together with its items
  // but the first link without its item.
  g_list_free_full(items->next, reinterpret_cast<GDestroyNotify>(mv_item_free));
  g_list_free_1(items);
  return MYVIDEOS_MANAGER_OK;
}

// The id of the memory is part of the lookup because video ids are unique within one database
// only; a row that carries another card's id is not found.
mv_return_t row_by_id(DBConnection* c, guint32 mmc_id, gint video_id, mv_item_t** item) {
  return select_one(c,
                    sql("SELECT * FROM mv_videos WHERE video_id=%d AND  mmc_id=%d ORDER BY "
                        "time_finished DESC",
                        video_id, static_cast<gint>(mmc_id)),
                    item);
}

const gchar* text_or_empty(const gchar* text) { return text != nullptr ? text : ""; }

// Writes the whole record except program_id, which keeps the value given at insertion. The row is
// found by video_id alone, so c must be the connection of the database the item came from.
bool update_row(DBConnection* c, const mv_item_t* item) {
  return exec(
      c, sql("UPDATE mv_videos SET mmc_id = %d, icon_url = '%q', title = '%q',   "
             "description = '%q', path = '%q', filename = '%q', video_url = '%q',   "
             "size = %d, downloaded = %d, played = %d, protected = %d, time_added = %d,   "
             "time_finished = %d WHERE video_id=%d",
             item->mmc_id, item->icon_url, item->title, item->description, item->path,
             item->filename, item->video_url, item->size, item->downloaded ? 1 : 0,
             item->played ? 1 : 0, item->is_protected ? 1 : 0, static_cast<gint>(item->time_added),
             static_cast<gint>(item->time_finished), item->video_id));
}

bool insert_row(DBConnection* c, mv_item_t* item) {
  // The values are positional: the leading NULL lets SQLite choose video_id, and the other 14
  // follow the column order of kCreateTable.
  if (!exec(c, sql("INSERT INTO mv_videos VALUES(     NULL, %d, '%q', '%q', '%q', '%q',     "
                   "'%q', '%q', %d, %d, %d, %d, %d, %d, %d)",
                   item->mmc_id, text_or_empty(item->icon_url), item->title, item->description,
                   item->path, item->filename, item->video_url, item->size,
                   item->downloaded ? 1 : 0, item->played ? 1 : 0, item->is_protected ? 1 : 0,
                   static_cast<gint>(item->time_added), static_cast<gint>(item->time_finished),
                   item->program_id))) {
    return false;
  }
  // Read while the caller's Db still holds the lock, before another thread can insert through the
  // same connection. Callers depend on the new id being stored in the item.
  item->video_id = static_cast<gint>(c->last_insert_rowid);
  return true;
}

/* Rows of a folder and of everything below it; LIKE would take "_" and "%"
 * in folder names as wildcards. */
constexpr const char* kInTree = "(path = '%q' OR substr(path, 1, length('%q') + 1) = '%q' || '/')";

GText full_name(const mv_item_t* item) { return join(item->path, item->filename); }

/* ---- listing ---- */

mv_item_t* foreign_item(gint mmc_id, const gchar* folder, const gchar* name,
                        const struct stat& st) {
  // Describes a file without a row. The id -1 tells the move, rename, remove and play functions to
  // work from the full file name, and the modification time stands in for time_finished so that
  // the file can be compared by age.
  auto* item = g_new0(mv_item_t, 1);
  item->video_id = -1;
  item->mmc_id = mmc_id;
  item->icon_url = g_strdup("");
  item->description = g_strdup("");
  item->video_url = g_strdup("");
  item->title = g_strdup(name);
  item->path = g_strdup(folder);
  item->filename = g_strdup(name);
  item->size = static_cast<gint>(st.st_size);
  item->downloaded = TRUE;
  item->played = TRUE;
  item->time_finished = st.st_mtime;
  item->is_protected = file_protected(join(folder, name).get());
  return item;
}

// ASCII case is ignored, so a file Film.mp4 is taken to be the one registered as film.mp4 and is
// not listed a second time.
bool listed(GList* items, const gchar* name) {
  for (GList* l = items; l != nullptr; l = l->next) {
    if (g_ascii_strcasecmp(static_cast<mv_item_t*>(l->data)->filename, name) == 0) return true;
  }
  return false;
}

GList* append_foreign_files(GList* items, gint mmc_id, const gchar* folder) {
  GDir* dir = open_dir(folder);
  if (dir == nullptr) return items;
  // New entries are gathered in a list of their own, so that listed compares with the registered
  // rows alone and the foreign files follow them in directory order.
  GList* foreign = nullptr;
  while (const gchar* name = g_dir_read_name(dir)) {
    struct stat st;
    // g_stat follows links, so a link to a regular file is listed like a file, while folders and
    // dangling links are passed over.
    if (g_stat(join(folder, name).get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (listed(items, name)) continue;
    foreign = g_list_prepend(foreign, foreign_item(mmc_id, folder, name, st));
  }
  g_dir_close(dir);
  return g_list_concat(items, g_list_reverse(foreign));
}

mv_folder_t* get_folder(guint32 mmc_id, const gchar* path, gboolean include_files) {
  if (!memory_mounted(mmc_id)) return nullptr;
  GDir* dir = open_dir(path);
  if (dir == nullptr) return nullptr;
  // The names are collected and the directory is closed before the recursion starts, so a deep
  // tree does not hold one open directory per level.
  GList* names = nullptr;
  while (const gchar* name = g_dir_read_name(dir)) {
    /* Links are not followed: a link to a parent would never end. */
    if (is_real_dir(join(path, name).get())) names = g_list_prepend(names, g_strdup(name));
  }
  g_dir_close(dir);
  names = g_list_reverse(names);

  auto* folder = g_new0(mv_folder_t, 1);
  folder->mmc_id = mmc_id;
  folder->name = g_path_get_basename(path);
  folder->fullname = g_strdup(path);
  if (include_files) folder->items = mv_get_items_for_folder(static_cast<gint>(mmc_id), path);
  for (GList* l = names; l != nullptr; l = l->next) {
    mv_folder_t* sub = get_folder(mmc_id, join(path, static_cast<gchar*>(l->data)).get(),
                                  include_files);
    // A subfolder that disappeared or became unreadable since its name was read gives null and is
    // left out; the rest of the tree is still returned.
    if (sub != nullptr) folder->subfolders = g_list_append(folder->subfolders, sub);
  }
  g_list_free_full(names, g_free);
  return folder;
}

guint32 memory_id(mv_memory_t memory) {
  return memory == MYVIDEOS_MEMORY_MMC ? cnr_mmc_get_id() : 0;
}

const gchar* videos_folder(guint32 mmc_id) {
  return mmc_id == 0 ? store.config->local_download_path : store.config->mmc_download_path;
}

// Hidden names are those under which mv_prepare_download starts a download, so this deletes
// unfinished files. Hidden folders are not removed themselves, but they are searched too.
void remove_hidden_files(const mv_folder_t* folder) {
  for (GList* l = folder->items; l != nullptr; l = l->next) {
    auto* item = static_cast<mv_item_t*>(l->data);
    if (item->filename[0] == '.') g_remove(full_name(item).get());
  }
  for (GList* l = folder->subfolders; l != nullptr; l = l->next) {
    remove_hidden_files(static_cast<mv_folder_t*>(l->data));
  }
}

// Runs from mv_initialize, so partial downloads do not survive a restart of the store. The files
// go first and their rows after them, and the rows go even if the folder could not be listed.
void clean_up_memory(guint32 mmc_id) {
  FolderPtr root(get_folder(mmc_id, videos_folder(mmc_id), TRUE));
  if (root != nullptr) remove_hidden_files(root.get());
  Db db(mmc_id);
  // The doubled percent sign is for the formatting in query_db; SQLite receives '.%', which
  // matches names that begin with a dot.
  if (db.ok()) query_db(db.conn(), "DELETE from mv_videos WHERE filename LIKE '.%%'");
}

void on_card_event(guint32, cnr_mmc_event_t event, gpointer) {
  if (event != CNR_INTERNAL_MMC_UNAVAILABLE && event != CNR_REMOVABLE_MMC_UNAVAILABLE) return;
  // The GDK lock is taken before close_connection takes the store lock. Taking them the other way
  // round could deadlock with a GDK thread that waits for the store.
  gdk_threads_enter();
  close_connection(event == CNR_INTERNAL_MMC_UNAVAILABLE ? kDevice : kCard);
  gdk_threads_leave();
}

/* ---- moving ---- */

guint64 free_space_for(guint32 mmc_id) {
  return mv_get_free_space(mmc_id == 0 ? MYVIDEOS_MEMORY_DEVICE : MYVIDEOS_MEMORY_MMC);
}

/* Copies in 512-byte blocks; the source is removed only once the copy is
 * known to be on the target. */
mv_return_t copy_across(const gchar* source, const gchar* target) {
  // Must be read before the copy, because the target is created writable and the source is gone by
  // the time the mode is applied.
  bool was_protected = file_protected(source);
  int in = g_open(source, O_RDONLY, 0);
  // O_EXCL makes the open fail if the target exists. In that case out stays -1 and the cleanup
  // below does not delete a file this call did not create.
  int out = in < 0 ? -1 : g_open(target, O_WRONLY | O_CREAT | O_EXCL, kUnprotectedMode);
  bool ok = in >= 0 && out >= 0;
  char block[512];
  while (ok) {
    ssize_t n = read(in, block, sizeof block);
    if (n == 0) break;
    // A short write counts as a failure, as on a full card. The copy is then given up and the
    // source stays.
    ok = n > 0 && write(out, block, static_cast<size_t>(n)) == n;
  }
  if (out >= 0) {
    // The order matters: data is forced to the card and close is checked before the source is
    // removed, since a write error may show up only at these points. Both calls stand left of "&&
    // ok" so that they run after an earlier failure too.
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
  }
  if (in >= 0) close(in);
  if (ok) ok = g_remove(source) == 0;
  if (!ok) {
    // Also reached when the copy was good but the source could not be removed. The target is then
    // dropped so that the video does not exist twice.
    if (out >= 0) g_remove(target);
    return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  }
  mv_set_video_protected(const_cast<gchar*>(target), was_protected);
  return MYVIDEOS_MANAGER_OK;
}

// item->video_id must already be the new id from the target database, so this runs after the
// insertion. It calls the metadata store and therefore must not run under a Db object.
void relink_program(const mv_item_t* item, guint32 target_mmc_id) {
  program_data_t* program = nullptr;
  if (item->program_id <= 0) return;
  if (mm_get_program_by_id(static_cast<guint>(item->program_id), &program) == METADATA_MANAGER_OK &&
      program != nullptr) {
    mm_update_program_details(program, static_cast<guint32>(item->video_id),
                              static_cast<gint>(target_mmc_id), 1);
    mm_free_program_data(program);
  }
}

/* Rows after a successful move of one registered file. */
void move_row(guint32 source_mmc_id, guint32 target_mmc_id, mv_item_t* item, const gchar* folder) {
  // Within one memory the row keeps its id and just its path changes. Between memories the
  // databases differ, so the row is deleted in one and inserted in the other, where it gets a new
  // id.
  if (source_mmc_id == target_mmc_id) {
    Db db(source_mmc_id);
    g_free(item->path);
    item->path = g_strdup(folder);
    if (db.ok()) update_row(db.conn(), item);
    return;
  }
  // The file has already left the source, so this removes the row alone. There is no notification
  // because the video still exists; its program is pointed at the new row instead.
  mv_remove_video(source_mmc_id, item->video_id, nullptr, FALSE);
  g_free(item->path);
  item->path = g_strdup(folder);
  item->mmc_id = static_cast<gint>(target_mmc_id);
  if (mv_add_video_item(target_mmc_id, item) >= 0) relink_program(item, target_mmc_id);
}

guint64 folder_size(const mv_folder_t* folder) {
  guint64 size = 0;
  for (GList* l = folder->items; l != nullptr; l = l->next) {
    // Sizes are taken from the files because a row may hold an old value; an unfinished download,
    // for example, is inserted with size 0.
    size += static_cast<guint64>(file_size(full_name(static_cast<mv_item_t*>(l->data)).get()));
  }
  for (GList* l = folder->subfolders; l != nullptr; l = l->next) {
    size += folder_size(static_cast<mv_folder_t*>(l->data));
  }
  return size;
}

/* Moves the contents of folder into target; the first failure is kept. */
mv_return_t move_tree(guint32 source_mmc_id, guint32 target_mmc_id, const mv_folder_t* folder,
                      const gchar* target) {
  mv_return_t first = MYVIDEOS_MANAGER_OK;
  auto keep = [&first](mv_return_t rc) {
    if (first == MYVIDEOS_MANAGER_OK) first = rc;
  };
  for (GList* l = folder->subfolders; l != nullptr; l = l->next) {
    auto* sub = static_cast<mv_folder_t*>(l->data);
    g_assert(g_str_has_prefix(sub->fullname, folder->fullname));
    GText sub_target = join(target, sub->name);
    // A folder that already exists at the target is accepted and filled. If it cannot be made, its
    // subtree is skipped and stays where it was.
    if (g_mkdir(sub_target.get(), kNewFolderMode) != 0 && !is_dir(sub_target.get())) {
      keep(MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
      continue;
    }
    keep(move_tree(source_mmc_id, target_mmc_id, sub, sub_target.get()));
  }
  for (GList* l = folder->items; l != nullptr; l = l->next) {
    auto* item = static_cast<mv_item_t*>(l->data);
    // Moving file by file lets mv_move_file update the matching row. Files without a row have id
    // -1 and are found by the full name.
    keep(mv_move_file(source_mmc_id, target_mmc_id, item->video_id, full_name(item).get(), target));
  }
  return first;
}

/* Whether candidate is folder itself or lies below it, by whole components. */
bool inside(const gchar* candidate, const gchar* folder) {
  // The character after the prefix must end a component. For the folder "/v/a" n is 4, so "/v/a/b"
  // is inside because of the slash at index 4, while "/v/ab" has a "b" there and is not.
  gsize n = strlen(folder);
  while (n > 1 && folder[n - 1] == '/') --n;
  return strncmp(candidate, folder, n) == 0 && (candidate[n] == '\0' || candidate[n] == '/');
}

/* ---- names of downloads ---- */

/* Turns a URI's last component into a file name: at most 100 bytes kept
 * from its end, on a character boundary, with the reserved characters
 * replaced. The result is always valid UTF-8. */
GText download_name(const gchar* component) {
  // Repair comes before the length limit because each replacement character takes three bytes and
  // can make the name longer.
  GText valid(g_utf8_make_valid(component, -1));
  const gchar* start = valid.get();
  gsize length = strlen(start);
  // Whole characters are dropped from the front, so the extension at the end survives. A 103-byte
  // ASCII name loses 3 characters; a 102-byte name that starts with a three-byte character loses
  // that one and keeps 99 bytes.
  while (length - static_cast<gsize>(start - valid.get()) > kMaxNameBytes) {
    start = g_utf8_next_char(start);
  }
  static const gunichar reserved[] = {'!', '"', '#',  0xA4, '%',  '&', '/', '(',
                                      ')', '=', '?',  '*',  '\'', '-', '_', '<',
                                      '>', '@', 0xA3, '$',  '[',  ']', '}', '\\'};
  // The URI is not unescaped, so "film%20one.mp4" becomes "film_20one.mp4". The dot is not in the
  // reserved set, which keeps the extension.
  GString* name = g_string_new(nullptr);
  for (const gchar* p = start; *p != '\0'; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    bool replace = false;
    for (gunichar r : reserved) replace = replace || c == r;
    if (replace) {
      g_string_append_c(name, '_');
    } else {
      g_string_append_unichar(name, c);
    }
  }
  return GText(g_string_free(name, FALSE));
}

/* A download resumes only into the program's own unfinished row, whose file
 * still carries the hidden name it is written under. */
bool is_own_partial(const mv_item_t* row, const program_data_t* program) {
  return row->program_id == static_cast<gint>(program->programID) && !row->downloaded &&
         row->filename != nullptr && row->filename[0] == '.';
}

}  // namespace

/* ---- records ---- */

void mv_item_free(mv_item_t* item) {
  if (item == nullptr) return;
  g_free(item->icon_url);
  g_free(item->title);
  g_free(item->description);
  g_free(item->path);
  g_free(item->filename);
  g_free(item->video_url);
  g_free(item);
}

void mv_folder_free(mv_folder_t* folder) {
  if (folder == nullptr) return;
  g_free(folder->name);
  g_free(folder->fullname);
  g_list_free_full(folder->items, reinterpret_cast<GDestroyNotify>(mv_item_free));
  g_list_free_full(folder->subfolders, reinterpret_cast<GDestroyNotify>(mv_folder_free));
  g_free(folder);
}

/* ---- life cycle ---- */

mv_return_t mv_initialize(iptv_application_config_t* config) {
  g_assert(config != nullptr);
  {
    StoreLock lock;
    // Further calls just count and keep the first configuration; each successful call needs its
    // own mv_deinitialize. The count is set back to 0 on failure so that a later call tries again
    // from the start.
    if (++store.refs > 1) return MYVIDEOS_MANAGER_OK;
    store.config = config;
    store.conn[kDevice] = open_database(kDevice);
    g_mkdir_with_parents(config->local_download_path, kVideosFolderMode);
    if (store.conn[kDevice] == nullptr) {
      store.config = nullptr;
      store.refs = 0;
      return MYVIDEOS_MANAGER_INIT_FAILED;
    }
  }
  // The lock has been released here on purpose: the cleanup lists the folders, which may drop rows
  // of missing files and call the removed listener.
  if (cnr_mmc_is_present(0)) clean_up_memory(0);
  if (cnr_mmc_is_present(1)) {
    g_mkdir_with_parents(config->mmc_download_path, kVideosFolderMode);
    bool opened = false;
    {
      StoreLock lock;
      store.conn[kCard] = open_database(kCard);
      opened = store.conn[kCard] != nullptr;
    }
    // A card database that does not open is no failure of the store. Its connection stays null and
    // Db tries again on the next use.
    if (opened) clean_up_memory(cnr_mmc_get_id());
  }
  cnr_mmc_register_listener(on_card_event, nullptr);
  return MYVIDEOS_MANAGER_OK;
}

void mv_deinitialize(void) {
  StoreLock lock;
  if (store.refs <= 0) {
    store.refs = 0;
    return;
  }
  // Only the last user closes the connections. The configuration is cleared under the same lock,
  // so a thread that waits for it finds the store not initialized.
  if (--store.refs > 0) return;
  close_connection(kDevice);
  close_connection(kCard);
  store.config = nullptr;
}

/* ---- listing ---- */

mv_return_t mv_get_video_list(mv_memory_t memory_type, mv_folder_t** root, gboolean include_files) {
  g_return_val_if_fail(root != nullptr && store.config != nullptr,
                       MYVIDEOS_MANAGER_NOT_INITIALIZED);
  *root = nullptr;
  guint type = memory_type == MYVIDEOS_MEMORY_MMC ? 1 : 0;
  // Tested before memory_id so that the id of a card is asked for only when a card is there.
  if (!cnr_mmc_is_present(type)) return MYVIDEOS_MANAGER_MMC_NOT_PRESENT;
  guint32 id = memory_id(memory_type);
  /* A new card has no videos folder yet: it is made on first use, so that
   * the card shows with its root whenever it is mounted. */
  const gchar* folder = videos_folder(id);
  if (folder != nullptr && !is_dir(folder)) g_mkdir_with_parents(folder, kVideosFolderMode);
  *root = get_folder(id, folder, include_files);
  return *root != nullptr ? MYVIDEOS_MANAGER_OK : MYVIDEOS_MANAGER_FOLDER_ERROR;
}

GList* mv_get_items_for_folder(gint mmc_id, const gchar* folder_fullname) {
  // Returns the registered videos, newest first, followed by the files without a row. The caller
  // owns the list and its items.
  GList* rows = nullptr;
  {
    // The inner block ends the lock before the files are checked: mv_item_file_exist may remove a
    // row and call the listener, which must not happen under the store lock.
    Db db(static_cast<guint32>(mmc_id));
    if (!db.ok() || folder_fullname == nullptr || !is_dir(folder_fullname)) return nullptr;
    if (!select_items(db.conn(),
                      sql("SELECT * FROM mv_videos WHERE path='%q'  ORDER BY time_finished DESC",
                          folder_fullname),
                      &rows)) {
      return nullptr;
    }
  }
  GList* items = nullptr;
  for (GList* l = rows; l != nullptr; l = l->next) {
    auto* item = static_cast<mv_item_t*>(l->data);
    // Listing also repairs the database: a row whose file is gone is deleted here and its program
    // is told.
    if (!mv_item_file_exist(item, TRUE)) {
      mv_item_free(item);
      continue;
    }
    // The file mode is what counts, so the stored column is replaced by what the file says now.
    item->is_protected = file_protected(full_name(item).get());
    items = g_list_prepend(items, item);
  }
  g_list_free(rows);
  // Prepending reversed the order of the statement, and reversing once more brings back newest
  // first.
  return append_foreign_files(g_list_reverse(items), mmc_id, folder_fullname);
}

namespace {

// Unfinished downloads have time_finished 0 and are left out. The limit applies before missing
// files are dropped, so fewer than five may remain.
GList* recent_rows(guint32 mmc_id) {
  GList* items = nullptr;
  Db db(mmc_id);
  if (db.ok()) {
    select_items(db.conn(),
                 sql("SELECT * FROM mv_videos WHERE time_finished > 0  ORDER BY time_finished "
                     "DESC LIMIT %d",
                     kRecentRows),
                 &items);
  }
  return items;
}

/* Takes the next item whose file still exists off the front of list. */
mv_item_t* next_existing(GList** list) {
  while (*list != nullptr) {
    auto* item = static_cast<mv_item_t*>((*list)->data);
    *list = g_list_delete_link(*list, *list);
    if (mv_item_file_exist(item, TRUE)) return item;
    mv_item_free(item);
  }
  return nullptr;
}

}  // namespace

mv_return_t mv_get_video_list_sorted_by_time(GList** items, gint max_items) {
  g_return_val_if_fail(items != nullptr, MYVIDEOS_MANAGER_OK);
  // Merges two lists that are each sorted newest first. With card times 90 and 40, device time 70
  // and max_items 2, it takes 90, then 70, and frees the 40 that was already fetched. Results are
  // added to *items, which the caller must have set up, for instance to null.
  GList* card = cnr_mmc_is_present(1) ? recent_rows(cnr_mmc_get_id()) : nullptr;
  GList* device = cnr_mmc_is_present(0) ? recent_rows(0) : nullptr;
  mv_item_t* a = next_existing(&card);
  mv_item_t* b = next_existing(&device);
  gint appended = 0;
  while (a != nullptr || b != nullptr) {
    // On equal times the card's video goes first.
    bool take_card = a != nullptr && (b == nullptr || a->time_finished >= b->time_finished);
    *items = g_list_append(*items, take_card ? a : b);
    if (take_card) {
      a = next_existing(&card);
    } else {
      b = next_existing(&device);
    }
    if (++appended >= max_items) break;
  }
  // The loop may stop with one fetched item on either side that was not handed out, besides the
  // rest of both lists. mv_item_free accepts null for a side that ran out.
  mv_item_free(a);
  mv_item_free(b);
  g_list_free_full(card, reinterpret_cast<GDestroyNotify>(mv_item_free));
  g_list_free_full(device, reinterpret_cast<GDestroyNotify>(mv_item_free));
  return MYVIDEOS_MANAGER_OK;
}

mv_return_t mv_get_video_details(guint32 mmc_id, gint video_id, mv_item_t** item) {
  g_return_val_if_fail(item != nullptr, MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
  Db db(mmc_id);
  if (!db.ok()) return db.rc();
  return row_by_id(db.conn(), mmc_id, video_id, item);
}

mv_return_t mv_get_video_details_by_video_url(guint32 mmc_id, const gchar* url, mv_item_t** item) {
  g_return_val_if_fail(item != nullptr && url != nullptr, MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID);
  Db db(mmc_id);
  if (!db.ok()) return db.rc();
  return select_one(db.conn(), sql("SELECT * FROM mv_videos WHERE video_url='%q'", url), item);
}

gboolean mv_item_file_exist(const mv_item_t* item, gboolean remove_if_not_exist) {
  g_return_val_if_fail(item != nullptr, FALSE);
  GText name = full_name(item);
  if (present(name.get())) return TRUE;
  if (remove_if_not_exist) {
    // The file is already missing, so this deletes the row and notifies the listener. Callers must
    // not hold a Db object when they ask for the removal.
    mv_remove_video(static_cast<guint32>(item->mmc_id), item->video_id, name.get(), TRUE);
  }
  return FALSE;
}

/* ---- rows ---- */

gboolean mv_update_item(mv_item_t* item) {
  g_return_val_if_fail(item != nullptr, FALSE);
  Db db(static_cast<guint32>(item->mmc_id));
  return db.ok() && update_row(db.conn(), item);
}

gint mv_add_video_item(guint32 mmc_id, mv_item_t* item) {
  g_return_val_if_fail(item != nullptr, -1);
  Db db(mmc_id);
  // insert_row stores item->mmc_id, not the mmc_id argument, which only selects the database. The
  // two must agree or later lookups by id miss the row.
  if (!db.ok() || !insert_row(db.conn(), item)) return -1;
  return item->video_id;
}

void mv_insert_video_item_at_db(guint32 mmc_id, mv_item_t* item) {
  mv_add_video_item(mmc_id, item);
}

/* ---- downloads ---- */

mv_return_t mv_prepare_download(program_data_t* program, gchar*, mv_memory_t memory_type,
                                gint* video_id, guint32* mmc_id, gchar** filename) {
  g_assert(program != nullptr);
  *mmc_id = 0;
  const gchar* folder = nullptr;
  if (memory_type == MYVIDEOS_MEMORY_MMC) {
    if (!cnr_mmc_is_present(1)) return MYVIDEOS_MANAGER_MMC_NOT_PRESENT;
    *mmc_id = cnr_mmc_get_id();
    folder = store.config->mmc_download_path;
  } else {
    if (!cnr_mmc_is_present(0)) return MYVIDEOS_MANAGER_MMC_NOT_PRESENT;
    folder = store.config->local_download_path;
  }
  // The lock is held from the lookup to the insertion, so another thread cannot change the rows in
  // between.
  Db db(*mmc_id);
  if (!db.ok()) return db.rc();
  mv_item_t* row = nullptr;
  mv_return_t found = row_by_id(db.conn(), *mmc_id, static_cast<gint>(program->videoID), &row);
  if (found == MYVIDEOS_MANAGER_OK) {
    // Frees the looked-up row on both ways out; the file name returned to the caller is a separate
    // string.
    ItemPtr owned(row);
    /* Row ids come back after rows are deleted: the stored id may now name
     * another program's finished video, which a resume would write into. */
    if (is_own_partial(row, program)) {
      *filename = full_name(row).release();
      *video_id = static_cast<gint>(program->videoID);
      return MYVIDEOS_MANAGER_OK;
    }
    found = MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID;
  }
  const gchar* uri = program->programURI != nullptr ? program->programURI : "";
  const gchar* slash = strrchr(uri, '/');
  const gchar* component = slash != nullptr ? slash + 1 : uri;
  // A URI that ends in a slash, or a missing one, has no file name to use. The result of the
  // lookup is returned, which is an error at this point.
  if (*component == '\0') return found;

  GText hidden(g_strconcat(folder, "/.", download_name(component).get(), nullptr));
  GText unique(mv_get_unique_filename(hidden.get()));
  // The text fields borrow the program's strings and the local ones, so this record must not be
  // passed to mv_item_free. Fields that are not set stay zero, which makes the row unfinished and
  // unplayed.
  mv_item_t item{};
  item.mmc_id = static_cast<gint>(*mmc_id);
  item.icon_url = program->iconURI != nullptr ? program->iconURI : const_cast<gchar*>("");
  item.title = program->title;
  item.description = program->description;
  item.path = const_cast<gchar*>(folder);
  GText base = last_component(unique.get());
  item.filename = base.get();
  item.video_url = program->programURI;
  item.time_added = time(nullptr);
  item.program_id = static_cast<gint>(program->programID);
  if (!insert_row(db.conn(), &item)) return MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED;
  *video_id = item.video_id;
  *filename = unique.release();
  return MYVIDEOS_MANAGER_OK;
}

mv_return_t mv_download_finished(guint32 mmc_id, gint video_id, const gchar* final_name) {
  Db db(mmc_id);
  if (!db.ok()) return db.rc();
  mv_item_t* raw = nullptr;
  mv_return_t rc = row_by_id(db.conn(), mmc_id, video_id, &raw);
  if (rc != MYVIDEOS_MANAGER_OK) return rc;
  ItemPtr item(raw);
  g_assert(final_name != nullptr);
  GText base(g_utf8_make_valid(last_component(final_name).get(), -1));
  // One leading dot is stripped because a visible name is what marks the download as complete; a
  // name kept hidden would be deleted by the next cleanup.
  const gchar* name = base.get()[0] == '.' ? base.get() + 1 : base.get();
  GText old_file = full_name(item.get());
  if (!present(old_file.get())) return MYVIDEOS_MANAGER_FILE_NOT_EXIST;
  if (!valid_entry_name(name)) return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;

  /* A file of that name stays; the download gets a name of its own. */
  GText new_file = join(item->path, name);
  int err = rename_no_replace(old_file.get(), new_file.get());
  // Finding a unique name and renaming are two steps, so another file can take the name in
  // between; EEXIST then leads to another try. The bound ends the loop if that keeps happening.
  for (int tries = 0; err == EEXIST && tries < 100; ++tries) {
    new_file.reset(mv_get_unique_filename(new_file.get()));
    err = rename_no_replace(old_file.get(), new_file.get());
  }
  if (err != 0) return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;

  // The row changes only after the rename succeeded, so a failed rename leaves it pointing at the
  // hidden file that still exists. The final name is read from new_file because it may carry a
  // number.
  g_free(item->filename);
  item->filename = g_path_get_basename(new_file.get());
  item->time_finished = time(nullptr);
  item->downloaded = TRUE;
  item->size = static_cast<gint>(file_size(new_file.get()));
  update_row(db.conn(), item.get());
  return MYVIDEOS_MANAGER_OK;
}

gchar* mv_get_unique_filename(const gchar* fullname) {
  g_return_val_if_fail(fullname != nullptr, nullptr);
  // Returns a new string in either case, which the caller frees. Nothing is reserved on disk, so
  // the name may be taken before it is used.
  if (!present(fullname)) return g_strdup(fullname);
  GText folder(g_path_get_dirname(fullname));
  GText base = last_component(fullname);
  /* A leading dot marks a hidden file, not an extension. */
  gchar* dot = strrchr(base.get() + 1, '.');
  const gchar* extension = nullptr;
  // Cutting the base at the last dot puts the number before the extension: if "/v/.clip.mp4"
  // exists, the result is "/v/.clip(1).mp4", and for "/v/.clip" it is "/v/.clip(1)".
  if (base.get()[0] != '\0' && dot != nullptr) {
    *dot = '\0';
    extension = dot + 1;
  }
  for (int n = 1;; ++n) {
    gchar* candidate = extension != nullptr
                           ? g_strdup_printf("%s/%s(%d).%s", folder.get(), base.get(), n, extension)
                           : g_strdup_printf("%s/%s(%d)", folder.get(), base.get(), n);
    if (!present(candidate)) return candidate;
    g_free(candidate);
  }
}

/* ---- files and folders ---- */

mv_return_t mv_create_folder(guint32 mmc_id, const gchar* parent_folder_fullname,
                             const gchar* name) {
  mv_return_t rc = check_memory(mmc_id);
  if (rc != MYVIDEOS_MANAGER_OK) return rc;
  if (!is_dir(parent_folder_fullname)) return MYVIDEOS_MANAGER_FOLDER_NOT_EXIST;
  // Allowing one component keeps the new folder directly below its parent; a name such as "../x"
  // is refused because of its slash.
  if (!valid_entry_name(name)) return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  GText folder = join(parent_folder_fullname, name);
  if (present(folder.get())) return MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST;
  return g_mkdir(folder.get(), kNewFolderMode) == 0 ? MYVIDEOS_MANAGER_OK
                                                    : MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
}

mv_return_t mv_remove_folder(guint32 mmc_id, const gchar* folder_fullname) {
  Db db(mmc_id);
  if (!db.ok()) return db.rc();
  if (folder_fullname == nullptr || !is_real_dir(folder_fullname)) {
    return MYVIDEOS_MANAGER_FOLDER_NOT_EXIST;
  }
  /* What could not be deleted keeps its rows. */
  if (!remove_tree(folder_fullname)) return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  // kInTree is inserted through "%s", so its three "%q" survive this step and are filled by sql
  // below. That is why the folder is passed three times.
  GText where(g_strdup_printf("DELETE FROM mv_videos WHERE %s", kInTree));
  exec(db.conn(), sql(where.get(), folder_fullname, folder_fullname, folder_fullname));
  return MYVIDEOS_MANAGER_OK;
}

mv_return_t mv_rename_folder(guint32 mmc_id, const gchar* old_fullname, const gchar* new_name) {
  Db db(mmc_id);
  if (!db.ok()) return db.rc();
  g_return_val_if_fail(old_fullname != nullptr, MYVIDEOS_MANAGER_FOLDER_NOT_EXIST);
  char** table = nullptr;
  int rows = 0, cols = 0;
  // The distinct paths are read before the folder is renamed, so a failing query ends the call
  // with nothing changed on disk.
  GText query(g_strdup_printf("SELECT DISTINCT path FROM mv_videos WHERE %s", kInTree));
  SqlText statement = sql(query.get(), old_fullname, old_fullname, old_fullname);
  if (statement == nullptr ||
      !get_results_db(db.conn(), "%s", &table, &rows, &cols, statement.get())) {
    free_results_db(table);
    return MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED;
  }
  std::unique_ptr<char*, void (*)(char**)> paths(table, free_results_db);

  GText parent(g_path_get_dirname(old_fullname));
  GText new_folder = join(parent.get(), new_name != nullptr ? new_name : "");
  if (!is_dir(old_fullname)) return MYVIDEOS_MANAGER_FOLDER_NOT_EXIST;
  if (!valid_entry_name(new_name)) return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  if (present(new_folder.get())) return MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST;
  if (rename_no_replace(old_fullname, new_folder.get()) != 0) {
    return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  }
  // The old prefix is cut off by length and the new one put in front. Renaming "/v/a" to "b" turns
  // "/v/a/x" into "/v/b" plus "/x"; the folder's own path has an empty rest and becomes "/v/b".
  gsize old_length = strlen(old_fullname);
  for (int r = 1; r <= rows; ++r) {
    const char* path = table[r * cols];
    if (path == nullptr || strlen(path) < old_length) continue;
    GText moved(g_strconcat(new_folder.get(), path + old_length, nullptr));
    // One statement changes the rows of one folder. The video ids stay as they are, so links from
    // programs remain valid.
    exec(db.conn(), sql("UPDATE mv_videos SET path='%q' WHERE path = '%q'", moved.get(), path));
  }
  return MYVIDEOS_MANAGER_OK;
}

mv_return_t mv_move_folder(guint32 source_mmc_id, guint32 target_mmc_id,
                           const gchar* folder_fullname, const gchar* new_parent_fullname) {
  g_return_val_if_fail(folder_fullname != nullptr && new_parent_fullname != nullptr,
                       MYVIDEOS_MANAGER_FOLDER_NOT_EXIST);
  // Without this test the target would be created inside the tree that is being moved.
  if (inside(new_parent_fullname, folder_fullname)) return MYVIDEOS_MANAGER_CANNOT_MOVE_INTO_ITSELF;
  mv_return_t rc = check_memory(source_mmc_id);
  if (rc == MYVIDEOS_MANAGER_OK) rc = check_memory(target_mmc_id);
  if (rc != MYVIDEOS_MANAGER_OK) return rc;
  if (!is_real_dir(folder_fullname)) return MYVIDEOS_MANAGER_FOLDER_NOT_EXIST;
  GText name = last_component(folder_fullname);
  GText target = join(new_parent_fullname, name.get());
  if (present(target.get())) return MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST;

  FolderPtr source(get_folder(source_mmc_id, folder_fullname, TRUE));
  if (source == nullptr) return MYVIDEOS_MANAGER_FOLDER_ERROR;
  // Space matters only between memories, where files are copied. It is checked for the whole tree
  // in advance so that a move which cannot fit does not start.
  if (source_mmc_id != target_mmc_id && free_space_for(target_mmc_id) < folder_size(source.get())) {
    return MYVIDEOS_MANAGER_NO_MEMORY;
  }
  if (g_mkdir_with_parents(target.get(), kNewFolderMode) != 0) {
    return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  }
  rc = move_tree(source_mmc_id, target_mmc_id, source.get(), target.get());
  /* Only what has been emptied goes; files that did not move stay with their rows. */
  remove_empty_dirs(folder_fullname);
  return rc;
}

mv_return_t mv_move_file(guint32 source_mmc_id, guint32 target_mmc_id, gint video_id,
                         const gchar* file_fullname, const gchar* folder_fullname) {
  if ((source_mmc_id != 0 || target_mmc_id != 0) && !cnr_mmc_is_present(1)) {
    return MYVIDEOS_MANAGER_MMC_NOT_PRESENT;
  }
  // At most one card is mounted, so a nonzero id on either side must be its id. Two different
  // cards can therefore not take part in one move.
  guint32 card = cnr_mmc_get_id();
  if ((source_mmc_id != 0 && source_mmc_id != card) ||
      (target_mmc_id != 0 && target_mmc_id != card)) {
    return MYVIDEOS_MANAGER_WRONG_MMC;
  }
  ItemPtr item;
  GText source;
  if (video_id < 0) {
    if (file_fullname == nullptr) return MYVIDEOS_MANAGER_FILE_NOT_EXIST;
    source.reset(g_strdup(file_fullname));
  } else {
    mv_item_t* raw = nullptr;
    mv_return_t rc = mv_get_video_details(source_mmc_id, video_id, &raw);
    if (rc != MYVIDEOS_MANAGER_OK) return rc;
    item.reset(raw);
    // For a registered video the row decides which file is moved, and file_fullname is ignored.
    source = full_name(raw);
  }
  if (!is_dir(folder_fullname)) return MYVIDEOS_MANAGER_FOLDER_NOT_EXIST;
  if (!present(source.get())) return MYVIDEOS_MANAGER_FILE_NOT_EXIST;
  GText target = join(folder_fullname, last_component(source.get()).get());
  // This also covers a move into the folder the file is already in, since source and target are
  // then the same path.
  if (present(target.get())) return MYVIDEOS_MANAGER_FILE_ALREADY_EXIST;

  if (source_mmc_id == target_mmc_id) {
    if (rename_no_replace(source.get(), target.get()) != 0) {
      return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
    }
  } else {
    if (free_space_for(target_mmc_id) < static_cast<guint64>(file_size(source.get()))) {
      return MYVIDEOS_MANAGER_NO_MEMORY;
    }
    // No Db object is alive here, so a long copy does not block other threads that use the store.
    mv_return_t rc = copy_across(source.get(), target.get());
    if (rc != MYVIDEOS_MANAGER_OK) return rc;
  }
  // The row follows only after the file has arrived. A file without a row needs nothing more.
  if (item != nullptr) move_row(source_mmc_id, target_mmc_id, item.get(), folder_fullname);
  return MYVIDEOS_MANAGER_OK;
}

mv_return_t mv_rename_video(guint32 mmc_id, gint video_id, const gchar* old_fullname,
                            const gchar* new_name) {
  Db db(mmc_id);
  if (!db.ok()) return db.rc();
  // A registered video changes its title in the row and keeps its file name; a file without a row
  // has no title, so the file itself is renamed.
  if (video_id >= 0) {
    mv_item_t* raw = nullptr;
    mv_return_t rc = row_by_id(db.conn(), mmc_id, video_id, &raw);
    if (rc != MYVIDEOS_MANAGER_OK) return rc;
    ItemPtr item(raw);
    /* A title is shown, never used as a file name. */
    if (new_name == nullptr || !g_utf8_validate(new_name, -1, nullptr)) {
      return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
    }
    g_free(item->title);
    item->title = g_strdup(new_name);
    return update_row(db.conn(), item.get()) ? MYVIDEOS_MANAGER_OK
                                             : MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED;
  }
  if (old_fullname == nullptr || !present(old_fullname)) return MYVIDEOS_MANAGER_FILE_NOT_EXIST;
  if (!valid_entry_name(new_name)) return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  GText folder(g_path_get_dirname(old_fullname));
  GText new_file = join(folder.get(), new_name);
  if (present(new_file.get())) return MYVIDEOS_MANAGER_FILE_ALREADY_EXIST;
  return rename_no_replace(old_fullname, new_file.get()) == 0
             ? MYVIDEOS_MANAGER_OK
             : MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
}

mv_return_t mv_remove_video(guint32 mmc_id, gint video_id, const gchar* fullname,
                            gboolean notify_vod) {
  gint program_id = 0;
  bool deleted = false;
  {
    Db db(mmc_id);
    if (!db.ok()) return db.rc();
    // A file without a row: just the file is deleted, and no listener is told because there is no
    // program to name. A file that is already gone counts as removed.
    if (video_id < 0) {
      if (fullname != nullptr && present(fullname) && g_remove(fullname) != 0) {
        return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
      }
      return MYVIDEOS_MANAGER_OK;
    }
    mv_item_t* raw = nullptr;
    mv_return_t rc = row_by_id(db.conn(), mmc_id, video_id, &raw);
    if (rc != MYVIDEOS_MANAGER_OK) return rc;
    ItemPtr item(raw);
    GText file = full_name(item.get());
    // The file goes before the row, so a file that cannot be deleted keeps its row. A missing file
    // is accepted, which lets mv_item_file_exist and move_row use this to drop a row alone.
    if (present(file.get()) && g_remove(file.get()) != 0) {
      return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
    }
    // Copied out because the item is freed at the end of the block, while the listener is called
    // after it, when the lock has been released.
    program_id = item->program_id;
    deleted = exec(db.conn(), sql("DELETE FROM mv_videos WHERE video_id = %d", video_id));
  }
  if (notify_vod) tell_video_removed(static_cast<guint>(program_id), video_id);
  return deleted ? MYVIDEOS_MANAGER_OK : MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED;
}

mv_return_t mv_play_video(guint32 mmc_id, gint video_id, const gchar* fullname) {
  GText file;
  {
    Db db(mmc_id);
    if (!db.ok()) return db.rc();
    if (video_id < 0) {
      if (fullname == nullptr || !present(fullname)) return MYVIDEOS_MANAGER_FILE_NOT_EXIST;
      file.reset(g_strdup(fullname));
    } else {
      mv_item_t* raw = nullptr;
      mv_return_t rc = row_by_id(db.conn(), mmc_id, video_id, &raw);
      if (rc != MYVIDEOS_MANAGER_OK) return rc;
      file = full_name(raw);
      mv_item_free(raw);
      if (!present(file.get())) return MYVIDEOS_MANAGER_FILE_NOT_EXIST;
    }
  }
  // Runs without the lock, since opening calls out of the store. The file name was copied for that
  // reason.
  GText uri(g_filename_to_uri(file.get(), nullptr, nullptr));
  if (uri == nullptr) return MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
  mv_return_t opened = mv_invoke_application(uri.get());
  if (opened != MYVIDEOS_MANAGER_OK) return opened;
  if (video_id >= 0) {
    // A new lookup of the connection is needed, as the card may have gone while the application
    // was started. In that case the video is just not marked as played and the call still
    // succeeds.
    Db db(mmc_id);
    if (db.ok())
      exec(db.conn(), sql("UPDATE mv_videos SET played=%d WHERE video_id = %d", 1, video_id));
  }
  return MYVIDEOS_MANAGER_OK;
}

mv_return_t mv_set_video_protected(gchar* fullname, gboolean protect) {
  g_return_val_if_fail(fullname != nullptr, MYVIDEOS_MANAGER_FILE_OPERATION_FAILED);
  return g_chmod(fullname, protect ? kProtectedMode : kUnprotectedMode) == 0
             ? MYVIDEOS_MANAGER_OK
             : MYVIDEOS_MANAGER_FILE_OPERATION_FAILED;
}

/* ---- space ---- */

guint64 mv_get_free_space(mv_memory_t memory) {
  // Failures give 0, the same as a full memory, so a move of a non-empty file between memories is
  // then refused for lack of space.
  if (store.config == nullptr) return 0;
  if (memory == MYVIDEOS_MEMORY_MMC) {
    GFile* card = g_file_new_for_path(store.config->mmc_path);
    GFileInfo* info = g_file_query_filesystem_info(card, G_FILE_ATTRIBUTE_FILESYSTEM_FREE, nullptr,
                                                   nullptr);
    g_object_unref(card);
    if (info == nullptr) return 0;
    guint64 free_bytes = g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_FILESYSTEM_FREE);
    g_object_unref(info);
    return free_bytes;
  }
  if (memory != MYVIDEOS_MEMORY_DEVICE) return 0;
  struct statfs fs;
  if (statfs(store.config->internal_mmc_path, &fs) != 0) return 0;
  // Both factors are widened before the multiplication, because the product exceeds 32 bits on
  // memories of 4 GiB and more.
  return static_cast<guint64>(fs.f_bfree) * static_cast<guint64>(fs.f_bsize);
}

gint mv_get_free_space_percentage(mv_memory_t memory, gboolean both) {
  if (store.config == nullptr) return 0;
  guint64 free_blocks = 0, total_blocks = 0;
  auto add = [&](const gchar* path) {
    struct statfs fs;
    // A path that cannot be read adds to neither sum. If nothing could be read, the total stays 0
    // and the result is 0 instead of a division by zero.
    if (statfs(path, &fs) != 0) return;
    free_blocks += fs.f_bfree;
    total_blocks += fs.f_blocks;
  };
  if (memory == MYVIDEOS_MEMORY_MMC || both) add(store.config->mmc_path);
  if (memory == MYVIDEOS_MEMORY_DEVICE || both) add(store.config->internal_mmc_path);
  // Integer division rounds down: 250 free blocks of 1000 give 25, and less than one percent gives
  // 0.
  return total_blocks == 0 ? 0 : static_cast<gint>(free_blocks * 100 / total_blocks);
}

namespace {

/* Depth first, subfolders before the folder's own items; the first of
 * equally old candidates stays. */
void find_oldest(const mv_folder_t* folder, const mv_item_t** oldest) {
  for (GList* l = folder->subfolders; l != nullptr; l = l->next) {
    find_oldest(static_cast<mv_folder_t*>(l->data), oldest);
  }
  for (GList* l = folder->items; l != nullptr; l = l->next) {
    auto* item = static_cast<const mv_item_t*>(l->data);
    // Hidden names are skipped because they belong to unfinished downloads, whose time_finished of
    // 0 would otherwise make them the oldest.
    if (item->is_protected || item->filename[0] == '.') continue;
    if (*oldest == nullptr || item->time_finished < (*oldest)->time_finished) *oldest = item;
  }
}

mv_item_t* copy_item(const mv_item_t* item) {
  auto* copy = g_new0(mv_item_t, 1);
  *copy = *item;
  // The struct copy above shares the string pointers with the original, so each of the six strings
  // is duplicated. A new string field in mv_item_t needs the same here, or it would be freed
  // twice.
  copy->icon_url = g_strdup(item->icon_url);
  copy->title = g_strdup(item->title);
  copy->description = g_strdup(item->description);
  copy->path = g_strdup(item->path);
  copy->filename = g_strdup(item->filename);
  copy->video_url = g_strdup(item->video_url);
  return copy;
}

}  // namespace

mv_item_t* mv_get_oldest_unprotected_video(guint32 mmc_id) {
  if (check_memory(mmc_id) != MYVIDEOS_MANAGER_OK) return nullptr;
  mv_folder_t* root = nullptr;
  if (mv_get_video_list(mmc_id == 0 ? MYVIDEOS_MEMORY_DEVICE : MYVIDEOS_MEMORY_MMC, &root, TRUE) !=
      MYVIDEOS_MANAGER_OK) {
    return nullptr;
  }
  // oldest points into this tree, which is freed on return, so the caller gets a copy and owns it.
  // Building the tree also drops rows whose files are missing.
  FolderPtr tree(root);
  const mv_item_t* oldest = nullptr;
  find_oldest(tree.get(), &oldest);
  return oldest != nullptr ? copy_item(oldest) : nullptr;
}

void mv_set_video_removed_listener(mv_video_removed_func func, gpointer user_data) {
  g_mutex_lock(&removed_listener_lock);
  removed_listener = func;
  removed_listener_data = user_data;
  g_mutex_unlock(&removed_listener_lock);
}

gint mv_delete_oldest_video(guint32 mmc_id) {
  // mv_remove_video calls the listener while this flag is set. If that leads back here, the inner
  // call returns 0 instead of deleting a second video.
  if (store.deleting_oldest) return 0;
  store.deleting_oldest = true;
  gint deleted = 0;
  if (free_space_for(mmc_id) <= kLowSpaceBytes) {
    ItemPtr oldest(mv_get_oldest_unprotected_video(mmc_id));
    /* Only a deletion that happened counts: callers repeat while space is short. */
    if (oldest != nullptr &&
        mv_remove_video(mmc_id, oldest->video_id, full_name(oldest.get()).get(), TRUE) ==
            MYVIDEOS_MANAGER_OK) {
      deleted = 1;
    }
  }
  store.deleting_oldest = false;
  return deleted;
}

/* ---- opening ---- */

namespace {
GDBusConnection* bus_connection() {
  // Gives null when the store is not initialized or has no context, and the openers below pass
  // that null on.
  kesto_context_t* kesto = store.config != nullptr ? store.config->kesto : nullptr;
  return kesto != nullptr ? kesto_get_dbus_connection(kesto) : nullptr;
}
}  // namespace

/* The opener's failure (no application for the type, or one that cannot
 * start) is the caller's to tell: it must not count as played. */
mv_return_t mv_invoke_application(const gchar* file_name) {
  if (talvik_mime_open_file(bus_connection(), file_name) != 0)
    return MYVIDEOS_MANAGER_NO_APPLICATION_ASSOCIATED;
  return MYVIDEOS_MANAGER_OK;
}

mv_return_t mv_invoke_application_mime(const gchar* file_name, const gchar* mime_type) {
  if (talvik_mime_open_file_with_mime_type(bus_connection(), file_name, mime_type) != 0)
    return MYVIDEOS_MANAGER_NO_APPLICATION_ASSOCIATED;
  return MYVIDEOS_MANAGER_OK;
}
