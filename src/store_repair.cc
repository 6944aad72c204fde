#include "store_repair.h"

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
  DBConnection* db = init_db(const_cast<gchar*>(file), 0, nullptr);
  if (db == nullptr) return nullptr;
  if (db_file_is_sound(db, argc, schema)) return db;  // every object is there already
  close_db(db);
  gchar* aside = db_set_aside(file);
  if (aside == nullptr) return init_db(const_cast<gchar*>(file), create_schema ? argc : 0, schema);
  if (fresh != nullptr) fresh(file);
  db = init_db(const_cast<gchar*>(file), create_schema ? argc : 0, schema);
  if (db != nullptr) report(file, aside);
  g_free(aside);
  return db;
}
