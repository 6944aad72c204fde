/* SQLite connection layer shared by every store of cinerra and cnrsd. */
#ifndef CNR_DB_H
#define CNR_DB_H

#include <glib.h>
#include <sqlite3.h>

G_BEGIN_DECLS

typedef struct {
  gchar* file_name; /* freed by close_db when set; init_db leaves it NULL */
  sqlite3* db;
  gint status;             /* free for the owning store's use */
  gint rc;                 /* SQLite result of the last statement */
  guint last_insert_rowid; /* taken after each successful query_db */
} DBConnection;

/* Opens (creating when absent) file_name and creates the schema objects that
 * are missing. schema is an array of argc entries, each { name, statement }.
 * Returns NULL when the file cannot be opened or a schema statement fails. */
DBConnection* init_db(gchar* file_name, int argc, gchar*** schema);

/* Whether an open file is whole: PRAGMA quick_check passes and every schema
 * object (the names of schema's argc entries) is there. Only damage counts
 * as broken: a file SQLite cannot read for another reason (busy, no access,
 * an I/O error) is reported as sound, and its statements fail as before. */
gboolean db_file_is_sound(DBConnection* db, int argc, gchar*** schema);

/* The same without the page scan: only the schema objects are looked for.
 * For a file known to be as it was when it was last closed cleanly. */
gboolean db_file_has_schema(DBConnection* db, int argc, gchar*** schema);

/* Moves a broken file (and its journals) aside to
 * "<file_name>.broken-YYYYMMDD-HHMMSS"; returns the new name (g_free), or NULL
 * when file_name is not a regular file or cannot be moved. */
gchar* db_set_aside(const gchar* file_name);

gboolean query_db(DBConnection* db, const gchar* dbQuery, ...);
gboolean get_results_db(DBConnection* db, const char* dbQuery, char*** dbResult, int* nrow,
                        int* ncolumn, ...);
gboolean get_results_list_db(DBConnection* db, const char* dbQuery, sqlite3_callback cb,
                             GList** list, ...);
void free_results_db(gchar** dbResult);
const gchar* db_ask_last_error_msg(DBConnection* db);
void close_db(DBConnection* db);

/* Transactions. Every statement of the process is serialised by one mutex;
 * a transaction additionally holds it from BEGIN to COMMIT/ROLLBACK, so that
 * statements of other threads wait instead of falling inside it. Nesting is
 * counted per connection: an inner begin on the same connection only counts,
 * and a rollback anywhere inside makes the outer commit a rollback (and fail).
 * Transactions on two connections are independent of each other. */
gboolean db_begin_transaction(DBConnection* db);
gboolean db_commit_transaction(DBConnection* db);
gboolean db_rollback_transaction(DBConnection* db);

/* The lock that serialises every statement, for a store that steps its own
 * prepared statements on a connection (recursive, as above). */
void db_lock_connection(void);
void db_unlock_connection(void);

/* Busy time-out set on every connection: cinerra and cnrsd share a file. */
#define CNR_DB_BUSY_TIMEOUT_MS 5000

G_END_DECLS

#endif
