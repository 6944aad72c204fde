/* Plug-in registry over GConf descriptions and type modules. */
#include "ci_manager.h"

#include <gconf/gconf-client.h>
#include <gmodule.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ci_module.h"
#include "cnr_log.h"
#include "cnr_paths.h"

namespace {

// One registry entry, stored in ci_plugins_hash under its own info. The table's key holds the
// reference to info, so this pointer is borrowed. The module pointer stays null until the first
// load and then carries a reference of its own.
struct CIPluginData {
  CIPluginInfo* info;
  GTypeModule* module;
  GList* plugins; /* CIPlugin*, tracked weakly */
};

// Maps each description record, by address, to its CIPluginData. It is null before ci_manager_init
// and after ci_manager_shutdown, and the lookups below treat that as an empty registry.
GHashTable* ci_plugins_hash = nullptr;
/* Type modules by library path, for the life of the process: a library's
 * types belong to the module that first registered them, so a registry made
 * again after a shutdown must find the same module. */
std::map<std::string, GTypeModule*>* modules_by_path = nullptr;
/* Guards the registry: loads run on add-service threads and the main
 * thread, weak notifications on whichever thread drops the last reference. */
GRecMutex registry_mutex;

void weak_notify(gpointer data, GObject* gone);

// Value destructor of ci_plugins_hash. Plug-in objects that outlive the registry keep the module
// use they took, because weak_notify no longer runs for them, so their type stays loaded. The
// table may already have released the info key at this point, so d->info must not be read here.
void free_plugin_data(gpointer p) {
  auto* d = static_cast<CIPluginData*>(p);
  /* The objects belong to their callers: only stop watching them. */
  for (GList* l = d->plugins; l != nullptr; l = l->next)
    g_object_weak_unref(G_OBJECT(l->data), weak_notify, d);
  g_list_free(d->plugins);
  /* The type module itself lives on in modules_by_path. */
  if (d->module != nullptr) g_object_unref(d->module);
  g_free(d);
}

// GObject calls this while a plug-in object is being disposed, so gone serves purely as an address
// to find in the list. It gives back the one module use that ci_manager_load_plugin took for the
// object; when the last use goes, the module unloads. The entry must outlive the callback, which
// is why free_plugin_data withdraws it first.
void weak_notify(gpointer data, GObject* gone) {
  g_rec_mutex_lock(&registry_mutex);
  auto* d = static_cast<CIPluginData*>(data);
  CNR_LOG_DEBUG("Plugin ref = 0, unloading %s", d->info->name);
  d->plugins = g_list_remove(d->plugins, gone);
  if (d->module != nullptr) g_type_module_unuse(d->module);
  g_rec_mutex_unlock(&registry_mutex);
}

/* A single file name: no folder part, nothing that leaves the folder. */
bool plain_file_name(const gchar* name) {
  return name != nullptr && *name != '\0' && strchr(name, '/') == nullptr &&
         strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Both paths are resolved through symbolic links and ".." before comparing, so different spellings
// of the same folder match. A folder that does not exist fails to resolve and is refused, and so
// is a subfolder of the plug-in folder.
bool is_installation_plugin_dir(const gchar* dir) {
  char real_dir[PATH_MAX], real_root[PATH_MAX];
  if (realpath(dir, real_dir) == nullptr || realpath(CNR_CI_PLUGINDIR, real_root) == nullptr)
    return false;
  return strcmp(real_dir, real_root) == 0;
}

// Returns a string the caller frees. An empty value is turned into null, so the callers have a
// single test for a key that is unset, unreadable or blank.
gchar* read_string(GConfClient* client, const gchar* dir, const gchar* key) {
  gchar* full = g_strconcat(dir, "/", key, nullptr);
  gchar* value = gconf_client_get_string(client, full, nullptr);
  g_free(full);
  if (value != nullptr && *value == '\0') g_clear_pointer(&value, g_free);
  return value;
}

GSList* read_list(GConfClient* client, const gchar* dir, const gchar* key) {
  gchar* full = g_strconcat(dir, "/", key, nullptr);
  GSList* list = gconf_client_get_list(client, full, GCONF_VALUE_STRING, nullptr);
  g_free(full);
  return list;
}

// Builds a record from one GConf directory, or returns null if it is unusable. The required
// strings are read in a chain that stops at the first gap, so the log names that key. The caller
// receives the single reference.
CIPluginInfo* read_description(GConfClient* client, const gchar* dir) {
  CIPluginInfo* info = ci_plugin_info_new();
  info->config_key = g_strdup(dir);
  const char* missing = nullptr;
  if ((info->dir_name = read_string(client, dir, "dir_name")) == nullptr)
    missing = "Missing dir name key. ignoring plugin: %s/dir_name";
  else if ((info->module_name = read_string(client, dir, "module_name")) == nullptr)
    missing = "Missing module name key. ignoring plugin: %s/module_name";
  else if ((info->name = read_string(client, dir, "name")) == nullptr)
    missing = "Missing name key. ignoring plugin: %s/name";
  // Description, authors and protocols may be absent and stay null. The schema file is required,
  // although it is read in this later group.
  if (missing == nullptr) {
    if ((info->desc = read_string(client, dir, "desc")) == nullptr)
      CNR_LOG_DEBUG("Missing description key. (optional)");
    if ((info->authors = read_list(client, dir, "authors")) == nullptr)
      CNR_LOG_DEBUG("Missing key authors. (optional)");
    if ((info->protocols = read_list(client, dir, "protocols")) == nullptr)
      CNR_LOG_DEBUG("Missing key protocols. (optional)");
    if ((info->config_schema_file = read_string(client, dir, "config_schema_file")) == nullptr)
      missing = "Missing config schema file. %s";
  }
  // The message doubles as the format string, so each text assigned to missing needs exactly one
  // %s for the directory. Dropping the reference frees whatever fields were already read.
  if (missing != nullptr) {
    CNR_LOG_ERR(missing, dir);
    CNR_LOG_ERR("invalid plugin key %s", dir);
    g_warning("invalid plugin key %s", dir);
    g_object_unref(info);
    return nullptr;
  }
  /* GConf is writable by any program of the user: a description may only
   * name a library in the installation's plug-in folder and a schema in its
   * schema folder. */
  if (!plain_file_name(info->module_name) || !plain_file_name(info->config_schema_file) ||
      !is_installation_plugin_dir(info->dir_name)) {
    CNR_LOG_ERR("Plug-in description %s names files outside the installation: ignored", dir);
    g_warning("Plug-in description %s names files outside the installation: ignored", dir);
    g_object_unref(info);
    return nullptr;
  }
  return info;
}

// Fills ci_plugins_hash, which must exist already, with registry_mutex held by the caller. No
// library is opened here; that waits for ci_manager_load_plugin.
void read_descriptions(void) {
  GConfClient* client = gconf_client_get_default();
  // Preloading fetches the whole subtree into the client's cache, so the many single reads that
  // follow need not each go to the GConf server. The directory is released again once all
  // descriptions are read.
  gconf_client_add_dir(client, CI_PLUGINS_GCONF_DIR, GCONF_CLIENT_PRELOAD_RECURSIVE, nullptr);
  GSList* dirs = gconf_client_all_dirs(client, CI_PLUGINS_GCONF_DIR, nullptr);
  for (GSList* l = dirs; l != nullptr; l = l->next) {
    CIPluginInfo* info = read_description(client, static_cast<const gchar*>(l->data));
    if (info == nullptr) continue;
    auto* data = g_new0(CIPluginData, 1);
    data->info = info;
    // The table takes over the reference from read_description as its key, and the entry as its
    // value. A skipped description leaves no trace in the table.
    g_hash_table_insert(ci_plugins_hash, info, data);
  }
  g_slist_free_full(dirs, g_free);
  gconf_client_remove_dir(client, CI_PLUGINS_GCONF_DIR, nullptr);
  g_object_unref(client);
}

// Searches the records under the lock and returns a borrowed pointer, or null if none matches.
// With last false the first match ends the search; with last true a later match replaces an
// earlier one. The table hashes addresses, so neither choice follows the order of the
// descriptions.
template <typename Pred>
CIPluginInfo* find_info(Pred pred, bool last) {
  CIPluginInfo* found = nullptr;
  g_rec_mutex_lock(&registry_mutex);
  if (ci_plugins_hash != nullptr) {
    GHashTableIter it;
    gpointer key;
    g_hash_table_iter_init(&it, ci_plugins_hash);
    while (g_hash_table_iter_next(&it, &key, nullptr)) {
      auto* info = static_cast<CIPluginInfo*>(key);
      if (!pred(info)) continue;
      found = info;
      if (!last) break;
    }
  }
  g_rec_mutex_unlock(&registry_mutex);
  return found;
}

}  // namespace

gboolean ci_manager_init(void) {
  // A second call without a shutdown in between is refused, since replacing the table would lose
  // the entries and their weak callbacks.
  g_return_val_if_fail(ci_plugins_hash == nullptr, FALSE);
  if (!g_module_supported()) {
    CNR_LOG_ERR("not able to initialize the ci manager.");
    return FALSE;
  }
  g_rec_mutex_lock(&registry_mutex);
  // The table must be in place before read_descriptions inserts into it. Its two destructors drop
  // the record's reference and free the entry.
  ci_plugins_hash = g_hash_table_new_full(g_direct_hash, g_direct_equal, g_object_unref,
                                          free_plugin_data);
  read_descriptions();
  g_rec_mutex_unlock(&registry_mutex);
  return TRUE;
}

void ci_manager_shutdown(void) {
  g_rec_mutex_lock(&registry_mutex);
  GHashTable* hash = ci_plugins_hash;
  // The global is cleared before the table is destroyed, so code that runs during the destruction
  // finds no registry instead of a half-freed one. A repeated shutdown finds null and does
  // nothing.
  ci_plugins_hash = nullptr;
  if (hash != nullptr) g_hash_table_destroy(hash);
  g_rec_mutex_unlock(&registry_mutex);
}

GList* ci_manager_get_plugin_info_list(void) {
  g_rec_mutex_lock(&registry_mutex);
  // The list nodes belong to the caller and are freed with g_list_free; the records inside are
  // borrowed and must not be unreferenced.
  GList* list = ci_plugins_hash != nullptr ? g_hash_table_get_keys(ci_plugins_hash) : nullptr;
  g_rec_mutex_unlock(&registry_mutex);
  return list;
}

CIPluginInfo* ci_manager_get_plugin_info_by_name(const gchar* name) {
  g_return_val_if_fail(name != nullptr, nullptr);
  return find_info([&](CIPluginInfo* i) { return g_ascii_strcasecmp(i->name, name) == 0; }, false);
}

CIPluginInfo* ci_manager_get_plugin_info_by_protocol_name(const gchar* protocol) {
  g_return_val_if_fail(protocol != nullptr, nullptr);
  // Protocol names are compared with exact case, unlike plug-in names. When several plug-ins list
  // the protocol, the last one met in the table wins.
  return find_info(
      [&](CIPluginInfo* i) {
        for (GSList* l = i->protocols; l != nullptr; l = l->next)
          if (strcmp(static_cast<const gchar*>(l->data), protocol) == 0) return true;
        return false;
      },
      true);
}

CIPluginInfo* ci_manager_get_plugin_info_by_protocol_type(protocol_type type) {
  if (type == PROTOCOL_TYPE_MYTHTV) return ci_manager_get_plugin_info_by_protocol_name("myth");
  return nullptr;
}

/* --- Configuration schemas ------------------------------------------------ */

namespace {

bool named(const xmlChar* name, const char* want) {
  return name != nullptr && g_ascii_strcasecmp(reinterpret_cast<const char*>(name), want) == 0;
}

// Stores one finished element of a schema entry. Element names match in any case, and unknown ones
// are ignored. A repeated element replaces the earlier value, which set frees first. The flags are
// true just for "true" in any case, so "1" or "yes" gives FALSE. A menu level that is not a number
// becomes 0.
void assign_field(ci_plugin_field_t* f, const xmlChar* element, const std::string& text) {
  auto set = [&](gchar** slot) {
    g_free(*slot);
    *slot = g_strdup(text.c_str());
  };
  if (named(element, "name"))
    set(&f->name);
  else if (named(element, "display-name"))
    set(&f->display_name);
  else if (named(element, "type"))
    set(&f->type);
  else if (named(element, "default"))
    set(&f->default_value);
  else if (named(element, "menu-flag"))
    set(&f->menu_flag);
  else if (named(element, "protected"))
    f->secured = g_ascii_strcasecmp(text.c_str(), "true") == 0;
  else if (named(element, "mandatory"))
    f->mandatory = g_ascii_strcasecmp(text.c_str(), "true") == 0;
  else if (named(element, "menu-level"))
    f->menu_level = static_cast<gint>(g_ascii_strtoll(text.c_str(), nullptr, 10));
}

// Strips blanks and line breaks at both ends. For "\n port " b is 2 and the last other character
// is at 5, so 5 - 2 + 1 = 4 characters remain: "port". Text made up of blanks alone gives an empty
// string.
std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// Walks the file node by node: a config-schema start opens an entry, text gathers until an element
// ends, and the entry joins the list at its own end tag. The caller frees the result with
// ci_plugin_field_list_free. Null means either an unreadable file or one without entries.
GList* ci_manager_read_config_schema_file(const gchar* path) {
  g_return_val_if_fail(path != nullptr, nullptr);
  /* No network, no DTD loading, no entity substitution: a schema is only
   * ever this one file. */
  xmlTextReaderPtr reader = xmlReaderForFile(path, nullptr, XML_PARSE_NONET);
  if (reader == nullptr) {
    fprintf(stderr, "Unable to open %s\n", path);
    return nullptr;
  }
  GList* fields = nullptr;
  ci_plugin_field_t* current = nullptr;
  std::string text;
  bool done = false;
  // The reader returns 0 at the end and -1 on a parse error. Both stop the loop, so entries
  // completed before an error are still returned.
  while (!done && xmlTextReaderRead(reader) == 1) {
    const xmlChar* name = xmlTextReaderConstName(reader);
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_ELEMENT: {
        /* Every element starts with no text: an empty one stays empty
         * rather than taking the text of the element before it. */
        text.clear();
        bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
        if (named(name, "config-schema")) {
          // Drops an entry whose end tag has not come before the next one starts; otherwise it
          // would leak.
          ci_plugin_field_free(current);
          current = g_new0(ci_plugin_field_t, 1);
        } else if (current != nullptr && named(name, "display-name")) {
          xmlChar* lang = xmlTextReaderGetAttribute(reader, BAD_CAST "lang");
          g_free(current->lang);
          current->lang = g_strdup(reinterpret_cast<const char*>(lang));
          xmlFree(lang);
        }
        // An element such as <default/> produces no end event, so its empty value has to be stored
        // here.
        if (empty && current != nullptr) assign_field(current, name, text);
        break;
      }
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA: {
        const xmlChar* value = xmlTextReaderConstValue(reader);
        if (value != nullptr) text += reinterpret_cast<const char*>(value);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        if (named(name, "config-schema-list")) {
          done = true;
        } else if (named(name, "config-schema")) {
          // Entries are prepended and the list is reversed once at the end, which keeps file order
          // without walking the list for each entry. Clearing current hands ownership to the list.
          if (current != nullptr) fields = g_list_prepend(fields, current);
          current = nullptr;
        } else if (current != nullptr) {
          assign_field(current, name, trimmed(text));
        }
        break;
      default:
        break;
    }
  }
  // Frees an entry left open when the input stopped early; for a complete file current is null and
  // this does nothing.
  ci_plugin_field_free(current);
  xmlFreeTextReader(reader);
  return g_list_reverse(fields);
}

GList* ci_manager_get_config_schema(CIPluginInfo* info) {
  g_return_val_if_fail(CI_IS_PLUGIN_INFO(info), nullptr);
  // The record's fields are public and a fresh record has no schema file, so the name is checked
  // again before it becomes part of a path.
  if (!plain_file_name(info->config_schema_file)) return nullptr;
  gchar* path = g_build_filename(CNR_CI_SCHEMADIR, info->config_schema_file, nullptr);
  GList* fields = ci_manager_read_config_schema_file(path);
  g_free(path);
  return fields;
}

void ci_plugin_field_free(ci_plugin_field_t* f) {
  if (f == nullptr) return;
  g_free(f->plugin);
  g_free(f->name);
  g_free(f->display_name);
  g_free(f->lang);
  g_free(f->type);
  g_free(f->default_value);
  g_free(f->menu_flag);
  g_free(f);
}

void ci_plugin_field_list_free(GList* fields) {
  g_list_free_full(fields, reinterpret_cast<GDestroyNotify>(ci_plugin_field_free));
}

/* --- Loading ---------------------------------------------------------------- */

CIPlugin* ci_manager_load_plugin(CIPluginInfo* info) {
  g_return_val_if_fail(CI_IS_PLUGIN_INFO(info), nullptr);
  g_rec_mutex_lock(&registry_mutex);
  // The record is looked up by address, so it must be one the current registry handed out. A
  // record made elsewhere, or any record after shutdown, is refused with a warning.
  auto* d = ci_plugins_hash != nullptr
                ? static_cast<CIPluginData*>(g_hash_table_lookup(ci_plugins_hash, info))
                : nullptr;
  CIPlugin* plugin = nullptr;
  if (d == nullptr) {
    g_warning("ci_manager_load_plugin: unknown plug-in");
  } else if (d->module == nullptr && (info->config_key == nullptr || info->module_name == nullptr ||
                                      info->dir_name == nullptr)) {
    g_warning("ci_manager_load_plugin: incomplete description");
  } else {
    if (d->module == nullptr) {
      gchar* path = g_module_build_path(info->dir_name, info->module_name);
      if (modules_by_path == nullptr) modules_by_path = new std::map<std::string, GTypeModule*>();
      // A new map slot starts as null and is then filled, so descriptions that name the same
      // library share one module. The map keeps the original reference and the entry takes
      // another.
      GTypeModule*& known = (*modules_by_path)[path];
      if (known == nullptr) known = ci_module_new(path);
      d->module = G_TYPE_MODULE(g_object_ref(known));
      g_free(path);
    }
    // Counts one use for the object about to be made, and opens the library if the count was zero.
    // Each failure below has to give that use back.
    if (!g_type_module_use(d->module)) {
      CNR_LOG_ERR("Could not load plugin %s\n", info->module_name);
      /* A type module that registered a type must live on (GObject refuses
       * to dispose it); one that never did is dropped. */
      g_clear_object(&d->module);
    } else {
      GObject* object = ci_module_new_object(d->module, info->module_name);
      if (object == nullptr || !CI_IS_PLUGIN(object)) {
        CNR_LOG_ERR("Unable to load plugin %s", info->name);
        if (object != nullptr) g_object_unref(object);
        g_type_module_unuse(d->module);
      } else {
        plugin = CI_PLUGIN(object);
        // From here the use belongs to the object, and weak_notify returns it. Two loads of one
        // description give two uses and two list nodes; dropping one object leaves one of each.
        // The list holds no reference, so the caller's unref can end the object.
        g_object_weak_ref(object, weak_notify, d);
        d->plugins = g_list_append(d->plugins, plugin);
      }
    }
  }
  g_rec_mutex_unlock(&registry_mutex);
  return plugin;
}

// Counts objects made from this one description, not those of another description sharing its
// library. An unknown record or a missing registry gives 0.
guint ci_manager_count_live_plugins(CIPluginInfo* info) {
  g_rec_mutex_lock(&registry_mutex);
  auto* d = ci_plugins_hash != nullptr
                ? static_cast<CIPluginData*>(g_hash_table_lookup(ci_plugins_hash, info))
                : nullptr;
  guint n = d != nullptr ? g_list_length(d->plugins) : 0;
  g_rec_mutex_unlock(&registry_mutex);
  return n;
}
