/* Run-time key/value configuration over one shared GConf client. */
#ifndef CNR_APP_CONFIG_H
#define CNR_APP_CONFIG_H

#include <glib.h>

#include "kesto.h"

G_BEGIN_DECLS

#define CNR_CONFIG_ERROR cnr_config_error_quark()
GQuark cnr_config_error_quark(void);

typedef enum {
  CNR_CONFIG_ERROR_NOT_INITIALIZED = 0 /* cnr_config_initialize() not called */
} CNRConfigError;

typedef struct _GConfClient GConfClient;

typedef struct {
  GConfClient* gconf_client; /* one reference held */
  kesto_context_t* kesto;    /* not owned */
} cnr_config_t;

extern cnr_config_t* cnr_config;

void cnr_config_initialize(kesto_context_t* kesto);
void cnr_config_deinitialize(void);
gboolean cnr_config_is_initialized(GError** error);

/* Keys beginning with "/" are absolute; others live under "/apps/cinerra/". */
gchar* cnr_config_get_string_value(const gchar* key, GError** error);
gint cnr_config_get_int_value(const gchar* key, GError** error);
gboolean cnr_config_get_boolean_value(const gchar* key, GError** error);

/* The setters serve only the application's own keys under "/apps/cinerra/". */
gboolean cnr_config_set_string_value(const gchar* key, const gchar* value, GError** error);
gboolean cnr_config_set_int_value(const gchar* key, gint value, GError** error);

G_END_DECLS

#endif
