// DIDL-Lite through GUPnP-AV's parser. An object's name and uri are its
// object id: what the program hands back to list a container, stream or
// download an item.
#include "upnp_didl.h"

#include <libgupnp-av/gupnp-av.h>

#include <cstring>

namespace upnp {
namespace {

struct ParseState {
  GList** list;
  std::unordered_map<std::string, Entry>* resources;
  gint count;
};

CIFileType type_of(GUPnPDIDLLiteObject* object) {
  if (GUPNP_IS_DIDL_LITE_CONTAINER(object)) return CI_FILE_TYPE_DIR;
  const char* cls = gupnp_didl_lite_object_get_upnp_class(object);
  if (cls == nullptr) return CI_FILE_TYPE_UNKNOWN;
  if (g_str_has_prefix(cls, "object.item.videoItem")) return CI_FILE_TYPE_VIDEO;
  if (g_str_has_prefix(cls, "object.item.audioItem")) return CI_FILE_TYPE_AUDIO;
  return CI_FILE_TYPE_UNKNOWN;
}

time_t date_of(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* dt = g_date_time_new_from_iso8601(text, local);
  if (dt == nullptr && strlen(text) == 10) {
    /* dc:date is often a bare date. */
    gchar* midnight = g_strconcat(text, "T00:00:00", nullptr);
    dt = g_date_time_new_from_iso8601(midnight, local);
    g_free(midnight);
  }
  g_time_zone_unref(local);
  if (dt == nullptr) return 0;
  time_t t = static_cast<time_t>(g_date_time_to_unix(dt));
  g_date_time_unref(dt);
  return t;
}

bool is_thumbnail(GUPnPProtocolInfo* info) {
  const char* profile = gupnp_protocol_info_get_dlna_profile(info);
  return profile != nullptr && (g_str_has_suffix(profile, "_TN") || g_str_has_suffix(profile, "_SM"));
}

bool http(GUPnPProtocolInfo* info) {
  return g_strcmp0(gupnp_protocol_info_get_protocol(info), "http-get") == 0;
}

/* Seeking by bytes: DLNA's operation flags, or no DLNA flags at all (a plain
 * HTTP server, which the download tries with a range request). */
bool byte_seek(GUPnPProtocolInfo* info) {
  GUPnPDLNAOperation op = gupnp_protocol_info_get_dlna_operation(info);
  return (op & GUPNP_DLNA_OPERATION_RANGE) != 0 || op == GUPNP_DLNA_OPERATION_NONE;
}

/* The resource a player should take: http, not a thumbnail, not
 * transcoded, of the item's own kind of media, and the largest of those. */
GUPnPDIDLLiteResource* best_resource(GList* resources, CIFileType type) {
  GUPnPDIDLLiteResource* best = nullptr;
  gint64 best_size = -2;
  for (GList* l = resources; l != nullptr; l = l->next) {
    auto* res = GUPNP_DIDL_LITE_RESOURCE(l->data);
    GUPnPProtocolInfo* info = gupnp_didl_lite_resource_get_protocol_info(res);
    if (info == nullptr || !http(info) || is_thumbnail(info)) continue;
    const char* mime = gupnp_protocol_info_get_mime_type(info);
    bool media = mime != nullptr && (g_str_has_prefix(mime, "video/") || g_str_has_prefix(mime, "audio/"));
    if ((type == CI_FILE_TYPE_VIDEO || type == CI_FILE_TYPE_AUDIO) && !media) continue;
    if ((gupnp_protocol_info_get_dlna_conversion(info) & GUPNP_DLNA_CONVERSION_TRANSCODED) != 0)
      continue;
    gint64 size = gupnp_didl_lite_resource_get_size64(res);
    if (size > best_size) {
      best = res;
      best_size = size;
    }
  }
  return best;
}

bool http_url(const char* uri) {
  return uri != nullptr && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

/* Only addresses the server serves: a server may name files of its own
 * machine (rygel puts its thumbnail cache path in upnp:albumArtURI), which
 * mean nothing here. */
gchar* thumbnail_of(GUPnPDIDLLiteObject* object, GList* resources) {
  for (GList* l = resources; l != nullptr; l = l->next) {
    auto* res = GUPNP_DIDL_LITE_RESOURCE(l->data);
    GUPnPProtocolInfo* info = gupnp_didl_lite_resource_get_protocol_info(res);
    const char* uri = gupnp_didl_lite_resource_get_uri(res);
    if (info != nullptr && http(info) && is_thumbnail(info) && http_url(uri)) return g_strdup(uri);
  }
  const char* art = gupnp_didl_lite_object_get_album_art(object);
  return http_url(art) ? g_strdup(art) : nullptr;
}

void on_object(GUPnPDIDLLiteParser*, GUPnPDIDLLiteObject* object, gpointer data) {
  auto* st = static_cast<ParseState*>(data);
  const char* id = gupnp_didl_lite_object_get_id(object);
  if (id == nullptr) return;
  CIFileDetails* d = ci_file_details_new();
  d->name = g_strdup(id);
  d->uri = g_strdup(id);
  d->title = g_strdup(gupnp_didl_lite_object_get_title(object));
  d->description = g_strdup(gupnp_didl_lite_object_get_description(object));
  d->type = type_of(object);
  d->date = date_of(gupnp_didl_lite_object_get_date(object));
  GList* resources = gupnp_didl_lite_object_get_resources(object);
  d->thumbnail_uri = thumbnail_of(object, resources);
  if (d->type != CI_FILE_TYPE_DIR) {
    if (GUPnPDIDLLiteResource* res = best_resource(resources, d->type)) {
      gint64 size = gupnp_didl_lite_resource_get_size64(res);
      d->size = size > 0 ? static_cast<guint64>(size) : 0;
      glong duration = gupnp_didl_lite_resource_get_duration(res);
      d->duration = duration > 0 ? static_cast<guint64>(duration) : 0;
      int w = gupnp_didl_lite_resource_get_width(res), h = gupnp_didl_lite_resource_get_height(res);
      d->video_width = w > 0 ? static_cast<guint>(w) : 0;
      d->video_height = h > 0 ? static_cast<guint>(h) : 0;
      int rate = gupnp_didl_lite_resource_get_sample_freq(res);
      d->audio_rate = rate > 0 ? static_cast<guint>(rate) : 0;
      GUPnPProtocolInfo* info = gupnp_didl_lite_resource_get_protocol_info(res);
      const char* mime = gupnp_protocol_info_get_mime_type(info);
      if (mime != nullptr && g_str_has_prefix(mime, "audio/")) d->audio_format = g_strdup(mime);
      else d->video_format = g_strdup(mime);
      Entry e{nullptr, gupnp_didl_lite_resource_get_uri(res), byte_seek(info)};
      (*st->resources)[id] = e;
    }
  }
  g_list_free_full(resources, g_object_unref);
  *st->list = g_list_prepend(*st->list, d);
  st->count++;
}

}  // namespace

gint parse_didl(const gchar* didl, GList** list, std::unordered_map<std::string, Entry>* resources) {
  GUPnPDIDLLiteParser* parser = gupnp_didl_lite_parser_new();
  GList* page = nullptr;
  ParseState st{&page, resources, 0};
  g_signal_connect(parser, "object-available", G_CALLBACK(on_object), &st);
  GError* error = nullptr;
  gboolean ok = gupnp_didl_lite_parser_parse_didl(parser, didl, &error);
  g_clear_error(&error);
  g_object_unref(parser);
  if (!ok && st.count == 0) {
    ci_file_details_list_free(page);
    return -1;
  }
  *list = g_list_concat(*list, g_list_reverse(page));
  return st.count;
}

}  // namespace upnp
