/* Video-remote controller: the only caller of media-server plug-ins. */
#ifndef CNR_UI_VR_CONTROLLER_H
#define CNR_UI_VR_CONTROLLER_H

#include <glib.h>

G_BEGIN_DECLS

gboolean uic_vr_init(void);
void uic_vr_shutdown(void);

G_END_DECLS

#endif
