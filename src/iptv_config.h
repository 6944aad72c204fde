/* Fixed application configuration, read once at start-up from GConf. */
#ifndef CNR_IPTV_CONFIG_H
#define CNR_IPTV_CONFIG_H

#include <glib.h>

#include "kesto.h"

G_BEGIN_DECLS

typedef struct {
  kesto_context_t* kesto; /* not owned */
  gchar* mmc_path;
  gchar* local_db_name;
  gchar* mmc_db_name;
  gchar* schedule_db_name;
  gchar* local_download_path;
  gchar* mmc_download_path;
  gchar* mmc_id_file;
  guint64 mv_min_mem_available;
  gchar* cnr_lock_file;
  gchar* cnrsd_lock_file;
  gchar* cnrsd_socket_path;
  gchar* download_db_name;
  gint download_free_memory_warning_threshold;
  gint download_free_memory_alarm_threshold;
  gboolean db_initialized;
  gint player_type;
  gchar* player_cmd;
  gint memory_type;
  /* Mount point of the built-in memory card, the prefix of
   * local_download_path ("/media/mmc2" unless configured). */
  gchar* internal_mmc_path;
  /* Bounds of metadata downloads, so that a hostile or broken server can
   * neither fill the temporary folder nor hold the only metadata thread:
   * the largest feed, program guide (as uncompressed XML), service
   * catalogue and icon in bytes; the longest whole transfer in seconds; and
   * the slowest speed (bytes/s) a transfer may keep for min_speed_time_s. */
  guint64 max_feed_bytes;
  guint64 max_guide_bytes;
  guint64 max_catalogue_bytes;
  guint64 max_icon_bytes;
  guint metadata_deadline_s;
  guint metadata_min_speed;
  guint metadata_min_speed_time_s;
  /* The catalogue a first start (-c) imports. */
  gchar* first_start_catalogue;
} iptv_application_config_t;

/* Defaults of the bounds above (GConf keys in iptv_config.cc). */
#define CNR_DEFAULT_MAX_FEED_BYTES (16u << 20)
#define CNR_DEFAULT_MAX_GUIDE_BYTES (64u << 20)
#define CNR_DEFAULT_MAX_CATALOGUE_BYTES (16u << 20)
#define CNR_DEFAULT_MAX_ICON_BYTES (4u << 20)
#define CNR_DEFAULT_METADATA_DEADLINE_S 600u
#define CNR_DEFAULT_METADATA_MIN_SPEED 1024u
#define CNR_DEFAULT_METADATA_MIN_SPEED_TIME_S 30u

#define CNR_GCONF_DIR "/apps/cinerra"

iptv_application_config_t* iptv_get_application_config(kesto_context_t* kesto);
gboolean iptv_store_application_config(iptv_application_config_t* config);
void iptv_free_config(iptv_application_config_t* config);

G_END_DECLS

#endif
