/* Stand-in for the engine until it lands: starts only the run-time
 * configuration service, and knows no services. */
#include "app_config.h"
#include "engine_if.h"
#include "ui-main.h"

gboolean UIC_init_engine(iptv_application_config_t* config, kesto_context_t* kesto, gboolean,
                         GError** error) {
  if (config == nullptr || kesto == nullptr) {
    g_set_error(error, CNR_ENGINE_ERROR, 0, "Engine init failed");
    return FALSE;
  }
  cnr_config_initialize(kesto);
  return TRUE;
}

gboolean UIC_shutdown_engine(void) {
  cnr_config_deinitialize();
  return TRUE;
}

gboolean ui_main_add_services(GtkWidget*) { return TRUE; }
