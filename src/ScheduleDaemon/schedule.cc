/*
 * Builds the daemon's reminder lists and the text shown for one reminder. The four list functions
 * differ only in the filter they hand to reminders, which fetches items from the schedule manager,
 * moves the wanted ones to a new list and frees the others. The caller therefore owns the items it
 * gets back.
 */
#include "schedule.h"

#include "globals.h"

namespace {

enum class Filter { kAll, kSetToAlarmd, kNotSetToAlarmd, kNotAlarmedYet };

bool keep(const ScheduleItem* item, Filter filter) {
  // Other item types are dropped whatever the filter, so even kAll yields alarms only.
  if (item->type != SCM_TYPE_ALARM) return false;
  switch (filter) {
    case Filter::kAll:
      return true;
    case Filter::kSetToAlarmd:
      return item->alarm_id > 0;
    case Filter::kNotSetToAlarmd:
      return item->alarm_id == 0;
    case Filter::kNotAlarmedYet:
      return !item->alarmed;
  }
  return false;
}

GList* reminders(time_t tsFrom, Filter filter) {
  GList* all = scm_get_items_atfer(tsFrom < 1 ? 1 : tsFrom);
  GList* kept = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* item = static_cast<ScheduleItem*>(l->data);
    if (keep(item, filter)) {
      // Prepending avoids a walk to the end for each item; the reverse at the end restores the
      // fetched order.
      kept = g_list_prepend(kept, item);
    } else {
      scm_free_schedule_item(item);
    }
  }
  // Frees only the list nodes; by now the items are in kept or already freed.
  g_list_free(all);
  return g_list_reverse(kept);
}

}  // namespace

GList* schedule_get_scm_all_alarm_events(time_t tsFrom) { return reminders(tsFrom, Filter::kAll); }

GList* schedule_get_scm_alarm_events_set_to_alarmd(time_t tsFrom) {
  return reminders(tsFrom, Filter::kSetToAlarmd);
}

GList* schedule_get_scm_alarm_events_not_set_to_alarmd(time_t tsFrom) {
  return reminders(tsFrom, Filter::kNotSetToAlarmd);
}

GList* schedule_get_scm_alarm_events_not_alarmed_yet(time_t tsFrom) {
  return reminders(tsFrom, Filter::kNotAlarmedYet);
}

gchar* schedule_format_reminder_message_from_scm_schedule_item(ScheduleItem* pItem) {
  if (pItem == nullptr) return nullptr;
  gchar* start = globals_format_time_t(pItem->start_time, "%H:%M");
  gchar* end = globals_format_time_t(pItem->end_time, "%H:%M");
  gchar* text = g_strdup_printf("Program is about to start:\n%s - %s\n%s", start, end,
                                pItem->title != nullptr ? pItem->title : "");
  g_free(start);
  g_free(end);
  return text;
}
