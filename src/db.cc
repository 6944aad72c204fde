/* SQLite connection layer.
 *
 * One process-wide recursive mutex serialises every call into SQLite made
 * here, for all connections together. A transaction keeps that mutex from
 * BEGIN to COMMIT/ROLLBACK, so statements of other threads wait for its end
 * instead of landing inside it. */
#include "db.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// Static storage makes the mutex usable without initialisation. It must be recursive, since
// functions holding it call others that lock it again.
GRecMutex db_lock;

/* Nesting of one connection's transaction. Each connection counts its own:
 * a BEGIN on one file while another file's transaction is open must still
 * reach SQLite, and a rollback on one must not turn the other's commit into
 * a rollback. Guarded by db_lock, which the transaction's thread holds. */
struct TxState {
  // Begins not yet ended; only the outermost pair sends SQL.
  int depth = 0;
  // Set by a rollback at any depth, and turns the outermost commit into a rollback.
  bool failed = false;
};
// An entry exists only while its connection has a transaction open.
std::unordered_map<const DBConnection*, TxState> transactions;

class Locker {
 public:
  Locker() { g_rec_mutex_lock(&db_lock); }
  ~Locker() { g_rec_mutex_unlock(&db_lock); }
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;
};

// The text comes from SQLite's own allocator, so it must go back through sqlite3_free, not free or
// g_free.
struct SqliteFree {
  void operator()(char* p) const { sqlite3_free(p); }
};
using SqlText = std::unique_ptr<char, SqliteFree>;

// Besides the printf forms, SQLite's %q and %Q are available for quoting text values. The result
// is NULL when memory runs out.
SqlText format(const char* fmt, va_list args) { return SqlText(sqlite3_vmprintf(fmt, args)); }

/* Runs one statement while the caller holds db_lock. */
gboolean exec_locked(DBConnection* db, const char* sql, sqlite3_callback cb, void* arg) {
  // A failed format() arrives here as NULL and is reported like an SQLite error.
  if (sql == nullptr) {
    db->rc = SQLITE_NOMEM;
    return FALSE;
  }
  db->rc = sqlite3_exec(db->db, sql, cb, arg, nullptr);
  if (db->rc != SQLITE_OK) return FALSE;
  // Refreshed after every successful statement. One that inserts nothing leaves the connection's
  // latest inserted row id in place.
  db->last_insert_rowid = static_cast<guint>(sqlite3_last_insert_rowid(db->db));
  return TRUE;
}

// The query has a single column, so table[i] is row i. Case is ignored, as SQLite does for object
// names.
bool name_listed(char** table, int nrow, const gchar* name) {
  /* Row 0 holds the column header; data rows follow. */
  for (int i = 1; i <= nrow; ++i) {
    if (table[i] != nullptr && g_ascii_strcasecmp(table[i], name) == 0) return true;
  }
  return false;
}

// Each schema entry is a pair of object name and creating statement. Entries already in the file
// are skipped, and those without a name run each time. The first failure stops the loop, and what
// was created before it stays.
bool create_schema(DBConnection* db, int argc, gchar*** schema) {
  char** names = nullptr;
  int nrow = 0;
  int ncol = 0;
  if (!get_results_db(db,
                      "SELECT name FROM sqlite_master WHERE type='table' or type='trigger' "
                      "or type='index' ORDER by name;",
                      &names, &nrow, &ncol)) {
    return false;
  }
  bool ok = true;
  for (int i = 0; i < argc && ok; ++i) {
    const gchar* name = schema[i][0];
    const gchar* statement = schema[i][1];
    if (nrow > 0 && name != nullptr && name_listed(names, nrow, name)) continue;
    // Passing the statement through "%s" keeps any percent sign in it from being read as a format.
    ok = query_db(db, "%s", statement);
  }
  free_results_db(names);
  return ok;
}

}  // namespace

DBConnection* init_db(gchar* file_name, int argc, gchar*** schema) {
  g_return_val_if_fail(file_name != nullptr, nullptr);
  auto* db = g_new0(DBConnection, 1);
  {
    Locker lock;
    if (sqlite3_open(file_name, &db->db) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it still has to be closed.
      sqlite3_close(db->db);
      g_free(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db->db, CNR_DB_BUSY_TIMEOUT_MS);
  }
  // With no schema the file has not been read yet, as SQLite opens lazily; a damaged file shows
  // itself only at the first query.
  if (argc == 0) return db;
  if (!create_schema(db, argc, schema)) {
    close_db(db);
    return nullptr;
  }
  return db;
}

namespace {

// Only these codes speak about the file's content. Others, such as a busy database, say nothing
// about damage.
bool damaged(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB; }

/* The first column of the first row of a statement, or "" with *rc set. */
std::string first_value(DBConnection* db, const char* sql, int* rc) {
  sqlite3_stmt* st = nullptr;
  *rc = sqlite3_prepare_v2(db->db, sql, -1, &st, nullptr);
  std::string value;
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step(st);
    if (*rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      // The text belongs to the statement, so it is copied before sqlite3_finalize.
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      *rc = SQLITE_OK;
    } else if (*rc == SQLITE_DONE) {
      *rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(st);
  return value;
}

}  // namespace

gboolean db_file_is_sound(DBConnection* db, int argc, gchar*** schema) {
  g_return_val_if_fail(db != nullptr, FALSE);
  Locker lock;
  int rc = SQLITE_OK;
  std::string check = first_value(db, "PRAGMA quick_check;", &rc);
  // A check that could not run, for example because another process holds the file, counts as
  // sound: only proven damage gives FALSE.
  if (rc != SQLITE_OK) return damaged(rc) ? FALSE : TRUE;
  // quick_check answers with the single row "ok", or with rows describing problems.
  if (check != "ok") return FALSE;
  return db_file_has_schema(db, argc, schema);
}

gboolean db_file_has_schema(DBConnection* db, int argc, gchar*** schema) {
  g_return_val_if_fail(db != nullptr, FALSE);
  Locker lock;
  int rc = SQLITE_OK;
  for (int i = 0; i < argc; ++i) {
    if (schema[i][0] == nullptr) continue;
    // %q doubles quotes inside the name so that it stays one literal. NOCASE matches the
    // comparison used when the schema is created.
    SqlText sql(sqlite3_mprintf(
        "SELECT count(*) FROM sqlite_master WHERE name = '%q' COLLATE NOCASE;", schema[i][0]));
    std::string count = first_value(db, sql.get(), &rc);
    if (rc != SQLITE_OK) return damaged(rc) ? FALSE : TRUE;
    if (count == "0") return FALSE;
  }
  return TRUE;
}

gchar* db_set_aside(const gchar* file_name) {
  g_return_val_if_fail(file_name != nullptr, nullptr);
  struct stat st;
  // lstat does not follow links, so a symbolic link is refused, as are directories and missing
  // files. The caller frees the name returned on success.
  if (lstat(file_name, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  GDateTime* now = g_date_time_new_now_local();
  gchar* stamp = g_date_time_format(now, "%Y%m%d-%H%M%S");
  g_date_time_unref(now);
  gchar* target = g_strdup_printf("%s.broken-%s", file_name, stamp);
  /* Two repairs within a second keep both copies. */
  for (int n = 1; g_file_test(target, G_FILE_TEST_EXISTS) && n < 100; ++n) {
    gchar* numbered = g_strdup_printf("%s.broken-%s-%d", file_name, stamp, n);
    g_free(target);
    target = numbered;
  }
  g_free(stamp);
  if (g_rename(file_name, target) != 0) {
    g_free(target);
    return nullptr;
  }
  /* A journal left by the broken file would be played into the new one. */
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    gchar* journal = g_strconcat(file_name, suffix, nullptr);
    gchar* moved = g_strconcat(target, suffix, nullptr);
    // The companions take the new name plus their suffix, so the copy set aside keeps its own
    // journal beside it.
    if (g_file_test(journal, G_FILE_TEST_EXISTS)) g_rename(journal, moved);
    g_free(journal);
    g_free(moved);
  }
  return target;
}

// dbQuery is a format, not finished SQL: a literal percent sign must be doubled, and text values
// belong in %q or %Q.
gboolean query_db(DBConnection* db, const gchar* dbQuery, ...) {
  g_return_val_if_fail(db != nullptr && dbQuery != nullptr, FALSE);
  Locker lock;
  va_list args;
  va_start(args, dbQuery);
  SqlText sql = format(dbQuery, args);
  va_end(args);
  return exec_locked(db, sql.get(), nullptr, nullptr);
}

// On success the table is released with free_results_db. Its header strings come first and are not
// counted in nrow: 3 rows of 2 columns make 8 strings, with data from index 2.
gboolean get_results_db(DBConnection* db, const char* dbQuery, char*** dbResult, int* nrow,
                        int* ncolumn, ...) {
  g_return_val_if_fail(db != nullptr && dbQuery != nullptr && dbResult != nullptr, FALSE);
  Locker lock;
  va_list args;
  va_start(args, ncolumn);
  SqlText sql = format(dbQuery, args);
  va_end(args);
  *dbResult = nullptr;
  int rows = 0;
  int cols = 0;
  db->rc = sql ? sqlite3_get_table(db->db, sql.get(), dbResult, &rows, &cols, nullptr)
               : SQLITE_NOMEM;
  if (nrow != nullptr) *nrow = rows;
  if (ncolumn != nullptr) *ncolumn = cols;
  return db->rc == SQLITE_OK;
}

// cb runs once per row with list as its first argument, while the lock is held. A nonzero return
// from it stops the query and makes the result FALSE.
gboolean get_results_list_db(DBConnection* db, const char* dbQuery, sqlite3_callback cb,
                             GList** list, ...) {
  g_return_val_if_fail(db != nullptr && dbQuery != nullptr, FALSE);
  Locker lock;
  va_list args;
  va_start(args, list);
  SqlText sql = format(dbQuery, args);
  va_end(args);
  return exec_locked(db, sql.get(), cb, list);
}

void free_results_db(gchar** dbResult) {
  if (dbResult == nullptr) return;
  Locker lock;
  sqlite3_free_table(dbResult);
}

const gchar* db_ask_last_error_msg(DBConnection* db) {
  g_return_val_if_fail(db != nullptr, nullptr);
  Locker lock;
  // The message belongs to SQLite and can change with the next call on this connection, so copy it
  // if it must last.
  return sqlite3_errmsg(db->db);
}

void close_db(DBConnection* db) {
  g_return_if_fail(db != nullptr);
  {
    Locker lock;
    // Entries are keyed by address; a stale one could be taken for a later connection allocated at
    // the same place.
    transactions.erase(db);
    if (db->db != nullptr) sqlite3_close(db->db);
  }
  g_free(db->file_name);
  g_free(db);
}

gboolean db_begin_transaction(DBConnection* db) {
  g_return_val_if_fail(db != nullptr, FALSE);
  g_rec_mutex_lock(&db_lock);  // kept until the matching commit or rollback
  TxState& tx = transactions[db];
  // A nested begin sends no SQL but keeps its own hold on the mutex, so each successful begin
  // needs exactly one commit or rollback.
  if (tx.depth++ > 0) return TRUE;
  tx.failed = false;
  // IMMEDIATE claims the write lock now, so a competing writer makes the begin fail rather than a
  // later statement.
  if (!query_db(db, "BEGIN IMMEDIATE TRANSACTION;")) {
    transactions.erase(db);
    // A failed begin gives its hold back, so the caller must not follow it with a commit or
    // rollback.
    g_rec_mutex_unlock(&db_lock);
    return FALSE;
  }
  return TRUE;
}

static gboolean end_transaction(DBConnection* db, bool commit) {
  // A second hold on top of the begin's. A thread that has no transaction waits here until the
  // other thread's has ended, then finds no entry.
  Locker lock;
  auto found = transactions.find(db);
  if (found == transactions.end() || found->second.depth <= 0) {
    g_warning("db: transaction end without a begin");
    return FALSE;
  }
  TxState& tx = found->second;
  if (!commit) tx.failed = true;
  gboolean ok = TRUE;
  // Example: begin, begin, rollback, commit. The rollback leaves depth 1 with failed set and
  // returns TRUE; the commit reaches 0, sends ROLLBACK and returns FALSE, as its work was not
  // stored.
  if (--tx.depth == 0) {
    if (tx.failed) {
      query_db(db, "ROLLBACK TRANSACTION;");
      ok = commit ? FALSE : TRUE;
    } else if (!query_db(db, "COMMIT TRANSACTION;")) {
      // The rollback overwrites db->rc, so the code of the failed commit is saved and put back for
      // the caller.
      int rc = db->rc;
      query_db(db, "ROLLBACK TRANSACTION;");
      db->rc = rc;
      ok = FALSE;
    }
    transactions.erase(found);
  } else if (commit && tx.failed) {
    // An inner commit after a rollback already reports FALSE, though the outer levels still have
    // to end.
    ok = FALSE;
  }
  g_rec_mutex_unlock(&db_lock);  // the begin's hold
  return ok;
}

gboolean db_commit_transaction(DBConnection* db) {
  g_return_val_if_fail(db != nullptr, FALSE);
  return end_transaction(db, true);
}

gboolean db_rollback_transaction(DBConnection* db) {
  g_return_val_if_fail(db != nullptr, FALSE);
  return end_transaction(db, false);
}

// Lets a caller run several calls with no other thread's statement in between. It starts no
// transaction, and each call needs a matching unlock from the same thread.
void db_lock_connection(void) { g_rec_mutex_lock(&db_lock); }

void db_unlock_connection(void) { g_rec_mutex_unlock(&db_lock); }
