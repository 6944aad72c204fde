#include "store_repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "cnr_log.h"

namespace {

GMutex repair_lock;
StoreRepairListener listener = nullptr;
gpointer listener_data = nullptr;
/* Reports that came before a listener: (file, set aside as). */
std::vector<std::pair<gchar*, gchar*>> pending;

void report(const gchar* file, const gchar* set_aside_as) {
  CNR_LOG_ERR("store file %s was broken: set aside as %s, a new one made", file, set_aside_as);
  g_mutex_lock(&repair_lock);
  StoreRepairListener l = listener;
  gpointer data = listener_data;
  if (l == nullptr) pending.emplace_back(g_strdup(file), g_strdup(set_aside_as));
  g_mutex_unlock(&repair_lock);
  if (l != nullptr) l(file, set_aside_as, data);
}

/* What a file is on disk, as far as a clean-close note can tell: device,
 * inode, size, modification and change times. The change time cannot be set
 * back by tools, so a file written after its note no longer matches. */
std::string identity_of(const gchar* file) {
  struct stat st;
  if (lstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  gchar* text = g_strdup_printf("%ju %ju %jd %jd.%09ld %jd.%09ld\n", (uintmax_t)st.st_dev,
                                (uintmax_t)st.st_ino, (intmax_t)st.st_size,
                                (intmax_t)st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                                (intmax_t)st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  std::string id(text);
  g_free(text);
  return id;
}

std::string note_name(const gchar* file) { return std::string(file) + ".clean"; }

/* Whether the file is exactly as it was closed cleanly; the note goes either
 * way, so a run that does not close cleanly leaves none behind. */
bool closed_cleanly(const gchar* file) {
  std::string note = note_name(file);
  gchar* text = nullptr;
  bool same = g_file_get_contents(note.c_str(), &text, nullptr, nullptr) && text != nullptr &&
              identity_of(file) == text;
  g_free(text);
  unlink(note.c_str());
  return same;
}

bool has_journal(const gchar* file) {
  for (const char* suffix : {"-journal", "-wal"}) {
    if (g_file_test((std::string(file) + suffix).c_str(), G_FILE_TEST_EXISTS)) return true;
  }
  return false;
}

}  // namespace

void store_repair_set_listener(StoreRepairListener new_listener, gpointer user_data) {
  g_mutex_lock(&repair_lock);
  listener = new_listener;
  listener_data = user_data;
  std::vector<std::pair<gchar*, gchar*>> due;
  if (new_listener != nullptr) due.swap(pending);
  g_mutex_unlock(&repair_lock);
  for (auto& [file, aside] : due) {
    new_listener(file, aside, user_data);
    g_free(file);
    g_free(aside);
  }
}

DBConnection* store_open_checked(const gchar* file, int argc, gchar*** schema,
                                 gboolean create_schema, void (*fresh)(const gchar* file)) {
  g_return_val_if_fail(file != nullptr, nullptr);
  /* The page scan reads the whole file; a file left as it was closed
   * cleanly only needs its schema looked at. */
  bool clean = closed_cleanly(file);
  DBConnection* db = init_db(const_cast<gchar*>(file), 0, nullptr);
  if (db == nullptr) return nullptr;
  gboolean sound = clean ? db_file_has_schema(db, argc, schema)
                         : db_file_is_sound(db, argc, schema);
  if (sound) return db;  // every object is there already
  close_db(db);
  gchar* aside = db_set_aside(file);
  if (aside == nullptr) return init_db(const_cast<gchar*>(file), create_schema ? argc : 0, schema);
  if (fresh != nullptr) fresh(file);
  db = init_db(const_cast<gchar*>(file), create_schema ? argc : 0, schema);
  if (db != nullptr) report(file, aside);
  g_free(aside);
  return db;
}

void store_close_clean(DBConnection* db, const gchar* file) {
  if (db == nullptr) return;
  close_db(db);
  if (file == nullptr || has_journal(file)) return;
  std::string id = identity_of(file);
  if (id.empty()) return;
  std::string note = note_name(file);
  if (!g_file_set_contents_full(note.c_str(), id.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                nullptr)) {
    CNR_LOG_DEBUG("could not note the clean close of %s", file);
  }
}
