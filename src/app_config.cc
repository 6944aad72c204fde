/*
 * Reads and writes the program's settings in GConf through the single client held in cnr_config.
 * cnr_config_initialize has to run first; until then an accessor sets the NOT_INITIALIZED error
 * and returns NULL, 0 or FALSE. Getters build the full key with resolved, setters with prefixed,
 * and GConf's own failures come back through the same error argument.
 */
#include "app_config.h"

#include <gconf/gconf-client.h>

#include <string>

cnr_config_t* cnr_config = nullptr;

namespace {

constexpr const char* kPrefix = "/apps/cinerra/";

// An absolute key passes unchanged, while "volume" becomes "/apps/cinerra/volume".
std::string resolved(const gchar* key) {
  if (key[0] == '/') return key;
  return std::string(kPrefix) + key;
}

// A leading slash has no special meaning here, so setters take relative keys and write under
// kPrefix.
std::string prefixed(const gchar* key) { return std::string(kPrefix) + key; }

}  // namespace

G_DEFINE_QUARK(cnr-config-error, cnr_config_error);

// The first call wins: until cnr_config_deinitialize runs, a later call returns at once and its
// kesto is ignored.
void cnr_config_initialize(kesto_context_t* kesto) {
  if (cnr_config != nullptr) return;
  cnr_config = g_new0(cnr_config_t, 1);
  cnr_config->gconf_client = gconf_client_get_default();
  cnr_config->kesto = kesto;
}

// Resetting the pointer makes later accessors report the error again and lets
// cnr_config_initialize start afresh.
void cnr_config_deinitialize(void) {
  if (cnr_config == nullptr) return;
  if (cnr_config->gconf_client != nullptr) g_object_unref(cnr_config->gconf_client);
  g_free(cnr_config);
  cnr_config = nullptr;
}

gboolean cnr_config_is_initialized(GError** error) {
  if (cnr_config != nullptr) return TRUE;
  g_set_error(error, CNR_CONFIG_ERROR, CNR_CONFIG_ERROR_NOT_INITIALIZED,
              "Configuration not initialized. Please call cnr_config_initialize().");
  return FALSE;
}

// The caller releases the string with g_free.
gchar* cnr_config_get_string_value(const gchar* key, GError** error) {
  g_return_val_if_fail(key != nullptr, nullptr);
  if (!cnr_config_is_initialized(error)) return nullptr;
  return gconf_client_get_string(cnr_config->gconf_client, resolved(key).c_str(), error);
}

// A result of 0 may be a stored value, an unset key or a failure; error tells a failure apart.
gint cnr_config_get_int_value(const gchar* key, GError** error) {
  g_return_val_if_fail(key != nullptr, 0);
  if (!cnr_config_is_initialized(error)) return 0;
  return gconf_client_get_int(cnr_config->gconf_client, resolved(key).c_str(), error);
}

gboolean cnr_config_get_boolean_value(const gchar* key, GError** error) {
  g_return_val_if_fail(key != nullptr, FALSE);
  if (!cnr_config_is_initialized(error)) return FALSE;
  return gconf_client_get_bool(cnr_config->gconf_client, resolved(key).c_str(), error);
}

gboolean cnr_config_set_string_value(const gchar* key, const gchar* value, GError** error) {
  g_return_val_if_fail(key != nullptr && value != nullptr, FALSE);
  if (!cnr_config_is_initialized(error)) return FALSE;
  return gconf_client_set_string(cnr_config->gconf_client, prefixed(key).c_str(), value, error);
}

gboolean cnr_config_set_int_value(const gchar* key, gint value, GError** error) {
  g_return_val_if_fail(key != nullptr, FALSE);
  if (!cnr_config_is_initialized(error)) return FALSE;
  return gconf_client_set_int(cnr_config->gconf_client, prefixed(key).c_str(), value, error);
}
