/* Reads the fixed configuration from GConf, with the defaults in code. */
#include "iptv_config.h"

#include <gconf/gconf-client.h>

#include "cnr_paths.h"

namespace {

// Turns GConf keys under CNR_GCONF_DIR into one heap record and writes part of it back.
// iptv_get_application_config fills the record at start-up through small readers that put a
// default in place of an unset key, so later code reads plain fields and needs no GConf. The
// settings dialog edits a few fields in place, and iptv_store_application_config saves those.
// iptv_free_config ends the record and has to come after the last use of its strings, such as the
// lock file path that main unlinks.
constexpr const char* kDefaultMmcPath = "/media/mmc1";
constexpr const char* kDefaultInternalMmcPath = "/media/mmc2";

// Fills *value with a heap string that the caller frees with g_free. An unset key, a read error
// and a value that is not a string all come back as NULL and so end in a copy of default_value; a
// stored empty string is kept.
void iptv_config_get_string(GConfClient* client, const gchar* key, gchar** value,
                            const gchar* default_value) {
  // The slot must start as NULL, since the read overwrites it and an earlier string would leak.
  g_assert(*value == nullptr);
  GError* error = nullptr;
  *value = gconf_client_get_string(client, key, &error);
  if (error != nullptr) g_error_free(error);
  if (*value == nullptr) *value = g_strdup(default_value);
}

/* Unset gives the default; a value of another type than int gives -1. */
gint iptv_config_get_int(GConfClient* client, const gchar* key, gint default_value) {
  GError* error = nullptr;
  // Leaves schema defaults out, so an unset key gives NULL and the default passed in code applies.
  GConfValue* value = gconf_client_get_without_default(client, key, &error);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return default_value;
  gint result = value->type == GCONF_VALUE_INT ? gconf_value_get_int(value) : -1;
  gconf_value_free(value);
  return result;
}

gboolean iptv_config_store_int(GConfClient* client, const gchar* key, gint value) {
  GError* error = nullptr;
  gboolean ok = gconf_client_set_int(client, key, value, &error);
  if (error != nullptr) g_error_free(error);
  return ok;
}

/* A positive int, else the default (unset, another type, 0 or negative). */
guint positive(GConfClient* client, const gchar* key, guint default_value) {
  // With -1 as the default, an unset key fails the test below just as a wrong type does. A stored
  // 2000 gives 2000.
  gint v = iptv_config_get_int(client, key, -1);
  return v > 0 ? static_cast<guint>(v) : default_value;
}

// Joins the prefix and the text without a separator, so the text brings its own leading slash. The
// prefix goes before configured values too: a stored "/a.db" under the prefix "/home/user" gives
// "/home/user/a.db".
gchar* prefixed_string(GConfClient* client, const gchar* key, const gchar* prefix,
                       const gchar* default_value) {
  gchar* stored = nullptr;
  iptv_config_get_string(client, key, &stored, default_value);
  gchar* result = g_strconcat(prefix, stored, nullptr);
  g_free(stored);
  return result;
}

gchar* home_string(GConfClient* client, const gchar* key, const gchar* default_value) {
  return prefixed_string(client, key, g_get_home_dir(), default_value);
}

gchar* plain_string(GConfClient* client, const gchar* key, const gchar* default_value) {
  gchar* value = nullptr;
  iptv_config_get_string(client, key, &value, default_value);
  return value;
}

}  // namespace

// The caller owns the result and releases it with iptv_free_config. kesto must not be NULL; the
// record only borrows it.
iptv_application_config_t* iptv_get_application_config(kesto_context_t* kesto) {
  g_assert(kesto != nullptr);
  GConfClient* client = gconf_client_get_default();
  g_assert(GCONF_IS_CLIENT(client));

  auto* c = g_new0(iptv_application_config_t, 1);
  c->kesto = kesto;
  c->mmc_path = plain_string(client, CNR_GCONF_DIR "/mmc_path", kDefaultMmcPath);
  g_assert(c->mmc_path != nullptr);
  c->local_db_name = home_string(client, CNR_GCONF_DIR "/local_db_name", "/cinerra/myvideos.db");
  c->schedule_db_name = home_string(client, CNR_GCONF_DIR "/schedule_db_name",
                                    "/cinerra/schedule.db");
  c->mmc_db_name = plain_string(client, CNR_GCONF_DIR "/mmc_db_name",
                                "/media/mmc1/cinerra/myvideos.db");
  c->internal_mmc_path = plain_string(client, CNR_GCONF_DIR "/internal_mmc_path",
                                      kDefaultInternalMmcPath);
  // Needs internal_mmc_path from the step before. With both keys unset the result is
  // "/media/mmc2/cinerra/videos".
  c->local_download_path = prefixed_string(client, CNR_GCONF_DIR "/local_download_path",
                                           c->internal_mmc_path, "/cinerra/videos");
  c->mmc_download_path = plain_string(client, CNR_GCONF_DIR "/mmc_download_path",
                                      "/media/mmc1/cinerra/videos");
  c->mmc_id_file = plain_string(client, CNR_GCONF_DIR "/mmc_id_file",
                                "/media/mmc1/cinerra/.mmc_id");
  /* A negative stored value is sign-extended, as the field is 64 bits wide. */
  c->mv_min_mem_available = static_cast<guint64>(static_cast<gint64>(
      iptv_config_get_int(client, CNR_GCONF_DIR "/mv_min_mem_available", 15728640)));
  c->cnr_lock_file = home_string(client, CNR_GCONF_DIR "/cnr_lock_file", "/cinerra/.cnr_lock");
  c->cnrsd_lock_file = home_string(client, CNR_GCONF_DIR "/cnrsd_lock_file",
                                   "/cinerra/.cnrsd_lock");
  c->cnrsd_socket_path = home_string(client, CNR_GCONF_DIR "/cnrsd_socket_path",
                                     "/cinerra/.cnrsd_socket");
  c->download_db_name = home_string(client, CNR_GCONF_DIR "/download_db_name",
                                    "/cinerra/download_manager.db");
  // Read without positive(), so a stored 0 or negative number stays as it is; just an unset key
  // gives the default.
  c->download_free_memory_alarm_threshold = iptv_config_get_int(
      client, CNR_GCONF_DIR "/free_memory_alarm_threshold", 5242880);
  c->download_free_memory_warning_threshold = iptv_config_get_int(
      client, CNR_GCONF_DIR "/free_memory_warning_threshold", 15728640);
  c->player_cmd = plain_string(client, CNR_GCONF_DIR "/player_path",
                               "/path/external_player_application %s");
  // The settings dialog takes 0 as the internal player and other values as the external one. For
  // memory_type it takes 0 as the memory card and other values as the device memory.
  c->player_type = iptv_config_get_int(client, CNR_GCONF_DIR "/player_type", 0);
  c->memory_type = iptv_config_get_int(client, CNR_GCONF_DIR "/memory_type", 1);
  c->max_feed_bytes = positive(client, CNR_GCONF_DIR "/max_feed_size", CNR_DEFAULT_MAX_FEED_BYTES);
  c->max_guide_bytes = positive(client, CNR_GCONF_DIR "/max_guide_size",
                                CNR_DEFAULT_MAX_GUIDE_BYTES);
  c->max_catalogue_bytes = positive(client, CNR_GCONF_DIR "/max_catalogue_size",
                                    CNR_DEFAULT_MAX_CATALOGUE_BYTES);
  c->max_icon_bytes = positive(client, CNR_GCONF_DIR "/max_icon_size", CNR_DEFAULT_MAX_ICON_BYTES);
  c->metadata_deadline_s = positive(client, CNR_GCONF_DIR "/metadata_deadline",
                                    CNR_DEFAULT_METADATA_DEADLINE_S);
  c->metadata_min_speed = positive(client, CNR_GCONF_DIR "/metadata_min_speed",
                                   CNR_DEFAULT_METADATA_MIN_SPEED);
  c->metadata_min_speed_time_s = positive(client, CNR_GCONF_DIR "/metadata_min_speed_time",
                                          CNR_DEFAULT_METADATA_MIN_SPEED_TIME_S);
  c->first_start_catalogue = plain_string(client, CNR_GCONF_DIR "/first_start_catalogue",
                                          CNR_SERVICE_CATALOGUE);
  c->db_initialized = FALSE;
  g_object_unref(client);
  return c;
}

// Saves the three values that the settings dialog can change. player_cmd must not be NULL, though
// it may be empty.
gboolean iptv_store_application_config(iptv_application_config_t* config) {
  g_assert(config != nullptr && config->player_cmd != nullptr);
  GConfClient* client = gconf_client_get_default();
  GError* error = nullptr;
  gconf_client_set_string(client, CNR_GCONF_DIR "/player_path", config->player_cmd, &error);
  if (error != nullptr) g_error_free(error);
  iptv_config_store_int(client, CNR_GCONF_DIR "/player_type", config->player_type);
  iptv_config_store_int(client, CNR_GCONF_DIR "/memory_type", config->memory_type);
  // Asks GConf to write its data to disk soon; the values were already handed over by the calls
  // above.
  gconf_client_suggest_sync(client, nullptr);
  g_object_unref(client);
  return TRUE;
}

// Accepts NULL. Each gchar* field of the struct has its g_free here, so a new string field needs
// one as well; kesto is left to its owner.
void iptv_free_config(iptv_application_config_t* config) {
  if (config == nullptr) return;
  g_free(config->mmc_path);
  g_free(config->local_db_name);
  g_free(config->mmc_db_name);
  g_free(config->schedule_db_name);
  g_free(config->local_download_path);
  g_free(config->mmc_download_path);
  g_free(config->mmc_id_file);
  g_free(config->cnr_lock_file);
  g_free(config->cnrsd_lock_file);
  g_free(config->cnrsd_socket_path);
  g_free(config->download_db_name);
  g_free(config->player_cmd);
  g_free(config->internal_mmc_path);
  g_free(config->first_start_catalogue);
  g_free(config);
}
