// Content-interface plug-in for IPTV: an M3U channel list and an XMLTV
// guide, both named by address in the service's settings. It lists the
// channels with their numbers and logos, hands out their stream addresses,
// and writes the guide of a time span for the engine's import.
//
// One object serves one service. Calls come from any thread and may block
// on the network; a mutex guards the cached playlist, never held while a
// transfer runs.
//
// Recordings are made by the recorder service on the session bus
// (iptv_recorder_bus.h), which runs whether cinerra runs or not; this object
// forwards the schedule calls to it and tells the user, through its "error"
// signal, of the recordings that went wrong.
#include <gio/gio.h>
#include <gmodule.h>

#include <cstring>
#include <mutex>
#include <string>

#include "ci_plugin.h"
#include "iptv_fetch.h"
#include "iptv_guide.h"
#include "iptv_playlist.h"
#include "iptv_recorder_bus.h"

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
  GDBusConnection* bus = nullptr;
  guint changed_watch = 0;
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
  *caps = kCapGeneral | kCapEpgBrowsing | kCapLivetv | kCapStreaming | kCapScheduleBrowsing |
          kCapScheduleModification;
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

// The guide is converted as it comes, unpacked on the way when packed.
bool write_guide(const std::string& url, iptv::Reach reach, const iptv::Playlist& p, time_t start,
                 time_t end, const gchar* file, std::string* error) {
  iptv::GuideWriter writer(p.channels, start, end);
  if (!writer.open(file, error)) return false;
  if (!url.empty()) {
    iptv::Unpacker unpacker(&writer);
    if (!iptv::fetch(url, reach, &unpacker, error)) {
      // The transfer stopped for damaged data: that is the reason.
      if (!unpacker.error().empty()) *error = unpacker.error();
      return false;
    }
    if (!unpacker.finish(error)) return false;
  }
  return writer.finish(error);
}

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
  if (!write_guide(guide_url, reach, p, start, end, file, &error)) {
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

/* --- Schedules ------------------------------------------------------------------ */

// The session bus, taken at the first need (nullptr when there is none).
GDBusConnection* bus_of(gpointer self) {
  State* s = state_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->bus == nullptr) s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return s->bus;
}

// A call to the recorder, started by the bus when it does not run.
GVariant* call_recorder(gpointer self, const char* method, GVariant* args, const char* reply,
                        std::string* error) {
  GDBusConnection* bus = bus_of(self);
  if (bus == nullptr) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    *error = "No session bus for the recorder";
    return nullptr;
  }
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus, IPTV_RECORDER_NAME, IPTV_RECORDER_PATH, IPTV_RECORDER_INTERFACE, method, args,
      G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &e);
  if (r == nullptr) {
    g_dbus_error_strip_remote_error(e);
    *error = e->message;
    g_error_free(e);
  }
  return r;
}

void told_failures(GObject* source, GAsyncResult* result, gpointer p) {
  auto* self = static_cast<CIPlugin*>(p);
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (r != nullptr) {
    GVariantIter* it = nullptr;
    const gchar* message = nullptr;
    g_variant_get(r, "(as)", &it);
    while (g_variant_iter_next(it, "&s", &message)) report(self, message);
    g_variant_iter_free(it);
    g_variant_unref(r);
  }
  g_object_unref(self);
}

// Asks the recorder for what went wrong since last asked; each failure is
// handed out once, so it is asked for only by an object someone listens to
// (not, say, by the one made to check the settings).
void ask_failures(gpointer self) {
  GDBusConnection* bus = bus_of(self);
  std::string owner = param(self, "playlist_url");
  if (bus == nullptr || owner.empty() ||
      !g_signal_has_handler_pending(self, g_signal_lookup("error", CI_TYPE_PLUGIN), 0, FALSE))
    return;
  g_dbus_connection_call(bus, IPTV_RECORDER_NAME, IPTV_RECORDER_PATH, IPTV_RECORDER_INTERFACE,
                         "take_failures", g_variant_new("(s)", owner.c_str()),
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
                         told_failures, g_object_ref(self));
}

void on_recorder_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant*, gpointer p) {
  auto* self = g_weak_ref_get(static_cast<GWeakRef*>(p));
  if (self == nullptr) return;
  ask_failures(self);
  g_object_unref(self);
}

gboolean ask_failures_later(gpointer p) {
  auto* self = g_weak_ref_get(static_cast<GWeakRef*>(p));
  if (self != nullptr) {
    ask_failures(self);
    g_object_unref(self);
  }
  return G_SOURCE_REMOVE;
}

void free_weak_ref(gpointer p) {
  g_weak_ref_clear(static_cast<GWeakRef*>(p));
  g_free(p);
}

gboolean add_schedule(CapScheduleModification* self, guint* new_id, const gchar* title,
                      guint channel_id, gint, time_t start, time_t end, gboolean recurring) {
  if (recurring) {
    report(self, "IPTV recordings are made one at a time, not as series");
    return FALSE;
  }
  iptv::Playlist p;
  std::string error;
  if (!load_playlist(self, false, &p, &error)) {
    report(self, error);
    return FALSE;
  }
  const iptv::Channel* c = find_channel(p, channel_id);
  if (c == nullptr) {
    report(self, "The channel list has no channel " + std::to_string(channel_id));
    return FALSE;
  }
  std::string owner = param(self, "playlist_url");
  GVariant* r = call_recorder(
      self, "add",
      g_variant_new("(ssssssuxx)", owner.c_str(), title != nullptr ? title : "", "", c->url.c_str(),
                    c->title.c_str(), c->logo.c_str(), channel_id, static_cast<gint64>(start),
                    static_cast<gint64>(end)),
      "(u)", &error);
  if (r == nullptr) {
    report(self, "Recording not set: " + error);
    return FALSE;
  }
  guint32 id = 0;
  g_variant_get(r, "(u)", &id);
  g_variant_unref(r);
  if (new_id != nullptr) *new_id = id;
  return TRUE;
}

// TRUE once the recorder has it no more (also when it had ended already).
gboolean remove_schedule(CapScheduleModification* self, guint id) {
  std::string owner = param(self, "playlist_url"), error;
  GVariant* r = call_recorder(self, "remove", g_variant_new("(su)", owner.c_str(), id), "(b)",
                              &error);
  if (r == nullptr) {
    report(self, "Recording not removed: " + error);
    return FALSE;
  }
  g_variant_unref(r);
  return TRUE;
}

gboolean get_schedules(CapScheduleBrowsing* self, GList** list) {
  if (list == nullptr) return FALSE;
  *list = nullptr;
  std::string owner = param(self, "playlist_url"), error;
  GVariant* r = call_recorder(self, "list", g_variant_new("(s)", owner.c_str()), "(a(uusxxs))",
                              &error);
  if (r == nullptr) return FALSE;
  GVariantIter* it = nullptr;
  guint32 id = 0, channel = 0;
  const gchar *title = nullptr, *state = nullptr;
  gint64 start = 0, end = 0;
  g_variant_get(r, "(a(uusxxs))", &it);
  while (g_variant_iter_next(it, "(uu&sxx&s)", &id, &channel, &title, &start, &end, &state)) {
    auto* s = g_new0(CISchedule, 1);
    s->schedule_id = id;
    s->channel_id = channel;
    s->title = g_strdup(title);
    s->start_time = static_cast<time_t>(start);
    s->end_time = static_cast<time_t>(end);
    *list = g_list_prepend(*list, s);
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  *list = g_list_reverse(*list);
  return TRUE;
}

/* --- The type ------------------------------------------------------------------ */

// Watches the recorder for ended recordings and asks once for those that
// went wrong while cinerra was closed.
void plugin_load(CIPlugin* self) {
  GDBusConnection* bus = bus_of(self);
  std::string owner = param(self, "playlist_url");
  if (bus == nullptr || owner.empty()) return;
  State* s = state_of(self);
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, self);
  s->changed_watch = g_dbus_connection_signal_subscribe(
      bus, IPTV_RECORDER_NAME, IPTV_RECORDER_INTERFACE, "changed", IPTV_RECORDER_PATH,
      owner.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_recorder_changed, ref, free_weak_ref);
  // Once the loader has connected to "error".
  auto* later = g_new0(GWeakRef, 1);
  g_weak_ref_init(later, self);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, ask_failures_later, later, free_weak_ref);
}

void instance_init(GTypeInstance* instance, gpointer) {
  reinterpret_cast<IptvPlugin*>(instance)->state = new State();
}

void finalize(GObject* object) {
  State* s = state_of(object);
  if (s->changed_watch != 0) g_dbus_connection_signal_unsubscribe(s->bus, s->changed_watch);
  g_clear_object(&s->bus);
  delete s;
  G_OBJECT_CLASS(iptv_parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  iptv_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* ci = static_cast<CIPluginClass*>(klass);
  ci->load = plugin_load;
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
void schedule_browsing_init(gpointer g, gpointer) {
  static_cast<CapScheduleBrowsingInterface*>(g)->get_schedules = get_schedules;
}
void schedule_modification_init(gpointer g, gpointer) {
  auto* iface = static_cast<CapScheduleModificationInterface*>(g);
  iface->add_schedule = add_schedule;
  iface->remove_schedule = remove_schedule;
}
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
              {cap_epg_browsing_get_type, epg_init},
              {cap_schedule_browsing_get_type, schedule_browsing_init},
              {cap_schedule_modification_get_type, schedule_modification_init}};
  for (const auto& c : caps) {
    GInterfaceInfo i = {c.init, nullptr, nullptr};
    g_type_module_add_interface(module, iptv_type, c.iface(), &i);
  }
  return iptv_type;
}
