/* Schedule store over one SQLite table. Both cinerra and cnrsd write the
 * file: every connection waits up to the layer's busy time-out for the other
 * process, and changes made of several statements run in one IMMEDIATE
 * transaction so that counts and replacements see a stable table. */
#include "schedule_manager.h"

#include <gio/gio.h>

#include <cstdio>

namespace {

// The one open store of the process, NULL while it is closed. Reads go through select_items, which
// turns result rows into items that the caller owns. Removals and scm_update_item change the table
// first and message the daemon only after the change has succeeded, so that it never re-reads a
// table still inside their transaction. Internal helpers such as select_int and remove_series use
// the pointer unchecked, so their callers must have ruled out NULL.
ScheduleManager* manager = nullptr;

// Number of columns in the table, and so of cells in each row of a "SELECT *". It has to agree
// with scheduler_create, with the indexes in item_from_row and with the positional value lists of
// both INSERT statements; a new column means changing all of them together.
constexpr int kColumns = 15;

gchar scheduler_name[] = "scheduler";
// The column order matters, because rows are read and inserted by position: program_id comes
// before service_id, and service_type is last although ScheduleItem holds it near the front. As an
// INTEGER PRIMARY KEY, schedule_id is SQLite's row id, so inserting NULL there makes SQLite choose
// the number.
gchar scheduler_create[] =
    "CREATE TABLE scheduler ("
    "schedule_id INTEGER PRIMARY KEY, "
    "program_id INTEGER NOT NULL, "
    "service_id INTEGER NOT NULL, "
    "type INTEGER NOT NULL, "
    "start_time INTEGER NOT NULL, "
    "end_time INTEGER NOT NULL, "
    "title TEXT, "
    "description TEXT, "
    "recurring_id INTEGER NOT NULL, "
    "command TEXT, "
    "channel_name TEXT, "
    "channel_id INTEGER NOT NULL, "
    "alarm_id INTEGER NOT NULL, "
    "alarmed INTEGER NOT NULL, "
    "service_type INTEGER NOT NULL);";
gchar* scheduler_entry[] = {scheduler_name, scheduler_create};
gchar** schema[] = {scheduler_entry};

// A NULL cell reads as 0, as does text without leading digits.
gint to_int(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<gint>(g_ascii_strtoll(text, nullptr, 10));
}

// The strings are copied because the result table is freed right after the conversion. NULL text
// stays NULL, since g_strdup passes it through. is_exception has no column and starts out FALSE.
ScheduleItem* item_from_row(char** row) {
  auto* item = g_new0(ScheduleItem, 1);
  item->schedule_id = to_int(row[0]);
  item->program_id = to_int(row[1]);
  item->service_id = to_int(row[2]);
  item->type = static_cast<ScheduleType>(to_int(row[3]));
  item->start_time = to_int(row[4]);
  item->end_time = to_int(row[5]);
  item->title = g_strdup(row[6]);
  item->description = g_strdup(row[7]);
  item->recurring_id = to_int(row[8]);
  item->command = g_strdup(row[9]);
  item->channel_name = g_strdup(row[10]);
  item->channel_id = to_int(row[11]);
  item->alarm_id = to_int(row[12]);
  item->alarmed = to_int(row[13]) != 0;
  item->service_type = to_int(row[14]);
  item->is_exception = FALSE;
  return item;
}

/* Runs a "SELECT *" on the table and returns its rows as items, in order. */
GList* select_items(const char* sql, ...) G_GNUC_PRINTF(1, 2);
GList* select_items(const char* sql, ...) {
  if (manager == nullptr) return nullptr;
  va_list args;
  va_start(args, sql);
  gchar* query = sqlite3_vmprintf(sql, args);
  va_end(args);
  if (query == nullptr) return nullptr;
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  // The query is already fully formatted, so it is passed as the argument of "%s"; used as the
  // format itself, a percent sign in it would be expanded a second time.
  gboolean ok = get_results_db(manager->db, "%s", &table, &rows, &cols, query);
  sqlite3_free(query);
  GList* items = nullptr;
  // A failed query or an unexpected number of columns gives NULL, which callers cannot tell from
  // an empty result.
  if (ok && cols == kColumns) {
    // The cells lie in one flat array whose first row holds the column names, so data starts at r
    // = 1: with 15 columns the first item begins at cell 15 and the second at cell 30. Prepending
    // avoids walking the list for each row, and the reversal at the end restores the query's
    // order.
    for (int r = 1; r <= rows; ++r) items = g_list_prepend(items, item_from_row(table + r * cols));
  }
  free_results_db(table);
  return g_list_reverse(items);
}

// Takes over the list: the first item goes to the caller, and the other items and the list itself
// are freed.
ScheduleItem* first_item(GList* items) {
  if (items == nullptr) return nullptr;
  auto* first = static_cast<ScheduleItem*>(items->data);
  // Detaches the item before the list is freed, which would otherwise free it too;
  // scm_free_schedule_item accepts the NULL left behind.
  items->data = nullptr;
  scm_free_schedule_list(items);
  return first;
}

/* One integer of a single-value query; FALSE when the query fails. */
gboolean select_int(gint* value, const char* sql, gint arg) {
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  // The cells before table[cols] are column names, so for a single-value query table[1] is the
  // value. A result without rows counts as 0.
  if (!get_results_db(manager->db, sql, &table, &rows, &cols, arg)) return FALSE;
  *value = rows > 0 && cols > 0 ? to_int(table[cols]) : 0;
  free_results_db(table);
  return TRUE;
}

/* The store's calls to the daemon share one connection for the life of the
 * process, so that a message queued just before a release is still sent. */
GDBusConnection* session_bus() {
  static GMutex lock;
  static GDBusConnection* connection = nullptr;
  g_mutex_lock(&lock);
  // Only a successful connection is kept. After a failure the pointer stays NULL, so the next call
  // tries again.
  if (connection == nullptr) {
    GError* error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
      fprintf(stderr, "DBUS Connection error: %s\n", error->message);
      g_error_free(error);
    }
  }
  // The caller gets a reference of its own and must release it; the static one is kept, so that
  // release does not end the shared connection.
  GDBusConnection* result = connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection))
                                                  : nullptr;
  g_mutex_unlock(&lock);
  return result;
}

/* Sends member to the daemon with auto-start; the reply is left unread. */
void send_to_daemon(const char* member) {
  GDBusConnection* connection = session_bus();
  if (connection == nullptr) return;
  GDBusMessage* message = g_dbus_message_new_method_call(CNRSD_DBUS_NAME, CNRSD_DBUS_PATH,
                                                         CNRSD_DBUS_INTERFACE, member);
  // This only queues the message and returns without waiting, so the caller learns nothing about
  // whether the daemon received it. It goes to CNRSD_DBUS_PATH, whereas add_event below is called
  // on CNRSD_DBUS_OBJECT_PATH.
  g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(message);
  g_object_unref(connection);
}

/* Asks the daemon to register an alarm; 0 when it cannot be reached. */
guint32 daemon_add_event(const ScheduleItem* item) {
  GDBusConnection* connection = session_bus();
  if (connection == nullptr) return 0;
  // Blocks until the daemon answers or the default time-out (-1) runs out. The "s" format does not
  // accept NULL, hence the empty strings for a missing title or description. Errors are not
  // collected: a failed call or a reply of another type gives NULL, and the id stays 0.
  GVariant* result = g_dbus_connection_call_sync(
      connection, CNRSD_DBUS_NAME, CNRSD_DBUS_OBJECT_PATH, CNRSD_DBUS_INTERFACE, "add_event",
      g_variant_new("(ssuuuuu)", item->title != nullptr ? item->title : "",
                    item->description != nullptr ? item->description : "",
                    static_cast<guint32>(item->start_time), static_cast<guint32>(item->service_id),
                    static_cast<guint32>(item->program_id), static_cast<guint32>(item->channel_id),
                    static_cast<guint32>(item->service_type)),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(connection);
  guint32 id = 0;
  if (result != nullptr) {
    g_variant_get(result, "(u)", &id);
    g_variant_unref(result);
  }
  return id;
}

gboolean delete_program_row(gint service_id, gint program_id, ScheduleType type) {
  return query_db(manager->db,
                  "DELETE FROM scheduler WHERE service_id = %d AND program_id = %d AND type = %d",
                  service_id, program_id, static_cast<int>(type));
}

/* Counts and deletes a series inside the caller's transaction. */
gboolean delete_series(gint recurring_id, gint* items_removed) {
  gint count = 0;
  if (!select_int(&count, "SELECT COUNT(*) FROM scheduler WHERE recurring_id = %d", recurring_id))
    return FALSE;
  // The count was taken just before in the same transaction, so no other process can add or remove
  // rows of the series between the two statements.
  if (!query_db(manager->db, "DELETE FROM scheduler WHERE recurring_id = %d", recurring_id))
    return FALSE;
  if (items_removed != nullptr) *items_removed = count;
  return TRUE;
}

// Wraps delete_series in its own transaction. *items_removed is filled before the commit, so it is
// only meaningful when the result is TRUE. The caller must have checked that the store is open and
// that recurring_id is above 0.
gboolean remove_series(gint recurring_id, gint* items_removed) {
  if (!db_begin_transaction(manager->db)) return FALSE;
  if (!delete_series(recurring_id, items_removed)) {
    db_rollback_transaction(manager->db);
    return FALSE;
  }
  return db_commit_transaction(manager->db);
}

/* Steps 2 to 5 of adding, in one transaction: replaces the program's row of
 * the same type and inserts the item. *replaced tells whether a row went. */
gboolean insert_replacing(ScheduleItem* item, gint recurring_id, gboolean* replaced) {
  DBConnection* db = manager->db;
  if (!db_begin_transaction(db)) return FALSE;
  gboolean ok = TRUE;
  // Looked up before the delete, because the caller needs to know whether a row was there in order
  // to decide about refreshing the daemon.
  GList* old = select_items(
      "SELECT * FROM scheduler WHERE service_id = %d AND program_id = %d AND type = %d",
      item->service_id, item->program_id, static_cast<int>(item->type));
  *replaced = old != nullptr;
  scm_free_schedule_list(old);
  if (*replaced) ok = delete_program_row(item->service_id, item->program_id, item->type);
  // A new row starts without an alarm, and the item is made to match. These two fields are reset
  // even if the insert then fails, unlike the ids below.
  item->alarm_id = 0;
  item->alarmed = FALSE;
  ok = ok && query_db(db,
                      "INSERT INTO scheduler values(         NULL, %d,  %d, %d, %d, %d, '%q', "
                      "'%q', %d, '%q', '%q', %d, %d, %d, %d )",
                      item->program_id, item->service_id, static_cast<int>(item->type),
                      static_cast<int>(item->start_time), static_cast<int>(item->end_time),
                      item->title, item->description, recurring_id, item->command,
                      item->channel_name, item->channel_id, 0, 0, item->service_type);
  if (!ok) {
    db_rollback_transaction(db);
    return FALSE;
  }
  // Taken before the commit but written to the item only after it, so that a failed commit leaves
  // the item's schedule_id and recurring_id as they were.
  gint row_id = static_cast<gint>(db->last_insert_rowid);
  if (!db_commit_transaction(db)) return FALSE;
  item->schedule_id = row_id;
  item->recurring_id = recurring_id;
  return TRUE;
}

// Writes every stored field, including alarm_id and alarmed, so the item should come from a
// current read of the row; stale values would overwrite what the daemon stored. A schedule_id
// without a row changes nothing.
gboolean update_row(DBConnection* db, const ScheduleItem* item) {
  return query_db(db,
                  "UPDATE scheduler set program_id = %d,         service_id = %d, type = %d, "
                  "start_time = %d,         end_time = %d, title = '%q', description = '%q',  "
                  "       recurring_id = %d, command = '%q', channel_name = '%q',         "
                  "channel_id = %d, alarm_id = %d, alarmed = %d, service_type = %d         WHERE "
                  "schedule_id = %d",
                  item->program_id, item->service_id, static_cast<int>(item->type),
                  static_cast<int>(item->start_time), static_cast<int>(item->end_time), item->title,
                  item->description, item->recurring_id, item->command, item->channel_name,
                  item->channel_id, item->alarm_id, item->alarmed ? 1 : 0, item->service_type,
                  item->schedule_id);
}

// Plain insert for batches: unlike insert_replacing it does not look for an existing row of the
// same program and type, and the new row id is not written back to the item. Both alarm columns
// are set to 0 whatever the item holds.
gboolean insert_row(DBConnection* db, const ScheduleItem* item) {
  return query_db(db,
                  "INSERT INTO scheduler values(NULL, %d, %d, %d, %d, %d, '%q', '%q', %d, '%q', "
                  "'%q', %d, 0, 0, %d)",
                  item->program_id, item->service_id, static_cast<int>(item->type),
                  static_cast<int>(item->start_time), static_cast<int>(item->end_time), item->title,
                  item->description, item->recurring_id, item->command, item->channel_name,
                  item->channel_id, item->service_type);
}

// Two NULLs are equal, but NULL and an empty string are not. Only ASCII letters are compared
// without case, so "News" equals "NEWS".
gboolean text_equal(const gchar* a, const gchar* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return g_ascii_strcasecmp(a, b) == 0;
}

}  // namespace

// While the store is open a further call returns at once and ignores its config, so switching to
// another file needs scm_deinitialize first. The manager is set only after the database has
// opened, so a failed attempt can be repeated.
gboolean scm_initialize(iptv_application_config_t* config) {
  if (manager != nullptr) return TRUE;
  if (config == nullptr || config->schedule_db_name == nullptr) return FALSE;
  DBConnection* db = init_db(config->schedule_db_name, 1, schema);
  if (db == nullptr) return FALSE;
  manager = g_new0(ScheduleManager, 1);
  manager->db = db;
  return TRUE;
}

// Resetting the pointer makes later calls fail their NULL check and lets scm_initialize open the
// store again.
void scm_deinitialize(void) {
  if (manager == nullptr) return;
  close_db(manager->db);
  g_free(manager);
  manager = nullptr;
}

GList* scm_get_items_atfer(time_t time) {
  /* Every reminder whatever its time, and the recordings that start after
   * time: the daemon relies on getting all reminders. The parentheses only
   * spell out SQL's own precedence of the original condition. */
  return select_items(
      "SELECT * FROM scheduler WHERE (type = 0) OR (type = 1 \t\tAND start_time > %d) "
      "ORDER BY start_time ASC",
      static_cast<int>(time));
}

GList* scm_get_items_by_recurring_id(gint iRecur_id) {
  return select_items("SELECT * FROM scheduler WHERE recurring_id = %d ORDER BY start_time ASC",
                      iRecur_id);
}

GList* scm_get_items_by_service_id(gint service_id) {
  return select_items("SELECT * FROM scheduler WHERE service_id = %d", service_id);
}

ScheduleItem* scm_get_item_by_program(gint service_id, gint program_id, ScheduleType type) {
  return first_item(select_items(
      "SELECT * FROM scheduler WHERE service_id = %d AND program_id = %d AND type = %d", service_id,
      program_id, static_cast<int>(type)));
}

// A single -1 is enough to drop the whole time window, and the result is then unordered. The
// window includes its start but not its end: for 100 to 200, an item running from 50 to 100 is
// returned and one starting at 200 is not.
GList* scm_get_item_by_scheduletype(gint service_id, ScheduleType type, time_t start, time_t end) {
  if (start == -1 || end == -1)
    return select_items("SELECT * FROM scheduler WHERE service_id = %d AND type = %d", service_id,
                        static_cast<int>(type));
  return select_items(
      "SELECT * FROM scheduler WHERE service_id = %d AND type = %d AND (end_time >=%d AND "
      "start_time < %d) ORDER BY start_time DESC",
      service_id, static_cast<int>(type), static_cast<int>(start), static_cast<int>(end));
}

ScheduleItem* scm_get_item(gint schedule_id) {
  return first_item(select_items("SELECT * FROM scheduler WHERE schedule_id = %d", schedule_id));
}

// Single items carry series 0, so a table holding nothing else also gives 1, and new series ids
// are above 0. With 5 as the largest id the result is 6. Nothing is reserved: the number counts as
// used only once a row with it is stored.
gint scm_new_recurring_id(void) {
  if (manager == nullptr) return -1;
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  if (!get_results_db(manager->db, "SELECT MAX(recurring_id) FROM scheduler", &table, &rows, &cols))
    return -1;
  /* An empty table gives a NULL maximum. */
  gint next = rows > 0 && table[cols] != nullptr ? to_int(table[cols]) + 1 : 1;
  free_results_db(table);
  return next;
}

gboolean scm_add_item(ScheduleItem* item) { return scm_add_recurring_item(item, 0); }

// The row is committed before the daemon is called, so the blocking alarm request does not hold
// the write lock. If that request fails, the item is still stored, its alarm_id is 0 and the
// result is TRUE.
gboolean scm_add_recurring_item(ScheduleItem* item, gint recurring_id) {
  if (manager == nullptr || item == nullptr) return FALSE;
  if (recurring_id < 0) {
    recurring_id = scm_new_recurring_id();
    if (recurring_id < 0) return FALSE;
  }
  gboolean replaced = FALSE;
  if (!insert_replacing(item, recurring_id, &replaced)) return FALSE;
  // Sent before the alarm request, on the same connection, so the daemon hears about the replaced
  // row first.
  if (replaced) scm_refresh_daemon();
  /* Only a reminder has an alarm: a recording is started by its plug-in's
   * own service. The row keeps 0 until the daemon stores its own
   * registration. */
  item->alarm_id = item->type == SCM_TYPE_ALARM ? static_cast<gint>(daemon_add_event(item)) : 0;
  return TRUE;
}

gboolean scm_update_item(ScheduleItem* item) {
  if (manager == nullptr || item == nullptr) return FALSE;
  if (!update_row(manager->db, item)) return FALSE;
  scm_refresh_daemon();
  return TRUE;
}

gboolean scm_apply_changes(GList* updated, GArray* removed_series, GList* added) {
  if (manager == nullptr) return FALSE;
  DBConnection* db = manager->db;
  if (!db_begin_transaction(db)) return FALSE;
  gboolean ok = TRUE;
  // The order of the three steps matters. An item that an update moves out of a series, say from 7
  // to 0, survives the removal of series 7, while one still carrying 7 is deleted with it. Added
  // rows come last and may therefore reuse a removed id. The first failure stops all further steps
  // and rolls everything back.
  for (GList* l = updated; ok && l != nullptr; l = l->next)
    ok = update_row(db, static_cast<ScheduleItem*>(l->data));
  for (guint i = 0; ok && removed_series != nullptr && i < removed_series->len; ++i)
    ok = query_db(db, "DELETE FROM scheduler WHERE recurring_id = %d",
                  g_array_index(removed_series, gint, i));
  for (GList* l = added; ok && l != nullptr; l = l->next)
    ok = insert_row(db, static_cast<ScheduleItem*>(l->data));
  if (!ok) {
    db_rollback_transaction(db);
    return FALSE;
  }
  return db_commit_transaction(db);
}

// Reading the item first yields its series and also covers the closed store: scm_get_item then
// returns NULL, so the manager is known to exist further down.
gboolean scm_remove_item(gint schedule_id, gboolean remove_recurring, gint* items_removed) {
  ScheduleItem* item = scm_get_item(schedule_id);
  if (item == nullptr) return FALSE;
  gint recurring_id = item->recurring_id;
  scm_free_schedule_item(item);
  gboolean ok;
  // Series 0 is shared by all single items, so deleting by it would remove every one of them. An
  // item of series 0 therefore takes the single-row path even when remove_recurring is set.
  if (remove_recurring && recurring_id > 0) {
    /* Counted before anything is deleted, so the row itself is included. */
    ok = remove_series(recurring_id, items_removed);
  } else {
    ok = query_db(manager->db, "DELETE FROM scheduler WHERE schedule_id = %d", schedule_id);
    if (ok && items_removed != nullptr) *items_removed = 1;
  }
  if (!ok) return FALSE;
  scm_refresh_daemon();
  return TRUE;
}

// Works like scm_remove_item, but finds the item by service, program and type. With
// remove_recurring the whole series goes, including its rows for other programs.
gboolean scm_remove_item_by_program(gint service_id, gint program_id, ScheduleType type,
                                    gboolean remove_recurring, gint* items_removed) {
  ScheduleItem* item = scm_get_item_by_program(service_id, program_id, type);
  if (item == nullptr) return FALSE;
  gint recurring_id = item->recurring_id;
  scm_free_schedule_item(item);
  gboolean ok;
  if (remove_recurring && recurring_id > 0) {
    ok = remove_series(recurring_id, items_removed);
  } else {
    /* A single item is removed even when its series was asked for. */
    ok = delete_program_row(service_id, program_id, type);
    if (ok && items_removed != nullptr) *items_removed = 1;
  }
  if (!ok) return FALSE;
  scm_refresh_daemon();
  return TRUE;
}

// Refuses 0 and below, because 0 marks the single items and is not a series.
gboolean scm_remove_item_by_recurring_id(gint recurring_id, gint* items_removed) {
  if (manager == nullptr || recurring_id <= 0) return FALSE;
  if (!remove_series(recurring_id, items_removed)) return FALSE;
  scm_refresh_daemon();
  return TRUE;
}

gboolean scm_remove_all_items_of_service(gint service_id) {
  if (manager == nullptr) return FALSE;
  if (!query_db(manager->db, "DELETE FROM scheduler WHERE service_id = %d", service_id))
    return FALSE;
  scm_refresh_daemon();
  return TRUE;
}

// is_exception is left out, as it is never stored. alarm_id and alarmed do count, so an item read
// before the daemon registered its alarm differs from the same row read afterwards.
gboolean scm_schedule_item_equals(ScheduleItem* a, ScheduleItem* b) {
  if (a == b) return TRUE;
  if (a == nullptr || b == nullptr) return FALSE;
  return a->schedule_id == b->schedule_id && a->program_id == b->program_id &&
         a->service_id == b->service_id && a->type == b->type && a->start_time == b->start_time &&
         a->end_time == b->end_time && a->recurring_id == b->recurring_id &&
         a->channel_id == b->channel_id && a->alarm_id == b->alarm_id && a->alarmed == b->alarmed &&
         a->service_type == b->service_type && text_equal(a->title, b->title) &&
         text_equal(a->description, b->description) && text_equal(a->command, b->command) &&
         text_equal(a->channel_name, b->channel_name);
}

void scm_free_schedule_item(ScheduleItem* item) {
  if (item == nullptr) return;
  g_free(item->title);
  g_free(item->description);
  g_free(item->command);
  g_free(item->channel_name);
  g_free(item);
}

void scm_free_schedule_list(GList* items) {
  g_list_free_full(items,
                   [](gpointer p) { scm_free_schedule_item(static_cast<ScheduleItem*>(p)); });
}

void scm_refresh_daemon(void) { send_to_daemon("update_alarms"); }

// Both messages are queued in this order on the shared connection, so the start request goes out
// ahead of the refresh. Neither is waited for.
void scm_initialize_cnrsd_daemon(void) {
  send_to_daemon("startup_daemon");
  scm_refresh_daemon();
}
