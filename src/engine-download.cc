/* Download requests of the engine and their completion on the download
 * threads.
 *
 * Credentials go only to the origin (scheme, host, port) of the feed or
 * service they belong to: icon and video addresses come from feed content
 * and may name any host. */
#include "engine-download.h"

#include <errno.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cnr_log.h"
#include "engine-download-private.h"
#include "iptv_app.h"
#include "myvideos_manager.h"
#include "network.h"
#include "utils.h"

namespace {

/* Every request between its start and its finish. The download manager
 * drops unfinished downloads at shutdown without calling back, so the
 * engine releases their records and temporary files itself. */
enum class Kind { kFeed, kServiceIcon, kIcon, kContent };
GMutex inflight_lock;
GHashTable* inflight = nullptr; /* CNRDownloadInfo* -> Kind + 1 */

void track(CNRDownloadInfo* info, Kind kind) {
  g_mutex_lock(&inflight_lock);
  if (inflight == nullptr) inflight = g_hash_table_new(g_direct_hash, g_direct_equal);
  g_hash_table_insert(inflight, info, GINT_TO_POINTER(static_cast<int>(kind) + 1));
  g_mutex_unlock(&inflight_lock);
}

void untrack(CNRDownloadInfo* info) {
  g_mutex_lock(&inflight_lock);
  if (inflight != nullptr) g_hash_table_remove(inflight, info);
  g_mutex_unlock(&inflight_lock);
}

bool started(CNRDownloadInfo* info, CNRDownloadType type, Kind kind, GError** error) {
  track(info, kind);
  if (cnr_download_start(info, type, error)) return true;
  untrack(info);
  return false;
}

bool is_set(const gchar* s) {
  return s != nullptr && *s != '\0' && g_ascii_strcasecmp(s, "(NULL)") != 0;
}

gint default_port(const gchar* scheme) {
  if (g_ascii_strcasecmp(scheme, "http") == 0) return 80;
  if (g_ascii_strcasecmp(scheme, "https") == 0) return 443;
  if (g_ascii_strcasecmp(scheme, "ftp") == 0) return 21;
  return -1;
}

struct Origin {
  gchar* scheme = nullptr;
  gchar* host = nullptr;
  gint port = -1;
  ~Origin() {
    g_free(scheme);
    g_free(host);
  }
  bool parse(const gchar* url) {
    if (url == nullptr) return false;
    GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
    host = g_uri_get_host(uri) != nullptr ? g_ascii_strdown(g_uri_get_host(uri), -1) : nullptr;
    port = g_uri_get_port(uri) != -1 ? g_uri_get_port(uri) : default_port(scheme);
    g_uri_unref(uri);
    return host != nullptr;
  }
  bool operator==(const Origin& o) const {
    return g_strcmp0(scheme, o.scheme) == 0 && g_strcmp0(host, o.host) == 0 && port == o.port;
  }
};

bool is_icon(const gchar* uri) { return is_set(uri); }

void bound(CNRDownloadInfo* info, cnr_fetch_kind_t kind);
/* Which icons are worth asking for. A cached icon is fresh for a day after
 * it was fetched or confirmed, then asked for again only if it changed since;
 * an icon that could not be fetched is left alone for an hour; and one on
 * its way is not asked for twice. Its address names its cache file, so an
 * icon whose address changed is fetched at once. The cache file keeps the
 * server's modification time (sent back as If-Modified-Since); its change
 * time, which every store and confirmation sets, says when it was checked. */
constexpr gint64 kIconFreshS = 24 * 3600;
constexpr gint64 kFailedIconRetryS = 3600;
GMutex icon_lock;
std::unordered_set<std::string> icons_in_flight;
std::unordered_map<std::string, gint64> failed_icons; /* address -> time of the failure */

gint64 wall_seconds() { return static_cast<gint64>(iptv_engine_now()); }

/* TRUE when the icon is to be fetched: the address is then claimed until
 * release_icon, and *since is the time of the cached copy (0: none). */
bool claim_icon(const gchar* url, gint64* since) {
  gchar* path = get_icon_path(url);
  GStatBuf st;
  bool cached = g_stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  g_free(path);
  gint64 now = wall_seconds();
  g_mutex_lock(&icon_lock);
  bool fetch = icons_in_flight.count(url) == 0;
  auto failed = failed_icons.find(url);
  if (fetch && failed != failed_icons.end() && now - failed->second < kFailedIconRetryS)
    fetch = false;
  if (fetch && cached && now - static_cast<gint64>(st.st_ctime) < kIconFreshS) fetch = false;
  if (fetch) icons_in_flight.insert(url);
  g_mutex_unlock(&icon_lock);
  *since = cached ? static_cast<gint64>(st.st_mtime) : 0;
  return fetch;
}

enum class IconOutcome { kStored, kUnchanged, kFailed, kNotTried };

/* Writing the times sets the change time to now: the copy counts as
 * checked. modified > 0 also makes it the copy's modification time. */
void mark_checked(const gchar* url, gint64 modified) {
  gchar* path = get_icon_path(url);
  GStatBuf st;
  if (g_stat(path, &st) == 0) {
    struct timespec t[2] = {{0, UTIME_OMIT},
                            {modified > 0 ? static_cast<time_t>(modified) : st.st_mtime, 0}};
    utimensat(AT_FDCWD, path, t, 0);
  }
  g_free(path);
}

void release_icon(const gchar* url, IconOutcome outcome, gint64 modified = 0) {
  if (outcome == IconOutcome::kUnchanged || outcome == IconOutcome::kStored)
    mark_checked(url, modified);
  g_mutex_lock(&icon_lock);
  icons_in_flight.erase(url);
  if (outcome == IconOutcome::kFailed)
    failed_icons[url] = wall_seconds();
  else if (outcome != IconOutcome::kNotTried)
    failed_icons.erase(url);
  g_mutex_unlock(&icon_lock);
}

IconOutcome icon_outcome(const GError* error, bool stored) {
  if (error == nullptr) return stored ? IconOutcome::kStored : IconOutcome::kFailed;
  if (error->code == CNR_DOWNLOAD_ERROR_NOT_MODIFIED) return IconOutcome::kUnchanged;
  /* A stop or the shutdown says nothing about the icon. */
  if (error->code == CNR_DOWNLOAD_ERROR_STOPPED) return IconOutcome::kNotTried;
  return IconOutcome::kFailed;
}

/* Moves a finished temporary file to its cache name; the temporary
 * directory may be on another file system than the home. */
bool move_into_cache(const gchar* from, const gchar* to) {
  gchar* dir = g_path_get_dirname(to);
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (g_rename(from, to) == 0) return true;
  if (errno != EXDEV) return false;
  GFile* src = g_file_new_for_path(from);
  GFile* dst = g_file_new_for_path(to);
  gboolean ok = g_file_move(src, dst, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, nullptr);
  g_object_unref(src);
  g_object_unref(dst);
  return ok;
}

UIC_service_status_t feed_status(gint code) {
  switch (code) {
    case CNR_DOWNLOAD_ERROR_STOPPED:
      return UIC_SERVICE_USER_STOP;
    case CNR_DOWNLOAD_ERROR_CONNECT:
      return UIC_SERVICE_COULDNT_CONNECT_SERVER;
    case CNR_DOWNLOAD_ERROR_HTTP_AUTH:
      return UIC_SERVICE_AUTHENTICATION_FAILED;
    case CNR_DOWNLOAD_ERROR_RESOLVE_PROXY:
    case CNR_DOWNLOAD_ERROR_RESOLVE_HOST:
    case CNR_DOWNLOAD_ERROR_DISCONNECTED:
      return UIC_SERVICE_NO_CONNECTION;
    default:
      return UIC_SERVICE_OTHER_ERROR;
  }
}

void status_callback(download_t* d, UIC_download_status_t status, gint a, gint b, gint c) {
  if (d->callback != nullptr)
    plugin_fn_cast<UIC_download_status_callback>(d->callback)(d->program, status, a, b, c,
                                                              d->callback_user_data);
}

void set_download_bits(program_data_t* program, guint set) {
  program->status &= ~static_cast<guint>(ITEM_DOWNLOADED | ITEM_PROGRESS | ITEM_RESUMED);
  program->status |= set;
}

/* A new temporary file, closed again: the download manager opens it only
 * while the transfer runs, so queued requests hold no descriptor. */
gchar* new_temp_file(const gchar* pattern, GError** error) {
  gchar* tmp = nullptr;
  gint fd = g_file_open_tmp(pattern, &tmp, error);
  if (fd < 0) return nullptr;
  close(fd);
  return tmp;
}

/* A request for an icon into a new temporary file; the download record
 * takes the file's name. */
CNRDownloadInfo* icon_request(const gchar* url, const gchar* origin, const gchar* user,
                              const gchar* password, gint64 since, download_t* d) {
  gchar* tmp = new_temp_file("iptv-icon-XXXXXX", nullptr);
  if (tmp == nullptr) return nullptr;
  d->type = CNR_ACTION_ICON;
  d->source_url = g_strdup(url);
  d->destination_uri = tmp;
  auto* info = g_new0(CNRDownloadInfo, 1);
  info->source = g_strdup(url);
  info->destination = g_strdup(tmp);
  info->proxy_address = network_proxy_address();
  info->httpauth_usrpwd = cnr_engine_credentials_for(url, origin, user, password);
  info->mmc_id = CNR_DOWNLOAD_NO_MMC_CHECK;
  bound(info, CNR_FETCH_ICON);
  info->if_modified_since = since;
  info->finish_func = cnr_icon_download_finished;
  info->user_data = d;
  return info;
}

gboolean start_icon(CNRDownloadInfo* info) {
  if (started(info, CNR_DOWNLOAD_TYPE_ICON, Kind::kIcon, nullptr)) return TRUE;
  release_icon(info->source, IconOutcome::kNotTried);
  auto* d = static_cast<download_t*>(info->user_data);
  g_unlink(d->destination_uri);
  free_cnr_download_data(d);
  cnr_download_free_info(info);
  return FALSE;
}

const iptv_application_config_t* settings() { return iptv_engine_config(); }

/* Bounds every metadata and icon request, so that a server that never ends
 * its body or trickles it cannot fill the disk or hold a pool thread. */
void bound(CNRDownloadInfo* info, cnr_fetch_kind_t kind) {
  const iptv_application_config_t* c = settings();
  info->max_bytes = cnr_engine_fetch_cap(kind);
  info->deadline_s = c != nullptr ? c->metadata_deadline_s : CNR_DEFAULT_METADATA_DEADLINE_S;
  info->min_speed = c != nullptr ? c->metadata_min_speed : CNR_DEFAULT_METADATA_MIN_SPEED;
  info->min_speed_time_s = c != nullptr ? c->metadata_min_speed_time_s
                                        : CNR_DEFAULT_METADATA_MIN_SPEED_TIME_S;
  /* Feeds and guides are text and shrink well; icons are compressed
   * already. */
  info->accept_encoding = kind != CNR_FETCH_ICON;
}

cnr_fetch_kind_t fetch_kind(guint type, gint action) {
  if (action == CNR_ACTION_ADD_CATALOGUE) return CNR_FETCH_CATALOGUE;
  if (type == SERVICE_TYPE_LIVETV || type == SERVICE_TYPE_PROGRAM_GUIDE ||
      type == SERVICE_TYPE_VIDEOREMOTE)
    return CNR_FETCH_GUIDE;
  return CNR_FETCH_FEED;
}

}  // namespace

guint64 cnr_engine_fetch_cap(cnr_fetch_kind_t kind) {
  const iptv_application_config_t* c = settings();
  switch (kind) {
    case CNR_FETCH_GUIDE:
      return c != nullptr ? c->max_guide_bytes : CNR_DEFAULT_MAX_GUIDE_BYTES;
    case CNR_FETCH_CATALOGUE:
      return c != nullptr ? c->max_catalogue_bytes : CNR_DEFAULT_MAX_CATALOGUE_BYTES;
    case CNR_FETCH_ICON:
      return c != nullptr ? c->max_icon_bytes : CNR_DEFAULT_MAX_ICON_BYTES;
    case CNR_FETCH_FEED:
      break;
  }
  return c != nullptr ? c->max_feed_bytes : CNR_DEFAULT_MAX_FEED_BYTES;
}

gchar* cnr_engine_join_validators(const gchar* etag, gint64 last_modified) {
  bool has_tag = is_set(etag);
  if (last_modified <= 0) return has_tag ? g_strdup(etag) : nullptr;
  return g_strdup_printf("%s\n%" G_GINT64_FORMAT, has_tag ? etag : "", last_modified);
}

void cnr_engine_split_validators(const gchar* stored, gchar** etag, gint64* last_modified) {
  *etag = nullptr;
  *last_modified = 0;
  if (!is_set(stored)) return;
  const gchar* nl = strchr(stored, '\n');
  if (nl == nullptr) {
    *etag = g_strdup(stored);
    return;
  }
  if (nl > stored) *etag = g_strndup(stored, static_cast<gsize>(nl - stored));
  gint64 t = g_ascii_strtoll(nl + 1, nullptr, 10);
  *last_modified = t > 0 ? t : 0;
}

gchar* cnr_engine_credentials_for(const gchar* url, const gchar* origin_url, const gchar* username,
                                  const gchar* password) {
  if (!is_set(username) || !is_set(password)) return nullptr;
  Origin a, b;
  if (!a.parse(url) || !b.parse(origin_url) || !(a == b)) return nullptr;
  return g_strdup_printf("%s:%s", username, password);
}

/* --- Feeds -------------------------------------------------------------- */

gboolean cnr_engine_download_channel_xml(channel_data_t* channel, guint type, gint action,
                                         UIC_service_callback function, gpointer user_data,
                                         GError** err) {
  g_return_val_if_fail(channel != nullptr && channel->link != nullptr, FALSE);
  gchar* tmp = new_temp_file("iptv-XXXXXX", err);
  if (tmp == nullptr) {
    mm_free_channel_data(channel);
    return FALSE;
  }
  auto* d = g_new0(download_t, 1);
  d->source_url = g_strdup(channel->link);
  d->destination_uri = tmp;
  d->callback = plugin_fn_cast<GFunc>(function);
  d->callback_user_data = user_data;
  d->type = d->action = action;
  d->id = static_cast<gint>(channel->serviceRef);
  d->service_type = static_cast<service_type>(type);
  d->channel = channel;
  auto* info = g_new0(CNRDownloadInfo, 1);
  info->source = g_strdup(channel->link);
  info->destination = g_strdup(tmp);
  info->proxy_address = network_proxy_address();
  info->httpauth_usrpwd = cnr_engine_credentials_for(channel->link, channel->link,
                                                     channel->username, channel->password);
  info->mmc_id = CNR_DOWNLOAD_NO_MMC_CHECK;
  /* An added feed has no copy yet; a refresh asks whether its copy is
   * still current by both validators. */
  cnr_engine_split_validators(channel->etag, &info->etag, &info->if_modified_since);
  bound(info, fetch_kind(type, action));
  info->finish_func = cnr_xml_download_finished;
  info->user_data = d;
  /* Only an address the user typed in may name a local file. A stored feed
   * keeps the address it was first fetched from, and a local one can only
   * have been stored by such an add (catalogue feeds are refused one), so
   * its refresh may read the file again. */
  info->allow_local_file = action == CNR_ACTION_ADD_CATALOGUE || action == CNR_ACTION_ADD_FEED ||
                           (action == CNR_ACTION_REFRESH &&
                            g_str_has_prefix(channel->link, "file://"));
  /* Listed before the start, so that a quick finish finds itself listed. */
  download_add_manual_refresh_item(info);
  if (!started(info, CNR_DOWNLOAD_TYPE_METADATA, Kind::kFeed, err)) {
    download_remove_refresh_item(info);
    g_unlink(tmp);
    free_cnr_download_data(d);
    cnr_download_free_info(info);
    return FALSE;
  }
  return TRUE;
}

void cnr_xml_download_finished(CNRDownloadInfo* info, GError* error) {
  untrack(info);
  auto* d = static_cast<download_t*>(info->user_data);
  download_remove_refresh_item(info);
  gint code = error != nullptr ? error->code : 0;
  d->etag = g_strdup(info->etag);
  d->last_modified = info->last_modified;
  /* A "not modified" answer need not repeat the date it was asked about;
   * the stored validators keep it. */
  if (code == CNR_DOWNLOAD_ERROR_NOT_MODIFIED && d->last_modified <= 0)
    d->last_modified = info->if_modified_since;
  d->fresh_until = info->fresh_until;
  if (code != 0 && code != CNR_DOWNLOAD_ERROR_NOT_MODIFIED && code != CNR_DOWNLOAD_ERROR_STOPPED)
    g_warning("feed %s not fetched: %s", d->source_url, error->message);
  if (error != nullptr) g_error_free(error);
  cnr_download_free_info(info);
  if (code != 0 && code != CNR_DOWNLOAD_ERROR_NOT_MODIFIED) {
    gint service_id = static_cast<gint>(d->channel->serviceRef);
    UIC_callback_invoke(service_id, -1, -1, UIC_TYPE_SERVICE, UIC_STATUS_UPDATE_FINISHED, nullptr);
    if (d->callback != nullptr)
      plugin_fn_cast<UIC_service_callback>(d->callback)(service_id, feed_status(code),
                                                        d->callback_user_data);
    g_unlink(d->destination_uri);
    free_cnr_download_data(d);
    return;
  }
  if (code == CNR_DOWNLOAD_ERROR_NOT_MODIFIED) d->action = CNR_ACTION_NOT_MODIFIED;
  message_t* msg = alloc_message();
  bool add = d->action == CNR_ACTION_ADD_CATALOGUE || d->action == CNR_ACTION_ADD_FEED ||
             d->action == CNR_ACTION_CATALOGUE_CHANNEL;
  msg->id = add ? ADD_CHANNEL : UPDATE_CHANNEL;
  msg->data = d;
  send_message(msg, iptv);
}

/* --- Icons -------------------------------------------------------------- */

gboolean cnr_engine_download_service_icon(service_data_t* service) {
  g_return_val_if_fail(service != nullptr, FALSE);
  gint64 since = 0;
  if (!is_icon(service->iconURI) || !claim_icon(service->iconURI, &since)) return FALSE;
  gchar* tmp = new_temp_file("iptv-icon-XXXXXX", nullptr);
  if (tmp == nullptr) {
    release_icon(service->iconURI, IconOutcome::kNotTried);
    return FALSE;
  }
  auto* info = g_new0(CNRDownloadInfo, 1);
  info->source = g_strdup(service->iconURI);
  info->destination = tmp;
  info->proxy_address = network_proxy_address();
  info->httpauth_usrpwd = cnr_engine_credentials_for(service->iconURI, service->serviceURI,
                                                     service->username, service->password);
  info->mmc_id = 0;
  bound(info, CNR_FETCH_ICON);
  info->if_modified_since = since;
  info->finish_func = cnr_service_icon_download_finished;
  if (started(info, CNR_DOWNLOAD_TYPE_ICON, Kind::kServiceIcon, nullptr)) return TRUE;
  release_icon(service->iconURI, IconOutcome::kNotTried);
  g_unlink(tmp);
  cnr_download_free_info(info);
  return FALSE;
}

void cnr_service_icon_download_finished(CNRDownloadInfo* info, GError* error) {
  untrack(info);
  bool stored = false;
  if (error == nullptr) {
    gchar* path = get_icon_path(info->source);
    stored = move_into_cache(info->destination, path);
    if (!stored) g_unlink(info->destination);
    g_free(path);
  } else {
    g_unlink(info->destination);
  }
  release_icon(info->source, icon_outcome(error, stored), info->last_modified);
  if (error != nullptr) g_error_free(error);
  cnr_download_free_info(info);
}

gboolean cnr_engine_download_channel_icon(gint channel_id) {
  channel_data_t* channel = nullptr;
  if (mm_get_channel_details(channel_id, &channel) != METADATA_MANAGER_OK) return FALSE;
  gint64 since = 0;
  if (!is_icon(channel->iconURI) || !claim_icon(channel->iconURI, &since)) {
    mm_free_channel_data(channel);
    return FALSE;
  }
  auto* d = g_new0(download_t, 1);
  d->channel = channel;
  CNRDownloadInfo* info = icon_request(channel->iconURI, channel->link, channel->username,
                                       channel->password, since, d);
  if (info == nullptr) {
    release_icon(channel->iconURI, IconOutcome::kNotTried);
    free_cnr_download_data(d);
    return FALSE;
  }
  return start_icon(info);
}

gboolean cnr_engine_download_program_icon(program_data_t* program, channel_data_t* chan) {
  g_return_val_if_fail(program != nullptr && chan != nullptr, FALSE);
  gint64 since = 0;
  if (!is_icon(program->iconURI) || !claim_icon(program->iconURI, &since)) {
    mm_free_program_data(program);
    return FALSE;
  }
  auto* d = g_new0(download_t, 1);
  d->program = program;
  CNRDownloadInfo* info = icon_request(program->iconURI, chan->link, chan->username, chan->password,
                                       since, d);
  if (info == nullptr) {
    release_icon(program->iconURI, IconOutcome::kNotTried);
    free_cnr_download_data(d);
    return FALSE;
  }
  return start_icon(info);
}

gboolean download_channel_and_program_icons(channel_data_t* channel) {
  g_return_val_if_fail(channel != nullptr, FALSE);
  cnr_engine_download_channel_icon(static_cast<gint>(channel->channelID));
  GList* programs = nullptr;
  mm_get_program_icons_by_channel_id(static_cast<gint>(channel->channelID), &programs);
  for (GList* l = programs; l != nullptr; l = l->next)
    cnr_engine_download_program_icon(static_cast<program_data_t*>(l->data), channel);
  g_list_free(programs);
  return TRUE;
}

void cnr_icon_download_finished(CNRDownloadInfo* info, GError* error) {
  untrack(info);
  auto* d = static_cast<download_t*>(info->user_data);
  bool moved = false;
  if (error == nullptr) {
    gchar* path = get_icon_path(info->source);
    moved = move_into_cache(d->destination_uri, path);
    g_free(path);
    if (!moved) g_unlink(d->destination_uri);
    if (moved && d->program == nullptr)
      UIC_callback_invoke(static_cast<gint>(d->channel->serviceRef),
                          static_cast<gint>(d->channel->channelID), -1, UIC_TYPE_CHANNEL,
                          UIC_STATUS_ICON_DOWNLOAD, nullptr);
  } else {
    g_unlink(d->destination_uri);
  }
  release_icon(info->source, icon_outcome(error, moved), info->last_modified);
  if (error != nullptr) g_error_free(error);
  free_cnr_download_data(d);
  cnr_download_free_info(info);
}

/* --- Content ------------------------------------------------------------ */

namespace {

/* Gives the finished file its visible name: 0, or the download error to
 * report. A file that cannot be renamed (card gone, name refused) stays the
 * hidden partial of its row, so the program can be resumed. */
gint finish_into_my_videos(download_t* d, const gchar* file) {
  mv_return_t r = mv_download_finished(d->mmc_id, d->video_id, file);
  if (r == MYVIDEOS_MANAGER_OK) return 0;
  CNR_LOG_DEBUG("finishing the download of program %u failed: %d", d->program->programID, r);
  return r == MYVIDEOS_MANAGER_MMC_NOT_PRESENT || r == MYVIDEOS_MANAGER_WRONG_MMC
             ? CNR_DOWNLOAD_ERROR_MMC_REMOVED
             : CNR_DOWNLOAD_ERROR_OPEN_DESTINATION;
}

/* Undoes the preparation of a download that could not start. */
void undo_prepare(program_data_t* program, guint32 mmc_id, gint video_id) {
  mv_remove_video(mmc_id, video_id, nullptr, TRUE);
  set_download_bits(program, 0);
  mm_update_program_status(program, static_cast<gint>(program->status));
}

}  // namespace

gint cnr_engine_download_content(program_data_t* program, gboolean get_progress,
                                 UIC_download_status_callback function, gpointer user_data,
                                 GError** error) {
  g_return_val_if_fail(program != nullptr, 1);
  if ((program->status & ITEM_PROGRESS) != 0) {
    mm_free_program_data(program);
    return 1;
  }
  channel_data_t* channel = nullptr;
  if (mm_get_channel_details(static_cast<gint>(program->channelRef), &channel) !=
      METADATA_MANAGER_OK) {
    mm_free_program_data(program);
    return 3;
  }
  iptv_application_config_t* config = iptv_engine_config();
  mv_memory_t memory = config != nullptr && config->memory_type == 0 ? MYVIDEOS_MEMORY_MMC
                                                                     : MYVIDEOS_MEMORY_DEVICE;
  gint video_id = 0;
  guint32 mmc_id = 0;
  gchar* filename = nullptr;
  mv_item_t* item = nullptr;
  mv_return_t r = mv_prepare_download(program, nullptr, memory, &video_id, &mmc_id, &filename);
  bool ok = r == MYVIDEOS_MANAGER_OK;
  if (ok && mv_get_video_details(mmc_id, video_id, &item) != MYVIDEOS_MANAGER_OK) {
    ok = false;
    undo_prepare(program, mmc_id, video_id);
  }
  if (ok) {
    set_download_bits(program, ITEM_PROGRESS);
    if (mm_update_program_details(program, static_cast<guint32>(video_id),
                                  static_cast<gint>(mmc_id), 0) != METADATA_MANAGER_OK) {
      ok = false;
      undo_prepare(program, mmc_id, video_id);
    }
  }
  if (!ok) {
    g_free(filename);
    mv_item_free(item);
    mm_free_channel_data(channel);
    mm_free_program_data(program);
    /* The view tells the user; the engine has no window. */
    return r == MYVIDEOS_MANAGER_MMC_NOT_PRESENT ? 2 : 1;
  }
  auto* d = g_new0(download_t, 1);
  d->type = CNR_ACTION_CONTENT;
  d->program = program;
  d->channel = channel;
  d->mv_item = item;
  d->callback = plugin_fn_cast<GFunc>(function);
  d->callback_user_data = user_data;
  d->mmc_id = mmc_id;
  d->video_id = video_id;
  d->source_url = g_strdup(program->programURI);
  d->destination_uri = g_strdup(filename);
  auto* info = g_new0(CNRDownloadInfo, 1);
  info->source = g_strdup(program->programURI);
  info->destination = filename;
  info->proxy_address = network_proxy_address();
  info->httpauth_usrpwd = cnr_engine_credentials_for(program->programURI, channel->link,
                                                     channel->username, channel->password);
  info->mmc_id = mmc_id;
  info->finish_func = cnr_content_download_finished;
  if (get_progress) info->status_func = cnr_content_download_progress;
  info->user_data = d;
  download_add_item(info);
  if (!started(info, CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT, Kind::kContent, error)) {
    download_remove_item(info);
    undo_prepare(program, mmc_id, video_id);
    free_cnr_download_data(d);
    cnr_download_free_info(info);
    return 1;
  }
  return 0;
}

void cnr_content_download_progress(CNRDownloadInfo* info, gint now, gint total) {
  status_callback(static_cast<download_t*>(info->user_data), UIC_DOWNLOAD_STATUS_PROGRESS, total,
                  now, 0);
}

void cnr_content_download_finished(CNRDownloadInfo* info, GError* error) {
  untrack(info);
  auto* d = static_cast<download_t*>(info->user_data);
  program_data_t* program = d->program;
  gint code = error != nullptr ? error->code : 0;
  if (error != nullptr) g_error_free(error);
  /* A cancel that came first wins, even over a transfer that completed: it
   * has deleted the file, and its caller marks the program not downloaded. */
  if (!download_claim_for_finish(info)) code = CNR_DOWNLOAD_ERROR_STOPPED;
  if (code == CNR_DOWNLOAD_ERROR_STOPPED) {
    g_unlink(info->destination);
    mv_remove_video(d->mmc_id, d->video_id, nullptr, TRUE);
    set_download_bits(program, 0);
  } else if (code != 0) {
    g_unlink(info->destination);
    set_download_bits(program, ITEM_RESUMED);
  } else {
    code = finish_into_my_videos(d, info->destination);
    set_download_bits(program, code == 0 ? ITEM_DOWNLOADED : ITEM_RESUMED);
  }
  mm_update_program_status(program, static_cast<gint>(program->status));
  status_callback(d, UIC_DOWNLOAD_STATUS_FINISHED_PROGRAM_CONTENT, 0, 0, code);
  download_finish_done(info);
  free_cnr_download_data(d);
  cnr_download_free_info(info);
}

gboolean cnr_engine_cancel_download_content(program_data_t* program) {
  g_return_val_if_fail(program != nullptr, FALSE);
  if ((program->status & ITEM_DOWNLOADED) != 0) return TRUE;
  gboolean finishing = FALSE;
  gchar* destination = download_stop_by_program(static_cast<gint>(program->programID), &finishing);
  /* Too late: the finish already running reports how the download ended. */
  if (finishing) return FALSE;
  if (destination != nullptr) g_unlink(destination);
  g_free(destination);
  set_download_bits(program, 0);
  return mm_update_program_status(program, static_cast<gint>(program->status)) ==
         METADATA_MANAGER_OK;
}

void cnr_engine_downloads_release(void) {
  /* Dropped downloads never finish: their icon addresses are free again. */
  g_mutex_lock(&icon_lock);
  icons_in_flight.clear();
  g_mutex_unlock(&icon_lock);
  g_mutex_lock(&inflight_lock);
  GHashTable* left = inflight;
  inflight = nullptr;
  g_mutex_unlock(&inflight_lock);
  if (left == nullptr) return;
  GHashTableIter it;
  gpointer key = nullptr, value = nullptr;
  g_hash_table_iter_init(&it, left);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    auto* info = static_cast<CNRDownloadInfo*>(key);
    auto kind = static_cast<Kind>(GPOINTER_TO_INT(value) - 1);
    auto* d = static_cast<download_t*>(info->user_data);
    switch (kind) {
      case Kind::kFeed:
        download_remove_refresh_item(info);
        [[fallthrough]];
      case Kind::kIcon:
        g_unlink(d->destination_uri);
        free_cnr_download_data(d);
        break;
      case Kind::kServiceIcon:
        g_unlink(info->destination);
        break;
      case Kind::kContent:
        /* The partial file and its row stay, like after a lost connection:
         * the program is marked resumable for the next start. */
        download_remove_item(info);
        set_download_bits(d->program, ITEM_RESUMED);
        mm_update_program_status(d->program, static_cast<gint>(d->program->status));
        free_cnr_download_data(d);
        break;
    }
    cnr_download_free_info(info);
  }
  g_hash_table_destroy(left);
}
