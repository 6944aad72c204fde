/* Reminder lists of the daemon and the reminder text. */
#ifndef CNRSD_SCHEDULE_H
#define CNRSD_SCHEDULE_H

#include <glib.h>
#include <time.h>

#include "schedule_manager.h"

G_BEGIN_DECLS

/* Reminder rows in ascending start order; tsFrom below 1 counts as 1.
 * Free with scm_free_schedule_list. */
GList* schedule_get_scm_all_alarm_events(time_t tsFrom);
GList* schedule_get_scm_alarm_events_set_to_alarmd(time_t tsFrom);
GList* schedule_get_scm_alarm_events_not_set_to_alarmd(time_t tsFrom);
GList* schedule_get_scm_alarm_events_not_alarmed_yet(time_t tsFrom);

/* "Program is about to start:\n<start> - <end>\n<title>"; NULL for NULL. */
gchar* schedule_format_reminder_message_from_scm_schedule_item(ScheduleItem* pItem);

G_END_DECLS

#endif
