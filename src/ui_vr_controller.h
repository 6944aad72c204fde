/* Video-remote controller: the only caller of media-server plug-ins. */
#ifndef CNR_UI_VR_CONTROLLER_H
#define CNR_UI_VR_CONTROLLER_H

#include <glib.h>

G_BEGIN_DECLS

gboolean uic_vr_init(void);
void uic_vr_shutdown(void);
/* May complete or change the parallel lists of services and details for
 * video-remote services. */
void uic_vr_configure_services_strt(GList** services, GList** details);

G_END_DECLS

#endif
