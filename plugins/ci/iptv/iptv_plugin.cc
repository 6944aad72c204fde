// Content-interface plug-in for IPTV: an M3U channel list and an XMLTV
// guide, both named by address in the service's settings. It lists the
// channels with their numbers and logos, hands out their stream addresses,
// and writes the guide of a time span for the engine's import.
//
// One object serves one service. Calls come from any thread and may block
// on the network; a mutex guards the cached playlist, never held while a
// transfer runs.
#include <gmodule.h>

#include <cstring>
#include <mutex>
#include <string>

#include "ci_plugin.h"
#include "iptv_fetch.h"
#include "iptv_guide.h"
#include "iptv_playlist.h"

namespace {

// Capability bits of the store (capabilities_t).
constexpr guint kCapGeneral = 1, kCapEpgBrowsing = 2, kCapScheduleBrowsing = 32,
                kCapScheduleModification = 64, kCapStreaming = 128, kCapLivetv = 256;

// A channel list older than this is fetched again when asked for.
constexpr gint64 kPlaylistMaxAge = 10 * 60 * G_USEC_PER_SEC;

struct State {
  std::mutex mutex;
  iptv::Playlist playlist;
  gint64 fetched_at = 0;  // monotonic, 0: never
};

struct IptvPlugin {
  CIPlugin parent;
  State* state;
};
struct IptvPluginClass {
  CIPluginClass parent;
};

GType iptv_type = 0;
gpointer iptv_parent_class = nullptr;

State* state_of(gpointer self) { return reinterpret_cast<IptvPlugin*>(self)->state; }

std::string param(gpointer self, const char* key) {
  gchar* v = ci_plugin_get_parameter(CI_PLUGIN(self), key);
  std::string s = v != nullptr ? g_strstrip(v) : "";
  g_free(v);
  return s;
}

void report(gpointer self, const std::string& message) {
  GError* e = g_error_new_literal(g_quark_from_static_string("cnr-iptv"), 0, message.c_str());
  ci_plugin_emit_error(CI_PLUGIN(self), e);
  g_error_free(e);
}

bool is_local(const std::string& url) { return g_str_has_prefix(url.c_str(), "file:"); }

// Addresses found inside a playlist reach local files only when the
// playlist itself is one.
iptv::Reach reach_from_playlist(gpointer self) {
  return is_local(param(self, "playlist_url")) ? iptv::Reach::kNetworkOrFile
                                               : iptv::Reach::kNetwork;
}

// The playlist, fetched again when forced, never fetched, or old.
bool load_playlist(gpointer self, bool force, iptv::Playlist* out, std::string* error) {
  State* s = state_of(self);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!force && s->fetched_at != 0 && g_get_monotonic_time() - s->fetched_at < kPlaylistMaxAge) {
      *out = s->playlist;
      return true;
    }
  }
  std::string url = param(self, "playlist_url");
  if (url.empty()) {
    *error = "No channel list address is set";
    return false;
  }
  std::string body;
  if (!iptv::fetch(url, iptv::Reach::kNetworkOrFile, &body, error)) return false;
  iptv::Playlist p = iptv::parse_playlist(body, url);
  if (p.channels.empty()) {
    *error = url + " lists no channels";
    return false;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  s->playlist = p;
  s->fetched_at = g_get_monotonic_time();
  *out = std::move(p);
  return true;
}

const iptv::Channel* find_channel(const iptv::Playlist& p, guint id) {
  for (const auto& c : p.channels)
    if (c.id == id) return &c;
  return nullptr;
}

/* --- General ------------------------------------------------------------- */

void get_capabilities(CapGeneral*, guint* caps) {
  *caps = kCapGeneral | kCapEpgBrowsing | kCapLivetv | kCapStreaming;
}

gboolean check_connection(CapGeneral* self, gchar** message) {
  iptv::Playlist p;
  std::string error;
  if (!load_playlist(self, true, &p, &error)) {
    if (message != nullptr) *message = g_strdup(error.c_str());
    return FALSE;
  }
  return TRUE;
}

CIServiceInfo* get_info(CapGeneral* self) {
  iptv::Playlist p;
  std::string error;
  bool ok = load_playlist(self, false, &p, &error);
  std::string url = param(self, "playlist_url");
  auto* info = g_new0(CIServiceInfo, 1);
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  info->server_name = g_strdup(host != nullptr && *host != '\0' ? host : "IPTV");
  info->server_ip = g_strdup(host);
  if (uri != nullptr) g_uri_unref(uri);
  info->details = ok ? g_strdup_printf("%zu channels", p.channels.size()) : g_strdup(error.c_str());
  info->time = time(nullptr);
  return info;
}

/* --- Live TV and streams -------------------------------------------------- */

GList* get_channel_list(CapLivetv* self) {
  iptv::Playlist p;
  std::string error;
  if (!load_playlist(self, false, &p, &error)) {
    report(self, error);
    return nullptr;
  }
  GList* list = nullptr;
  for (const auto& c : p.channels) {
    auto* ci = g_new0(CIChannelInfo, 1);
    ci->id = c.id;
    ci->number = c.number;
    ci->title = g_strdup(c.title.c_str());
    ci->uri = g_strdup(c.url.c_str());
    ci->genre = g_strdup(c.group.c_str());
    ci->link = g_strdup(c.tvg_id.c_str());
    ci->iconURI = c.logo.empty() ? nullptr : g_strdup(c.logo.c_str());
    list = g_list_prepend(list, ci);
  }
  return g_list_reverse(list);
}

// A channel's stream, asked for by its id (decimal) or by its address.
gchar* get_uri(CapStream* self, const gchar* file_name) {
  if (file_name == nullptr) return nullptr;
  iptv::Playlist p;
  std::string error;
  if (!load_playlist(self, false, &p, &error)) return nullptr;
  gchar* end = nullptr;
  guint64 id = g_ascii_strtoull(file_name, &end, 10);
  if (end != file_name && *end == '\0') {
    const iptv::Channel* c = find_channel(p, static_cast<guint>(id));
    return c != nullptr ? g_strdup(c->url.c_str()) : nullptr;
  }
  for (const auto& c : p.channels)
    if (c.url == file_name) return g_strdup(c.url.c_str());
  return nullptr;
}

/* --- Guide ------------------------------------------------------------------ */

gboolean get_all(CapEpgBrowsing* self, time_t start, time_t end, const gchar* file) {
  if (file == nullptr) return FALSE;
  iptv::Playlist p;
  std::string error;
  if (!load_playlist(self, true, &p, &error)) {
    report(self, error);
    return FALSE;
  }
  std::string guide_url = param(self, "guide_url");
  iptv::Reach reach = iptv::Reach::kNetworkOrFile;
  if (guide_url.empty()) {
    guide_url = p.guide_url;
    reach = reach_from_playlist(self);
  }
  std::string guide;
  if (!guide_url.empty() &&
      (!iptv::fetch(guide_url, reach, &guide, &error) || !iptv::unpack(&guide, &error))) {
    report(self, error);
    return FALSE;
  }
  if (!iptv::write_guide(guide, p.channels, start, end, file, &error)) {
    report(self, error);
    return FALSE;
  }
  return TRUE;
}

gboolean get_channel_icon(CapEpgBrowsing* self, guint channel_id, guchar** data, guint* length) {
  if (data == nullptr || length == nullptr) return FALSE;
  *data = nullptr;
  *length = 0;
  iptv::Playlist p;
  std::string error;
  if (!load_playlist(self, false, &p, &error)) return FALSE;
  const iptv::Channel* c = find_channel(p, channel_id);
  if (c == nullptr || c->logo.empty()) return FALSE;
  std::string bytes;
  if (!iptv::fetch(c->logo, reach_from_playlist(self), &bytes, &error) || bytes.empty())
    return FALSE;
  *data = static_cast<guchar*>(g_memdup2(bytes.data(), bytes.size()));
  *length = static_cast<guint>(bytes.size());
  return TRUE;
}

/* --- The type ------------------------------------------------------------------ */

void instance_init(GTypeInstance* instance, gpointer) {
  reinterpret_cast<IptvPlugin*>(instance)->state = new State();
}

void finalize(GObject* object) {
  delete state_of(object);
  G_OBJECT_CLASS(iptv_parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  iptv_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* ci = static_cast<CIPluginClass*>(klass);
  for (const char* key : {"playlist_url", "guide_url"}) ci_plugin_class_add_parameter(ci, key);
}

void general_init(gpointer g, gpointer) {
  auto* iface = static_cast<CapGeneralInterface*>(g);
  iface->get_capabilities = get_capabilities;
  iface->check_connection = check_connection;
  iface->get_info = get_info;
}
void livetv_init(gpointer g, gpointer) {
  static_cast<CapLivetvInterface*>(g)->get_channel_list = get_channel_list;
}
void stream_init(gpointer g, gpointer) { static_cast<CapStreamInterface*>(g)->get_uri = get_uri; }
void epg_init(gpointer g, gpointer) {
  auto* iface = static_cast<CapEpgBrowsingInterface*>(g);
  iface->get_all = get_all;
  iface->get_channel_icon = get_channel_icon;
}

}  // namespace

extern "C" G_MODULE_EXPORT GType register_ci_plugin(GTypeModule* module) {
  static const GTypeInfo info = {
      sizeof(IptvPluginClass), nullptr, nullptr,       class_init, nullptr, nullptr,
      sizeof(IptvPlugin),      0,       instance_init, nullptr};
  iptv_type = g_type_module_register_type(module, CI_TYPE_PLUGIN, "CIIptvPlugin", &info,
                                          static_cast<GTypeFlags>(0));
  const struct {
    GType (*iface)(void);
    GInterfaceInitFunc init;
  } caps[] = {{cap_general_get_type, general_init},
              {cap_livetv_get_type, livetv_init},
              {cap_stream_get_type, stream_init},
              {cap_epg_browsing_get_type, epg_init}};
  for (const auto& c : caps) {
    GInterfaceInfo i = {c.init, nullptr, nullptr};
    g_type_module_add_interface(module, iptv_type, c.iface(), &i);
  }
  return iptv_type;
}
