/* Feed parser plug-in host.
 *
 * The plug-in list is built once on the main thread and only read after
 * that, so parses on other threads need no lock of their own; the database
 * transaction around each parse serialises the stores. */
#include "plugin.h"

#include "cnr_paths.h"
#include "engine_epg.h"
#include "metadata_internal.h"

namespace {

struct {
  GSList* iptv_plugins;
  plugin_service_cb service_callback;
  plugin_service_details_cb service_details_callback;
  plugin_channel_cb channel_callback;
  plugin_program_cb program_callback;
  plugin_service_cb service_epg_callback;
  plugin_service_details_cb service_epg_details_callback;
  plugin_channel_cb channel_epg_callback;
  plugin_program_cb program_epg_callback;
} host;

/* Only real modules are tried: a stray file such as "README.iso" or
 * "notes.so.txt" is not a plug-in. */
bool is_module_name(const gchar* name) { return g_str_has_suffix(name, "." G_MODULE_SUFFIX); }

void load_one(const gchar* dir, const gchar* name) {
  gchar* path = g_build_filename(dir, name, nullptr);
  GModule* module = g_module_open(path, G_MODULE_BIND_LAZY);
  if (module == nullptr) {
    /* A broken or foreign library must not stop start-up. */
    g_warning("%s: cannot open plug-in: %s", path, g_module_error());
    g_free(path);
    return;
  }
  g_free(path);
  auto* data = g_new0(plugin_data_t, 1);
  if (!check_plugin(module, data)) {
    g_module_close(module);
    g_free(data);
    return;
  }
  g_module_make_resident(module);
  host.iptv_plugins = g_slist_append(host.iptv_plugins, data);
  plugin_info_t info = {};
  data->info(&info, nullptr);
}

template <typename Fn>
bool resolve(GModule* module, const gchar* symbol, Fn* out) {
  gpointer p = nullptr;
  if (!g_module_symbol(module, symbol, &p) || p == nullptr) {
    g_warning("%s: cannot find function: %s\n", "check_plugin", g_module_error());
    return false;
  }
  *out = reinterpret_cast<Fn>(p);
  return true;
}

/* The list of identify is the host's (see plugin_abi.h). */
class Languages {
 public:
  explicit Languages(GList* list) : list_(list) {}
  ~Languages() { g_list_free_full(list_, g_free); }
  Languages(const Languages&) = delete;
  Languages& operator=(const Languages&) = delete;

 private:
  GList* list_;
};

/* Feeds come as vodcasts, podcasts or video-on-demand alike; a guide is a
 * guide whether the plug-in calls it live TV or a program guide. */
int kind_of(int type) {
  switch (type) {
    case SERVICE_TYPE_VODCAST:
    case SERVICE_TYPE_VOD:
    case SERVICE_TYPE_PODCAST:
      return SERVICE_TYPE_VODCAST;
    case SERVICE_TYPE_LIVETV:
    case SERVICE_TYPE_PROGRAM_GUIDE:
      return SERVICE_TYPE_PROGRAM_GUIDE;
    default:
      return type;
  }
}

bool same_kind(int required, service_type found) {
  return required == -1 || kind_of(required) == kind_of(found);
}

const char* kind_name(service_type type) {
  switch (kind_of(type)) {
    case SERVICE_TYPE_VODCAST:
      return "a feed";
    case SERVICE_TYPE_PROGRAM_GUIDE:
      return "a program guide";
    case SERVICE_TYPE_SPF:
      return "a service catalogue";
    default:
      return "another kind of file";
  }
}

bool run_parse(plugin_data_t* plugin, gchar* fname, epg_parse_data_t* context,
               const p_identify_data_t& id, GError** error) {
  bool guide = id.s_type == SERVICE_TYPE_PROGRAM_GUIDE ||
               (id.s_type == SERVICE_TYPE_SPF && (context->type & PARSE_TYPE_SERVICE_ADD) != 0);
  GFunc cbs[4];
  if (guide) {
    cbs[0] = plugin_fn_cast<GFunc>(host.service_epg_callback);
    cbs[1] = plugin_fn_cast<GFunc>(host.service_epg_details_callback);
    cbs[2] = plugin_fn_cast<GFunc>(host.channel_epg_callback);
    cbs[3] = plugin_fn_cast<GFunc>(host.program_epg_callback);
  } else {
    cbs[0] = plugin_fn_cast<GFunc>(host.service_callback);
    cbs[1] = plugin_fn_cast<GFunc>(host.service_details_callback);
    cbs[2] = plugin_fn_cast<GFunc>(host.channel_callback);
    cbs[3] = plugin_fn_cast<GFunc>(host.program_callback);
  }
  GList* languages = id.s_type == SERVICE_TYPE_PROGRAM_GUIDE ? id.languages : nullptr;
  if (vod_db == nullptr || !db_begin_transaction(vod_db)) {
    g_set_error(error, CNR_PLUGIN_ERROR, CNR_PLUGIN_ERROR_STORE_FAILED, "Cannot start storing '%s'",
                fname);
    return false;
  }
  GError* parse_error = nullptr;
  plugin->parse_file(fname, cbs[0], cbs[1], cbs[2], cbs[3], languages, FALSE, context,
                     &parse_error);
  /* A file that broke off half-way must not count as the whole feed, or the
   * update would drop every item after the break. */
  if (parse_error != nullptr) {
    db_rollback_transaction(vod_db);
    g_set_error(error, CNR_PLUGIN_ERROR, CNR_PLUGIN_ERROR_PARSE_FAILED,
                "XML file could not be parsed: %s", parse_error->message);
    g_error_free(parse_error);
    return false;
  }
  if (context->error != 0) {
    db_rollback_transaction(vod_db);
    g_set_error(error, CNR_PLUGIN_ERROR, CNR_PLUGIN_ERROR_STORE_FAILED, "Storing '%s' failed",
                fname);
    return false;
  }
  if (!db_commit_transaction(vod_db)) {
    g_set_error(error, CNR_PLUGIN_ERROR, CNR_PLUGIN_ERROR_STORE_FAILED, "Storing '%s' failed: %s",
                fname, db_ask_last_error_msg(vod_db));
    return false;
  }
  return true;
}

}  // namespace

G_DEFINE_QUARK(PluginManager, cnr_plugin_error);

gboolean check_plugin(GModule* plugin, plugin_data_t* plugin_data) {
  if (plugin == nullptr || plugin_data == nullptr) {
    g_warning("check_plugin: no plug-in");
    return FALSE;
  }
  if (!resolve(plugin, PLUGIN_INFO_SYMBOL, &plugin_data->info) ||
      !resolve(plugin, PLUGIN_IDENTIFY_SYMBOL, &plugin_data->identify) ||
      !resolve(plugin, PLUGIN_PARSE_FILE_SYMBOL, &plugin_data->parse_file))
    return FALSE;
  plugin_data->module = plugin;
  return TRUE;
}

gboolean init_plugins_from(const gchar* dir_name) {
  if (!g_module_supported()) return FALSE;
  g_slist_free_full(host.iptv_plugins, g_free);
  host.iptv_plugins = nullptr;
  GDir* dir = g_dir_open(dir_name, 0, nullptr);
  if (dir == nullptr) return FALSE;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (is_module_name(name)) load_one(dir_name, name);
  }
  g_dir_close(dir);
  host.service_callback = mm_add_service_cb;
  host.service_details_callback = mm_add_service_details_cb;
  host.channel_callback = mm_add_channel_cb;
  host.program_callback = mm_add_program_cb;
  host.service_epg_callback = epg_add_service_cb;
  host.service_epg_details_callback = epg_add_service_details_cb;
  host.channel_epg_callback = epg_add_channel_cb;
  host.program_epg_callback = epg_add_program_cb;
  return TRUE;
}

gboolean init_plugins(void) { return init_plugins_from(CNR_PLUGINDIR); }

gboolean parse_file(gchar* fname, gpointer udata, int required_service_type, GError** error) {
  g_return_val_if_fail(fname != nullptr && udata != nullptr, FALSE);
  auto* context = static_cast<epg_parse_data_t*>(udata);
  if (!g_file_test(fname, G_FILE_TEST_EXISTS)) {
    g_set_error(error, CNR_PLUGIN_ERROR, CNR_PLUGIN_ERROR_FILE_NOT_EXIST, "File '%s' not exist!",
                fname);
    return FALSE;
  }
  for (GSList* l = host.iptv_plugins; l != nullptr; l = l->next) {
    auto* plugin = static_cast<plugin_data_t*>(l->data);
    p_identify_data_t id = {};
    gboolean examined = plugin->identify(fname, &id, nullptr);
    Languages languages(id.languages);
    /* A plug-in that claims a file without saying what it holds cannot be
     * checked against what the caller expects: the next one may know. */
    if (!examined || !id.supported || id.s_type == SERVICE_TYPE_UNKNOWN) continue;
    if (!same_kind(required_service_type, id.s_type)) {
      g_set_error(error, CNR_PLUGIN_ERROR, CNR_PLUGIN_ERROR_SERVICE_TYPE,
                  "Required service type not found: '%s' is %s, not %s", fname,
                  kind_name(id.s_type),
                  kind_name(static_cast<service_type>(required_service_type)));
      return FALSE;
    }
    return run_parse(plugin, fname, context, id, error) ? TRUE : FALSE;
  }
  g_set_error(error, CNR_PLUGIN_ERROR, CNR_PLUGIN_ERROR_NOT_RECOGNIZED, "XML file not recognized");
  return FALSE;
}

void deinit_plugins(void) {}
