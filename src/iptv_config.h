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
  /* The catalogue a first start (-c) imports. */
  gchar* first_start_catalogue;
} iptv_application_config_t;

#define CNR_GCONF_DIR "/apps/cinerra"

iptv_application_config_t* iptv_get_application_config(kesto_context_t* kesto);
gboolean iptv_store_application_config(iptv_application_config_t* config);
void iptv_free_config(iptv_application_config_t* config);

G_END_DECLS

#endif
