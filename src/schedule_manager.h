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

gboolean scm_initialize(iptv_application_config_t* config);
void scm_deinitialize(void);

GList* scm_get_items_atfer(time_t time);
GList* scm_get_items_by_recurring_id(gint iRecur_id);
GList* scm_get_items_by_service_id(gint service_id);
ScheduleItem* scm_get_item_by_program(gint service_id, gint program_id, ScheduleType type);
GList* scm_get_item_by_scheduletype(gint service_id, ScheduleType type, time_t start, time_t end);
ScheduleItem* scm_get_item(gint schedule_id);
gint scm_new_recurring_id(void);

gboolean scm_add_item(ScheduleItem* item);
gboolean scm_add_recurring_item(ScheduleItem* item, gint recurring_id);
gboolean scm_update_item(ScheduleItem* item);
gboolean scm_remove_item(gint schedule_id, gboolean remove_recurring, gint* items_removed);
gboolean scm_remove_item_by_program(gint service_id, gint program_id, ScheduleType type,
                                    gboolean remove_recurring, gint* items_removed);
gboolean scm_remove_item_by_recurring_id(gint recurring_id, gint* items_removed);
gboolean scm_remove_all_items_of_service(gint service_id);

/* Applies a batch of changes in one transaction, all or nothing: every item
 * of `updated` rewrites its row (by schedule_id), the series listed in
 * `removed_series` (gint recurring ids) are deleted, and every item of
 * `added` is inserted with its own recurring id and no alarm yet (the daemon
 * registers new rows on its next update). The daemon is not called: the
 * caller tells it once, by scm_refresh_daemon, when it holds no lock. */
gboolean scm_apply_changes(GList* updated, GArray* removed_series, GList* added);

gboolean scm_schedule_item_equals(ScheduleItem* a, ScheduleItem* b);
void scm_free_schedule_item(ScheduleItem* item);
/* Frees a list of items and the list. */
void scm_free_schedule_list(GList* items);

void scm_refresh_daemon(void);
void scm_initialize_cnrsd_daemon(void);

G_END_DECLS

#endif
