/* Memory-card monitor: presence of the removable and the built-in card, and
 * the persistent identity of the removable card. */
#ifndef CNR_MMC_H
#define CNR_MMC_H

#include <gio/gio.h>
#include <glib.h>

G_BEGIN_DECLS

typedef enum {
  CNR_INTERNAL_MMC_AVAILABLE = 0,
  CNR_INTERNAL_MMC_UNAVAILABLE = 1,
  CNR_REMOVABLE_MMC_AVAILABLE = 2,
  CNR_REMOVABLE_MMC_UNAVAILABLE = 3
} cnr_mmc_event_t;

typedef void cnr_mmc_mount_cb(guint32 mmc_id, cnr_mmc_event_t event, gpointer user_data);

typedef struct {
  guint32 current_mmc_id;
  gboolean mmc_is_present;
  gboolean mmc_internal_is_present;
  GList* callbacks; /* of {cb, user_data}, in registration order */
  guint mmc_notify;
  guint usb_notify;
} mmc_data_t;

/* Main thread only (GIO's volume monitor). The mount points are the GConf
 * values "/apps/cinerra/mmc_path" (removable, default "/media/mmc1") and
 * "/apps/cinerra/internal_mmc_path" (built-in, default "/media/mmc2"), read
 * here. FALSE when already initialised. */
gboolean cnr_mmc_initialize(void);
gboolean cnr_mmc_deinitialize(void);
void cnr_mmc_register_listener(cnr_mmc_mount_cb* mount_func, gpointer user_data);
void cnr_mmc_call_back(guint32 mmc_id, cnr_mmc_event_t event);
/* type 1: the removable card; any other value: the built-in card. */
gboolean cnr_mmc_is_present(guint type);
guint32 cnr_mmc_get_id(void);
/* TRUE when mmc_path is the root of a mounted, user-visible volume. */
gboolean cnr_mmc_is_mounted(GVolumeMonitor* monitor, gchar* mmc_path);
guint32 cnr_mmc_read_id(void);

G_END_DECLS

#endif
