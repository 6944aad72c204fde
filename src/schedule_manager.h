/* Schedule store: program reminders and recording schedules of all services
 * in one SQLite table, shared by cinerra and cnrsd, and the messages that
 * tell cnrsd the table changed. */
#ifndef CNR_SCHEDULE_MANAGER_H
#define CNR_SCHEDULE_MANAGER_H

#include <glib.h>
#include <time.h>

#include "db.h"
#include "iptv_config.h"

G_BEGIN_DECLS

typedef enum {
  SCM_TYPE_ALARM = 0,  /* reminder */
  SCM_TYPE_RECORD = 1, /* recording */
  SCM_TYPE_WHATEVER = 2
} ScheduleType;

/* cnrsd alarms a reminder this long before its programme starts, so a
 * reminder for a programme nearer than that would come too late. */
#define SCM_REMINDER_LEAD_SECONDS 300

typedef struct {
  gint schedule_id;
  gint program_id;
  gint service_id;
  gint service_type;
  ScheduleType type;
  time_t start_time;
  time_t end_time;
  gchar* title;
  gchar* description;
  gint recurring_id;
  gboolean is_exception; /* in memory only */
  gchar* command;
  gchar* channel_name;
  gint channel_id;
  gint alarm_id;
  gboolean alarmed;
} ScheduleItem;

typedef struct {
  DBConnection* db;
} ScheduleManager;

/* Bus names of the schedule daemon. */
#define CNRSD_DBUS_NAME "com.corvane.cnrsd"
#define CNRSD_DBUS_INTERFACE "com.corvane.cnrsd"
#define CNRSD_DBUS_PATH "/com/corvane/cnrsd"
#define CNRSD_DBUS_OBJECT_PATH "/cnrsd"

/* Ownership, for every function below: items and lists handed out are new
 * and the caller's (scm_free_schedule_item, scm_free_schedule_list); items
 * passed in stay the caller's, and nothing keeps a pointer to them. Every
 * function but the two life-cycle ones fails (FALSE, NULL, -1) while the
 * store is closed. Changes other than scm_apply_changes tell the daemon
 * themselves ("update_alarms"). */

/* Opens (creating) config->schedule_db_name; TRUE at once when open. The
 * record is only read. */
gboolean scm_initialize(iptv_application_config_t* config);
void scm_deinitialize(void);

/* Every reminder, and the recordings starting after time, by start time.
 * (The name's spelling is the daemon's.) */
GList* scm_get_items_atfer(time_t time);
/* The items of one series, by start time. */
GList* scm_get_items_by_recurring_id(gint iRecur_id);
/* The items of one service. */
GList* scm_get_items_by_service_id(gint service_id);
/* The item of that type for the program, or NULL. */
ScheduleItem* scm_get_item_by_program(gint service_id, gint program_id, ScheduleType type);
/* The service's items of that type; with start and end not -1 only those on
 * the air between them, latest first. */
GList* scm_get_item_by_scheduletype(gint service_id, ScheduleType type, time_t start, time_t end);
/* One item by its row id, or NULL. */
ScheduleItem* scm_get_item(gint schedule_id);
/* One more than the largest series id in use (1 for an empty table). */
gint scm_new_recurring_id(void);

/* Inserts the item as a single one (series 0). See scm_add_recurring_item. */
gboolean scm_add_item(ScheduleItem* item);
/* Inserts the item in series recurring_id (< 0: a new series), replacing an
 * item of the same type for the same program; writes the new row id into
 * item->schedule_id and, for a reminder, the daemon's alarm id into
 * item->alarm_id (the row keeps 0 until the daemon stores its own); a
 * recording asks the daemon for no alarm and gets 0. */
gboolean scm_add_recurring_item(ScheduleItem* item, gint recurring_id);
/* Rewrites the row of item->schedule_id from the item. */
gboolean scm_update_item(ScheduleItem* item);
/* Removes one item, or with remove_recurring its whole series; the number of
 * rows removed goes to *items_removed when given. FALSE when there is no
 * such item. */
gboolean scm_remove_item(gint schedule_id, gboolean remove_recurring, gint* items_removed);
/* The same for the item of that type for the program. */
gboolean scm_remove_item_by_program(gint service_id, gint program_id, ScheduleType type,
                                    gboolean remove_recurring, gint* items_removed);
/* Removes a series (recurring_id > 0); *items_removed as above (0 for a
 * series without rows, which is no failure). */
gboolean scm_remove_item_by_recurring_id(gint recurring_id, gint* items_removed);
/* Removes every item of the service. */
gboolean scm_remove_all_items_of_service(gint service_id);

/* Applies a batch of changes in one transaction, all or nothing: every item
 * of `updated` rewrites its row (by schedule_id), the series listed in
 * `removed_series` (gint recurring ids) are deleted, and every item of
 * `added` is inserted with its own recurring id and no alarm yet (the daemon
 * registers new rows on its next update). The daemon is not called: the
 * caller tells it once, by scm_refresh_daemon, when it holds no lock. The
 * lists and the array stay the caller's. */
gboolean scm_apply_changes(GList* updated, GArray* removed_series, GList* added);

/* TRUE for the same pointer or items alike in every stored field (titles
 * compared without case); FALSE when either is NULL. */
gboolean scm_schedule_item_equals(ScheduleItem* a, ScheduleItem* b);
/* Frees an item and its strings (NULL accepted). */
void scm_free_schedule_item(ScheduleItem* item);
/* Frees a list of items and the list. */
void scm_free_schedule_list(GList* items);

/* Tells the daemon that the table changed ("update_alarms", not waited
 * for; the bus starts the daemon when needed). */
void scm_refresh_daemon(void);
/* Starts the daemon ("startup_daemon") and tells it to re-read the table. */
void scm_initialize_cnrsd_daemon(void);

G_END_DECLS

#endif
