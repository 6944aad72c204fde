/* Service settings key file. Written whole after every change, through a
 * temporary file and a rename, so a crash or a full disk never loses the
 * list that was there. */
#include "vr_services_loader.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cnr_log.h"
#include "password_crypt.h"

#define VR_SETTINGS_DIR "cinerra/.videoremote"
#define VR_SETTINGS_FILE "servicelist.dat"
#define KEY_PLUGIN "plugin"
#define KEY_NAME "name"
/* The protected form's own prefix: a stored value that carries it and
 * authenticates is revealed when read. */
#define PROTECTED_PREFIX "cnr1:"

// Holds all services in memory, one key-file group per service, named by its decimal id. Adding
// and removing change this copy alone, so a caller must use vr_services_loader_save to put them on
// disk.
struct _VRServicesLoader {
  GObject parent;
  GKeyFile* key_file;
};

G_DEFINE_TYPE(VRServicesLoader, vr_services_loader, G_TYPE_OBJECT)

static void vr_services_loader_finalize(GObject* object) {
  g_key_file_free(VR_SERVICES_LOADER(object)->key_file);
  G_OBJECT_CLASS(vr_services_loader_parent_class)->finalize(object);
}

static void vr_services_loader_class_init(VRServicesLoaderClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vr_services_loader_finalize;
}

static void vr_services_loader_init(VRServicesLoader* loader) {
  loader->key_file = g_key_file_new();
}

VRServicesLoader* vr_services_loader_new(void) {
  return VR_SERVICES_LOADER(g_object_new(VR_TYPE_SERVICES_LOADER, nullptr));
}

gchar* vr_services_loader_file_path(void) {
  return g_build_filename(g_get_home_dir(), VR_SETTINGS_DIR, VR_SETTINGS_FILE, nullptr);
}

// A missing or unreadable file gives FALSE and a debug message, as happens before the first save.
// Comments in the file are not kept by this load mode, so a later save writes the file without
// them.
gboolean vr_services_loader_open(VRServicesLoader* loader) {
  g_return_val_if_fail(VR_IS_SERVICES_LOADER(loader), FALSE);
  gchar* path = vr_services_loader_file_path();
  GError* error = nullptr;
  gboolean ok = g_key_file_load_from_file(loader->key_file, path, G_KEY_FILE_NONE, &error);
  if (!ok) {
    CNR_LOG_DEBUG("No video-remote settings read from %s: %s", path, error->message);
    g_error_free(error);
  }
  g_free(path);
  return ok;
}

// Nothing to release: opening reads the whole file at once and leaves no handle behind. The loaded
// services remain until the object is finalized.
void vr_services_loader_close(VRServicesLoader*) {}

gboolean vr_services_loader_save(VRServicesLoader* loader) {
  g_return_val_if_fail(VR_IS_SERVICES_LOADER(loader), FALSE);
  gchar* dir = g_build_filename(g_get_home_dir(), VR_SETTINGS_DIR, nullptr);
  gchar* path = g_build_filename(dir, VR_SETTINGS_FILE, nullptr);
  gsize length = 0;
  gchar* data = g_key_file_to_data(loader->key_file, &length, nullptr);
  GError* error = nullptr;
  // Folders created here are open to the owner alone, as is the file written below. When this step
  // fails, error is still null and the message is taken from errno instead.
  gboolean ok = g_mkdir_with_parents(dir, 0700) == 0;
  if (ok) {
    /* g_file_set_contents_full writes a temporary file beside it, syncs it
     * and renames it into place. */
    ok = g_file_set_contents_full(path, data, static_cast<gssize>(length),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  }
  if (!ok) {
    CNR_LOG_ERR("[%s] Error creating settings file: %s", VR_SETTINGS_FILE,
                error != nullptr ? error->message : g_strerror(errno));
    g_clear_error(&error);
  }
  g_free(data);
  g_free(path);
  g_free(dir);
  return ok;
}

// Takes ownership of stored and returns a string the caller owns, either the same one or the
// revealed text. A value without the prefix passes through unchanged. If revealing fails, the
// stored text is returned as it is, so the setting is not lost.
static gchar* reveal(gchar* stored) {
  if (stored == nullptr || !g_str_has_prefix(stored, PROTECTED_PREFIX)) return stored;
  gchar* plain = cnr_password_reveal(stored);
  if (plain == nullptr) return stored;
  g_free(stored);
  return plain;
}

// Builds a record the caller frees with vr_service_data_free, or returns null if no group has this
// id. Parameters get just a key and a value; their other members stay zero, so secured is FALSE
// and the type is string until the caller sets them.
vr_service_data_t* vr_services_loader_get_service(VRServicesLoader* loader, gint s_id) {
  g_return_val_if_fail(VR_IS_SERVICES_LOADER(loader), nullptr);
  gchar* group = g_strdup_printf("%d", s_id);
  gchar** keys = g_key_file_get_keys(loader->key_file, group, nullptr, nullptr);
  if (keys == nullptr) {
    g_free(group);
    return nullptr;
  }
  auto* data = g_new0(vr_service_data_t, 1);
  data->s_id = s_id;
  for (gchar** k = keys; *k != nullptr; k++) {
    gchar* value = g_key_file_get_value(loader->key_file, group, *k, nullptr);
    if (g_ascii_strcasecmp(*k, KEY_PLUGIN) == 0) {
      g_free(data->module_name);
      data->module_name = g_strdup(value);
      if (data->s_name == nullptr) data->s_name = g_strdup(value);
      g_free(value);
    } else if (strcmp(*k, KEY_NAME) == 0) {
      g_free(data->s_name);
      data->s_name = value;
    } else {
      service_parameter_t* p = service_parameter_new();
      p->key = g_strdup(*k);
      p->value = reveal(value);
      data->parameters = g_list_append(data->parameters, p);
    }
  }
  g_strfreev(keys);
  g_free(group);
  return data;
}

GList* vr_services_loader_get_all(VRServicesLoader* loader) {
  g_return_val_if_fail(VR_IS_SERVICES_LOADER(loader), nullptr);
  gchar** groups = g_key_file_get_groups(loader->key_file, nullptr);
  GList* all = nullptr;
  for (gchar** g = groups; *g != nullptr; g++) {
    gint64 id = 0;
    // Groups whose name is not a whole number within gint range are skipped, so the cast below
    // loses nothing. The record can still be null: group "007" parses to 7, and the lookup then
    // asks for group "7".
    if (!g_ascii_string_to_signed(*g, 10, G_MININT, G_MAXINT, &id, nullptr)) continue;
    vr_service_data_t* data = vr_services_loader_get_service(loader, static_cast<gint>(id));
    if (data != nullptr) all = g_list_append(all, data);
  }
  g_strfreev(groups);
  return all;
}

// Replaces the whole service in memory and returns its id, or 0 for bad arguments. An empty
// parameter list is a null GList and is refused as well.
gint vr_services_loader_add_service(VRServicesLoader* loader, const gchar* name,
                                    const gchar* module, GList* params, gint s_id) {
  g_return_val_if_fail(
      VR_IS_SERVICES_LOADER(loader) && name != nullptr && module != nullptr && params != nullptr,
      0);
  gchar* group = g_strdup_printf("%d", s_id);
  // Removing the old group first keeps parameters that are absent from the new list from
  // surviving. A group that does not exist yet is no error here.
  g_key_file_remove_group(loader->key_file, group, nullptr);
  g_key_file_set_value(loader->key_file, group, KEY_PLUGIN, module);
  g_key_file_set_value(loader->key_file, group, KEY_NAME, name);
  for (GList* l = params; l != nullptr; l = l->next) {
    auto* p = static_cast<service_parameter_t*>(l->data);
    if (p->key == nullptr || *p->key == '\0') continue;
    // Just secured parameters with a non-empty value are protected. An empty or null value goes
    // down the plain path and is stored as an empty string.
    gchar* stored = p->secured && service_parameter_has_value(p) ? cnr_password_protect(p->value)
                                                                 : g_strdup(p->value);
    /* A protected value that cannot be protected is left out rather than
     * written in the clear. */
    if (p->secured && service_parameter_has_value(p) && stored == nullptr) continue;
    g_key_file_set_value(loader->key_file, group, p->key, stored != nullptr ? stored : "");
    g_free(stored);
  }
  g_free(group);
  return s_id;
}

// Returns FALSE if the id has no group.
gboolean vr_services_loader_remove_service(VRServicesLoader* loader, gint s_id) {
  g_return_val_if_fail(VR_IS_SERVICES_LOADER(loader), FALSE);
  gchar* group = g_strdup_printf("%d", s_id);
  GError* error = nullptr;
  gboolean ok = g_key_file_remove_group(loader->key_file, group, &error);
  if (!ok) {
    CNR_LOG_ERR("Error while removing service from settings file");
    fprintf(stderr, "Unable to read file: %s\n", error->message);
    g_error_free(error);
  }
  g_free(group);
  return ok;
}

// The keys are borrowed from the parameters, so the caller frees the list nodes alone and must not
// use them after the record is freed.
GList* vr_service_data_get_keys(vr_service_data_t* s_data) {
  g_return_val_if_fail(s_data != nullptr, nullptr);
  GList* keys = nullptr;
  for (GList* l = s_data->parameters; l != nullptr; l = l->next)
    keys = g_list_append(keys, static_cast<service_parameter_t*>(l->data)->key);
  return keys;
}

// Keys match in any case, and the first match in list order wins.
static service_parameter_t* find_parameter(vr_service_data_t* s_data, const gchar* key) {
  for (GList* l = s_data->parameters; l != nullptr; l = l->next) {
    auto* p = static_cast<service_parameter_t*>(l->data);
    if (p->key != nullptr && g_ascii_strcasecmp(p->key, key) == 0) return p;
  }
  return nullptr;
}

// The caller frees the result. Null can mean an unknown key or a parameter without a value.
gchar* vr_service_data_get_value(vr_service_data_t* s_data, const gchar* key) {
  g_return_val_if_fail(s_data != nullptr && key != nullptr, nullptr);
  service_parameter_t* p = find_parameter(s_data, key);
  return p != nullptr ? g_strdup(p->value) : nullptr;
}

// Changes the matching parameter or appends a new one with default type and flags. A null value
// clears the setting but keeps its key.
void vr_service_data_set_value(vr_service_data_t* s_data, const gchar* key, const gchar* value) {
  g_return_if_fail(s_data != nullptr && key != nullptr);
  service_parameter_t* p = find_parameter(s_data, key);
  if (p == nullptr) {
    p = service_parameter_new();
    p->key = g_strdup(key);
    s_data->parameters = g_list_append(s_data->parameters, p);
  }
  service_parameter_set_value(p, value);
}

// The details are optional. A title already there is freed, so it must be null or allocated by
// GLib. The id is cast to unsigned, which turns -1 into 4294967295 with a 32-bit guint.
gboolean vr_service_data_to_service_strt(vr_service_data_t* vrs_data, service_data_t* s_data,
                                         service_details_t* s_det) {
  g_return_val_if_fail(vrs_data != nullptr && s_data != nullptr, FALSE);
  s_data->serviceID = static_cast<guint>(vrs_data->s_id);
  s_data->s_type = SERVICE_TYPE_VIDEOREMOTE;
  if (s_det != nullptr) {
    s_det->serviceRef = static_cast<guint>(vrs_data->s_id);
    g_free(s_det->title);
    s_det->title = g_strdup(vrs_data->s_name);
  }
  return TRUE;
}

// Duplicates the strings and every parameter, so the copy and the source can be changed and freed
// independently.
vr_service_data_t* vr_service_data_copy(const vr_service_data_t* s) {
  if (s == nullptr) return nullptr;
  auto* c = g_new0(vr_service_data_t, 1);
  c->s_name = g_strdup(s->s_name);
  c->s_id = s->s_id;
  c->module_name = g_strdup(s->module_name);
  c->parameters = service_parameter_list_copy(s->parameters);
  return c;
}

// Frees the record with its parameters; null is accepted. Lists from vr_service_data_get_keys
// point into what is freed here.
void vr_service_data_free(vr_service_data_t* s_data) {
  if (s_data == nullptr) return;
  g_free(s_data->s_name);
  g_free(s_data->module_name);
  service_parameter_list_free(s_data->parameters);
  g_free(s_data);
}

void vr_service_data_list_free(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(vr_service_data_free));
}
