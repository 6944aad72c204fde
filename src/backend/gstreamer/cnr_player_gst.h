/* The GStreamer back end of the player: playbin drawing into the page's X
 * window through the video overlay of an X video sink. */
#ifndef CNR_PLAYER_GST_H
#define CNR_PLAYER_GST_H

#include <glib-object.h>

#include "cnr_player.h"

G_BEGIN_DECLS

#define CNR_TYPE_PLAYER_GST (cnr_player_gst_get_type())
#define CNR_PLAYER_GST(o) (G_TYPE_CHECK_INSTANCE_CAST((o), CNR_TYPE_PLAYER_GST, CnrPlayerGst))
#define CNR_IS_PLAYER_GST(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), CNR_TYPE_PLAYER_GST))

typedef struct _CnrPlayerGst CnrPlayerGst;
typedef struct _CnrPlayerGstClass CnrPlayerGstClass;

GType cnr_player_gst_get_type(void);

/* The name of the video sink element the player uses on this display
 * ("xvimagesink", or "ximagesink" where the X server has no XVideo). */
const gchar* cnr_player_gst_video_sink_name(void);

G_END_DECLS

#endif
