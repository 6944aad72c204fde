// DIDL-Lite read with libxml2's tree, the resources' protocol information
// with GUPnP-AV. An object's name and uri are its object id: what the program
// hands back to list a container, stream or download an item. (GUPnP-AV's
// whole-document parser makes several objects per entry; a listing of
// thousands of entries reads several times faster this way.)
#include "upnp_didl.h"

#include <libgupnp-av/gupnp-av.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace upnp {
namespace {

bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

/* The text of the first child element called name (new string or NULL). */
gchar* child_text(xmlNode* node, const char* name) {
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (!named(c, name)) continue;
    xmlChar* t = xmlNodeGetContent(c);
    gchar* s = g_strdup(reinterpret_cast<const char*>(t));
    xmlFree(t);
    return s;
  }
  return nullptr;
}

gchar* attribute(xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, BAD_CAST name);
  gchar* s = g_strdup(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

CIFileType type_of(bool container, const gchar* cls) {
  if (container) return CI_FILE_TYPE_DIR;
  if (cls == nullptr) return CI_FILE_TYPE_UNKNOWN;
  if (g_str_has_prefix(cls, "object.item.videoItem")) return CI_FILE_TYPE_VIDEO;
  if (g_str_has_prefix(cls, "object.item.audioItem")) return CI_FILE_TYPE_AUDIO;
  return CI_FILE_TYPE_UNKNOWN;
}

time_t date_of(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  /* Made once: building the local zone reads the zone files. */
  static GTimeZone* const local = g_time_zone_new_local();
  GDateTime* dt = g_date_time_new_from_iso8601(text, local);
  if (dt == nullptr && strlen(text) == 10) {
    /* dc:date is often a bare date. */
    gchar* midnight = g_strconcat(text, "T00:00:00", nullptr);
    dt = g_date_time_new_from_iso8601(midnight, local);
    g_free(midnight);
  }
  if (dt == nullptr) return 0;
  time_t t = static_cast<time_t>(g_date_time_to_unix(dt));
  g_date_time_unref(dt);
  return t;
}

/* "H+:MM:SS[.F+]" in whole seconds, 0 when unreadable. */
guint64 duration_of(const char* text) {
  if (text == nullptr) return 0;
  unsigned h = 0, m = 0;
  double sec = 0;
  if (sscanf(text, "%u:%u:%lf", &h, &m, &sec) != 3) return 0;
  return static_cast<guint64>(h) * 3600 + m * 60 + static_cast<guint64>(sec + 0.5);
}

bool http_url(const char* uri) {
  return uri != nullptr && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

struct Resource {
  xmlNode* node;
  GUPnPProtocolInfo* info;  // owned
  gchar* uri;               // owned
  gint64 size;
};

bool is_thumbnail(GUPnPProtocolInfo* info) {
  const char* profile = gupnp_protocol_info_get_dlna_profile(info);
  return profile != nullptr &&
         (g_str_has_suffix(profile, "_TN") || g_str_has_suffix(profile, "_SM"));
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
const Resource* best_resource(const std::vector<Resource>& resources, CIFileType type) {
  const Resource* best = nullptr;
  for (const Resource& r : resources) {
    if (!http(r.info) || is_thumbnail(r.info) || !http_url(r.uri)) continue;
    const char* mime = gupnp_protocol_info_get_mime_type(r.info);
    bool media = mime != nullptr &&
                 (g_str_has_prefix(mime, "video/") || g_str_has_prefix(mime, "audio/"));
    if ((type == CI_FILE_TYPE_VIDEO || type == CI_FILE_TYPE_AUDIO) && !media) continue;
    if ((gupnp_protocol_info_get_dlna_conversion(r.info) & GUPNP_DLNA_CONVERSION_TRANSCODED) != 0)
      continue;
    if (best == nullptr || r.size > best->size) best = &r;
  }
  return best;
}

/* Only addresses the server serves: a server may name files of its own
 * machine (rygel puts its thumbnail cache path in upnp:albumArtURI), which
 * mean nothing here. */
gchar* thumbnail_of(xmlNode* object, const std::vector<Resource>& resources) {
  for (const Resource& r : resources)
    if (http(r.info) && is_thumbnail(r.info) && http_url(r.uri)) return g_strdup(r.uri);
  gchar* art = child_text(object, "albumArtURI");
  if (http_url(art)) return art;
  g_free(art);
  return nullptr;
}

guint number(xmlNode* node, const char* name) {
  gchar* v = attribute(node, name);
  guint n = v != nullptr ? static_cast<guint>(g_ascii_strtoull(v, nullptr, 10)) : 0;
  g_free(v);
  return n;
}

void read_object(xmlNode* object, bool container, GList** page,
                 std::unordered_map<std::string, Entry>* table) {
  gchar* id = attribute(object, "id");
  if (id == nullptr) return;
  CIFileDetails* d = ci_file_details_new();
  d->name = id;
  d->uri = g_strdup(id);
  d->title = child_text(object, "title");
  d->description = child_text(object, "description");
  gchar* cls = child_text(object, "class");
  d->type = type_of(container, cls);
  g_free(cls);
  gchar* date = child_text(object, "date");
  d->date = date_of(date);
  g_free(date);
  std::vector<Resource> resources;
  for (xmlNode* c = object->children; c != nullptr; c = c->next) {
    if (!named(c, "res")) continue;
    gchar* protocol = attribute(c, "protocolInfo");
    GUPnPProtocolInfo* info = protocol != nullptr
                                  ? gupnp_protocol_info_new_from_string(protocol, nullptr)
                                  : nullptr;
    g_free(protocol);
    if (info == nullptr) continue;
    xmlChar* uri = xmlNodeGetContent(c);
    gchar* size = attribute(c, "size");
    resources.push_back({c, info, g_strstrip(g_strdup(reinterpret_cast<const char*>(uri))),
                         size != nullptr ? g_ascii_strtoll(size, nullptr, 10) : -1});
    g_free(size);
    xmlFree(uri);
  }
  d->thumbnail_uri = thumbnail_of(object, resources);
  if (!container) {
    if (const Resource* r = best_resource(resources, d->type)) {
      d->size = r->size > 0 ? static_cast<guint64>(r->size) : 0;
      gchar* duration = attribute(r->node, "duration");
      d->duration = duration_of(duration);
      g_free(duration);
      gchar* resolution = attribute(r->node, "resolution");
      guint w = 0, h = 0;
      if (resolution != nullptr && sscanf(resolution, "%ux%u", &w, &h) == 2) {
        d->video_width = w;
        d->video_height = h;
      }
      g_free(resolution);
      d->audio_rate = number(r->node, "sampleFrequency");
      const char* mime = gupnp_protocol_info_get_mime_type(r->info);
      if (mime != nullptr && g_str_has_prefix(mime, "audio/"))
        d->audio_format = g_strdup(mime);
      else
        d->video_format = g_strdup(mime);
      (*table)[id] = Entry{nullptr, r->uri, byte_seek(r->info)};
    }
  }
  for (Resource& r : resources) {
    g_object_unref(r.info);
    g_free(r.uri);
  }
  *page = g_list_prepend(*page, d);
}

}  // namespace

gint parse_didl(const gchar* didl, GList** list,
                std::unordered_map<std::string, Entry>* resources) {
  if (didl == nullptr) return -1;
  /* No network, no entities, no DTD: a listing is only this text. */
  xmlDoc* doc = xmlReadMemory(didl, static_cast<int>(strlen(didl)), "didl.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr || !named(root, "DIDL-Lite")) {
    if (doc != nullptr) xmlFreeDoc(doc);
    return -1;
  }
  GList* page = nullptr;
  gint count = 0;
  for (xmlNode* n = root->children; n != nullptr; n = n->next) {
    bool container = named(n, "container");
    if (!container && !named(n, "item")) continue;
    read_object(n, container, &page, resources);
    count++;
  }
  xmlFreeDoc(doc);
  *list = g_list_concat(*list, g_list_reverse(page));
  return count;
}

}  // namespace upnp
