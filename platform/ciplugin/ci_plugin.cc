/* Content-interface plug-in base: parameters as properties, the "error"
 * signal, the capability interfaces and the record helpers. */
#include "ci_plugin.h"

#include <mutex>

namespace {

// GObject does not allow property id 0, so PROP_0 only holds its place. The last value is where
// the parameter counter starts.
enum { PROP_0, PROP_NAME, PROP_FIRST_PARAMETER };
enum { SIGNAL_ERROR, N_SIGNALS };
guint signals[N_SIGNALS];

// Created by ci_plugin_init and released by ci_plugin_finalize. Property writes fill the table,
// and ci_plugin_get_parameter reads it.
struct CIPluginPrivate {
  gchar* name;
  /* key -> value, both owned; guarded by the mutex since parameters may be
   * read by operations on other threads. */
  GHashTable* parameters;
  GMutex mutex;
};

/* Property ids are shared by all plug-in classes of the process: one
 * counter, so a subclass's ids never collide with its parent's. */
guint next_parameter_id = PROP_FIRST_PARAMETER;
// Guards the counter above, as classes may be set up on different threads.
std::mutex parameter_id_mutex;

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE(CIPlugin, ci_plugin, G_TYPE_OBJECT)

static CIPluginPrivate* priv_of(CIPlugin* p) {
  return static_cast<CIPluginPrivate*>(ci_plugin_get_instance_private(p));
}

// Any id other than PROP_NAME is a parameter. It is stored under the property's name and not its
// id, so this one handler serves the parameters of all subclasses.
static void ci_plugin_set_property(GObject* object, guint id, const GValue* value,
                                   GParamSpec* pspec) {
  CIPluginPrivate* priv = priv_of(CI_PLUGIN(object));
  if (id == PROP_NAME) {
    g_free(priv->name);
    priv->name = g_value_dup_string(value);
    return;
  }
  g_mutex_lock(&priv->mutex);
  // Replacing frees the old key and value through the table's destroy functions. A null string is
  // stored as null and reads back like a parameter that was never set.
  g_hash_table_replace(priv->parameters, g_strdup(pspec->name), g_value_dup_string(value));
  g_mutex_unlock(&priv->mutex);
}

static void ci_plugin_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  CIPluginPrivate* priv = priv_of(CI_PLUGIN(object));
  if (id == PROP_NAME) {
    g_value_set_string(value, priv->name);
    return;
  }
  g_mutex_lock(&priv->mutex);
  // The GValue takes its own copy while the lock is held; after the unlock another thread may
  // replace and free the stored string. A parameter that was never set gives null.
  g_value_set_string(value,
                     static_cast<const gchar*>(g_hash_table_lookup(priv->parameters, pspec->name)));
  g_mutex_unlock(&priv->mutex);
}

static void ci_plugin_finalize(GObject* object) {
  CIPluginPrivate* priv = priv_of(CI_PLUGIN(object));
  g_free(priv->name);
  g_hash_table_destroy(priv->parameters);
  g_mutex_clear(&priv->mutex);
  // Chained up last, because the parent's finalize ends the object whose private data is used
  // above.
  G_OBJECT_CLASS(ci_plugin_parent_class)->finalize(object);
}

static void ci_plugin_class_init(CIPluginClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = ci_plugin_set_property;
  object_class->get_property = ci_plugin_get_property;
  object_class->finalize = ci_plugin_finalize;
  g_object_class_install_property(
      object_class, PROP_NAME,
      g_param_spec_string("name", "Name", "Module name of the plug-in", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // The class offset of 0 means that there is no default handler in the class structure; only
  // connected handlers receive the error.
  signals[SIGNAL_ERROR] = g_signal_new("error", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                       nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_ERROR);
}

static void ci_plugin_init(CIPlugin* plugin) {
  CIPluginPrivate* priv = priv_of(plugin);
  // Keys and values are separate heap copies, so both get g_free as their destroy function.
  priv->parameters = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_mutex_init(&priv->mutex);
}

// Declares a parameter as a string property of a subclass. For the key "user_name" GObject
// registers "user-name"; setting the property stores the value under that name, and
// ci_plugin_get_parameter finds it with either spelling.
void ci_plugin_class_add_parameter(CIPluginClass* klass, const gchar* key) {
  g_return_if_fail(CI_IS_PLUGIN_CLASS(klass) && key != nullptr);
  /* GObject dispatches a property to the class that installed it, so the
   * subclass takes the base's handlers, which keep every parameter. */
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  // This replaces any property handlers the subclass has set before, so a class that adds
  // parameters leaves its property handling to the base.
  object_class->set_property = ci_plugin_set_property;
  object_class->get_property = ci_plugin_get_property;
  guint id;
  {
    std::lock_guard<std::mutex> lock(parameter_id_mutex);
    // The first parameter of the process gets 2, the next one 3, whichever class it belongs to.
    // The lock covers the counter alone and is released before GObject is called.
    id = next_parameter_id++;
  }
  // Without G_PARAM_STATIC_STRINGS GObject copies the strings, so the key need not outlive this
  // call.
  g_object_class_install_property(G_OBJECT_CLASS(klass), id,
                                  g_param_spec_string(key, key, "Service parameter", nullptr,
                                                      static_cast<GParamFlags>(G_PARAM_READWRITE)));
}

// Returns a copy that the caller frees with g_free, or null if the parameter has no value.
gchar* ci_plugin_get_parameter(CIPlugin* plugin, const gchar* key) {
  g_return_val_if_fail(CI_IS_PLUGIN(plugin) && key != nullptr, nullptr);
  CIPluginPrivate* priv = priv_of(plugin);
  /* Property names are kept in GObject's canonical form, '-' for '_'. */
  gchar* canonical = g_strdelimit(g_strdup(key), "_", '-');
  g_mutex_lock(&priv->mutex);
  // The copy has to be made before the unlock, since a later write frees the stored string.
  gchar* value = g_strdup(
      static_cast<const gchar*>(g_hash_table_lookup(priv->parameters, canonical)));
  g_free(canonical);
  g_mutex_unlock(&priv->mutex);
  return value;
}

// Runs the subclass's load hook; for a class that sets none this does nothing.
void ci_plugin_load(CIPlugin* plugin) {
  g_return_if_fail(CI_IS_PLUGIN(plugin));
  CIPluginClass* klass = CI_PLUGIN_GET_CLASS(plugin);
  if (klass->load != nullptr) klass->load(plugin);
}

// The error stays the caller's, who still has to free it after the handlers have run.
void ci_plugin_emit_error(CIPlugin* plugin, const GError* error) {
  g_return_if_fail(CI_IS_PLUGIN(plugin) && error != nullptr);
  g_signal_emit(plugin, signals[SIGNAL_ERROR], 0, error);
}

/* --- Capability interfaces ---------------------------------------------- */

#define CI_DEFINE_CAP(Name, name)                                                              \
  G_DEFINE_INTERFACE(Cap##Name, cap_##name, G_TYPE_OBJECT)                                     \
  static void cap_##name##_default_init(Cap##Name##Interface*) {}                              \
  static Cap##Name##Interface* iface_of(Cap##Name* self) {                                     \
    return G_TYPE_INSTANCE_GET_INTERFACE(self, cap_##name##_get_type(), Cap##Name##Interface); \
  }

// Each line creates one interface type with no default methods, plus an overload of iface_of for
// its instance type. The overloads let the call macros below use one name for all interfaces.
// G_TYPE_OBJECT is the prerequisite, so only GObject classes can implement them.
CI_DEFINE_CAP(General, general)
CI_DEFINE_CAP(EpgBrowsing, epg_browsing)
CI_DEFINE_CAP(Livetv, livetv)
CI_DEFINE_CAP(Stream, stream)
CI_DEFINE_CAP(ScheduleBrowsing, schedule_browsing)
CI_DEFINE_CAP(ScheduleModification, schedule_modification)
CI_DEFINE_CAP(ContentBrowsing, content_browsing)
CI_DEFINE_CAP(Download, download)
CI_DEFINE_CAP(Discovery, discovery)

/* Calls an interface method when the object implements it, else answers
 * the failure value. */
#define CI_CALL(type, self, method, fail, ...)          \
  do {                                                  \
    g_return_val_if_fail(CI_IS_CAP_##type(self), fail); \
    auto* iface = iface_of(self);                       \
    if (iface->method == nullptr) return fail;          \
    return iface->method(self, ##__VA_ARGS__);          \
  } while (0)
#define CI_CALL_VOID(type, self, method, ...)                         \
  do {                                                                \
    g_return_if_fail(CI_IS_CAP_##type(self));                         \
    auto* iface = iface_of(self);                                     \
    if (iface->method != nullptr) iface->method(self, ##__VA_ARGS__); \
  } while (0)

void cap_general_get_capabilities(CapGeneral* self, guint* caps) {
  // The result is cleared before the call, so a plug-in without the method reports no capabilities
  // rather than whatever the variable held.
  g_return_if_fail(caps != nullptr);
  *caps = 0;
  CI_CALL_VOID(GENERAL, self, get_capabilities, caps);
}
// The macro supplies all the returns of the function. FALSE may be the plug-in's own answer or
// mean that the interface or the method is absent; in those cases *message is not written, so a
// caller should set it beforehand.
gboolean cap_general_check_connection(CapGeneral* self, gchar** message) {
  CI_CALL(GENERAL, self, check_connection, FALSE, message);
}
CIServiceInfo* cap_general_get_info(CapGeneral* self) { CI_CALL(GENERAL, self, get_info, nullptr); }
void cap_general_get_service_icon(CapGeneral* self, guint* length, guchar** data) {
  // Both outputs are needed and are cleared first, so after a call that reached no method the
  // caller sees an empty icon.
  g_return_if_fail(length != nullptr && data != nullptr);
  *length = 0;
  *data = nullptr;
  CI_CALL_VOID(GENERAL, self, get_service_icon, length, data);
}

gboolean cap_epg_browsing_get_all(CapEpgBrowsing* self, time_t start, time_t end,
                                  const gchar* file) {
  CI_CALL(EPG_BROWSING, self, get_all, FALSE, start, end, file);
}
// Unlike the service icon above, data and length are not cleared here; if no method is reached
// they keep what the caller put in.
gboolean cap_epg_browsing_get_channel_icon(CapEpgBrowsing* self, guint channel_id, guchar** data,
                                           guint* length) {
  CI_CALL(EPG_BROWSING, self, get_channel_icon, FALSE, channel_id, data, length);
}

// Null is also the empty GList, so from the result alone a caller cannot tell an empty channel
// list from a plug-in that lacks the method.
GList* cap_livetv_get_channel_list(CapLivetv* self) {
  CI_CALL(LIVETV, self, get_channel_list, nullptr);
}

gchar* cap_stream_get_uri(CapStream* self, const gchar* file_name) {
  CI_CALL(STREAM, self, get_uri, nullptr, file_name);
}

// The list comes back through a parameter and the outcome as the return value, so an empty list
// can be told from a failure.
gboolean cap_schedule_browsing_get_schedules(CapScheduleBrowsing* self, GList** list) {
  CI_CALL(SCHEDULE_BROWSING, self, get_schedules, FALSE, list);
}

// Passes its arguments on unchanged and does no checks of its own on times or title. *new_id is
// left as it was when the plug-in has no such method.
gboolean cap_schedule_modification_add_schedule(CapScheduleModification* self, guint* new_id,
                                                const gchar* title, guint channel_id,
                                                gint program_id, time_t start, time_t end,
                                                gboolean recurring) {
  CI_CALL(SCHEDULE_MODIFICATION, self, add_schedule, FALSE, new_id, title, channel_id, program_id,
          start, end, recurring);
}
gboolean cap_schedule_modification_remove_schedule(CapScheduleModification* self, guint id) {
  CI_CALL(SCHEDULE_MODIFICATION, self, remove_schedule, FALSE, id);
}
gboolean cap_schedule_modification_add_exception(CapScheduleModification* self, guint id,
                                                 const gchar* title, guint channel_id,
                                                 gint program_id, time_t start, time_t end) {
  CI_CALL(SCHEDULE_MODIFICATION, self, add_exception, FALSE, id, title, channel_id, program_id,
          start, end);
}

// Answers 0 without writing *list when the method is absent.
gint cap_content_browsing_ls(CapContentBrowsing* self, const gchar* dir, GList** list) {
  CI_CALL(CONTENT_BROWSING, self, ls, 0, dir, list);
}
guint cap_content_browsing_get_thumbnail(CapContentBrowsing* self, const CIFileDetails* details,
                                         guchar** data) {
  CI_CALL(CONTENT_BROWSING, self, get_thumbnail, 0u, details, data);
}

// The download calls form a group: id is an output here and an input of the others. A missing
// method gives CAP_DOWNLOAD_ERROR, the same as an error reported by the plug-in.
CapDownloadResult cap_download_open(CapDownload* self, const gchar* file_name, gint* id) {
  CI_CALL(DOWNLOAD, self, open, CAP_DOWNLOAD_ERROR, file_name, id);
}
CapDownloadResult cap_download_support_seek(CapDownload* self, gint id) {
  CI_CALL(DOWNLOAD, self, support_seek, CAP_DOWNLOAD_ERROR, id);
}
CapDownloadResult cap_download_seek(CapDownload* self, gint id, guint64 offset) {
  CI_CALL(DOWNLOAD, self, seek, CAP_DOWNLOAD_ERROR, id, offset);
}
CapDownloadResult cap_download_read(CapDownload* self, gint id, gchar* buffer, guint64 size,
                                    guint64* read) {
  CI_CALL(DOWNLOAD, self, read, CAP_DOWNLOAD_ERROR, id, buffer, size, read);
}
// There is no return value to tell that the method is absent; *percent then simply keeps its old
// value.
void cap_download_get_progress(CapDownload* self, gint id, gint* percent) {
  CI_CALL_VOID(DOWNLOAD, self, get_progress, id, percent);
}
void cap_download_close(CapDownload* self, gint id) { CI_CALL_VOID(DOWNLOAD, self, close, id); }

GList* cap_discovery_list_servers(CapDiscovery* self, guint timeout_ms) {
  CI_CALL(DISCOVERY, self, list_servers, nullptr, timeout_ms);
}

/* --- Records -------------------------------------------------------------- */

void ci_channel_info_free(CIChannelInfo* info) {
  // Null is accepted, as with g_free, and unset strings may be null too. A string added to the
  // record has to be freed here as well, and before the record itself.
  if (info == nullptr) return;
  g_free(info->title);
  g_free(info->desc);
  g_free(info->uri);
  g_free(info->genre);
  g_free(info->link);
  g_free(info->iconURI);
  g_free(info);
}

// Frees the records and the list nodes; a null list is an empty one. The cast only adapts the
// pointer type of the argument.
void ci_channel_info_list_free(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(ci_channel_info_free));
}

void ci_schedule_free(CISchedule* schedule) {
  if (schedule == nullptr) return;
  g_free(schedule->title);
  g_free(schedule->description);
  g_free(schedule->parentid);
  g_free(schedule);
}

void ci_schedule_list_free(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(ci_schedule_free));
}

// Zeroed memory makes all strings null, so a new record can be passed to ci_file_details_free at
// once. The type is set by name and does not rely on the value of zero.
CIFileDetails* ci_file_details_new(void) {
  auto* d = g_new0(CIFileDetails, 1);
  d->type = CI_FILE_TYPE_UNKNOWN;
  return d;
}

// Makes a deep copy. The assignment takes over the plain values but also the string pointers, and
// each of those must then be replaced by a duplicate, or both records would free the same text. A
// new string field needs a line here and one in ci_file_details_free.
CIFileDetails* ci_file_details_copy(const CIFileDetails* s) {
  if (s == nullptr) return nullptr;
  auto* d = g_new(CIFileDetails, 1);
  *d = *s;
  d->uri = g_strdup(s->uri);
  d->name = g_strdup(s->name);
  d->title = g_strdup(s->title);
  d->description = g_strdup(s->description);
  d->flags = g_strdup(s->flags);
  d->video_format = g_strdup(s->video_format);
  d->audio_format = g_strdup(s->audio_format);
  d->thumbnail_uri = g_strdup(s->thumbnail_uri);
  return d;
}

void ci_file_details_free(CIFileDetails* d) {
  if (d == nullptr) return;
  g_free(d->uri);
  g_free(d->name);
  g_free(d->title);
  g_free(d->description);
  g_free(d->flags);
  g_free(d->video_format);
  g_free(d->audio_format);
  g_free(d->thumbnail_uri);
  g_free(d);
}

void ci_file_details_list_free(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(ci_file_details_free));
}

// Copies the records as well as the nodes, so both lists are freed separately. Prepending and
// reversing once keeps the work linear, where appending would walk the list each time: a, b, c is
// built as c, b, a and then turned round.
GList* ci_file_details_list_copy(GList* list) {
  GList* copy = nullptr;
  for (GList* l = list; l != nullptr; l = l->next)
    copy = g_list_prepend(copy, ci_file_details_copy(static_cast<CIFileDetails*>(l->data)));
  return g_list_reverse(copy);
}

void ci_service_info_free(CIServiceInfo* info) {
  if (info == nullptr) return;
  g_free(info->server_name);
  g_free(info->server_ip);
  g_free(info->details);
  g_free(info);
}

void ci_service_info_list_free(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(ci_service_info_free));
}

// The caller frees the text. 1500000 bytes come out as 1.5 MB.
gchar* ci_plugin_util_format_size(guint64 bytes) {
  /* Decimal units, as storage is sold and as GLib formats sizes. */
  return g_format_size(bytes);
}

// Hours appear only when there are some, and only the parts after the first are padded: 3725 gives
// "1:02:05", 600 gives "10:00" and 59 gives "0:59". The caller frees the text.
gchar* ci_plugin_util_format_duration(guint64 seconds) {
  // The minutes are reduced to the rest after full hours: 3725 / 60 is 62, and 62 % 60 leaves 2.
  guint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0)
    return g_strdup_printf("%" G_GUINT64_FORMAT ":%02" G_GUINT64_FORMAT ":%02" G_GUINT64_FORMAT, h,
                           m, s);
  return g_strdup_printf("%" G_GUINT64_FORMAT ":%02" G_GUINT64_FORMAT, m, s);
}
