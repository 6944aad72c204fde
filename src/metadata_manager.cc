/* Metadata store: life cycle of primary.db and every query and modification
 * of its services, channels and programs. Statement failures are reported
 * only through the result codes. */
#include "metadata_manager.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_config.h"
#include "cnr_paths.h"
#include "engine_epg.h"
#include "metadata_internal.h"
#include "metadata_schema.h"
#include "password_crypt.h"
#include "plugin.h"
#include "store_repair.h"

// Keeps one SQLite database in the user's home directory open and turns its rows into GLib lists
// of records, and records back into rows. init_metadata_manager must run first: it fills the
// shared store state that the queries below use, and de_init_metadata_manager empties it again.
// Look-ups by a single number go through list_of, which keeps their statements prepared; those
// with no argument or with several go through the general helpers of the database layer. Row
// readers append each record to a GList that the caller then owns, and a failure comes back as a
// result code that may differ between functions.
DBConnection* vod_db = nullptr;

namespace {

// One open store at a time. The path is owned and freed at close, while config is borrowed from
// the caller of init_metadata_manager. When db is null no store is open and list_of refuses to
// run.
struct {
  DBConnection* db;
  gchar* path;  // the file of db, for the clean-close note
  iptv_application_config_t* config;
} store;

/* New files of the store are private: they hold the user's subscriptions. */
int create_private(const gchar* path) {
  // O_EXCL makes this fail if the name already exists, a symbolic link included, so an existing
  // file is never opened or truncated here. Mode 0600 gives access to the owner alone.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// write may take fewer bytes than it was offered, so the rest is offered again. Of 1024 bytes with
// 600 taken, the next round starts 600 bytes further on with n = 424.
bool write_all(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, static_cast<size_t>(n));
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}

/* Copies the installed template in 1024-byte blocks; without a template the
 * new file stays empty. */
void copy_template(const gchar* path) {
  // The new file is made before the template is opened, so it exists with its private mode even
  // when there is no template. If the path is already taken, nothing is copied.
  int out = create_private(path);
  if (out < 0) return;
  int in = open(CNR_TEMPLATE_DB, O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    char block[1024];
    ssize_t n;
    while ((n = read(in, block, sizeof block)) > 0) {
      if (!write_all(out, block, n)) break;
    }
    close(in);
  }
  close(out);
}

/* Pages of primary.db kept in memory: the rows and indexes that start-up and
 * a refresh of a library of thousands of videos read again and again. */
constexpr int kPageCacheKiB = 8192;

/* What a kept journal is cut back to after a commit that made it larger
 * (the first import of a big library). */
constexpr int kJournalKeepBytes = 1 << 20;

/* What every opened store gets, whatever version made the file. */
DBConnection* prepare_store(DBConnection* db) {
  // A failed open passes straight through, which leaves a single null check to
  // init_metadata_manager.
  if (db == nullptr) return nullptr;
  // A negative cache_size counts KiB and a positive one counts pages, so -8192 means 8 MiB
  // whatever the page size of the file.
  query_db(db, "PRAGMA cache_size = -%d", kPageCacheKiB);
  /* The journal stays between transactions, its header cleared at each
   * commit, instead of being created and deleted for each one: a refresh
   * commits once per changed feed, and every new journal cost a sync of the
   * directory and a delete. The journal and the file are synced as before,
   * so a crash still leaves the last commit whole. */
  query_db(db, "PRAGMA journal_mode = PERSIST");
  // 1 << 20 is 1048576 bytes. Without a limit, a persistent journal would keep the size of the
  // largest transaction it ever held.
  query_db(db, "PRAGMA journal_size_limit = %d", kJournalKeepBytes);
  // Missing indexes make queries slower but not wrong, so a failure here is logged and the store
  // is used all the same.
  if (!mm_schema_add_indexes(db))
    g_warning("metadata store: indexes not made: %s", db_ask_last_error_msg(db));
  return db;
}

// There are three ways in: create throws away the old store and builds an empty one from the
// schema, a missing file starts from the template, and an existing file goes through the checked
// open.
DBConnection* open_file(const gchar* path, gboolean create) {
  if (create) {
    /* A journal left by the old file would be played into the new one. */
    for (const char* suffix : {"", "-journal", "-wal", "-shm", ".clean"}) {
      // The empty suffix stands for the database file itself. A file that is not there makes
      // g_unlink fail, which does no harm and is ignored.
      gchar* file = g_strconcat(path, suffix, nullptr);
      g_unlink(file);
      g_free(file);
    }
    // Making the empty file first fixes its mode before SQLite opens it. SQLite takes a file of
    // zero length for a new database, so the descriptor can be closed at once.
    int fd = create_private(path);
    if (fd >= 0) close(fd);
    return init_db(const_cast<gchar*>(path), MM_SCHEMA_ENTRIES, mm_schema());
  }
  if (!g_file_test(path, G_FILE_TEST_EXISTS)) {
    copy_template(path);
    // No schema entries are passed here; the tables are expected to come with the copied template.
    return init_db(const_cast<gchar*>(path), 0, nullptr);
  }
  /* A damaged, truncated or empty file would open as an empty store. */
  return store_open_checked(path, MM_SCHEMA_ENTRIES, mm_schema(), FALSE, copy_template);
}

// All three ways of opening end in prepare_store, because the cache size, the PERSIST mode and the
// journal limit belong to the connection and are not remembered in the file.
DBConnection* open_store(const gchar* path, gboolean create) {
  return prepare_store(open_file(path, create));
}

/* The queries of one number, prepared once for the open store (their "%d"
 * bound as ?1): at start-up every service and channel runs the same few, and
 * preparing a "Select *" costs more than running it. Keyed by the format. */
std::unordered_map<const char*, sqlite3_stmt*> prepared_lists;

// Returns the cached statement for a format, preparing it on first use, or null when the caller
// has to take the general path. "channelID=%d" becomes "channelID=?1". The caller must hold the
// connection lock and have a store open, as both the map and the connection are used without
// further checks.
sqlite3_stmt* prepared_list(const char* sql_fmt) {
  // The key is the address of the format, not its text, so callers must pass string literals. A
  // buffer reused for other SQL would find the statement of the old text.
  auto it = prepared_lists.find(sql_fmt);
  if (it != prepared_lists.end()) return it->second;
  std::string sql = sql_fmt;
  size_t at = sql.find("%d");
  // Only one number can be bound. "a=%d AND b=%d" is turned down because another percent sign
  // follows the first placeholder, and so is a format with no %d at all.
  if (at == std::string::npos || sql.find('%', at + 2) != std::string::npos) return nullptr;
  sql.replace(at, 2, "?1");
  sqlite3_stmt* st = nullptr;
  // The PERSISTENT flag tells SQLite that the statement will be kept for long, so that it spares
  // the small lookaside memory meant for short-lived objects.
  if (sqlite3_prepare_v3(store.db->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
      SQLITE_OK) {
    // After a failed prepare st is null, and finalizing a null statement does nothing. The failure
    // is not cached, so the next call tries again.
    sqlite3_finalize(st);
    return nullptr;
  }
  prepared_lists.emplace(sql_fmt, st);
  return st;
}

// Must run while the connection is still open, since SQLite does not fully close one that has
// unfinalized statements. Emptying the map matters as much: after a reopen the same format
// addresses would otherwise find statements of the closed connection.
void finalize_prepared_lists() {
  db_lock_connection();
  for (auto& [fmt, st] : prepared_lists) sqlite3_finalize(st);
  prepared_lists.clear();
  db_unlock_connection();
}

/* Runs the query and hands each row to reader as sqlite3_exec would. */
bool list_of(const char* sql_fmt, sqlite3_callback reader, GList** list, gint arg) {
  // The lock covers everything from the look-up to the reset, because all callers with the same
  // format share one statement, and two threads stepping it would mix their rows and bindings.
  db_lock_connection();
  sqlite3_stmt* st = store.db != nullptr ? prepared_list(sql_fmt) : nullptr;
  // Null means either no store, which fails without touching the list, or a format that could not
  // be prepared, which then runs through the general helper with the same reader and argument.
  if (st == nullptr) {
    db_unlock_connection();
    return store.db != nullptr && get_results_list_db(store.db, sql_fmt, reader, list, arg);
  }
  sqlite3_bind_int(st, 1, arg);
  int columns = sqlite3_column_count(st);
  // Both arrays are reused for every row. The text pointers put into values hold only until the
  // next step or reset, so a reader has to copy what it keeps; an SQL NULL reaches it as a null
  // pointer.
  std::vector<char*> values(static_cast<size_t>(columns)), names(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) names[i] = const_cast<char*>(sqlite3_column_name(st, i));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i)
      values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(st, i)));
    // A reader that returns non-zero stops the query with SQLITE_ABORT, as with sqlite3_exec.
    // Records appended before that stay in the list, so callers free the list on failure too.
    if (reader(list, columns, values.data(), names.data()) != 0) {
      rc = SQLITE_ABORT;
      break;
    }
  }
  // The reset ends the read and makes the statement ready for the next sqlite3_bind_int, which
  // SQLite refuses on a statement that is still running. It is needed after an early stop as well
  // as after the last row.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  // A finished step loop reports SQLITE_DONE, while success is kept in rc as SQLITE_OK, so the one
  // is translated into the other.
  store.db->rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  if (rc == SQLITE_DONE)
    store.db->last_insert_rowid = static_cast<guint>(sqlite3_last_insert_rowid(store.db->db));
  db_unlock_connection();
  // A query that matches no row also ends in SQLITE_DONE, so an empty list counts as success.
  // Callers that need a row must check for one themselves.
  return rc == SQLITE_DONE;
}

/* First row of a query as a new record, or NULL. */
template <typename Record>
Record* first_row(GList* rows, void (*free_fn)(Record*)) {
  // Takes over the whole list: the first record passes to the caller, later ones are freed with
  // free_fn, and the list nodes go too. The caller must not use rows afterwards.
  if (rows == nullptr) return nullptr;
  auto* first = static_cast<Record*>(rows->data);
  for (GList* l = rows->next; l != nullptr; l = l->next) free_fn(static_cast<Record*>(l->data));
  g_list_free(rows);
  return first;
}

mm_return_t ok_or(bool ok, mm_return_t failure) { return ok ? METADATA_MANAGER_OK : failure; }

}  // namespace

gboolean init_metadata_manager(iptv_application_config_t* config, gboolean create) {
  // A second call closes the earlier store first, so its statements, path and connection are not
  // leaked.
  if (store.db != nullptr) de_init_metadata_manager();
  gchar* dir = g_build_filename(g_get_home_dir(), "cinerra", nullptr);
  g_mkdir_with_parents(dir, 0700);
  gchar* path = g_build_filename(dir, "primary.db", nullptr);
  g_free(dir);
  // With create set, an existing store at this path is deleted and replaced by an empty one.
  store.db = open_store(path, create);
  if (store.db == nullptr) {
    g_free(path);
    return FALSE;
  }
  // The path changes hands only after a successful open; on failure it was freed above and
  // store.path stays as it was.
  store.path = path;
  store.config = config;
  /* Downloads that ran when the application last stopped can be resumed. */
  query_db(store.db,
           "UPDATE program SET status = ( (status|%d ) & (~ %d)) WHERE (status & %d) <> 0",
           ITEM_RESUMED, ITEM_PROGRESS, ITEM_PROGRESS);
  // The same connection under its global name, not a second one. It must be cleared whenever
  // store.db is.
  vod_db = store.db;
  // init_epg_manager needs somewhere to put a status, but only its return value decides the result
  // of this function.
  gint status = 0;
  return init_epg_manager(config, &status);
}

// The order matters: prepared statements are finalized first, then the journal is removed, then
// the connection is closed, and only after that are the pointers to it cleared.
void de_init_metadata_manager(void) {
  mm_import_finalize_statements();
  finalize_prepared_lists();
  /* A clean close leaves no journal: the next start reads one as the sign
   * of a crash. */
  if (store.db != nullptr) query_db(store.db, "PRAGMA journal_mode = DELETE");
  // The path is still needed for this call, which is why it is freed afterwards.
  store_close_clean(store.db, store.path);
  g_free(store.path);
  store.path = nullptr;
  store.db = nullptr;
  vod_db = nullptr;
  store.config = nullptr;
  deinit_plugins();
  de_init_epg_manager();
}

/* Services. */

mm_return_t mm_get_service_provider_list(ServiceType serviceType, GList** list) {
  g_assert(list != nullptr);
  // The query for SERVICE_TYPE_ANY has no number to bind, so it takes the general path; a given
  // type uses the cached statement.
  bool ok = serviceType == SERVICE_TYPE_ANY
                ? get_results_list_db(store.db, "Select * FROM service", mm_read_service_row, list)
                : list_of("Select * FROM service WHERE type=%d", mm_read_service_row, list,
                          serviceType);
  return ok_or(ok, METADATA_MANAGER_SERVICE_NOT_FOUND);
}

// Appends to whatever the array already holds. A status of 0 takes every service, any other value
// leaves out those whose status is 0: for services with status 0 and 1, an argument of 1 yields
// just the second.
mm_return_t mm_get_service_provider_id_list(ServiceType serviceType, gint status,
                                            GArray* serviceIds) {
  g_assert(serviceIds != nullptr);
  GList* services = nullptr;
  if (mm_get_service_provider_list(serviceType, &services) != METADATA_MANAGER_OK) {
    // A query that fails midway may already have added records, so the partial list is freed here.
    g_list_free_full(services, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  for (GList* l = services; l != nullptr; l = l->next) {
    auto* s = static_cast<service_data_t*>(l->data);
    if (status != 0 && s->status == 0) continue;
    // g_array_append_val takes the address of its argument, so the id needs a variable of its own,
    // of the same type as the array's elements.
    gint id = static_cast<gint>(s->serviceID);
    g_array_append_val(serviceIds, id);
  }
  g_list_free_full(services, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
  return METADATA_MANAGER_OK;
}

// A null *serviceData or *details receives a new record that the caller then owns, while an
// existing record is updated in place. An unknown id is not an error: the result is OK and the
// pointers are left as they were, so callers that pass null must check them.
mm_return_t mm_get_service_provider_details(gint serviceId, service_data_t** serviceData,
                                            service_details_t** details) {
  g_assert(serviceData != nullptr && details != nullptr);
  GList* services = nullptr;
  if (!list_of("Select * FROM service WHERE serviceID=%d", mm_read_service_row, &services,
               serviceId)) {
    g_list_free_full(services, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  if (auto* s = first_row(services, mm_free_service_data)) {
    if (*serviceData == nullptr)
      *serviceData = s;
    else
      mm_replace_service(*serviceData, s);
  }
  GList* rows = nullptr;
  if (!list_of("Select * FROM service_detail WHERE serviceRef=%d", mm_read_service_details_row,
               &rows, serviceId)) {
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(mm_free_service_details_data));
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  if (auto* d = first_row(rows, mm_free_service_details_data)) {
    if (*details == nullptr)
      *details = d;
    else
      mm_replace_service_details(*details, d);
  }
  return METADATA_MANAGER_OK;
}

// Hands over every detail row of the service, where mm_get_service_provider_details keeps the
// first one alone.
mm_return_t mm_get_service_provider_details_list(gint serviceId, GList** details) {
  g_assert(details != nullptr);
  return ok_or(list_of("Select * FROM service_detail WHERE serviceRef=%d",
                       mm_read_service_details_row, details, serviceId),
               METADATA_MANAGER_SERVICE_NOT_FOUND);
}

// Writes the service row and then its detail row, and fills the new ids, the status and the entry
// time into the caller's records. A SERVICE_TYPE_VIDEOREMOTE service brings its own id; for the
// others the database chooses one.
mm_return_t mm_add_service(service_data_t* service, service_details_t* details) {
  g_assert(service != nullptr && details != nullptr);
  long long now = mm_time(time(nullptr));
  gchar* protected_password = nullptr;
  // The password is protected before anything is written, so a failure here leaves no row behind.
  if (!cnr_password_protect_for_save(service->password, &protected_password)) {
    // An id chosen by the caller is kept, but one the database would have given is set to 0, so
    // that an old value is not taken for a stored row.
    service->serviceID = service->s_type == SERVICE_TYPE_VIDEOREMOTE ? service->serviceID : 0;
    return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  }
  OwnedText password(protected_password);
  bool ok;
  if (service->s_type == SERVICE_TYPE_VIDEOREMOTE) {
    // Without a column list the values must follow the column order of the table. The fixed 1 is
    // the status and the last value the entry time, the same two that are copied into the record
    // below.
    ok = query_db(store.db,
                  "INSERT INTO service VALUES(%d, '%q', %d, %d, %d, '%q', '%q','%q', '%q','%q',%d, "
                  "%lld)",
                  service->serviceID, service->serviceURI, service->s_type, service->p_type,
                  service->c_type, service->iconURI, service->username, password.get(),
                  service->serviceAccountURI, service->IAP, 1, now);
  } else {
    // The NULL in the id column lets SQLite assign the next row id, which is read back right after
    // the insert.
    ok = query_db(store.db,
                  "INSERT INTO service VALUES(NULL, '%q', %d, %d, %d, '%q', '%q','%q', '%q','%q',"
                  "%d, %lld)",
                  service->serviceURI, service->s_type, service->p_type, service->c_type,
                  service->iconURI, service->username, password.get(), service->serviceAccountURI,
                  service->IAP, 1, now);
    /* A failed insert must not hand back the id of some earlier row. */
    service->serviceID = ok ? store.db->last_insert_rowid : 0;
  }
  // Stops before the detail row, which would otherwise refer to a service that does not exist.
  if (!ok) return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  service->status = 1;
  service->timeEnter = static_cast<time_t>(now);
  // The detail row points to its service through serviceRef, so the service id must be known by
  // now: a service stored as 7 gets a detail row with serviceRef 7.
  ok = query_db(store.db, "INSERT INTO service_detail VALUES(NULL, %d, '%q', '%q', '%q')",
                service->serviceID, details->serviceLanguage, details->title, details->description);
  // last_insert_rowid now belongs to the detail row. The service id had to be read before this
  // insert.
  details->serviceDetailsID = ok ? store.db->last_insert_rowid : 0;
  details->serviceRef = service->serviceID;
  return ok_or(ok, METADATA_MANAGER_UPDATE_SERVICE_FAILED);
}

mm_return_t mm_update_service(service_data_t* s) {
  g_assert(s != nullptr);
  switch (s->status) {
    case 0:
    case 1:
      query_db(store.db, "UPDATE service SET status=%d WHERE serviceID = %d", s->status,
               s->serviceID);
      return METADATA_MANAGER_OK;
    // Status 2 is a request to delete and is not stored: the service goes together with its
    // details, channels and programs.
    case 2:
      mm_remove_service_provider(static_cast<gint>(s->serviceID));
      return METADATA_MANAGER_OK;
    default:
      // Any status outside 0 to 2 ends the whole process, so callers must set the field before
      // they call.
      g_critical("mm_update_service: unknown status %d", s->status);
      exit(1);
  }
}

mm_return_t mm_update_service_details(service_data_t* service, service_details_t* details) {
  g_assert(service != nullptr);
  query_db(store.db, "UPDATE service SET serviceURI = '%q' WHERE serviceID = %d",
           service->serviceURI, service->serviceID);
  // Null details change the address alone. The update goes by serviceRef and not by the id of the
  // detail record, so it reaches all detail rows of the service.
  if (details != nullptr) {
    query_db(store.db,
             "UPDATE service_detail SET title = '%q', description = '%q' WHERE serviceRef = %d",
             details->title, details->description, service->serviceID);
  }
  return METADATA_MANAGER_OK;
}

mm_return_t mm_remove_service_provider(gint serviceId) {
  bool ok = query_db(store.db, "DELETE FROM service WHERE serviceID = %d", serviceId);
  // The call stands before "&& ok" so that it runs even when an earlier delete failed. Written the
  // other way round, one failure would skip the remaining tables; this way ok just remembers that
  // something went wrong.
  ok = query_db(store.db, "DELETE FROM service_detail WHERE serviceRef = %d", serviceId) && ok;
  ok = query_db(store.db, "DELETE FROM channel WHERE serviceRef = %d", serviceId) && ok;
  ok = query_db(store.db, "DELETE FROM program WHERE serviceRef = %d", serviceId) && ok;
  return ok_or(ok, METADATA_MANAGER_SERVICE_NOT_FOUND);
}

/* Channels. */

mm_return_t mm_get_channel_list(gint serviceId, GList** list) {
  g_assert(list != nullptr);
  return ok_or(list_of("Select * FROM channel WHERE serviceRef=%d ORDER BY title ASC",
                       mm_read_channel_row, list, serviceId),
               METADATA_MANAGER_SERVICE_NOT_FOUND);
}

// The service id is ignored: the list holds the channels of all services whose ttl is above 0.
mm_return_t mm_get_channel_update_list(gint, GList** list) {
  g_assert(list != nullptr);
  return ok_or(get_results_list_db(store.db, "Select * FROM channel WHERE ttl>0 ORDER BY title ASC",
                                   mm_read_channel_row, list),
               METADATA_MANAGER_SERVICE_NOT_FOUND);
}

// No filter on ttl is applied. These are the same rows as in mm_get_channel_list, but in no set
// order and with a different failure code.
mm_return_t mm_get_channel_ttl_list(gint serviceId, GList** list) {
  g_assert(list != nullptr);
  return ok_or(
      list_of("Select * FROM channel WHERE serviceRef=%d", mm_read_channel_row, list, serviceId),
      METADATA_MANAGER_CHANNEL_NOT_FOUND);
}

// Appends the channel ids of a service. With favorite set, only channels with a status above 0 are
// taken, the highest status first.
mm_return_t mm_get_channel_id_list(gint serviceId, GArray* ids, gboolean favorite) {
  g_assert(ids != nullptr);
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  bool ok = get_results_db(store.db,
                           favorite ? "Select channelID FROM channel WHERE serviceRef=%d AND "
                                      "status > 0 ORDER BY status DESC;"
                                    : "Select channelID FROM channel WHERE serviceRef=%d;",
                           &table, &rows, &cols, serviceId);
  if (ok) {
    // The table is one flat array whose row 0 holds the column names, so data starts at row 1.
    // With one column and three rows the ids are at table[1] to table[3].
    for (int r = 1; r <= rows; ++r) {
      gint id = table[r * cols] != nullptr ? atoi(table[r * cols]) : 0;
      g_array_append_val(ids, id);
    }
  }
  free_results_db(table);
  // Unlike the list functions, this one reports a service without matching channels as not found.
  return ok && rows > 0 ? METADATA_MANAGER_OK : METADATA_MANAGER_CHANNEL_NOT_FOUND;
}

mm_return_t mm_get_channel_details(gint channelId, channel_data_t** channelData) {
  g_assert(channelData != nullptr);
  GList* rows = nullptr;
  bool ok = list_of("Select * FROM channel WHERE channelID=%d", mm_read_channel_row, &rows,
                    channelId);
  // first_row runs before the result is checked, so that the extra records of a failed query are
  // released too. The first one, if there is any, is then freed in the error branch.
  auto* c = first_row(rows, mm_free_channel_data);
  if (!ok || c == nullptr) {
    mm_free_channel_data(c);
    return METADATA_MANAGER_CHANNEL_NOT_FOUND;
  }
  if (*channelData == nullptr)
    *channelData = c;
  else
    mm_replace_channel(*channelData, c);
  return METADATA_MANAGER_OK;
}

mm_return_t mm_update_channel_details(channel_data_t* channel) {
  g_assert(channel != nullptr);
  gchar* protected_password = nullptr;
  // If the password cannot be protected the row stays untouched, title and status included.
  if (!cnr_password_protect_for_save(channel->password, &protected_password))
    return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  OwnedText password(protected_password);
  return ok_or(query_db(store.db,
                        "UPDATE channel SET title = '%q', username = '%q', password = '%q', "
                        "ttl = %d, status = %d WHERE channelID = %d",
                        channel->title, channel->username, password.get(), channel->ttl,
                        channel->status, channel->channelID),
               METADATA_MANAGER_UPDATE_SERVICE_FAILED);
}

mm_return_t mm_add_channel_etag(channel_data_t* channel, gchar* etag) {
  g_assert(channel != nullptr);
  return ok_or(query_db(store.db, "UPDATE channel SET etag = '%q' WHERE channelID = %d;", etag,
                        channel->channelID),
               METADATA_MANAGER_UPDATE_SERVICE_FAILED);
}

mm_return_t mm_remove_channel(gint serviceID, gint channelId) {
  /* A feed service has one channel: removing it removes the service. */
  bool ok = query_db(store.db, "DELETE FROM channel WHERE channelID = %d", channelId);
  // Programs are removed by channel and the service rows by service id, so both arguments must
  // belong together. As in mm_remove_service_provider, a failed delete does not stop the later
  // ones.
  ok = query_db(store.db, "DELETE FROM program WHERE channelRef = %d", channelId) && ok;
  ok = query_db(store.db, "DELETE FROM service WHERE serviceID = %d", serviceID) && ok;
  ok = query_db(store.db, "DELETE FROM service_detail WHERE serviceRef = %d", serviceID) && ok;
  return ok_or(ok, METADATA_MANAGER_CHANNEL_NOT_FOUND);
}

/* Programs. */

mm_return_t mm_get_program_details(program_data_t* program) {
  // programID is the one field read from the record; the stored row then replaces its contents. If
  // no row is found the record is left unchanged.
  g_assert(program != nullptr);
  GList* rows = nullptr;
  bool ok = list_of("Select * FROM program WHERE programID=%d", mm_read_program_row, &rows,
                    static_cast<gint>(program->programID));
  auto* p = first_row(rows, mm_free_program_data);
  if (!ok || p == nullptr) {
    mm_free_program_data(p);
    return METADATA_MANAGER_PROGRAM_NOT_FOUND;
  }
  mm_replace_program(program, p);
  return METADATA_MANAGER_OK;
}

// On success *data is overwritten with a new record that the caller owns, without looking at its
// old value. On failure it is not touched.
mm_return_t mm_get_program_by_id(guint id, program_data_t** data) {
  g_assert(data != nullptr);
  GList* rows = nullptr;
  bool ok = list_of("Select * FROM program WHERE programID=%d;", mm_read_program_row, &rows,
                    static_cast<gint>(id));
  auto* p = first_row(rows, mm_free_program_data);
  if (!ok || p == nullptr) {
    mm_free_program_data(p);
    return METADATA_MANAGER_PROGRAM_NOT_FOUND;
  }
  *data = p;
  return METADATA_MANAGER_OK;
}

// Works in two modes. With both times at -1 it lists all programs of the channel by publication
// date, provided the service is active; otherwise it lists those that overlap the time window,
// latest start first.
mm_return_t mm_get_programs(gint service_id, gint channelId, time_t start, time_t end,
                            GList** list) {
  g_assert(list != nullptr);
  if (start == -1 && end == -1) {
    GList* services = nullptr;
    bool ok = list_of("Select * FROM service WHERE serviceID=%d", mm_read_service_row, &services,
                      service_id);
    auto* s = first_row(services, mm_free_service_data);
    if (!ok || s == nullptr) {
      mm_free_service_data(s);
      return METADATA_MANAGER_SERVICE_NOT_FOUND;
    }
    // The status is copied out because the record is freed before it is tested. A service with
    // status 0 gives an empty list and OK, not an error.
    gint status = s->status;
    mm_free_service_data(s);
    if (status == 0) return METADATA_MANAGER_OK;
    return ok_or(list_of("Select * FROM program WHERE channelRef=%d ORDER BY pubDate ASC",
                         mm_read_program_row, list, channelId),
                 METADATA_MANAGER_PROGRAM_NOT_FOUND);
  }
  // The end of a program is compared inclusively and its start exclusively. For a window of 100 to
  // 200, a program running 50 to 100 is listed and one running 200 to 250 is not.
  return ok_or(
      get_results_list_db(store.db,
                          "Select * FROM program WHERE channelRef=%d AND (endTime >=%lld "
                          "AND startTime < %lld) ORDER BY startTime DESC;",
                          mm_read_program_row, list, channelId, mm_time(start), mm_time(end)),
      METADATA_MANAGER_PROGRAM_NOT_FOUND);
}

// The same query as the first mode of mm_get_programs, but without the check of the service
// status.
mm_return_t mm_get_programs_by_channel_id(gint channelId, GList** list) {
  g_assert(list != nullptr);
  return ok_or(list_of("Select * FROM program WHERE channelRef=%d ORDER BY pubDate ASC",
                       mm_read_program_row, list, channelId),
               METADATA_MANAGER_PROGRAM_NOT_FOUND);
}

mm_return_t mm_get_program_icons_by_channel_id(gint channelId, GList** list) {
  // The reader goes by position: pubDate has to be column 8 and iconURI column 12, counted from 0,
  // with NULLs filling the gaps. A change to the column order of the program table must be
  // repeated here.
  g_assert(list != nullptr);
  /* The columns stand where the program row reader expects them. */
  return ok_or(list_of("Select programID, serviceRef, channelRef, NULL, NULL, NULL, NULL, NULL, "
                       "pubDate, NULL, NULL, NULL, iconURI FROM program WHERE channelRef=%d "
                       "ORDER BY pubDate ASC",
                       mm_read_program_row, list, channelId),
               METADATA_MANAGER_PROGRAM_NOT_FOUND);
}

mm_return_t mm_get_series_programs(const program_data_t* program, time_t since, GList** list) {
  g_assert(program != nullptr && list != nullptr);
  // Episodes are matched by exact title within the same channel and service. %q doubles single
  // quotes, so a title such as Bob's becomes Bob''s and does not end the SQL string early.
  return ok_or(
      get_results_list_db(store.db,
                          "Select * FROM program WHERE channelRef = %d AND title = '%q' "
                          "AND startTime >= %lld AND serviceRef = %d ORDER BY startTime DESC",
                          mm_read_program_row, list, static_cast<gint>(program->channelRef),
                          program->title, static_cast<long long>(since),
                          static_cast<gint>(program->serviceRef)),
      METADATA_MANAGER_PROGRAM_NOT_FOUND);
}

mm_return_t mm_get_programs_by_time_2(GArray* ids, GList** list) {
  g_assert(list != nullptr);
  bool ok;
  if (ids != nullptr && ids->len > 0) {
    GString* in = g_string_new(nullptr);
    // Each id is written with a comma after it and the last comma is cut off: ids 3 and 7 give
    // "3,7,", then "3,7". The branch needs at least one id, as otherwise there would be no comma
    // to remove.
    for (guint i = 0; i < ids->len; ++i)
      g_string_append_printf(in, "%d,", g_array_index(ids, gint, i));
    g_string_truncate(in, in->len - 1);
    /* Newest first along the date index, stopping at the fifth match; the
     * "+" keeps the planner from reading every row of the services instead. */
    ok = get_results_list_db(store.db,
                             "SELECT * FROM program WHERE pubDate > 0 AND (status & %d) = 0 AND "
                             "(status & %d) = 0 AND (status & %d) = 0 AND +serviceRef in(%s) "
                             "ORDER BY pubDate DESC LIMIT 5",
                             mm_read_program_row, list, ITEM_DOWNLOADED, ITEM_RESUMED, ITEM_PLAYED,
                             in->str);
    g_string_free(in, TRUE);
  } else {
    // With no ids the search covers all services, and programs already played are not left out,
    // unlike in the branch above.
    ok = get_results_list_db(store.db,
                             "SELECT * FROM program WHERE pubDate > 0 AND (status & %d) = 0 AND "
                             "(status & %d) = 0 ORDER BY pubDate DESC LIMIT 5",
                             mm_read_program_row, list, ITEM_DOWNLOADED, ITEM_RESUMED);
  }
  return ok_or(ok, METADATA_MANAGER_PROGRAM_NOT_FOUND);
}

mm_return_t mm_search(guint service_id, gint channel_id, gchar* search_string, time_t since,
                      GList** list) {
  g_assert(list != nullptr);
  bool ok;
  if (channel_id < 1) {
    // A doubled percent sign in the format stands for a literal one, so searching for news gives
    // the pattern '%news%' and finds the word anywhere in a title of the service. LIKE ignores
    // case for ASCII letters by default.
    ok = get_results_list_db(store.db,
                             "Select * FROM program where title LIKE '%%%q%%' AND startTime >= "
                             "%lld AND serviceRef = %d order by title DESC",
                             mm_read_program_row, list, search_string, mm_time(since),
                             static_cast<gint>(service_id));
  } else {
    // Within one channel the text is the whole pattern, with no wildcards added: news matches just
    // a title equal to it, apart from case, unless the caller puts percent signs into the string.
    ok = get_results_list_db(store.db,
                             "Select * FROM program where title LIKE '%q' AND channelRef = %d AND "
                             "startTime>= %lld AND serviceRef = %d order by title DESC",
                             mm_read_program_row, list, search_string, channel_id, mm_time(since),
                             static_cast<gint>(service_id));
  }
  return ok_or(ok, METADATA_MANAGER_SERVICE_NOT_FOUND);
}

mm_return_t mm_get_data_validity_period(gint service_id, time_t* start_time, time_t* end_time) {
  g_assert(start_time != nullptr && end_time != nullptr);
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  // Adding 0 makes the comparison numeric even for values stored as text: of '900' and '1000' the
  // minimum is 900, while as text it would be '1000'.
  bool ok = get_results_db(store.db,
                           /* Two sub-queries, so each end is one index look-up
                            * (program_service_start_idx, program_service_end_idx). */
                           "Select (SELECT min(startTime + 0) FROM program WHERE serviceRef = %d), "
                           "(SELECT max(endTime + 0) FROM program WHERE serviceRef = %d);",
                           &table, &rows, &cols, service_id, service_id);
  if (!ok || rows < 1 || cols < 2) {
    free_results_db(table);
    return METADATA_MANAGER_CHANNEL_NOT_FOUND;
  }
  // The first two entries are column names, so with cols = 2 the values are table[2] and table[3].
  // A service without programs gives NULL for both: the outputs then keep what the caller put in
  // them and the result is still OK, so they should be set beforehand.
  if (table[cols] != nullptr)
    *start_time = static_cast<time_t>(g_ascii_strtoll(table[cols], nullptr, 10));
  if (table[cols + 1] != nullptr)
    *end_time = static_cast<time_t>(g_ascii_strtoll(table[cols + 1], nullptr, 10));
  free_results_db(table);
  return METADATA_MANAGER_OK;
}

// The status is taken from the record and not from an argument, so whatever the caller changed
// there is stored along with the three ids.
mm_return_t mm_update_program_details(program_data_t* program, guint32 video, gint mmc,
                                      gint downloadID) {
  g_assert(program != nullptr);
  return ok_or(query_db(store.db,
                        "UPDATE program SET videoID = %d, mmcID = %d, downloadID = %d, status = %d "
                        "WHERE programID = %d",
                        static_cast<gint>(video), mmc, downloadID,
                        static_cast<gint>(program->status), static_cast<gint>(program->programID)),
               METADATA_MANAGER_UPDATE_SERVICE_FAILED);
}

// Changes the stored row alone; program->status in memory keeps its old value until the caller
// sets it or reads the row again.
mm_return_t mm_update_program_status(program_data_t* program, gint status) {
  g_assert(program != nullptr);
  return ok_or(query_db(store.db, "UPDATE program SET status = %d WHERE programID = %d", status,
                        static_cast<gint>(program->programID)),
               METADATA_MANAGER_UPDATE_SERVICE_FAILED);
}

mm_return_t mm_update_program_length(program_data_t* program, gint length) {
  g_assert(program != nullptr);
  return ok_or(query_db(store.db, "UPDATE program SET length = %d WHERE programId = %d;", length,
                        static_cast<gint>(program->programID)),
               METADATA_MANAGER_UPDATE_SERVICE_FAILED);
}

mm_return_t mm_set_program_played(gint service_id, gint program_id, gboolean played) {
  bool ok;
  // A program id of 0 or more selects that one program and service_id is ignored; a negative one
  // applies the change to all programs of the service. The bit is changed inside SQL, so the other
  // status bits survive without being read first.
  if (program_id >= 0) {
    ok = played
             ? query_db(store.db, "UPDATE program SET status = status | %d WHERE programID = %d",
                        ITEM_PLAYED, program_id)
             : query_db(store.db, "UPDATE program SET status = status & (~%d) WHERE programID = %d",
                        ITEM_PLAYED, program_id);
  } else {
    ok = played
             ? query_db(store.db, "UPDATE program SET status = status | %d WHERE serviceRef = %d",
                        ITEM_PLAYED, service_id)
             : query_db(store.db,
                        "UPDATE program SET status = status & (~%d) WHERE serviceRef = %d",
                        ITEM_PLAYED, service_id);
  }
  return ok_or(ok, METADATA_MANAGER_UPDATE_SERVICE_FAILED);
}

mm_return_t mm_remove_programs(gint channelId, gint, gboolean keepDownloaded) {
  // Keeping means keeping every row whose status is not exactly 0, so a program that is merely
  // marked as played stays as well as a downloaded one.
  if (keepDownloaded)
    query_db(store.db, "DELETE FROM program WHERE channelRef = %d AND status = 0", channelId);
  else
    query_db(store.db, "DELETE FROM program WHERE channelRef = %d", channelId);
  return METADATA_MANAGER_OK;
}

mm_return_t mm_remove_program_by_id(gint programId, gboolean) {
  query_db(store.db, "DELETE FROM program WHERE programID = %d", programId);
  return METADATA_MANAGER_OK;
}

/* The control row. */

mm_return_t mm_set_db_status(gint status) {
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  // A control row is written only when at least one channel exists. With none, nothing is stored
  // and the result is still OK.
  if (!get_results_db(store.db, "Select COUNT(*) FROM channel;", &table, &rows, &cols) ||
      rows < 1) {
    free_results_db(table);
    return METADATA_MANAGER_CHANNEL_NOT_FOUND;
  }
  // With a single column, table[0] is the heading and table[cols] the count itself.
  bool has_channels = table[cols] != nullptr && atoi(table[cols]) != 0;
  free_results_db(table);
  if (has_channels) query_db(store.db, "INSERT INTO control VALUES(NULL, NULL, 1, %d, 0)", status);
  return METADATA_MANAGER_OK;
}

mm_return_t mm_get_db_status(gint* status, time_t* last_update) {
  g_assert(status != nullptr && last_update != nullptr);
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  bool ok = get_results_db(store.db, "Select * FROM control;", &table, &rows, &cols);
  // Exactly one control row is expected; none or several count as no status. In that case *status
  // becomes 0 and *last_update is left alone. With five columns, the status in column 3 of the
  // first data row is table[8].
  if (!ok || rows != 1 || cols < 4) {
    free_results_db(table);
    *status = 0;
    return METADATA_MANAGER_CHANNEL_NOT_FOUND;
  }
  *status = table[cols + 3] != nullptr ? atoi(table[cols + 3]) : 0;
  free_results_db(table);
  // The time of the last update comes from the application's configuration, not from the control
  // row. If it cannot be read it is reported as 0, and the call still succeeds.
  GError* error = nullptr;
  *last_update = cnr_config_get_int_value("internet_videos_last_updated", &error);
  if (error != nullptr) {
    *last_update = 0;
    g_error_free(error);
  }
  return METADATA_MANAGER_OK;
}
