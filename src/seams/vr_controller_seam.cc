/* Stand-in for the video-remote controller until it lands: no plug-ins. */
#include "ui_vr_controller.h"

gboolean uic_vr_init(void) { return TRUE; }
void uic_vr_shutdown(void) {}
void uic_vr_configure_services_strt(GList**, GList**) {}
