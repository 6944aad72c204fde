/* Video-remote controller.
 *
 * State (services_map, services_cache, the settings loader and the list of
 * add-service threads) is guarded by one controller mutex. Plug-in calls are
 * made outside it, on a reference taken under it, so that a slow server
 * never holds up the other services; plug-ins serialise their own work. */
#include "ui_vr_controller.h"

#include <gdk/gdk.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "ci_manager.h"
#include "cnr_log.h"
#include "engine_if.h"
#include "iptv_app.h"
#include "network.h"
#include "talvik.h"
#include "vr_download_manager.h"

namespace {

// The map owns its channel records and the destructor frees them. A copy of this struct would
// share those pointers and free them twice, so it must stay in place inside its service's cache
// entry.
struct ChannelCache {
  std::vector<guint> channels_ids;
  std::map<guint, channel_data_t*> channels_data;
  ~ChannelCache() {
    for (auto& [id, ch] : channels_data) mm_free_channel_data(ch);
  }
};

// One per service, held through a unique_ptr, so erasing the map entry frees channels and listing
// together. Both parts are filled on first demand and are reached only with the controller lock
// held.
struct VRServiceDataCache {
  ChannelCache channels;
  GList* records = nullptr; /* CIFileDetails of the latest listing */
  ~VRServiceDataCache() { ci_file_details_list_free(records); }
};

// Makes unique_ptr drop a GObject reference instead of calling delete. unique_ptr does not run its
// deleter on a null pointer, so an empty PluginPtr is a valid "no plug-in" result.
struct PluginRef {
  void operator()(CIPlugin* p) const { g_object_unref(p); }
};
using PluginPtr = std::unique_ptr<CIPlugin, PluginRef>;

// What an add-service thread works on. The strings and the list are its own copies, because the
// caller of uic_vr_add_service may free its arguments while the thread is still running.
struct vr_thread_data_t {
  gchar* name;
  gchar* module;
  GList* params;
  UIC_service_callback cb;
};

// GMutex is not recursive: a function that takes this lock, such as plugin_for, must not be called
// while it is held, or the thread blocks on itself. A static GMutex needs no g_mutex_init.
GMutex controller_lock;
// Gates adding and removing services, and goes false at the very start of shutdown. The other
// service calls test the pointers below instead, and these turn NULL later, once the add-service
// threads and the downloads have ended.
bool initialised = false;
VRServicesLoader* serv_loader = nullptr;
std::map<gint, CIPlugin*>* services_map = nullptr; /* holds one reference each */
std::map<gint, std::unique_ptr<VRServiceDataCache>>* services_cache = nullptr;
// Handles stay here after their threads have finished, and shutdown joins them all.
std::vector<GThread*>* add_threads = nullptr;
VRDownloadManager* download_manager = nullptr; /* main loop only */

// Holds the controller lock for the enclosing block, so every early return releases it. Several
// functions open an inner block just to end the hold before they call a plug-in.
struct Lock {
  Lock() { g_mutex_lock(&controller_lock); }
  ~Lock() { g_mutex_unlock(&controller_lock); }
};

/* The service's plug-in (a new reference), or NULL with the log line. */
PluginPtr plugin_for(gint s_id) {
  // The reference is taken before the lock is dropped. Otherwise uic_vr_remove_service could
  // release the last reference between the lookup and the caller's first use. A NULL map, before
  // set-up or after shutdown, gives the same result as an unknown id.
  CIPlugin* p = nullptr;
  {
    Lock lock;
    if (services_map != nullptr) {
      auto it = services_map->find(s_id);
      if (it != services_map->end()) p = CI_PLUGIN(g_object_ref(it->second));
    }
  }
  if (p == nullptr) CNR_LOG_ERR("Plugin not found for service %d", s_id);
  return PluginPtr(p);
}

/* Called with the lock held. */
VRServiceDataCache& cache_for(gint s_id) {
  // The index operator adds an empty slot for a new id, which is then filled, so this never fails
  // while services_cache itself is set. The returned reference is good only while the lock is
  // held, since removing the service erases the entry.
  auto& slot = (*services_cache)[s_id];
  if (!slot) slot = std::make_unique<VRServiceDataCache>();
  return *slot;
}

// Carries one message to the main loop. show_banner frees both the text and the record.
struct BannerText {
  gchar* text;
};

/* The application's window in front (banners are not windows of their
 * own here: popups are skipped). */
GtkWidget* front_window() {
  // The list returned by GTK belongs to the caller but the windows in it do not, so only the list
  // is freed.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* front = nullptr;
  for (GList* l = windows; l != nullptr; l = l->next) {
    auto* w = static_cast<GtkWindow*>(l->data);
    if (!GTK_WIDGET_VISIBLE(w) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    // The first visible window is the fallback and an active one replaces it. With A inactive, B
    // active and C inactive, front goes from A to B and C leaves it alone.
    if (front == nullptr || gtk_window_is_active(w)) front = GTK_WIDGET(w);
  }
  g_list_free(windows);
  return front;
}

// Runs once per queued message, as G_SOURCE_REMOVE drops the idle source. With no visible window
// the message is lost, but its memory is still freed.
gboolean show_banner(gpointer data) {
  auto* b = static_cast<BannerText*>(data);
  GtkWidget* window = front_window();
  if (window != nullptr) talvik_banner_show_information(window, nullptr, b->text);
  g_free(b->text);
  g_free(b);
  return G_SOURCE_REMOVE;
}

/* A plug-in may report errors from any thread: the banner is shown from the
 * main loop, under the GDK lock. */
void plugin_error_cb(CIPlugin* plugin, GError* error, gpointer) {
  // g_object_get hands back a copy of the string, which is freed below. The message is formatted
  // here because the idle callback runs after this handler has returned, when the error may no
  // longer exist.
  gchar* name = nullptr;
  g_object_get(plugin, "name", &name, nullptr);
  auto* b = g_new0(BannerText, 1);
  b->text = g_strdup_printf("%s: %s", name != nullptr ? name : "",
                            error != nullptr ? error->message : "");
  g_free(name);
  gdk_threads_add_idle(show_banner, b);
}

// Copies the text, so the caller may pass a translated constant or a temporary string.
void show_banner_later(const gchar* text) {
  auto* b = g_new0(BannerText, 1);
  b->text = g_strdup(text);
  gdk_threads_add_idle(show_banner, b);
}

// Passes the message through the idle queue like a plug-in error, so the handler itself touches no
// widget and may run on whichever thread emits the signal.
void download_done_cb(VRDownloadManager*, gpointer, gpointer) {
  show_banner_later(_("Download Finished"));
}

void download_error_cb(VRDownloadManager*, gpointer, gpointer) {
  show_banner_later(_("Download Error"));
}

/* Loads and sets up the plug-in of a configured service (no lock held). */
CIPlugin* load_service_plugin(const gchar* module_name, GList* params) {
  // A saved service can lack a module name, or name a module that is not installed. Both end here
  // with a log line and NULL, and callers go on without a plug-in.
  CIPluginInfo* info = module_name != nullptr ? ci_manager_get_plugin_info_by_name(module_name)
                                              : nullptr;
  if (info == nullptr) {
    CNR_LOG_ERR("Plugin with name %s was not found", module_name != nullptr ? module_name : "");
    return nullptr;
  }
  CIPlugin* plugin = ci_manager_load_plugin(info);
  if (plugin == nullptr) {
    CNR_LOG_ERR("UI Controller could not find service module: %s", module_name);
    return nullptr;
  }
  // The parameters are set as object properties before ci_plugin_load, so the plug-in has its
  // settings when it starts. Parameters without a value are skipped and leave the property at its
  // default.
  for (GList* l = params; l != nullptr; l = l->next) {
    auto* p = static_cast<service_parameter_t*>(l->data);
    if (!service_parameter_has_value(p) || p->key == nullptr) continue;
    // Settings may hold keys this plug-in does not know. Checking first keeps g_object_set from
    // warning about a missing property.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(plugin), p->key) == nullptr) {
      CNR_LOG_DEBUG("Plug-in %s has no parameter %s", module_name, p->key);
      continue;
    }
    // g_object_set reads its argument by the property's declared type, and a text pointer is
    // passed here, so a property that is named by a parameter key has to be a string.
    g_object_set(plugin, p->key, p->value, nullptr);
  }
  // The caller owns the returned reference: it either stores it with store_plugin or unreferences
  // it.
  ci_plugin_load(plugin);
  return plugin;
}

/* Stores a loaded plug-in under the service id (lock held). */
void store_plugin(gint s_id, CIPlugin* plugin) {
  // The handler is connected after ci_plugin_load has run, so an error signalled during loading
  // does not reach plugin_error_cb. The NULL user data matters too, since shutdown disconnects by
  // this same function and data pair.
  g_signal_connect(plugin, "error", G_CALLBACK(plugin_error_cb), nullptr);
  auto it = services_map->find(s_id);
  // The map takes over the caller's reference. A plug-in already stored under the id gives up the
  // map's reference first, so replacing one leaks nothing.
  if (it != services_map->end()) g_object_unref(it->second);
  (*services_map)[s_id] = plugin;
}

// Turns the plug-in's field descriptions into service parameters. The texts are duplicated because
// the field list is freed before returning, and no value is filled in: a schema describes the
// settings but does not hold any.
GList* schema_parameters(CIPluginInfo* info) {
  GList* fields = ci_manager_get_config_schema(info);
  GList* params = nullptr;
  for (GList* l = fields; l != nullptr; l = l->next) {
    auto* f = static_cast<ci_plugin_field_t*>(l->data);
    service_parameter_t* p = service_parameter_new();
    p->key = g_strdup(f->name);
    p->display_name = g_strdup(f->display_name);
    p->secured = f->secured;
    p->mandatory = f->mandatory;
    p->menu_level = f->menu_level;
    p->menu_flag = g_strdup(f->menu_flag);
    p->type = service_parameter_type_from_text(f->type);
    // Prepending and reversing once at the end keeps the schema's order without walking the list
    // for every field.
    params = g_list_prepend(params, p);
  }
  ci_plugin_field_list_free(fields);
  return g_list_reverse(params);
}

/* Completes a saved service's parameters from its plug-in's schema. */
void complete_from_schema(vr_service_data_t* data, GList* schema) {
  // Keys are compared without regard to ASCII case, and the first match wins. The saved key and
  // value stay as they are; only the descriptive fields are replaced. A parameter the schema does
  // not mention is left untouched.
  for (GList* l = data->parameters; l != nullptr; l = l->next) {
    auto* p = static_cast<service_parameter_t*>(l->data);
    for (GList* s = schema; s != nullptr; s = s->next) {
      auto* sp = static_cast<service_parameter_t*>(s->data);
      if (p->key == nullptr || sp->key == nullptr || g_ascii_strcasecmp(p->key, sp->key) != 0)
        continue;
      g_free(p->display_name);
      // Duplicated rather than moved, since the caller frees the schema list afterwards.
      p->display_name = g_strdup(sp->display_name);
      p->secured = sp->secured;
      p->mandatory = sp->mandatory;
      p->menu_level = sp->menu_level;
      g_free(p->menu_flag);
      p->menu_flag = g_strdup(sp->menu_flag);
      p->type = sp->type;
      break;
    }
  }
}

/* Two saved services with the same address and port are one service. */
bool duplicate_of(vr_service_data_t* saved, GList* params) {
  // Counts the new service's mandatory address and port parameters that the saved one holds with
  // an equal key and value. The same address with another port gives 1, which is still a different
  // service; both equal give 2, a duplicate.
  gint same = 0;
  for (GList* l = params; l != nullptr; l = l->next) {
    auto* p = static_cast<service_parameter_t*>(l->data);
    if (!p->mandatory || p->key == nullptr || p->value == nullptr) continue;
    // The type is read from the new parameters only, so the caller must pass them with their types
    // set. The saved side is matched by key and value alone.
    if (p->type != SERVICE_PARAMETER_IP_ADDRESS && p->type != SERVICE_PARAMETER_UDP_PORT) continue;
    for (GList* s = saved->parameters; s != nullptr; s = s->next) {
      auto* sp = static_cast<service_parameter_t*>(s->data);
      if (g_strcmp0(sp->key, p->key) == 0 && g_strcmp0(sp->value, p->value) == 0) {
        same++;
        // Stops at the first match, so one new parameter can add at most 1 to the count.
        break;
      }
    }
  }
  return same >= 2;
}

// Frees what the record owns, then the record itself. Fields that are NULL are accepted by g_free,
// which matters for a record made without a name or module.
void free_thread_data(vr_thread_data_t* d) {
  g_free(d->name);
  g_free(d->module);
  service_parameter_list_free(d->params);
  g_free(d);
}

// Does the slow part of uic_vr_add_service: check for duplicates, reserve an id in the settings,
// load the plug-in, register with the engine, store the plug-in, then refresh. Owns the record it
// is given and must free it on every path.
gpointer add_service_thread(gpointer data) {
  auto* d = static_cast<vr_thread_data_t*>(data);
  // Reads the callback through d, so it has to be called before free_thread_data. Failures found
  // before an id is settled are reported with id 0.
  auto report = [&](gint id, UIC_service_status_t status) {
    if (d->cb != nullptr) d->cb(id, status, nullptr);
  };
  if (d->name == nullptr) {
    report(0, UIC_SERVICE_NAME_EMPTY);
    free_thread_data(d);
    return nullptr;
  }
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, nullptr);
  gint new_id = 0;
  bool exists = false;
  {
    /* The check, the id and the settings group under one hold, so two
     * adds at once can neither both pass nor take one id. */
    Lock lock;
    // Shutdown may have begun between the start of the thread and this point. The thread then
    // leaves without calling back, and shutdown, which waits for it, can carry on.
    if (!initialised) {
      g_array_free(ids, TRUE);
      free_thread_data(d);
      return nullptr;
    }
    // Collects the highest id in use while looking for a duplicate among the services the engine
    // knows. Services without saved settings give NULL here but their ids still count.
    gint largest = 0;
    for (guint i = 0; i < ids->len; i++) {
      gint id = g_array_index(ids, gint, i);
      largest = MAX(largest, id);
      vr_service_data_t* saved = vr_services_loader_get_service(serv_loader, id);
      if (saved != nullptr && duplicate_of(saved, d->params)) exists = true;
      vr_service_data_free(saved);
    }
    /* Ids of services only the settings know are taken too. */
    GList* all = vr_services_loader_get_all(serv_loader);
    for (GList* l = all; l != nullptr; l = l->next)
      largest = MAX(largest, static_cast<vr_service_data_t*>(l->data)->s_id);
    vr_service_data_list_free(all);
    if (!exists) {
      // The first service of all gets 1000; after that it is one above the highest id from either
      // source. With 3 in the engine and 1004 in the settings the new id is 1005.
      new_id = largest == 0 ? 1000 : largest + 1;
      // Written before the plug-in is loaded, which reserves the id for this service: the next add
      // to take the lock finds it in the settings.
      vr_services_loader_add_service(serv_loader, d->name, d->module, d->params, new_id);
      vr_services_loader_save(serv_loader);
    }
  }
  g_array_free(ids, TRUE);
  if (exists) {
    report(0, UIC_SERVICE_EXISTS);
    free_thread_data(d);
    return nullptr;
  }
  service_data_t service = {};
  service_details_t details = {};
  service.serviceID = static_cast<guint>(new_id);
  service.s_type = SERVICE_TYPE_VIDEOREMOTE;
  details.serviceRef = static_cast<guint>(new_id);
  // Borrowed from the record, not copied, so the record must live until UIC_add_service has
  // returned.
  details.title = d->name;
  // Loading runs without the lock because it may be slow. A plug-in that cannot be loaded does not
  // stop the add: the service is registered with no capabilities and nothing is stored for it.
  CIPlugin* plugin = load_service_plugin(d->module, d->params);
  if (plugin != nullptr) {
    guint caps = 0;
    if (CI_IS_CAP_GENERAL(plugin)) cap_general_get_capabilities(CI_CAP_GENERAL(plugin), &caps);
    service.c_type = static_cast<capabilities_t>(caps);
  }
  GError* error = nullptr;
  if (!UIC_add_service(&service, &details, &error)) {
    CNR_LOG_ERR("Video-remote service %d not added: %s", new_id, error->message);
    g_error_free(error);
    if (plugin != nullptr) g_object_unref(plugin);
    {
      // Takes back the settings entry reserved above, so that a service the engine refused does
      // not return at the next start. The loader is still there even during shutdown, which joins
      // this thread before clearing it.
      Lock lock;
      vr_services_loader_remove_service(serv_loader, new_id);
      vr_services_loader_save(serv_loader);
    }
    report(0, UIC_SERVICE_OTHER_ERROR);
    free_thread_data(d);
    return nullptr;
  }
  if (plugin != nullptr) {
    Lock lock;
    // Stored only after the engine has accepted the service, so a refused one never appears in
    // services_map. The map takes the reference.
    store_plugin(new_id, plugin);
  }
  // Saved in a local because the record is freed before the refresh that needs the callback.
  UIC_service_callback cb = d->cb;
  free_thread_data(d);
  /* The refresh reports its outcome through cb. */
  cnr_engine_refresh_service(new_id, cb, nullptr, nullptr);
  return nullptr;
}

}  // namespace

/* --- Set-up ----------------------------------------------------------------- */

gboolean uic_vr_init(void) {
  // A second call without a shutdown in between is refused, because it would overwrite the maps
  // and lose the plug-ins they hold.
  g_return_val_if_fail(!initialised, FALSE);
  VRServicesLoader* loader = vr_services_loader_new();
  vr_services_loader_open(loader);
  // The registry has to be up before any plug-in can be looked up by name. Nothing has been
  // published yet at this point, so releasing the loader is the only clean-up needed.
  if (!ci_manager_init()) {
    g_object_unref(loader);
    return FALSE;
  }
  GList* services = vr_services_loader_get_all(loader);
  auto* map = new std::map<gint, CIPlugin*>();
  // Plug-ins are loaded into a local list first and stored later under the lock. A slow plug-in
  // therefore does not keep the lock, and other threads never see a half-filled map.
  std::vector<std::pair<gint, CIPlugin*>> loaded;
  for (GList* l = services; l != nullptr; l = l->next) {
    auto* s = static_cast<vr_service_data_t*>(l->data);
    CIPlugin* plugin = load_service_plugin(s->module_name, s->parameters);
    // A service whose plug-in does not load keeps its settings but gets no map entry; plug-in
    // calls for it then answer that the service was not found.
    if (plugin != nullptr) loaded.emplace_back(s->s_id, plugin);
  }
  vr_service_data_list_free(services);
  Lock lock;
  serv_loader = loader;
  services_map = map;
  // store_plugin writes to services_map, so the map must be assigned before this loop.
  for (auto& [id, plugin] : loaded) store_plugin(id, plugin);
  download_manager = vr_download_manager_get_instace();
  g_signal_connect(download_manager, "download-done", G_CALLBACK(download_done_cb), nullptr);
  g_signal_connect(download_manager, "download-error", G_CALLBACK(download_error_cb), nullptr);
  services_cache = new std::map<gint, std::unique_ptr<VRServiceDataCache>>();
  add_threads = new std::vector<GThread*>();
  // Set last, and under the same hold as the rest, so whoever sees it true also finds the loader,
  // maps and thread list in place.
  initialised = true;
  return TRUE;
}

// Works in stages: refuse new adds, join the running ones, stop the downloads, detach the shared
// state, then free it. Calling it again, or without a successful uic_vr_init, does nothing.
void uic_vr_shutdown(void) {
  std::vector<GThread*> threads;
  {
    Lock lock;
    if (!initialised) return;
    /* No new add-service thread starts from here on. */
    initialised = false;
    // The handles are moved out so that the joins can happen without the lock. The threads take
    // that lock themselves, and waiting for them while holding it would never end.
    threads.swap(*add_threads);
  }
  /* Add-service threads use the registry and the maps: they end first. */
  for (GThread* t : threads) g_thread_join(t);
  /* Then the downloads, which read through the plug-ins: their workers end
   * before any plug-in is released. */
  if (download_manager != nullptr) {
    // Disconnected first, so downloads that end because of the shutdown no longer queue banners.
    // The function and the NULL data must match those given to g_signal_connect in uic_vr_init.
    g_signal_handlers_disconnect_by_func(download_manager,
                                         reinterpret_cast<gpointer>(download_done_cb), nullptr);
    g_signal_handlers_disconnect_by_func(download_manager,
                                         reinterpret_cast<gpointer>(download_error_cb), nullptr);
    g_object_unref(download_manager);
    download_manager = nullptr;
    vr_download_manager_destroy();
  }
  std::map<gint, CIPlugin*>* map;
  std::map<gint, std::unique_ptr<VRServiceDataCache>>* cache;
  VRServicesLoader* loader;
  {
    // The pointers are cleared under the lock and the objects freed outside it. A call that comes
    // later sees NULL and returns an error, while one already inside a plug-in keeps going on its
    // own reference.
    Lock lock;
    map = services_map;
    cache = services_cache;
    loader = serv_loader;
    services_map = nullptr;
    services_cache = nullptr;
    serv_loader = nullptr;
    delete add_threads;
    add_threads = nullptr;
  }
  /* The map holds the only references the controller has: each plug-in is
   * released exactly once, before the registry that watches it goes. */
  for (auto& [id, plugin] : *map) {
    // Someone else may still hold a reference and keep the plug-in alive; without its handler it
    // can no longer queue banners through this controller.
    g_signal_handlers_disconnect_by_func(plugin, reinterpret_cast<gpointer>(plugin_error_cb),
                                         nullptr);
    g_object_unref(plugin);
  }
  delete map;
  delete cache;
  // Follows the release of the plug-ins and comes before the settings loader is closed, the
  // reverse of the order in uic_vr_init.
  ci_manager_shutdown();
  vr_services_loader_close(loader);
  g_object_unref(loader);
}

// Only starts the work: UI_CONTROLLER_OK means a thread is running, and the outcome arrives
// through cb, called on that thread. A missing name is not refused here but reported by the thread
// as UIC_SERVICE_NAME_EMPTY. The caller keeps ownership of its arguments.
uic_return_t uic_vr_add_service(const gchar* name, const gchar* module, GList* params,
                                UIC_service_callback cb) {
  if (params == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  auto* d = g_new0(vr_thread_data_t, 1);
  d->name = g_strdup(name);
  d->module = g_strdup(module);
  d->params = service_parameter_list_copy(params);
  d->cb = cb;
  // Held until the handle is in the list, so shutdown cannot take the list between the start of
  // the thread and push_back and miss it. The new thread simply waits at its own lock if it gets
  // there first.
  Lock lock;
  if (!initialised) {
    free_thread_data(d);
    return UI_CONTROLLER_INVALID_PARAMETER;
  }
  /* Joinable rather than detached: shutdown waits for it. */
  GThread* t = g_thread_new("vr_add_service", add_service_thread, d);
  add_threads->push_back(t);
  return UI_CONTROLLER_OK;
}

// Drops the cached data, the plug-in and the saved settings under one hold, so no other thread
// sees the service half removed. An unknown id is not an error and still returns UI_CONTROLLER_OK.
uic_return_t uic_vr_remove_service(gint s_id) {
  CIPlugin* plugin = nullptr;
  {
    Lock lock;
    if (!initialised) return UI_CONTROLLER_INVALID_PARAMETER;
    if (services_cache->erase(s_id) == 0)
      CNR_LOG_DEBUG("UIC_VR_CACHE: Could not remove service %d from cache", s_id);
    auto it = services_map->find(s_id);
    if (it != services_map->end()) {
      // The map's reference moves to the local variable and is released after the lock is gone,
      // because the last unref may run the plug-in's own clean-up code. Calls in progress hold
      // their own references and finish normally.
      plugin = it->second;
      services_map->erase(it);
    }
    vr_services_loader_remove_service(serv_loader, s_id);
    vr_services_loader_save(serv_loader);
  }
  /* The plug-in of a removed service is released too: it must not answer
   * for a service that is gone. */
  if (plugin != nullptr) g_object_unref(plugin);
  return UI_CONTROLLER_OK;
}

uic_return_t uic_vr_update_service(service_data_t* service) {
  if (service == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  // The one status acted on here; any other leaves the controller's state as it is and still
  // counts as success.
  if (service->status == 2) return uic_vr_remove_service(static_cast<gint>(service->serviceID));
  return UI_CONTROLLER_OK;
}

// The caller gets a new list of new strings and frees both.
uic_return_t uic_vr_get_modules_names(GList** names) {
  g_return_val_if_fail(names != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *names = nullptr;
  GList* infos = ci_manager_get_plugin_info_list();
  for (GList* l = infos; l != nullptr; l = l->next)
    *names = g_list_append(*names, g_strdup(static_cast<CIPluginInfo*>(l->data)->name));
  // Frees only the list cells; the plug-in descriptions in them are not released here.
  g_list_free(infos);
  return UI_CONTROLLER_OK;
}

uic_return_t uic_vr_get_module_parameters(const gchar* module, GList** params) {
  g_return_val_if_fail(params != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *params = nullptr;
  CIPluginInfo* info = module != nullptr ? ci_manager_get_plugin_info_by_name(module) : nullptr;
  // Unknown and NULL module names are the only failures after the argument check. A known module
  // without settings gives UI_CONTROLLER_OK and an empty list, so callers should test the return
  // value and not the list.
  if (info == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  *params = schema_parameters(info);
  return UI_CONTROLLER_OK;
}

// Gives the caller its own record of the saved service, with labels, types and flags filled in
// from the plug-in's schema. The lock covers only the read from the settings; the rest works on
// that private record.
uic_return_t uic_vr_get_vr_service_data(gint s_id, vr_service_data_t** s_data) {
  g_return_val_if_fail(s_data != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *s_data = nullptr;
  vr_service_data_t* data = nullptr;
  {
    Lock lock;
    if (serv_loader == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
    data = vr_services_loader_get_service(serv_loader, s_id);
  }
  // A service that has no saved settings is not an error: the result is UI_CONTROLLER_OK with NULL
  // data, and callers have to check for that.
  if (data == nullptr) return UI_CONTROLLER_OK;
  GList* schema = nullptr;
  uic_return_t r = uic_vr_get_module_parameters(data->module_name, &schema);
  if (r != UI_CONTROLLER_OK) {
    // Without its module the record cannot be completed, so it is freed rather than returned with
    // its descriptions missing.
    vr_service_data_free(data);
    return r;
  }
  complete_from_schema(data, schema);
  service_parameter_list_free(schema);
  *s_data = data;
  return UI_CONTROLLER_OK;
}

uic_return_t ui_vr_controller_validate_module_parameters(const gchar* module_name, GList* params,
                                                         gchar** error_msg) {
  // Loads a plug-in just for this test and never puts it in services_map. Because it skips
  // store_plugin, the test connects no error banner; the message goes to the caller through
  // error_msg.
  CIPlugin* plugin = load_service_plugin(module_name, params);
  if (plugin == nullptr) {
    CNR_LOG_ERR("Could not load service module");
    return UI_CONTROLLER_INVALID_PARAMETER;
  }
  // If the plug-in cannot be loaded or lacks the general capability, error_msg is never touched,
  // so the caller should set it to NULL beforehand.
  gboolean ok = CI_IS_CAP_GENERAL(plugin) &&
                cap_general_check_connection(CI_CAP_GENERAL(plugin), error_msg);
  g_object_unref(plugin);
  return ok ? UI_CONTROLLER_OK : UI_CONTROLLER_INVALID_PARAMETER;
}

// Leaves c_type as it was when no plug-in can answer. It takes the controller lock through
// plugin_for, so callers must have released theirs.
static void set_capabilities(gint s_id, service_data_t* service) {
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_GENERAL(plugin.get())) {
    CNR_LOG_DEBUG("Module not found for service %d", s_id);
    return;
  }
  guint caps = 0;
  cap_general_get_capabilities(CI_CAP_GENERAL(plugin.get()), &caps);
  service->c_type = static_cast<capabilities_t>(caps);
}

// Overlays the saved settings on the engine's two lists, which run in parallel: position n in
// details describes position n in services. Entries with no saved counterpart are unchanged, and
// so is everything when the controller is not set up.
void uic_vr_configure_services_strt(GList** services, GList** details) {
  g_return_if_fail(services != nullptr && details != nullptr);
  GList* configured = nullptr;
  {
    Lock lock;
    if (serv_loader == nullptr) return;
    configured = vr_services_loader_get_all(serv_loader);
  }
  for (GList* c = configured; c != nullptr; c = c->next) {
    auto* vrs = static_cast<vr_service_data_t*>(c->data);
    // Counts down with the backward walk to find the matching details. With three services, index
    // starts at 3 and is 2 at the last entry, its position counted from zero. It is lowered before
    // the test so that skipped entries count too.
    guint index = g_list_length(*services);
    for (GList* s = g_list_last(*services); s != nullptr; s = s->prev) {
      index--;
      auto* service = static_cast<service_data_t*>(s->data);
      if (service == nullptr || service->serviceID != static_cast<guint>(vrs->s_id)) continue;
      auto* det = static_cast<service_details_t*>(g_list_nth_data(*details, index));
      vr_service_data_to_service_strt(vrs, service, det);
      set_capabilities(vrs->s_id, service);
      // Only the match nearest the end of the list is filled in for each saved service.
      break;
    }
  }
  vr_service_data_list_free(configured);
}

uic_return_t uic_vr_configure_service_strt(service_data_t* service, service_details_t* details) {
  g_return_val_if_fail(service != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  vr_service_data_t* vrs = nullptr;
  {
    Lock lock;
    if (serv_loader == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
    vrs = vr_services_loader_get_service(serv_loader, static_cast<gint>(service->serviceID));
  }
  // Unlike uic_vr_get_vr_service_data, a service without saved settings is an error here, which
  // tells the caller that its structures were not filled in.
  if (vrs == nullptr) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  vr_service_data_to_service_strt(vrs, service, details);
  set_capabilities(vrs->s_id, service);
  vr_service_data_free(vrs);
  return UI_CONTROLLER_OK;
}

uic_return_t uic_vr_get_service_info(gint s_id, CIServiceInfo** info) {
  g_return_val_if_fail(info != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *info = nullptr;
  // This pattern recurs in the calls below: hold a reference for the length of the call, check
  // that the plug-in offers the capability, then call it without the lock. The reference is
  // dropped on return.
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_GENERAL(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  *info = cap_general_get_info(CI_CAP_GENERAL(plugin.get()));
  // A plug-in that returns no information looks the same to the caller as a missing plug-in.
  return *info != nullptr ? UI_CONTROLLER_OK : UI_CONTROLLER_SERVICE_NOT_FOUND;
}

// The mask is zeroed first, so a caller that ignores the return value sees a service that can do
// nothing.
uic_return_t uic_vr_get_service_capabilities(gint s_id, guint* caps) {
  g_return_val_if_fail(caps != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *caps = 0;
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_GENERAL(plugin.get())) {
    CNR_LOG_ERR("[%s] Plugin not loaded. Could not add video remote service\n", G_STRFUNC);
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  }
  cap_general_get_capabilities(CI_CAP_GENERAL(plugin.get()), caps);
  return UI_CONTROLLER_OK;
}

// Fetches the encoded image bytes from the plug-in and decodes them in memory. Missing bytes and
// bytes that do not decode both give NULL and UI_CONTROLLER_SERVICE_NOT_FOUND.
uic_return_t uic_vr_get_service_icon(gint s_id, GdkPixbuf** pixbuf) {
  g_return_val_if_fail(pixbuf != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *pixbuf = nullptr;
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_GENERAL(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  guint length = 0;
  guchar* data = nullptr;
  cap_general_get_service_icon(CI_CAP_GENERAL(plugin.get()), &length, &data);
  if (length > 0 && data != nullptr) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The close is part of the test because it is what finishes decoding: truncated data can pass
    // the write and fail only there.
    if (gdk_pixbuf_loader_write(loader, data, length, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
      // The loader owns the pixbuf, so a reference of its own is needed for the picture to outlive
      // the unref below. The caller releases it.
      if (p != nullptr) *pixbuf = GDK_PIXBUF(g_object_ref(p));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  // Reached on success and failure alike, which also covers a buffer returned with length 0.
  g_free(data);
  return *pixbuf != nullptr ? UI_CONTROLLER_OK : UI_CONTROLLER_SERVICE_NOT_FOUND;
}

/* --- Live TV, guide, schedules -------------------------------------------- */

static channel_data_t* channel_from(const CIChannelInfo* ci, gint s_id) {
  auto* ch = g_new0(channel_data_t, 1);
  ch->channelID = ci->id;
  ch->serviceRef = static_cast<guint>(s_id);
  ch->channelNumber = ci->number;
  ch->title = g_strdup(ci->title);
  ch->description = g_strdup(ci->desc);
  ch->channelURI = g_strdup(ci->uri);
  ch->genre = g_strdup(ci->genre);
  ch->link = g_strdup(ci->link);
  ch->iconURI = g_strdup(ci->iconURI);
  return ch;
}

// The assignment copies numbers and pointers alike, then every string is replaced by its own
// duplicate. A string field added to channel_data_t must be added here as well, or the cache and
// the caller would free the same memory.
static channel_data_t* copy_channel(const channel_data_t* s) {
  auto* c = g_new0(channel_data_t, 1);
  *c = *s;
  c->channelLocalID = g_strdup(s->channelLocalID);
  c->title = g_strdup(s->title);
  c->description = g_strdup(s->description);
  c->channelURI = g_strdup(s->channelURI);
  c->iconURI = g_strdup(s->iconURI);
  c->genre = g_strdup(s->genre);
  c->link = g_strdup(s->link);
  c->copyright = g_strdup(s->copyright);
  c->username = g_strdup(s->username);
  c->password = g_strdup(s->password);
  c->etag = g_strdup(s->etag);
  return c;
}

// Answers from the service's channel cache, filling it from the plug-in on first use. The caller
// receives its own copy and frees it, so removing the service later cannot affect it.
uic_return_t uic_vr_livetv_get_channel_details(gint s_id, guint channel_id,
                                               channel_data_t** channel, GError** error) {
  g_return_val_if_fail(channel != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *channel = nullptr;
  bool empty;
  {
    Lock lock;
    if (services_cache == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
    ChannelCache& c = cache_for(s_id).channels;
    // An empty listing is never remembered, so a server that was unreachable or had no channels is
    // asked again at the next call.
    empty = c.channels_ids.empty() || c.channels_data.empty();
  }
  if (empty) {
    PluginPtr plugin = plugin_for(s_id);
    if (!plugin) {
      g_set_error(error, CNR_ENGINE_ERROR, CNR_ENGINE_ERROR_SERVICE_NOT_FOUND,
                  "Service id: %d not found", s_id);
      return UI_CONTROLLER_SERVICE_NOT_FOUND;
    }
    // Can be a slow request, made without the lock. Two threads may both get this far, and the
    // second result is then discarded below.
    GList* list = CI_IS_CAP_LIVETV(plugin.get())
                      ? cap_livetv_get_channel_list(CI_CAP_LIVETV(plugin.get()))
                      : nullptr;
    // Declared after the plug-in pointer and therefore destroyed before it: the lock is already
    // free when the plug-in reference is dropped at the end of the block.
    Lock lock;
    if (services_cache == nullptr) {
      ci_channel_info_list_free(list);
      return UI_CONTROLLER_INVALID_PARAMETER;
    }
    ChannelCache& c = cache_for(s_id).channels;
    /* Another thread may have filled it meanwhile. */
    if (c.channels_ids.empty()) {
      for (GList* l = list; l != nullptr; l = l->next) {
        auto* ci = static_cast<CIChannelInfo*>(l->data);
        // The first entry with an id wins. Ids 5, 7, 5 give two channels; storing the second 5
        // would overwrite the pointer to the first and leak it.
        if (c.channels_data.count(ci->id) != 0) continue;
        c.channels_ids.push_back(ci->id);
        c.channels_data[ci->id] = channel_from(ci, s_id);
      }
    }
    ci_channel_info_list_free(list);
  }
  Lock lock;
  // The lock was free for a moment, so shutdown may have cleared the cache. If only this service
  // was removed, cache_for makes an empty entry and the lookup ends in
  // UI_CONTROLLER_SERVICE_NOT_FOUND.
  if (services_cache == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  ChannelCache& c = cache_for(s_id).channels;
  auto it = c.channels_data.find(channel_id);
  if (it == c.channels_data.end()) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  *channel = copy_channel(it->second);
  return UI_CONTROLLER_OK;
}

uic_return_t uic_vr_get_channel_icon(gint s_id, guint channel_id, guchar** data, guint* length) {
  g_return_val_if_fail(data != nullptr && length != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *data = nullptr;
  *length = 0;
  // Icons are not cached here: each call goes to the plug-in, through its guide capability and not
  // the live TV one.
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_EPG_BROWSING(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  if (!cap_epg_browsing_get_channel_icon(CI_CAP_EPG_BROWSING(plugin.get()), channel_id, data,
                                         length))
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  return UI_CONTROLLER_OK;
}

uic_return_t uic_vr_videoremote_update_epg(gint s_id, time_t start, time_t end,
                                           const gchar* out_file) {
  // The guide data is not handed back through this call: the plug-in gets the time range and the
  // output path, and only success or failure returns.
  g_return_val_if_fail(out_file != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_EPG_BROWSING(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  return cap_epg_browsing_get_all(CI_CAP_EPG_BROWSING(plugin.get()), start, end, out_file)
             ? UI_CONTROLLER_OK
             : UI_CONTROLLER_SERVICE_NOT_FOUND;
}

uic_return_t uic_vr_videoremote_add_schedule(gint s_id, guint channel_id, gint program_id,
                                             time_t start, time_t end, const gchar* title,
                                             guint* schedule_id, gboolean recurring) {
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_SCHEDULE_MODIFICATION(plugin.get()))
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  // A local takes the id, so the plug-in has somewhere to write even when the caller passes NULL,
  // and the caller's variable changes only on success.
  guint id = 0;
  if (!cap_schedule_modification_add_schedule(CI_CAP_SCHEDULE_MODIFICATION(plugin.get()), &id,
                                              title, channel_id, program_id, start, end, recurring))
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  if (schedule_id != nullptr) *schedule_id = id;
  return UI_CONTROLLER_OK;
}

// A refusal by the plug-in and a service without this capability give the same error code, so
// callers cannot tell them apart.
uic_return_t uic_vr_videoremote_remove_schedule(gint s_id, guint schedule_id) {
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_SCHEDULE_MODIFICATION(plugin.get()))
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  return cap_schedule_modification_remove_schedule(CI_CAP_SCHEDULE_MODIFICATION(plugin.get()),
                                                   schedule_id)
             ? UI_CONTROLLER_OK
             : UI_CONTROLLER_SERVICE_NOT_FOUND;
}

uic_return_t uic_vr_videoremote_add_schedule_exception(gint s_id, guint schedule_id,
                                                       guint channel_id, gint program_id,
                                                       time_t start, time_t end,
                                                       const gchar* title) {
  // Takes the id of an existing schedule along with the channel, programme and times of the
  // occurrence. Unlike adding a schedule, it hands back no new id.
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_SCHEDULE_MODIFICATION(plugin.get()))
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  return cap_schedule_modification_add_exception(CI_CAP_SCHEDULE_MODIFICATION(plugin.get()),
                                                 schedule_id, title, channel_id, program_id, start,
                                                 end)
             ? UI_CONTROLLER_OK
             : UI_CONTROLLER_SERVICE_NOT_FOUND;
}

uic_return_t uic_vr_stream_get_uri(gint s_id, const gchar* filename, gchar** uri) {
  g_return_val_if_fail(uri != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *uri = nullptr;
  PluginPtr plugin = plugin_for(s_id);
  // Two different failures: a service that cannot stream at all is "not found", while one that can
  // but has no address for this file reports that the content is missing. The returned string is
  // the caller's result in *uri, NULL on either failure.
  if (!plugin || !CI_IS_CAP_STREAM(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  *uri = cap_stream_get_uri(CI_CAP_STREAM(plugin.get()), filename);
  return *uri != nullptr ? UI_CONTROLLER_OK : UI_CONTROLLER_CONTENT_NOT_FOUND_FOR_PLAYING;
}

/* --- Content ----------------------------------------------------------------- */

uic_return_t uic_vr_content_browsing_ls(gint s_id, const gchar* dir, GList** list,
                                        gboolean refresh_list) {
  // Returns the cached listing when allowed, otherwise asks the plug-in and keeps the new listing.
  // Either way the caller gets a copy of its own to free.
  g_return_val_if_fail(list != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *list = nullptr;
  {
    Lock lock;
    if (services_cache == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
    VRServiceDataCache& c = cache_for(s_id);
    // The listing is stored per service, not per directory, so a call for another directory needs
    // refresh_list set. An empty listing is a NULL list and counts as not cached.
    if (c.records != nullptr && !refresh_list) {
      *list = ci_file_details_list_copy(c.records);
      return UI_CONTROLLER_OK;
    }
  }
  // Checked after the cache, so a listing read earlier can still be shown without a network.
  if (!network_connected()) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_CONTENT_BROWSING(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  GList* fresh = nullptr;
  // Only 1 counts as success. On failure any partial list is freed and the earlier cached listing
  // stays in place.
  if (cap_content_browsing_ls(CI_CAP_CONTENT_BROWSING(plugin.get()), dir, &fresh) != 1) {
    CNR_LOG_ERR("Cap ls failed");
    ci_file_details_list_free(fresh);
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  }
  *list = ci_file_details_list_copy(fresh);
  // The caller's copy was made before this, while the new list was still private. From here the
  // cache owns that list, or it is freed if shutdown came in between; the caller's result is good
  // in both cases.
  Lock lock;
  if (services_cache != nullptr) {
    VRServiceDataCache& c = cache_for(s_id);
    ci_file_details_list_free(c.records);
    c.records = fresh;
  } else {
    ci_file_details_list_free(fresh);
  }
  return UI_CONTROLLER_OK;
}

// Searches only the last listing read by uic_vr_content_browsing_ls and never asks the plug-in, so
// that call has to come first.
uic_return_t uic_vr_content_browsing_get_file_info(gint s_id, const gchar* filename,
                                                   CIFileDetails** info) {
  g_return_val_if_fail(info != nullptr && filename != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *info = nullptr;
  Lock lock;
  if (services_cache == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  // Uses find instead of cache_for, so asking about an unknown service does not create an empty
  // entry for it.
  auto it = services_cache->find(s_id);
  if (it == services_cache->end()) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  for (GList* l = it->second->records; l != nullptr; l = l->next) {
    auto* d = static_cast<CIFileDetails*>(l->data);
    // Names match without regard to ASCII case. The result is a copy, since a refresh may free the
    // records as soon as the lock is released.
    if (d->name != nullptr && g_ascii_strcasecmp(d->name, filename) == 0) {
      *info = ci_file_details_copy(d);
      return UI_CONTROLLER_OK;
    }
  }
  return UI_CONTROLLER_CONTENT_NOT_FOUND_FOR_PLAYING;
}

uic_return_t uic_vr_content_browsing_get_thumbnail(gint s_id, const CIFileDetails* file_info,
                                                   guchar** data, guint* len) {
  g_return_val_if_fail(data != nullptr && len != nullptr && file_info != nullptr,
                       UI_CONTROLLER_INVALID_PARAMETER);
  *data = nullptr;
  *len = 0;
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_CONTENT_BROWSING(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  *len = cap_content_browsing_get_thumbnail(CI_CAP_CONTENT_BROWSING(plugin.get()), file_info, data);
  // Length 0 means no thumbnail. A buffer may have been set all the same, so it is freed and the
  // caller's pointer reset to NULL.
  if (*len == 0) {
    g_clear_pointer(data, g_free);
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  }
  return UI_CONTROLLER_OK;
}

/* --- Downloads ----------------------------------------------------------------- */

namespace {

/* The page's listener behind the manager's: the manager's data is this
 * record, whose release releases the page's data. */
struct Forward {
  VRDownloadItemCallback cb;
  gpointer user_data;
  GDestroyNotify destroy;
};

// The page's release function runs only when there is data to release, the same rule the refusal
// paths below follow.
void forward_free(gpointer data) {
  auto* f = static_cast<Forward*>(data);
  if (f->destroy != nullptr && f->user_data != nullptr) f->destroy(f->user_data);
  g_free(f);
}

// Adapts the two callback shapes: the manager passes an extra number after the item, which the
// page's callback does not take.
void forward_cb(VRDownloadItem* item, gint, VRDownloadStatus status, gpointer data) {
  auto* f = static_cast<Forward*>(data);
  if (f->cb != nullptr) f->cb(item, status, f->user_data);
}

Forward* forward_new(VRDownloadItemCallback cb, gpointer user_data, GDestroyNotify destroy) {
  auto* f = g_new0(Forward, 1);
  f->cb = cb;
  f->user_data = user_data;
  f->destroy = destroy;
  return f;
}

}  // namespace

// Takes charge of user_data whatever the outcome: it is released here on a refusal, or with the
// Forward record later. The caller must not free it after this call, even when an error comes
// back.
uic_return_t uic_vr_content_download_add(gint s_id, const gchar* filename,
                                         const gchar* target_filename, VRDownloadItemCallback cb,
                                         gpointer user_data, GDestroyNotify destroy_data_func,
                                         VRDownloadItem** item) {
  if (item != nullptr) *item = nullptr;
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_DOWNLOAD(plugin.get()) || download_manager == nullptr ||
      filename == nullptr || target_filename == nullptr) {
    /* The caller's data is released as the manager does on a refusal. */
    if (destroy_data_func != nullptr && user_data != nullptr) destroy_data_func(user_data);
    return UI_CONTROLLER_SERVICE_NOT_FOUND;
  }
  // A Forward record is made even without a callback, because it also carries the release function
  // for the page's data.
  VRDownloadItem* added = vr_download_manager_add_item(
      CI_CAP_DOWNLOAD(plugin.get()), static_cast<guint>(s_id), filename, target_filename,
      cb != nullptr ? forward_cb : nullptr, forward_new(cb, user_data, destroy_data_func),
      forward_free);
  if (item != nullptr) *item = added;
  return added != nullptr ? UI_CONTROLLER_OK : UI_CONTROLLER_SERVICE_NOT_FOUND;
}

// Only the error status becomes a failure; every other status the manager returns counts as
// success.
uic_return_t uic_vr_content_download_start(VRDownloadItem* item) {
  if (item == nullptr || download_manager == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  return vr_download_manager_start_item(item) == VR_DOWNLOAD_STATUS_ERROR
             ? UI_CONTROLLER_RESUME_DOWNLOAD_FAILED
             : UI_CONTROLLER_OK;
}

uic_return_t uic_vr_content_download_pause(VRDownloadItem* item) {
  if (item == nullptr || download_manager == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  // A failed pause shares its code with a NULL item, while start and cancel have failure codes of
  // their own.
  return vr_download_manager_pause_item(item) == VR_DOWNLOAD_STATUS_ERROR
             ? UI_CONTROLLER_INVALID_PARAMETER
             : UI_CONTROLLER_OK;
}

uic_return_t uic_vr_content_download_cancel(VRDownloadItem* item) {
  if (item == nullptr || download_manager == nullptr) return UI_CONTROLLER_INVALID_PARAMETER;
  return vr_download_manager_cancel_item(item) == VR_DOWNLOAD_STATUS_ERROR
             ? UI_CONTROLLER_CANCEL_DOWNLOAD_FAILED
             : UI_CONTROLLER_OK;
}

// Replaces the listener of an existing download, for example when a page closes or opens again. As
// with adding, user_data is taken over even when the call fails.
uic_return_t uic_vr_content_download_set_item_cb(VRDownloadItem* item, VRDownloadItemCallback cb,
                                                 gpointer user_data, GDestroyNotify destroy) {
  if (item == nullptr || download_manager == nullptr) {
    if (destroy != nullptr && user_data != nullptr) destroy(user_data);
    return UI_CONTROLLER_INVALID_PARAMETER;
  }
  // With neither callback nor data there is nothing to forward, so the listener is cleared without
  // allocating a record. A release function given alone is not called, just as forward_free would
  // skip it for NULL data.
  if (cb == nullptr && user_data == nullptr) {
    vr_download_manager_update_item_cb(item, nullptr, nullptr, nullptr);
  } else {
    vr_download_manager_update_item_cb(item, cb != nullptr ? forward_cb : nullptr,
                                       forward_new(cb, user_data, destroy), forward_free);
  }
  return UI_CONTROLLER_OK;
}

uic_return_t uic_vr_content_download_get_item_by_file(gint s_id, const gchar* filename,
                                                      VRDownloadItem** item) {
  g_return_val_if_fail(item != nullptr, UI_CONTROLLER_INVALID_PARAMETER);
  *item = nullptr;
  // The plug-in is needed as part of the lookup, since a download is identified by its source
  // together with the file name.
  PluginPtr plugin = plugin_for(s_id);
  if (!plugin || !CI_IS_CAP_DOWNLOAD(plugin.get())) return UI_CONTROLLER_SERVICE_NOT_FOUND;
  *item = vr_download_manager_get_item_by_file(CI_CAP_DOWNLOAD(plugin.get()), filename);
  return *item != nullptr ? UI_CONTROLLER_OK : UI_CONTROLLER_SERVICE_NOT_FOUND;
}

// Gives the reference up to the caller, who must unreference it. The result is NULL, after a log
// line, when the service has no plug-in.
CIPlugin* uic_vr_get_plugin(gint s_id) { return plugin_for(s_id).release(); }
