/* Engine interface: the one entry point of the views into the non-visual
 * modules. */
#ifndef CNR_ENGINE_IF_H
#define CNR_ENGINE_IF_H

#include <glib.h>

#include "iptv_config.h"
#include "kesto.h"

G_BEGIN_DECLS

#define CNR_ENGINE_ERROR g_quark_from_static_string("cnr-engine-error")

/* Starts every non-visual module in order; init recreates the metadata
 * database and imports the first-start catalogue. */
gboolean UIC_init_engine(iptv_application_config_t* config, kesto_context_t* kesto, gboolean init,
                         GError** error);
gboolean UIC_shutdown_engine(void);

G_END_DECLS

#endif
