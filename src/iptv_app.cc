/* Engine worker, feed adds and refreshes, and the autorefresh timer.
 *
 * Locks: autorefresh_mutex (records and timer id), pd_mutex (running content
 * downloads), manual_refresh_list_mutex (running feed downloads) and
 * update_mutex (one feed update at a time). None of them is held while a
 * requester's callback or a listener runs. */
#include "iptv_app.h"

#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cnr_log.h"
#include "compressed_file.h"
#include "engine-download.h"
#include "engine_epg.h"
#include "iptv_app_private.h"
#include "ui_vr_controller.h"
#include "utils.h"

message_queue_t* iptv = nullptr;

namespace {

constexpr guint kFirstCheckMs = 60000;
constexpr guint kIdlePollMs = 900000;
constexpr time_t kLongestWaitSeconds = 86400;

struct {
  GList* downloads; /* CNRDownloadInfo*, running content downloads */
  GList* finishing; /* CNRDownloadInfo*, content downloads being finished */
  guint mode;
  GList* autorefresh;   /* CNRAutorefresh* */
  GList* manualrefresh; /* CNRDownloadInfo*, running feed downloads */
  guint autorefresh_timeout_id;
} _engine_private;

gint pending_downloads = 0;
gint pending_manual_refresh_downloads = 0;
GMutex autorefresh_mutex;
GMutex pd_mutex;
GMutex manual_refresh_list_mutex;
GMutex update_mutex;
guint timer_delay_ms = 0;
iptv_application_config_t* engine_config = nullptr;

time_t system_now() { return time(nullptr); }
time_t (*engine_clock)() = system_now;

/* A message the worker answers once everything before it is handled. */
struct Barrier {
  GMutex lock;
  GCond cond;
  bool done = false;
};

void pass_barrier(Barrier* b) {
  g_mutex_lock(&b->lock);
  b->done = true;
  g_cond_signal(&b->cond);
  g_mutex_unlock(&b->lock);
}

void install_timer_locked(guint ms) {
  if (_engine_private.autorefresh_timeout_id != 0)
    g_source_remove(_engine_private.autorefresh_timeout_id);
  _engine_private.autorefresh_timeout_id = g_timeout_add(ms, update_timer_expired, nullptr);
  timer_delay_ms = ms;
}

gpointer iptv_message_thread(gpointer data) {
  auto* q = static_cast<message_queue_t*>(data);
  for (;;) {
    message_t* msg = receive_message(q);
    switch (msg->id) {
      case ADD_CHANNEL:
        fsm_add_channel(msg);
        break;
      case UPDATE_CHANNEL:
        fsm_update_channel(msg);
        break;
      default:
        if (msg->data != nullptr) pass_barrier(static_cast<Barrier*>(msg->data));
        break;
    }
    free_message(msg);
  }
  return nullptr;
}

void call_back(download_t* d, gint service_id, UIC_service_status_t status) {
  if (d->callback != nullptr)
    plugin_fn_cast<UIC_service_callback>(d->callback)(service_id, status, d->callback_user_data);
}

/* The downloaded feed file is only the import's input. */
void drop_file(download_t* d) {
  if (d->destination_uri != nullptr) g_unlink(d->destination_uri);
}

bool is_guide(service_type t) {
  return t == SERVICE_TYPE_LIVETV || t == SERVICE_TYPE_PROGRAM_GUIDE;
}

struct GFreeText {
  void operator()(gchar* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<gchar, GFreeText>;

/* The validators of the file fetched, as the channel's etag column keeps
 * them; NULL when the server gave none. */
OwnedText validators_of(const download_t* d) {
  return OwnedText(cnr_engine_join_validators(d->etag, d->last_modified));
}

/* Validators the import did not store itself (a guide's, or a "not
 * modified" answer's): they belong to a file already held, so they are
 * stored only once the import succeeded. */
void store_etag(channel_data_t* channel, const download_t* d) {
  OwnedText validators = validators_of(d);
  /* Mostly the same validators again: no write (and no commit) for those. */
  if (channel != nullptr && channel->channelID != 0 && validators != nullptr &&
      g_strcmp0(channel->etag, validators.get()) != 0)
    mm_add_channel_etag(channel, validators.get());
}

/* A compressed file (gzip or xz, whatever its name says) is expanded into a
 * new temporary file before the import, within the cap of its kind. */
bool expand_file(download_t* d, UIC_service_status_t* status) {
  cnr_fetch_kind_t kind = d->action == CNR_ACTION_ADD_CATALOGUE ? CNR_FETCH_CATALOGUE
                          : is_guide(d->service_type) || d->service_type == SERVICE_TYPE_VIDEOREMOTE
                              ? CNR_FETCH_GUIDE
                              : CNR_FETCH_FEED;
  gchar* plain = nullptr;
  GError* error = nullptr;
  if (!cnr_expand_compressed(d->destination_uri, cnr_engine_fetch_cap(kind), &plain, &error)) {
    g_message("feed import of %s: %s", d->source_url, error->message);
    g_error_free(error);
    *status = UIC_SERVICE_PARSING_FAILED;
    return false;
  }
  if (plain != nullptr) {
    g_unlink(d->destination_uri);
    g_free(d->destination_uri);
    d->destination_uri = plain;
  }
  return true;
}

void import_catalogue(download_t* d) {
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  if (!cnr_engine_add_service_provider_with_data(d->destination_uri, ids,
                                                 plugin_fn_cast<UIC_service_callback>(d->callback),
                                                 d->callback_user_data))
    call_back(d, d->id, UIC_SERVICE_PARSING_FAILED);
  g_array_free(ids, TRUE);
}

/* Creates the service of a new feed; 0 when it could not be stored. */
gint create_service(download_t* d, service_data_t* service, service_details_t* details) {
  service->s_type = d->service_type;
  service->serviceURI = g_strdup(d->source_url);
  if (d->action == CNR_ACTION_ADD_FEED && is_guide(d->service_type) && d->channel->title != nullptr)
    details->title = g_strdup(d->channel->title);
  if (mm_add_service(service, details) != METADATA_MANAGER_OK) return 0;
  return static_cast<gint>(service->serviceID);
}

void finish_added_channels(download_t* d, GArray* ids, service_data_t* service,
                           service_details_t* details) {
  bool requested_title = d->action == CNR_ACTION_ADD_FEED && is_guide(d->service_type) &&
                         d->channel->title != nullptr;
  for (guint i = 0; i < ids->len; i++) {
    channel_data_t* channel = nullptr;
    if (mm_get_channel_details(g_array_index(ids, gint, i), &channel) != METADATA_MANAGER_OK)
      continue;
    if (!requested_title) {
      g_free(details->title);
      details->title = g_strdup(channel->title);
    }
    g_free(details->description);
    details->description = g_strdup(channel->description);
    if (d->action != CNR_ACTION_CATALOGUE_CHANNEL) mm_update_service_details(service, details);
    /* A feed's channel was stored with its validators; a guide's channels
     * get them now. */
    if (is_guide(d->service_type)) store_etag(channel, d);
    download_channel_and_program_icons(channel);
    mm_free_channel_data(channel);
  }
}

}  // namespace

void free_cnr_download_data(download_t* d) {
  if (d == nullptr) return;
  mm_free_program_data(d->program);
  mm_free_channel_data(d->channel);
  mv_item_free(d->mv_item);
  g_free(d->source_url);
  g_free(d->destination_uri);
  g_free(d->etag);
  g_free(d);
}

void iptv_engine_set_config(iptv_application_config_t* config) { engine_config = config; }
iptv_application_config_t* iptv_engine_config(void) { return engine_config; }

/* --- Worker ------------------------------------------------------------- */

gboolean init_message_queue_threads(void) {
  return init_message_queue_threads_with_delay(kFirstCheckMs);
}

gboolean init_message_queue_threads_with_delay(guint first_check_ms) {
  g_mutex_lock(&autorefresh_mutex);
  install_timer_locked(first_check_ms);
  bool installed = _engine_private.autorefresh_timeout_id != 0;
  g_mutex_unlock(&autorefresh_mutex);
  if (!installed) exit(1);
  /* The worker lives as long as the process; a later start reuses it. */
  if (iptv != nullptr) return TRUE;
  iptv = create_message_queue();
  GError* error = nullptr;
  GThread* thread = g_thread_try_new("iptv_message_thread", iptv_message_thread, iptv, &error);
  if (thread == nullptr) {
    fprintf(stderr, "Unable to create a thread: %s\n", error->message);
    g_error_free(error);
    deinit_message_handler(iptv);
    iptv = nullptr;
    return FALSE;
  }
  g_thread_unref(thread);
  return TRUE;
}

void iptv_engine_drain_queue(void) {
  if (iptv == nullptr) return;
  Barrier b;
  g_mutex_init(&b.lock);
  g_cond_init(&b.cond);
  message_t* msg = alloc_message();
  msg->id = NO_EVENT;
  msg->data = &b;
  send_message(msg, iptv);
  g_mutex_lock(&b.lock);
  while (!b.done) g_cond_wait(&b.cond, &b.lock);
  g_mutex_unlock(&b.lock);
  g_mutex_clear(&b.lock);
  g_cond_clear(&b.cond);
}

void iptv_engine_stop_timer(void) {
  g_mutex_lock(&autorefresh_mutex);
  if (_engine_private.autorefresh_timeout_id != 0)
    g_source_remove(_engine_private.autorefresh_timeout_id);
  _engine_private.autorefresh_timeout_id = 0;
  timer_delay_ms = 0;
  g_mutex_unlock(&autorefresh_mutex);
}

void fsm_add_channel(message_t* msg) {
  auto* d = static_cast<download_t*>(msg->data);
  UIC_service_status_t expanded = UIC_SERVICE_OK;
  if (!expand_file(d, &expanded)) {
    call_back(
        d,
        d->action == CNR_ACTION_CATALOGUE_CHANNEL ? static_cast<gint>(d->channel->serviceRef) : 0,
        expanded);
    drop_file(d);
    free_cnr_download_data(d);
    return;
  }
  if (d->action == CNR_ACTION_ADD_CATALOGUE) {
    import_catalogue(d);
    drop_file(d);
    free_cnr_download_data(d);
    return;
  }
  service_data_t service = {};
  service_details_t details = {};
  gint service_id;
  if (d->action == CNR_ACTION_CATALOGUE_CHANNEL) {
    service_id = static_cast<gint>(d->channel->serviceRef);
    service.serviceID = static_cast<guint>(service_id);
  } else {
    service_id = create_service(d, &service, &details);
  }
  if (service_id == 0) {
    /* Nothing was stored, so there is nothing to remove either. */
    call_back(d, 0, UIC_SERVICE_OTHER_ERROR);
  } else {
    GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
    mm_return_t r = is_guide(d->service_type)
                        ? epg_update_channels_and_programs(d->destination_uri, d->channel->link,
                                                           ids, service_id, d->channel)
                        : mm_add_channels_and_programs_with_validators(
                              d->destination_uri, d->source_url, ids, service_id, d->channel,
                              validators_of(d).get());
    if (r == METADATA_MANAGER_OK) {
      finish_added_channels(d, ids, &service, &details);
      note_refresh_hints(service_id, d->fresh_until);
      call_back(d, service_id, UIC_SERVICE_OK);
      /* A catalogue's feed was a stored service without a channel until
       * now: this is its first refresh, and views showing the service hear
       * of it as of any other. */
      if (d->action == CNR_ACTION_CATALOGUE_CHANNEL)
        UIC_callback_invoke(service_id, -1, -1, UIC_TYPE_SERVICE, UIC_STATUS_UPDATE_FINISHED,
                            nullptr);
    } else {
      g_warning("feed %s not imported", d->source_url);
      if (d->action != CNR_ACTION_CATALOGUE_CHANNEL) mm_remove_service_provider(service_id);
      call_back(d, service_id, UIC_SERVICE_FILE_NOT_FOUND);
    }
    g_array_free(ids, TRUE);
  }
  mm_free_service_data_t_v1(&service);
  g_free(details.serviceLanguage);
  g_free(details.title);
  g_free(details.description);
  drop_file(d);
  free_cnr_download_data(d);
}

void fsm_update_channel(message_t* msg) {
  auto* d = static_cast<download_t*>(msg->data);
  channel_data_t* channel = d->channel;
  UIC_service_status_t status = UIC_SERVICE_OK;
  /* A feed's import stores the validators itself, with its items. */
  bool validators_stored = false;
  g_mutex_lock(&update_mutex);
  if (d->action != CNR_ACTION_NOT_MODIFIED && expand_file(d, &status)) {
    mm_return_t r = METADATA_MANAGER_OK;
    switch (d->service_type) {
      case SERVICE_TYPE_VODCAST:
      case SERVICE_TYPE_VOD:
      case SERVICE_TYPE_PODCAST:
        r = mm_add_programs_with_validators(d->destination_uri,
                                            static_cast<gint>(channel->channelID), channel,
                                            validators_of(d).get());
        validators_stored = r == METADATA_MANAGER_OK;
        if (r == METADATA_MANAGER_OK) download_channel_and_program_icons(channel);
        break;
      case SERVICE_TYPE_LIVETV:
      case SERVICE_TYPE_VIDEOREMOTE:
      case SERVICE_TYPE_PROGRAM_GUIDE: {
        GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
        r = epg_update_channels_and_programs(d->destination_uri, channel->link, ids,
                                             static_cast<gint>(channel->serviceRef), channel);
        g_array_free(ids, TRUE);
        break;
      }
      default:
        break;
    }
    /* A failed import must not read as a successful refresh. */
    if (r != METADATA_MANAGER_OK) status = UIC_SERVICE_PARSING_FAILED;
  }
  if (status == UIC_SERVICE_OK) {
    if (!validators_stored) store_etag(channel, d);
    note_refresh_hints(static_cast<gint>(channel->serviceRef), d->fresh_until);
  }
  g_mutex_unlock(&update_mutex);
  drop_file(d);
  gint service_id = static_cast<gint>(channel->serviceRef);
  call_back(d, service_id, status);
  UIC_callback_invoke(service_id, -1, -1, UIC_TYPE_SERVICE, UIC_STATUS_UPDATE_FINISHED, nullptr);
  free_cnr_download_data(d);
}

/* --- Adds and refreshes ------------------------------------------------- */

gboolean cnr_engine_add_channel(channel_data_t* channel, service_type type, UIC_service_callback cb,
                                gpointer user_data, GError** error) {
  g_return_val_if_fail(channel != nullptr && channel->link != nullptr, FALSE);
  auto report = [&](UIC_service_status_t status) {
    if (cb != nullptr) cb(static_cast<gint>(channel->serviceRef), status, user_data);
    mm_free_channel_data(channel);
    return FALSE;
  };
  if (type == SERVICE_TYPE_SPF)
    return cnr_engine_download_channel_xml(channel, type, CNR_ACTION_ADD_CATALOGUE, cb, user_data,
                                           error);
  GList* services = nullptr;
  if (mm_get_service_provider_list(SERVICE_TYPE_ANY, &services) != METADATA_MANAGER_OK) {
    g_list_free_full(services, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
    return report(UIC_SERVICE_EXISTS);
  }
  bool exists = false;
  for (GList* l = services; l != nullptr && !exists; l = l->next) {
    auto* s = static_cast<service_data_t*>(l->data);
    exists = s->serviceURI != nullptr && g_ascii_strcasecmp(s->serviceURI, channel->link) == 0;
  }
  g_list_free_full(services, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
  if (exists) return report(UIC_SERVICE_EXISTS);
  if (channel->title == nullptr || *channel->title == '\0') return report(UIC_SERVICE_NAME_EMPTY);
  return cnr_engine_download_channel_xml(channel, type, CNR_ACTION_ADD_FEED, cb, user_data, error);
}

/* The guide of a media server comes from its plug-in: written into a
 * temporary file by the controller and handed to the worker, which imports
 * it as a guide file and deletes it, like a downloaded one. A server without
 * a guide has nothing to import and is refreshed at once. */
static gboolean refresh_video_remote(gint service_id, UIC_service_callback function,
                                     gpointer user_data, GError** error) {
  auto finish = [&](UIC_service_status_t status) {
    if (function != nullptr) function(service_id, status, user_data);
    UIC_callback_invoke(service_id, -1, -1, UIC_TYPE_SERVICE, UIC_STATUS_UPDATE_FINISHED, nullptr);
    return status == UIC_SERVICE_OK;
  };
  guint caps = 0;
  if (uic_vr_get_service_capabilities(service_id, &caps) != UI_CONTROLLER_OK) {
    g_set_error(error, CNR_ENGINE_ERROR, CNR_ENGINE_ERROR_SERVICE_UPDATE_FAILED,
                "No plug-in for video-remote service %d", service_id);
    return finish(UIC_SERVICE_COULDNT_CONNECT_SERVER);
  }
  if ((caps & CAP_EPG_BROWSING) == 0) return finish(UIC_SERVICE_OK);
  GDateTime* now = g_date_time_new_now_local();
  GDateTime* midnight = g_date_time_new_local(g_date_time_get_year(now), g_date_time_get_month(now),
                                              g_date_time_get_day_of_month(now), 0, 0, 0);
  time_t day = static_cast<time_t>(g_date_time_to_unix(midnight));
  g_date_time_unref(midnight);
  g_date_time_unref(now);
  gchar* file = unique_temp_file_name();
  if (uic_vr_videoremote_update_epg(service_id, day - 86400, day + 604800, file) !=
      UI_CONTROLLER_OK) {
    g_unlink(file);
    g_free(file);
    g_set_error(error, CNR_ENGINE_ERROR, CNR_ENGINE_ERROR_SERVICE_UPDATE_FAILED,
                "Guide of video-remote service %d not read", service_id);
    return finish(UIC_SERVICE_COULDNT_CONNECT_SERVER);
  }
  auto* channel = g_new0(channel_data_t, 1);
  channel->link = g_strconcat("file://", file, nullptr);
  channel->title = g_strdup("MythTv");
  channel->serviceRef = static_cast<guint>(service_id);
  auto* d = g_new0(download_t, 1);
  d->source_url = g_strdup(channel->link);
  d->destination_uri = file;
  d->callback = plugin_fn_cast<GFunc>(function);
  d->callback_user_data = user_data;
  d->type = d->action = CNR_ACTION_REFRESH;
  d->id = service_id;
  d->service_type = SERVICE_TYPE_VIDEOREMOTE;
  d->channel = channel;
  message_t* msg = alloc_message();
  msg->id = UPDATE_CHANNEL;
  msg->data = d;
  send_message(msg, iptv);
  return TRUE;
}

gboolean cnr_engine_refresh_service(gint service_id, UIC_service_callback function,
                                    gpointer user_data, GError** error) {
  UIC_callback_invoke(service_id, -1, -1, UIC_TYPE_SERVICE, UIC_STATUS_UPDATE_STARTED, nullptr);
  service_data_t* service = nullptr;
  service_details_t* details = nullptr;
  bool found = mm_get_service_provider_details(service_id, &service, &details) ==
                   METADATA_MANAGER_OK &&
               service != nullptr;
  mm_free_service_details_data(details);
  if (!found) {
    mm_free_service_data(service);
    g_set_error(error, CNR_ENGINE_ERROR, CNR_ENGINE_ERROR_SERVICE_NOT_FOUND, "Service not found");
    return FALSE;
  }
  cnr_engine_download_service_icon(service);
  service_type type = service->s_type;
  mm_free_service_data(service);
  if (type == SERVICE_TYPE_VIDEOREMOTE)
    return refresh_video_remote(service_id, function, user_data, error);
  GList* channels = nullptr;
  if (mm_get_channel_list(service_id, &channels) != METADATA_MANAGER_OK || channels == nullptr) {
    g_list_free_full(channels, reinterpret_cast<GDestroyNotify>(mm_free_channel_data));
    g_set_error(error, CNR_ENGINE_ERROR, CNR_ENGINE_ERROR_CHANNEL_NOT_FOUND,
                "Service has no channel");
    return FALSE;
  }
  auto* first = static_cast<channel_data_t*>(channels->data);
  channels = g_list_delete_link(channels, channels);
  g_list_free_full(channels, reinterpret_cast<GDestroyNotify>(mm_free_channel_data));
  return cnr_engine_download_channel_xml(first, type, CNR_ACTION_REFRESH, function, user_data,
                                         error);
}

gboolean iptv_engine_cancel_refresh_feeds(guint, gpointer) {
  g_mutex_lock(&manual_refresh_list_mutex);
  if (pending_manual_refresh_downloads > 0 || _engine_private.manualrefresh != nullptr) {
    pending_manual_refresh_downloads = 0;
    /* Stopped under the lock: a finishing download frees its request only
     * after taking itself off this list. */
    for (GList* l = _engine_private.manualrefresh; l != nullptr; l = l->next)
      cnr_download_stop(static_cast<CNRDownloadInfo*>(l->data), nullptr);
    g_list_free(_engine_private.manualrefresh);
    _engine_private.manualrefresh = nullptr;
  }
  g_mutex_unlock(&manual_refresh_list_mutex);
  return TRUE;
}

/* --- Autorefresh -------------------------------------------------------- */

namespace {

/* The longest a server's or feed's wish may put a refresh off: the longest
 * interval a user can choose, so that a far Expires or a skip list of every
 * hour cannot stop a feed from being refreshed. */
constexpr time_t kMaxHintDelay = 24 * 3600;

/* The first time from t on that lies in no skipped UTC hour or day, but
 * never after latest. A list that skips every hour or day is ignored. */
time_t outside_skips(time_t t, guint skip_hours, guint skip_days, time_t latest) {
  if ((skip_hours & 0xffffffu) == 0xffffffu) skip_hours = 0;
  if ((skip_days & 0x7fu) == 0x7fu) skip_days = 0;
  if (skip_hours == 0 && skip_days == 0) return t;
  for (int step = 0; step < 24 * 8 && t < latest; ++step) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    if ((skip_hours & (1u << tm.tm_hour)) == 0 && (skip_days & (1u << tm.tm_wday)) == 0) return t;
    t = t - t % 3600 + 3600;
  }
  return MIN(t, latest);
}

/* When a record's next automatic refresh is due: after the user's interval,
 * and not before what the server and the feed asked (within the limit
 * above). */
time_t due_time(const CNRAutorefresh* r) {
  time_t due = r->last_updated_time + r->interval;
  time_t latest = r->last_updated_time + MAX(r->interval, kMaxHintDelay);
  time_t wished = MIN(MAX(due, r->not_before), latest);
  return MAX(due, outside_skips(wished, r->skip_hours, r->skip_days, latest));
}

/* The records with an interval, by due time: the next timer is the first
 * of them. A record's place changes only where its fields do (requeue), so
 * that registering one service of a large library costs a look-up, not a
 * sort of every record. */
std::set<std::pair<time_t, CNRAutorefresh*>> due_order;
std::unordered_map<const CNRAutorefresh*, time_t> queued_at;

void requeue(CNRAutorefresh* rec) {
  auto it = queued_at.find(rec);
  if (it != queued_at.end()) {
    due_order.erase({it->second, rec});
    queued_at.erase(it);
  }
  if (rec->interval < 1) return;
  time_t due = due_time(rec);
  due_order.emplace(due, rec);
  queued_at.emplace(rec, due);
}

/* What the last successful import of each service asked, kept for records
 * made after it (a feed is added before its automatic refresh is set). */
struct Hints {
  time_t not_before = 0;
  guint skip_hours = 0, skip_days = 0;
};
std::map<gint, Hints> hints;

void apply_hints(CNRAutorefresh* rec) {
  auto it = hints.find(rec->id);
  if (it == hints.end()) return;
  rec->not_before = it->second.not_before;
  rec->skip_hours = it->second.skip_hours;
  rec->skip_days = it->second.skip_days;
}

/* A record's interval is its feed's time to live (0: none). */
void set_interval(CNRAutorefresh* rec, GList* channels) {
  rec->interval = 0;
  for (GList* c = channels; c != nullptr; c = c->next) {
    auto* ch = static_cast<channel_data_t*>(c->data);
    if (static_cast<gint>(ch->serviceRef) == rec->id && ch->ttl > 0) {
      rec->interval = static_cast<time_t>(ch->ttl) * 60;
      break;
    }
  }
}

void install_next_timer_locked();

void set_update_timer_locked() {
  GList* channels = nullptr;
  mm_get_channel_update_list(0, &channels);
  for (GList* r = _engine_private.autorefresh; r != nullptr; r = r->next) {
    auto* rec = static_cast<CNRAutorefresh*>(r->data);
    set_interval(rec, channels);
    requeue(rec);
  }
  g_list_free_full(channels, reinterpret_cast<GDestroyNotify>(mm_free_channel_data));
  install_next_timer_locked();
}

/* Only the one record's feed is read: a start registers every service, and
 * reading every feed for each of them grows with the square of the library. */
void set_update_timer_for_locked(CNRAutorefresh* rec) {
  GList* channels = nullptr;
  mm_get_channel_list(rec->id, &channels);
  set_interval(rec, channels);
  g_list_free_full(channels, reinterpret_cast<GDestroyNotify>(mm_free_channel_data));
  requeue(rec);
  install_next_timer_locked();
}

void install_next_timer_locked() {
  if (due_order.empty()) {
    install_timer_locked(kIdlePollMs);
    return;
  }
  time_t wait = due_order.begin()->first - engine_clock();
  /* Milliseconds in a guint last 49.7 days: a longer wait is taken a day
   * at a time (a timer that finds nothing due only sets the next one). */
  wait = CLAMP(wait, static_cast<time_t>(1), kLongestWaitSeconds);
  install_timer_locked(static_cast<guint>(wait) * 1000u);
}

std::unordered_map<gint, CNRAutorefresh*> records_by_id;

CNRAutorefresh* find_record(gint service_id) {
  auto it = records_by_id.find(service_id);
  return it != records_by_id.end() ? it->second : nullptr;
}

}  // namespace

void note_refresh_hints(gint service_id, gint64 fresh_until) {
  mm_feed_hints_t feed = {};
  bool have_feed = mm_get_feed_hints(service_id, &feed) != FALSE;
  g_mutex_lock(&autorefresh_mutex);
  time_t now = engine_clock();
  Hints h;
  h.not_before = static_cast<time_t>(MAX(fresh_until, static_cast<gint64>(0)));
  if (have_feed) {
    h.not_before = MAX(h.not_before, now + static_cast<time_t>(feed.ttl) * 60);
    h.skip_hours = feed.skip_hours;
    h.skip_days = feed.skip_days;
  }
  hints[service_id] = h;
  CNRAutorefresh* rec = find_record(service_id);
  if (rec != nullptr) {
    apply_hints(rec);
    requeue(rec);
  }
  install_next_timer_locked();
  g_mutex_unlock(&autorefresh_mutex);
}

time_t cnr_engine_next_refresh_time(gint service_id) {
  g_mutex_lock(&autorefresh_mutex);
  time_t due = 0;
  CNRAutorefresh* rec = find_record(service_id);
  if (rec != nullptr && rec->interval > 0) due = due_time(rec);
  g_mutex_unlock(&autorefresh_mutex);
  return due;
}

void set_update_timer(void) {
  g_mutex_lock(&autorefresh_mutex);
  set_update_timer_locked();
  g_mutex_unlock(&autorefresh_mutex);
}

gint cnr_engine_set_autorefresh_for_service(gint service_id, time_t autorefresh_interval,
                                            UIC_service_callback function, gpointer user_data,
                                            GError**) {
  g_mutex_lock(&autorefresh_mutex);
  CNRAutorefresh* rec = find_record(service_id);
  if (rec == nullptr) {
    rec = g_new0(CNRAutorefresh, 1);
    rec->id = service_id;
    apply_hints(rec);
    _engine_private.autorefresh = g_list_prepend(_engine_private.autorefresh, rec);
    records_by_id[service_id] = rec;
  }
  rec->interval = autorefresh_interval * 60;
  rec->last_updated_time = engine_clock();
  rec->function = function;
  rec->user_data = user_data;
  set_update_timer_for_locked(rec);
  g_mutex_unlock(&autorefresh_mutex);
  return 0;
}

void cnr_engine_autorefresh_reset(gint service_id) {
  g_mutex_lock(&autorefresh_mutex);
  for (GList* r = _engine_private.autorefresh; r != nullptr; r = r->next) {
    auto* rec = static_cast<CNRAutorefresh*>(r->data);
    if (rec->id == service_id) rec->last_updated_time = engine_clock();
  }
  set_update_timer_locked();
  g_mutex_unlock(&autorefresh_mutex);
}

gboolean update_timer_expired(gpointer) {
  /* The refreshes run without the lock, so that a listener may set
   * autorefresh again without waiting on itself. */
  GList* due = nullptr;
  g_mutex_lock(&autorefresh_mutex);
  time_t now = engine_clock();
  std::vector<CNRAutorefresh*> expired;
  for (auto it = due_order.begin(); it != due_order.end() && it->first <= now; ++it)
    expired.push_back(it->second);
  /* In the order they fell due. */
  for (auto it = expired.rbegin(); it != expired.rend(); ++it) {
    (*it)->last_updated_time = now;
    due = g_list_prepend(due, g_memdup2(*it, sizeof **it));
    requeue(*it);
  }
  g_mutex_unlock(&autorefresh_mutex);
  for (GList* l = due; l != nullptr; l = l->next) {
    auto* rec = static_cast<CNRAutorefresh*>(l->data);
    GError* error = nullptr;
    cnr_engine_refresh_service(rec->id, rec->function, rec->user_data, &error);
    g_clear_error(&error);
  }
  g_list_free_full(due, g_free);
  g_mutex_lock(&autorefresh_mutex);
  set_update_timer_locked();
  g_mutex_unlock(&autorefresh_mutex);
  return FALSE;
}

guint iptv_engine_timer_delay_ms(void) {
  g_mutex_lock(&autorefresh_mutex);
  guint ms = timer_delay_ms;
  g_mutex_unlock(&autorefresh_mutex);
  return ms;
}

void iptv_engine_set_clock(time_t (*now)(void)) {
  engine_clock = now != nullptr ? now : system_now;
}
time_t iptv_engine_now(void) { return engine_clock(); }

/* --- Running downloads -------------------------------------------------- */

gint download_add_item(CNRDownloadInfo* download) {
  g_mutex_lock(&pd_mutex);
  _engine_private.downloads = g_list_append(_engine_private.downloads, download);
  gint n = ++pending_downloads;
  g_mutex_unlock(&pd_mutex);
  return n;
}

CNRDownloadInfo* download_find_by_program_locked(gint program_id) {
  for (GList* l = _engine_private.downloads; l != nullptr; l = l->next) {
    auto* info = static_cast<CNRDownloadInfo*>(l->data);
    auto* d = static_cast<download_t*>(info->user_data);
    if (d != nullptr && d->program != nullptr &&
        static_cast<gint>(d->program->programID) == program_id) {
      _engine_private.downloads = g_list_delete_link(_engine_private.downloads, l);
      pending_downloads--;
      return info;
    }
  }
  return nullptr;
}

CNRDownloadInfo* download_find_by_program(gint program_id) {
  g_mutex_lock(&pd_mutex);
  CNRDownloadInfo* info = download_find_by_program_locked(program_id);
  g_mutex_unlock(&pd_mutex);
  return info;
}

gchar* download_stop_by_program(gint program_id, gboolean* finishing) {
  g_mutex_lock(&pd_mutex);
  CNRDownloadInfo* info = download_find_by_program_locked(program_id);
  gchar* destination = nullptr;
  if (info != nullptr) {
    destination = g_strdup(info->destination);
    cnr_download_stop(info, nullptr);
  }
  bool ending = false;
  for (GList* l = _engine_private.finishing; info == nullptr && l != nullptr; l = l->next) {
    auto* d = static_cast<download_t*>(static_cast<CNRDownloadInfo*>(l->data)->user_data);
    ending = ending || (d != nullptr && d->program != nullptr &&
                        static_cast<gint>(d->program->programID) == program_id);
  }
  g_mutex_unlock(&pd_mutex);
  if (finishing != nullptr) *finishing = ending;
  return destination;
}

gboolean download_claim_for_finish(CNRDownloadInfo* download) {
  g_mutex_lock(&pd_mutex);
  GList* l = g_list_find(_engine_private.downloads, download);
  if (l != nullptr) {
    _engine_private.downloads = g_list_delete_link(_engine_private.downloads, l);
    pending_downloads--;
    _engine_private.finishing = g_list_prepend(_engine_private.finishing, download);
  }
  g_mutex_unlock(&pd_mutex);
  return l != nullptr;
}

void download_finish_done(CNRDownloadInfo* download) {
  g_mutex_lock(&pd_mutex);
  _engine_private.finishing = g_list_remove(_engine_private.finishing, download);
  g_mutex_unlock(&pd_mutex);
}

gboolean download_remove_item(CNRDownloadInfo* download) {
  g_mutex_lock(&pd_mutex);
  GList* l = g_list_find(_engine_private.downloads, download);
  if (l != nullptr) {
    _engine_private.downloads = g_list_delete_link(_engine_private.downloads, l);
    pending_downloads--;
  }
  g_mutex_unlock(&pd_mutex);
  return l != nullptr;
}

gint download_add_manual_refresh_item(CNRDownloadInfo* download) {
  g_mutex_lock(&manual_refresh_list_mutex);
  _engine_private.manualrefresh = g_list_append(_engine_private.manualrefresh, download);
  gint n = ++pending_manual_refresh_downloads;
  g_mutex_unlock(&manual_refresh_list_mutex);
  return n;
}

gint download_remove_refresh_item(CNRDownloadInfo* download) {
  g_mutex_lock(&manual_refresh_list_mutex);
  GList* l = g_list_find(_engine_private.manualrefresh, download);
  if (l != nullptr) {
    _engine_private.manualrefresh = g_list_delete_link(_engine_private.manualrefresh, l);
    if (pending_manual_refresh_downloads > 0) pending_manual_refresh_downloads--;
  }
  gint n = pending_manual_refresh_downloads;
  g_mutex_unlock(&manual_refresh_list_mutex);
  return n;
}
