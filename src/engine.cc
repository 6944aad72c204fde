/* Engine interface: life cycle of the non-visual modules, the synchronous
 * queries over the stores, schedule items, and the listener registry.
 *
 * Video-remote services have no controller yet, so every operation that
 * needs a media-server plug-in treats them as having none and fails openly. */
#include "engine_if.h"

#include <stdio.h>

#include "app_config.h"
#include "cnr_log.h"
#include "cnr_paths.h"
#include "download-manager.h"
#include "engine-download.h"
#include "engine_epg.h"
#include "iptv_app.h"
#include "mmc.h"
#include "myvideos_manager.h"
#include "network.h"
#include "plugin.h"
#include "ui_vr_controller.h"

namespace {

// One registered listener. The registry owns this record, but not what user_data points to:
// freeing the record releases the struct alone, so the registrant keeps its data alive itself.
typedef struct {
  UIC_state_listener listener;
  UIC_type_t type_filter;
  UIC_status_t status_filter; /* stored only */
  gpointer user_data;
} callback_t;

// The listeners of one service, at most one per type filter. The inner table frees its records
// itself, so replacing or removing an entry needs no extra cleanup.
typedef struct {
  GHashTable* callbacks; /* type filter -> callback_t* */
} callback_container_t;

// Created by the first registration, so it can still be null when an event is reported or a
// listener removed; both check for that. Read and change it with uic_callback_hash_lock held.
GHashTable* uic_callback_hashtable = nullptr; /* service id -> callback_container_t* */
GMutex uic_callback_hash_lock;

// Value destructor of the outer table. Destroying the inner table frees its callback_t records
// through g_free, so it has to come before the container that holds the pointer is freed.
void free_container(gpointer p) {
  auto* c = static_cast<callback_container_t*>(p);
  g_hash_table_destroy(c->callbacks);
  g_free(c);
}

// Lets a caller report and leave in one statement, "return fail(...)". GLib ignores the call when
// error is null, so callers that want no details may pass null; an error that is passed must not
// already be set.
gboolean fail(GError** error, gint code, const gchar* message) {
  g_set_error_literal(error, CNR_ENGINE_ERROR, code, message);
  return FALSE;
}

// Resets the output before the query, so a caller's old pointer cannot be mistaken for a result.
// On success the program belongs to the caller, who frees it with mm_free_program_data or hands it
// on.
bool read_program(gint program_id, program_data_t** program) {
  *program = nullptr;
  return mm_get_program_by_id(static_cast<guint>(program_id), program) == METADATA_MANAGER_OK;
}

// Leaves the caller either a service to free with mm_free_service_data or null together with
// false. The store fills service and details in one call; the details are not wanted here and are
// freed at once. A call that reports OK but yields no service counts as a failure too.
bool read_service(gint service_id, service_data_t** service) {
  service_details_t* details = nullptr;
  *service = nullptr;
  bool ok = mm_get_service_provider_details(service_id, service, &details) == METADATA_MANAGER_OK &&
            *service != nullptr;
  mm_free_service_details_data(details);
  // A failed query may still have left a partial record, so it is freed and the pointer cleared.
  // Callers rely on that null when they clean up after a failure.
  if (!ok) {
    mm_free_service_data(*service);
    *service = nullptr;
  }
  return ok;
}

// Builds an item that owns copies of its strings, so service, program and channel can be freed
// while it lives on; scm_free_schedule_item releases it. channel may be null, which leaves
// channel_name null since g_strdup passes null through. The channel id comes from the program, not
// from channel, and is therefore set either way.
ScheduleItem* build_item(const service_data_t* service, const program_data_t* program,
                         const channel_data_t* channel, ScheduleType type) {
  auto* item = g_new0(ScheduleItem, 1);
  item->program_id = static_cast<gint>(program->programID);
  item->service_id = static_cast<gint>(service->serviceID);
  item->service_type = service->s_type;
  item->type = type;
  item->start_time = program->startTime;
  item->end_time = program->endTime;
  item->title = g_strdup(program->title);
  item->description = g_strdup(program->description);
  // 0 marks a single item. Callers that want a series member set the id on the item afterwards or
  // pass it to scm_add_recurring_item.
  item->recurring_id = 0;
  item->channel_name = g_strdup(channel != nullptr ? channel->title : nullptr);
  item->channel_id = static_cast<gint>(program->channelRef);
  return item;
}

/* A reminder for a program that has begun could never be shown; one less
 * than the lead ahead is still stored, and the daemon alarms it at once. */
bool too_late(ScheduleType type, const program_data_t* program) {
  // Applies to reminders alone: with now at 1000, an alarm for a start of 1000 is refused and one
  // for 1001 accepted, while a recording of a program already running goes through.
  return type == SCM_TYPE_ALARM && program->startTime <= time(nullptr);
}

/* The programs of a series: the exact title on the same channel, from now. */
GList* programs_of_series(const program_data_t* program) {
  GList* list = nullptr;
  // The list and its programs belong to the caller. When the query yields nothing the list stays
  // null, which the loops of the callers treat as a series without episodes.
  mm_get_series_programs(program, time(nullptr), &list);
  return list;
}

// Stores one item per coming episode, all under recurring_id, so that the series can later be
// found and removed as a whole. Episodes whose reminder would come too late are passed over
// without ending the loop.
void add_series(const service_data_t* service, const program_data_t* program,
                const channel_data_t* channel, ScheduleType type, gint recurring_id) {
  GList* series = programs_of_series(program);
  for (GList* l = series; l != nullptr; l = l->next) {
    auto* p = static_cast<program_data_t*>(l->data);
    if (too_late(type, p)) continue;
    ScheduleItem* item = build_item(service, p, channel, type);
    scm_add_recurring_item(item, recurring_id);
    scm_free_schedule_item(item);
  }
  g_list_free_full(series, reinterpret_cast<GDestroyNotify>(mm_free_program_data));
}

/* The media server's channel id: the channel's local id in decimal. */
guint server_channel_id(const channel_data_t* channel) {
  // 0 stands for "no id": it results from a missing channel or local id and from text that does
  // not start with a number. Parsing stops at the first character that is no digit, so "12a" gives
  // 12.
  if (channel == nullptr || channel->channelLocalID == nullptr) return 0;
  return static_cast<guint>(g_ascii_strtoull(channel->channelLocalID, nullptr, 10));
}

/* Asks the media server to record; its schedule id goes into the program's
 * downloadID. */
bool record_on_server(gint service_id, program_data_t* program, const channel_data_t* channel,
                      gboolean recurring, guint* schedule_id) {
  // The server is asked before anything is stored locally, so a refusal leaves the program's
  // record as it was.
  if (uic_vr_videoremote_add_schedule(service_id, server_channel_id(channel), -1,
                                      program->startTime, program->endTime, program->title,
                                      schedule_id, recurring) != UI_CONTROLLER_OK)
    return false;
  // Keeps the program's present video and memory ids and changes the download id alone.
  // UIC_remove_schedule_item later reads the server's schedule id back from there.
  epg_update_program_details(program, program->videoID, static_cast<gint>(program->mmcID),
                             static_cast<gint>(*schedule_id));
  return true;
}

/* The guide store's hook: every schedule item of the refreshed guide moves
 * to its new program in one schedule transaction. A single item keeps its
 * row (and the alarm the daemon registered for it); a series is re-made once
 * from its new program, under its own recurring id, and its new rows get
 * their alarms when the daemon is told, with no lock held and no reply
 * awaited. */
gboolean carry_schedule_over(gint service_id, GList* moves) {
  // The replacement is worked out first, as three sets: rows to update, series to remove and rows
  // to add. Nothing is written until scm_apply_changes gets them all, so leaving early here
  // changes nothing in the schedule.
  service_data_t* service = nullptr;
  if (!read_service(service_id, &service)) return FALSE;
  GList* updated = nullptr;
  GList* added = nullptr;
  // Recurring ids already dealt with. The array serves twice: as the memory that stops a series
  // from being rebuilt for each of its moves, and as the list of series whose old rows are to be
  // deleted.
  GArray* removed_series = g_array_new(FALSE, FALSE, sizeof(gint));
  for (GList* l = moves; l != nullptr; l = l->next) {
    auto* m = static_cast<EpgScheduleMove*>(l->data);
    gint recurring_id = m->item->recurring_id;
    bool seen = false;
    for (guint i = 0; i < removed_series->len; ++i)
      seen = seen || g_array_index(removed_series, gint, i) == recurring_id;
    // With three moves that share recurring id 5, the first rebuilds all coming episodes and the
    // other two are skipped; without this the episodes would be added three times. Single items
    // all carry 0 and must each be handled, hence the test for 0.
    if (recurring_id != 0 && seen) continue;
    program_data_t* program = nullptr;
    // The series is not yet noted as done at this point. If the new program of one move cannot be
    // read, a later move of the same series can still rebuild it.
    if (!read_program(m->new_program_id, &program)) continue;
    channel_data_t* channel = nullptr;
    mm_get_channel_details(static_cast<gint>(program->channelRef), &channel);
    if (recurring_id == 0) {
      ScheduleItem* item = build_item(service, program, channel, m->item->type);
      // build_item leaves these fields empty. The schedule id makes the update hit the existing
      // row, and the alarm id, alarmed flag and command carry over the state that the new guide
      // data knows nothing about.
      item->schedule_id = m->item->schedule_id;
      item->alarm_id = m->item->alarm_id;
      item->alarmed = m->item->alarmed;
      item->command = g_strdup(m->item->command);
      updated = g_list_prepend(updated, item);
    } else {
      // Noted before the episodes are looked up, so the old rows of the series are listed for
      // removal even when the refreshed guide has no coming episode of it.
      g_array_append_val(removed_series, recurring_id);
      GList* series = programs_of_series(program);
      for (GList* p = series; p != nullptr; p = p->next) {
        auto* episode = static_cast<program_data_t*>(p->data);
        if (too_late(m->item->type, episode)) continue;
        ScheduleItem* item = build_item(service, episode, channel, m->item->type);
        // The new rows take over the old id, so a later removal of the series by that id still
        // reaches them.
        item->recurring_id = recurring_id;
        added = g_list_prepend(added, item);
      }
      g_list_free_full(series, reinterpret_cast<GDestroyNotify>(mm_free_program_data));
    }
    mm_free_channel_data(channel);
    mm_free_program_data(program);
  }
  // Removals and additions go in together: the new rows of a series bear the same recurring id as
  // the old ones, so they must not be stored ahead of the removal in a separate step.
  gboolean ok = scm_apply_changes(updated, removed_series, added);
  scm_free_schedule_list(updated);
  scm_free_schedule_list(added);
  g_array_free(removed_series, TRUE);
  mm_free_service_data(service);
  // The daemon is told after the change has gone through; told earlier, it could read the old
  // rows. After a failure there is nothing new for it to learn.
  if (ok) scm_refresh_daemon();
  return ok;
}

// Adapts the download call to the hook's signature, which has no result. An icon that cannot be
// requested does not hold up the guide import.
void fetch_channel_icon(gint channel_id) { cnr_engine_download_channel_icon(channel_id); }

// Passes ownership of program on to the download, also when that fails, so the guide store must
// not free it after calling the hook. channel is only read and stays with the caller.
void fetch_program_icon(program_data_t* program, channel_data_t* channel) {
  cnr_engine_download_program_icon(program, channel);
}

// Needs static lifetime, since the guide store is given its address in UIC_init_engine and calls
// through it later.
const EpgEngineHooks kGuideHooks = {carry_schedule_over, fetch_channel_icon, fetch_program_icon};

}  // namespace

// Defines cnr_engine_error_quark(), which names the error domain. The quark is made on first use
// and stays the same for the life of the process.
G_DEFINE_QUARK(cnr-engine-error, cnr_engine_error);

/* --- Life cycle --------------------------------------------------------- */

gboolean UIC_init_engine(iptv_application_config_t* config, kesto_context_t* kesto, gboolean init,
                         GError** error) {
  g_return_val_if_fail(config != nullptr, FALSE);
  /* Step 1, the registry's lock, is a static mutex that needs no creation. */
  iptv_engine_set_config(config);
  // The order from here on matters: settings, network and downloads come up before the stores, and
  // the guide hooks are set before init_metadata_manager so that they are in place once the stores
  // open.
  cnr_config_initialize(kesto);
  network_init(config->kesto);
  cnr_download_initialize();
  // The two memory paths come from config, so config must be filled in before the engine is
  // started.
  cnr_download_set_memory_paths(config->mmc_path, config->internal_mmc_path);
  epg_set_engine_hooks(&kGuideHooks);
  if (!init_metadata_manager(config, init))
    return fail(error, CNR_ENGINE_ERROR_METADATA_MANAGER_INIT_FAILED,
                "Metadata manager init failed");
  if (!init_plugins())
    return fail(error, CNR_ENGINE_ERROR_PLUGIN_INIT_FAILED, "Plugin init failed");
  cnr_mmc_initialize();
  if (mv_initialize(config) != MYVIDEOS_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_MYVIDEOS_MANAGER_INIT_FAILED,
                "Myvideos Manager init failed");
  if (!scm_initialize(config))
    return fail(error, CNR_ENGINE_ERROR_SCHEDULE_MANAGER_INIT_FAILED,
                "Schedule manager init failed");
  scm_initialize_cnrsd_daemon();
  if (!init_message_queue_threads()) return FALSE;
  // The first-start import comes last because it writes to the stores and requests a feed for each
  // new service, which takes the stores, the download manager and the message queue. Its result is
  // not checked: a catalogue that cannot be read does not keep the engine from starting.
  if (init) {
    GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
    // A catalogue named in the configuration wins over the built-in CNR_SERVICE_CATALOGUE.
    const gchar* catalogue = config->first_start_catalogue != nullptr
                                 ? config->first_start_catalogue
                                 : CNR_SERVICE_CATALOGUE;
    // The import demands an array for the new ids; nobody needs them here, so they are thrown
    // away. With a null callback the outcome of the feeds goes to no requester.
    cnr_engine_add_service_provider(const_cast<gchar*>(catalogue), ids, nullptr);
    g_array_free(ids, TRUE);
  }
  return TRUE;
}

// Takes down first whatever starts new work (refreshes, the video-remote controller, the timer),
// then the downloads, then the queue, and the stores after that.
gboolean UIC_shutdown_engine(void) {
  UIC_update_services_cancel(nullptr, nullptr, nullptr, nullptr);
  uic_vr_shutdown();
  iptv_engine_stop_timer();
  // Once the download manager is down, no finish handler can run on its threads any more. Only
  // then may cnr_engine_downloads_release free the requests it dropped, and it must do so while
  // the stores are open.
  cnr_download_deinitialize();
  cnr_engine_downloads_release();
  /* The worker is not stopped, but it must not import into stores that are
   * about to close: let it finish what the downloads posted. */
  iptv_engine_drain_queue();
  network_shutdown();
  de_init_metadata_manager();
  scm_deinitialize();
  cnr_mmc_deinitialize();
  mv_deinitialize();
  cnr_config_deinitialize();
  return TRUE;
}

/* --- Services ----------------------------------------------------------- */

gboolean UIC_get_service_ids(service_type serv_type, GArray* service_ids, GError** error) {
  g_return_val_if_fail(service_ids != nullptr, FALSE);
  if (mm_get_service_provider_id_list(static_cast<ServiceType>(serv_type), 0, service_ids) !=
      METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_SERVICE_NOT_FOUND, "Service identifiers not found");
  return TRUE;
}

gboolean UIC_get_service_details(gint service_id, service_data_t** service_data,
                                 service_details_t** service_details, GError** error) {
  // Both output pointers are required. A FALSE result does not mean that *service_data is null,
  // since a record may have been filled in before the failure was reported.
  g_return_val_if_fail(service_data != nullptr && service_details != nullptr, FALSE);
  bool ok = mm_get_service_provider_details(service_id, service_data, service_details) ==
            METADATA_MANAGER_OK;
  /* A video-remote service takes its name and capabilities from the
   * controller, also when the store had no row for it. */
  if (*service_data != nullptr) uic_vr_configure_service_strt(*service_data, *service_details);
  if (!ok) return fail(error, CNR_ENGINE_ERROR_SERVICE_NOT_FOUND, "Service details not found");
  return TRUE;
}

gboolean UIC_add_service(service_data_t* service_data, service_details_t* service_details,
                         GError** error) {
  if (mm_add_service(service_data, service_details) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_SERVICE_ADD_FAILED, "Service add failed");
  return TRUE;
}

gboolean UIC_add_service_from_file(service_type type, const gchar* filename, const gchar* username,
                                   const gchar* password, UIC_service_callback function,
                                   gpointer user_data, gpointer smuggler, GError** error) {
  // Queues the feed or catalogue named by filename for adding. A type that is neither titled nor
  // SERVICE_TYPE_SPF is left alone, and that also counts as TRUE.
  g_return_val_if_fail(filename != nullptr, TRUE);
  bool titled = type == SERVICE_TYPE_VODCAST || type == SERVICE_TYPE_LIVETV ||
                type == SERVICE_TYPE_VIDEOREMOTE || type == SERVICE_TYPE_PROGRAM_GUIDE;
  if (!titled && type != SERVICE_TYPE_SPF) return TRUE;
  auto* channel = g_new0(channel_data_t, 1);
  channel->link = g_strdup(filename);
  channel->username = g_strdup(username);
  channel->password = g_strdup(password);
  // For the titled types smuggler is read as a string, the title to give the new channel. For
  // SERVICE_TYPE_SPF it is ignored, whatever it points to.
  if (titled && smuggler != nullptr) channel->title = g_strdup(static_cast<const gchar*>(smuggler));
  // An error from starting the request ends here: the return value stays TRUE and the caller's
  // error is not set, so callers cannot tell from either whether the request was made.
  GError* inner = nullptr;
  cnr_engine_add_channel(channel, type, function, user_data, &inner);
  g_clear_error(&inner);
  (void)error;
  return TRUE;
}

gboolean UIC_remove_service(gint service_id, GError** error) {
  if (mm_remove_service_provider(service_id) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_SERVICE_NOT_FOUND, "Unable to remove service");
  return TRUE;
}

gboolean UIC_modify_service(service_data_t* service_data, service_details_t* service_details,
                            GError** error) {
  g_return_val_if_fail(service_data != nullptr, FALSE);
  // The controller gets the new values before the store does. In the store the details are written
  // first, and if that fails the service row is not touched.
  if (service_data->s_type == SERVICE_TYPE_VIDEOREMOTE) uic_vr_update_service(service_data);
  if (mm_update_service_details(service_data, service_details) != METADATA_MANAGER_OK ||
      mm_update_service(service_data) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_SERVICE_UPDATE_FAILED, "Unable to modify service");
  return TRUE;
}

gboolean UIC_update_services(GArray* service_ids, UIC_service_callback function, gpointer user_data,
                             GError** error) {
  // user_data is compulsory here, unlike in most calls that take a callback; null makes the whole
  // call fail before a single service is refreshed.
  g_return_val_if_fail(service_ids != nullptr && user_data != nullptr, FALSE);
  for (guint i = 0; i < service_ids->len; i++) {
    // GLib wants a null error for each call, so every round starts with a fresh one. A service
    // that cannot be refreshed does not stop those after it, and its error is dropped.
    GError* inner = nullptr;
    cnr_engine_refresh_service(g_array_index(service_ids, gint, i), function, user_data, &inner);
    g_clear_error(&inner);
  }
  (void)error;
  return TRUE;
}

gboolean UIC_update_services_cancel(GArray*, UIC_service_callback, gpointer, GError**) {
  // Takes no notice of its arguments, so it cannot cancel the refresh of selected services. That
  // is also why the shutdown may call it with nulls.
  iptv_engine_cancel_refresh_feeds(0, nullptr);
  return TRUE;
}

gboolean UIC_set_autorefresh_for_service(gint service_id, time_t autorefresh_interval,
                                         UIC_service_callback function, gpointer user_data,
                                         GError** error) {
  // The helper answers 0 for success, the opposite of the gboolean returned here.
  if (cnr_engine_set_autorefresh_for_service(service_id, autorefresh_interval, function, user_data,
                                             nullptr) != 0)
    return fail(error, CNR_ENGINE_ERROR_SET_AUTOREFRESH_FAILED,
                "Setting autorefresh to service failed");
  return TRUE;
}

time_t UIC_get_next_refresh_time(gint service_id) {
  return cnr_engine_next_refresh_time(service_id);
}

gchar* UIC_get_import_error(gint service_id) { return mm_get_import_error(service_id); }

gboolean UIC_get_service_metainfo(gint service_id, gint*, time_t* start_time, time_t* end_time,
                                  GError**) {
  mm_get_data_validity_period(service_id, start_time, end_time);
  return TRUE;
}

void UIC_free_service(service_data_t* service, service_details_t* details) {
  // The strings of details are freed and their pointers cleared, so a second call with the same
  // details finds nulls, which g_free accepts. The details struct itself is not released here.
  mm_free_service_data_t_v1(service);
  if (details != nullptr) {
    g_free(details->serviceLanguage);
    g_free(details->title);
    g_free(details->description);
    details->serviceLanguage = details->title = details->description = nullptr;
  }
}

/* --- Channels ----------------------------------------------------------- */

gboolean UIC_get_channel_ids(gint service_id, gboolean favourites, GArray* channel_ids,
                             GError** error) {
  if (mm_get_channel_id_list(service_id, channel_ids, favourites) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_CHANNEL_ID_FETCH_FAILED,
                "Unable to get channel identifiers");
  return TRUE;
}

gboolean UIC_get_channel_details(gint, gint channel_id, channel_data_t** channel_data,
                                 GError** error) {
  g_return_val_if_fail(channel_data != nullptr, FALSE);
  *channel_data = g_new0(channel_data_t, 1);
  if (mm_get_channel_details(channel_id, channel_data) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_CHANNEL_NOT_FOUND, "Unable to find channel details");
  return TRUE;
}

gboolean UIC_remove_channel(gint service_id, gint channel_id, GError** error) {
  if (mm_remove_channel(service_id, channel_id) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_CHANNEL_NOT_FOUND, "Unable to remove channel");
  return TRUE;
}

gboolean UIC_modify_channel(gint, channel_data_t* channel_data, GError** error) {
  g_return_val_if_fail(channel_data != nullptr, FALSE);
  if (mm_update_channel_details(channel_data) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_CHANNEL_UPDATE_FAILED, "Unable to update channel details");
  // The changed channel may alter when its service is due, so the service's autorefresh is set up
  // anew. This waits until the store has accepted the change.
  cnr_engine_autorefresh_reset(static_cast<gint>(channel_data->serviceRef));
  return TRUE;
}

void UIC_free_channel_data(channel_data_t* channel) { mm_free_channel_data(channel); }

/* --- Programs ----------------------------------------------------------- */

gboolean UIC_get_program(gint service_id, gint channel_id, gint program_id, time_t start_time,
                         time_t stop_time, gint, GList** programs, GError** error) {
  g_return_val_if_fail(programs != nullptr, FALSE);
  // Any program_id but -1 asks for that one program, and channel and times are then ignored; -1
  // asks for the programs of the channel between the two times. The single program is appended, so
  // entries already in *programs stay in front of it.
  if (program_id != -1) {
    program_data_t* p = nullptr;
    if (!read_program(program_id, &p))
      return fail(error, CNR_ENGINE_ERROR_PROGRAM_FETCH_FAILED, "Unable to get programs");
    *programs = g_list_append(*programs, p);
    return TRUE;
  }
  if (mm_get_programs(service_id, channel_id, start_time, stop_time, programs) !=
      METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_PROGRAM_FETCH_FAILED, "Unable to get programs");
  return TRUE;
}

gboolean UIC_get_latest_programs(service_type serv_type, gint, gint, gint, GList** programs,
                                 GError** error) {
  g_return_val_if_fail(programs != nullptr, FALSE);
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  bool ok = mm_get_service_provider_id_list(static_cast<ServiceType>(serv_type), 1, ids) ==
            METADATA_MANAGER_OK;
  // Having no service of this type is not an error: the query is skipped, *programs stays as it
  // was and the result is TRUE.
  if (ok && ids->len > 0) ok = mm_get_programs_by_time_2(ids, programs) == METADATA_MANAGER_OK;
  g_array_free(ids, TRUE);
  if (!ok) return fail(error, CNR_ENGINE_ERROR_PROGRAM_FETCH_FAILED, "Unable to get programs");
  return TRUE;
}

gboolean UIC_search(gint service_id, gint channel_id, gchar* text, GList**, GList** programs,
                    GError**) {
  // The current time goes along as the time bound of the search. The result is TRUE even when
  // nothing matches, so callers look at the list; the unnamed list parameter is not filled.
  mm_search(static_cast<guint>(service_id), channel_id, text, time(nullptr), programs);
  return TRUE;
}

gboolean UIC_delete_program(gint, gint, gint program_id, GError** error) {
  if (mm_remove_program_by_id(program_id, FALSE) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_PROGRAM_NOT_FOUND, "Cannot delete a program");
  return TRUE;
}

gboolean UIC_modify_program(program_data_t* program_data, GError** error) {
  g_return_val_if_fail(program_data != nullptr, FALSE);
  // The three ids are taken from the same record, so whatever the caller left in them is stored. A
  // program read earlier and changed in part should therefore go back with its ids intact.
  if (mm_update_program_details(program_data, program_data->videoID,
                                static_cast<gint>(program_data->mmcID),
                                static_cast<gint>(program_data->downloadID)) != METADATA_MANAGER_OK)
    return fail(error, CNR_ENGINE_ERROR_PROGRAM_UPDATE_FAILED, "Cannot update program details");
  return TRUE;
}

gboolean UIC_download_start(gint, gint, gint program_id, gboolean get_progress,
                            UIC_download_status_callback function, gpointer user_data,
                            GError** error) {
  program_data_t* program = nullptr;
  if (!read_program(program_id, &program))
    return fail(error, CNR_ENGINE_ERROR_PROGRAM_NOT_FOUND, "Program details not found");
  GError* inner = nullptr;
  // The download takes over program whatever the outcome, so it must not be used or freed after
  // this line. That is the reverse of cancelling, where it stays with the caller.
  gint r = cnr_engine_download_content(program, get_progress, function, user_data, &inner);
  g_clear_error(&inner);
  // A missing memory, code 2, gets its own error so that the user interface can tell it apart; an
  // unknown channel (3) and other failures (1) share the general one.
  if (r == 2)
    return fail(error, CNR_ENGINE_ERROR_MEMORY_NOT_PRESENT,
                "The memory to download to is not present");
  if (r != 0)
    return fail(error, CNR_ENGINE_ERROR_PROGRAM_CONTENT_DOWNLOAD_FAILED, "Download content failed");
  return TRUE;
}

gboolean UIC_download_cancel(gint, gint, gint program_id, GError** error) {
  program_data_t* program = nullptr;
  if (!read_program(program_id, &program))
    return fail(error, CNR_ENGINE_ERROR_PROGRAM_NOT_FOUND, "Program details not found");
  gboolean ok = cnr_engine_cancel_download_content(program);
  // Cancelling only borrows the program, so it is freed here on success and failure alike.
  mm_free_program_data(program);
  if (!ok)
    return fail(error, CNR_ENGINE_ERROR_CONTENT_DOWNLOAD_CANCEL_FAILED,
                "Unable to cancel content download");
  return TRUE;
}

void UIC_free_program_data(program_data_t* program) { mm_free_program_data(program); }

/* --- Schedule items ----------------------------------------------------- */

gboolean UIC_add_schedule_item(gint service_id, gint program_id, ScheduleType type,
                               gboolean recurring, GError**) {
  service_data_t* service = nullptr;
  program_data_t* program = nullptr;
  // If the service cannot be read, the program is not looked up at all. service is then null, as
  // read_service clears it on failure; otherwise it holds the record that has to be freed.
  if (!read_service(service_id, &service) || !read_program(program_id, &program)) {
    mm_free_service_data(service);
    return FALSE;
  }
  channel_data_t* channel = nullptr;
  mm_get_channel_details(static_cast<gint>(program->channelRef), &channel);
  gboolean result = TRUE;
  // Recordings of a video-remote service are made by its server. Reminders for the same service
  // are kept locally like those of other services.
  bool remote = service->s_type == SERVICE_TYPE_VIDEOREMOTE && type == SCM_TYPE_RECORD;
  guint schedule_id = 0;
  if (remote && !record_on_server(service_id, program, channel, recurring, &schedule_id)) {
    result = FALSE;
  } else if (recurring) {
    // The server's schedule id doubles as the local recurring id, which lets a later removal name
    // the right series to the server. Local series draw a new id of their own.
    add_series(service, program, channel, type,
               remote ? static_cast<gint>(schedule_id) : scm_new_recurring_id());
  } else if (too_late(type, program)) {
    result = FALSE;
  } else {
    ScheduleItem* item = build_item(service, program, channel, type);
    // The server may answer a single request with the id of a series it already records. If it
    // returns 7 and local items with recurring id 7 exist, the new item joins them under 7; if
    // there are none, it is stored as a single item.
    GList* same = remote ? scm_get_items_by_recurring_id(static_cast<gint>(schedule_id)) : nullptr;
    if (same != nullptr) {
      CNR_LOG_DEBUG("Setting recurring id to this single record");
      result = scm_add_recurring_item(item, static_cast<gint>(schedule_id));
    } else {
      result = scm_add_item(item);
    }
    g_list_free_full(same, reinterpret_cast<GDestroyNotify>(scm_free_schedule_item));
    scm_free_schedule_item(item);
  }
  mm_free_channel_data(channel);
  mm_free_program_data(program);
  mm_free_service_data(service);
  return result;
}

gboolean UIC_remove_schedule_item(gint service_id, gint program_id, ScheduleType type,
                                  gboolean recurring, gboolean is_exception, gint* items_removed,
                                  GError**) {
  service_data_t* service = nullptr;
  program_data_t* program = nullptr;
  if (!read_service(service_id, &service) || !read_program(program_id, &program)) {
    mm_free_service_data(service);
    return FALSE;
  }
  // The type decides which way to go and nothing else of the service is needed, so it is freed
  // before the two paths part.
  bool remote = service->s_type == SERVICE_TYPE_VIDEOREMOTE && type == SCM_TYPE_RECORD;
  mm_free_service_data(service);
  if (remote) {
    /* The server must agree first; only then does the local item go. */
    guint schedule_id = program->downloadID;
    // For a series, the recurring id of the stored item is the server's id. Without a stored item,
    // the id kept in the program's downloadID has to do.
    if (recurring) {
      ScheduleItem* stored = scm_get_item_by_program(service_id, program_id, type);
      if (stored != nullptr) schedule_id = static_cast<guint>(stored->recurring_id);
      scm_free_schedule_item(stored);
    }
    uic_return_t r;
    // An exception keeps the series on the server and leaves out this one broadcast. In the other
    // cases the schedule behind schedule_id is removed.
    if (recurring && is_exception) {
      channel_data_t* channel = nullptr;
      mm_get_channel_details(static_cast<gint>(program->channelRef), &channel);
      r = uic_vr_videoremote_add_schedule_exception(
          service_id, schedule_id, server_channel_id(channel), program_id, program->startTime,
          program->endTime, program->title);
      mm_free_channel_data(channel);
    } else {
      r = uic_vr_videoremote_remove_schedule(service_id, schedule_id);
    }
    mm_free_program_data(program);
    if (r != UI_CONTROLLER_OK) return FALSE;
    // The series goes as a whole only when recurring is set and is_exception is not. With both
    // set, the flag passed is FALSE and just this program's item is removed, leaving the other
    // episodes scheduled.
    scm_remove_item_by_program(service_id, program_id, type, recurring && !is_exception,
                               items_removed);
    return TRUE;
  }
  mm_free_program_data(program);
  scm_remove_item_by_program(service_id, program_id, type, recurring && !is_exception,
                             items_removed);
  return TRUE;
}

/* --- Listeners ---------------------------------------------------------- */

gboolean UIC_register_state_listener(gint service_id, UIC_state_listener listener,
                                     UIC_type_t type_filter, UIC_status_t status_filter,
                                     gpointer user_data, GError**) {
  g_return_val_if_fail(listener != nullptr && user_data != nullptr, FALSE);
  g_mutex_lock(&uic_callback_hash_lock);
  if (uic_callback_hashtable == nullptr)
    uic_callback_hashtable = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr,
                                                   free_container);
  // Service ids and types are stored in the pointers themselves, so the tables hash the values
  // directly and there are no keys to free.
  auto* container = static_cast<callback_container_t*>(
      g_hash_table_lookup(uic_callback_hashtable, GINT_TO_POINTER(service_id)));
  if (container == nullptr) {
    container = g_new0(callback_container_t, 1);
    container->callbacks = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_free);
    g_hash_table_insert(uic_callback_hashtable, GINT_TO_POINTER(service_id), container);
  }
  auto* cb = g_new0(callback_t, 1);
  cb->listener = listener;
  cb->type_filter = type_filter;
  cb->status_filter = status_filter;
  cb->user_data = user_data;
  // A second registration for the same service and type takes the place of the first, whose record
  // is freed by the table. To listen for several types, a caller registers once for each.
  g_hash_table_replace(container->callbacks, GINT_TO_POINTER(type_filter), cb);
  g_mutex_unlock(&uic_callback_hash_lock);
  return TRUE;
}

gboolean UIC_deregister_state_listener(gint service_id, UIC_type_t type_filter) {
  gboolean removed = FALSE;
  g_mutex_lock(&uic_callback_hash_lock);
  if (uic_callback_hashtable != nullptr) {
    auto* container = static_cast<callback_container_t*>(
        g_hash_table_lookup(uic_callback_hashtable, GINT_TO_POINTER(service_id)));
    // The container stays when its last listener goes, so a known service may have an empty table.
    // The result is FALSE if nothing was registered for this type.
    if (container != nullptr)
      removed = g_hash_table_remove(container->callbacks, GINT_TO_POINTER(type_filter));
  }
  g_mutex_unlock(&uic_callback_hash_lock);
  return removed;
}

uic_return_t UIC_callback_invoke(gint service, gint channel_id, gint program_id, UIC_type_t type,
                                 UIC_status_t status, GError**) {
  UIC_state_listener listener = nullptr;
  gpointer user_data = nullptr;
  // Finds the listener by exact service and type. The status is handed to the listener but not
  // compared with its status_filter.
  g_mutex_lock(&uic_callback_hash_lock);
  if (uic_callback_hashtable != nullptr) {
    auto* container = static_cast<callback_container_t*>(
        g_hash_table_lookup(uic_callback_hashtable, GINT_TO_POINTER(service)));
    auto* cb = container != nullptr ? static_cast<callback_t*>(g_hash_table_lookup(
                                          container->callbacks, GINT_TO_POINTER(type)))
                                    : nullptr;
    /* Copied under the lock: the record may be replaced once it is released. */
    if (cb != nullptr) {
      listener = cb->listener;
      user_data = cb->user_data;
    }
  }
  g_mutex_unlock(&uic_callback_hash_lock);
  if (listener == nullptr) return UI_CONTROLLER_SERVICE_NO_CALLBACK_DEFINED;
  // Called with the lock released: a listener may itself register, deregister or report another
  // event, which would deadlock on this non-recursive mutex if it were still held.
  listener(service, channel_id, program_id, type, status, user_data);
  return UI_CONTROLLER_OK;
}
