/* VrLiveTV: the live TV page of a media-server or live-TV view. A video
 * area with the play controls and the volume bar below it, and on the right
 * a clock and the channel slider with the service's channels; choosing a
 * channel (tap, Up/Down, Enter) plays its stream in the embedded player.
 * It also makes the pane's preview: the channels with what is on now.
 *
 * While a stream plays the display does not blank, and the player is
 * suspended while the window is not the one in front. Player errors are
 * shown as banners and the page stays usable. Main thread, GDK lock held;
 * the network listener alone runs elsewhere and takes the lock. */
#ifndef CNR_VR_LIVETV_H
#define CNR_VR_LIVETV_H

#include <gtk/gtk.h>

#include "metadata_manager.h"
#include "ui-main.h"
#include "video_remote_view.h"
#include "vr_page.h"
#include "vr_page_widget.h"

G_BEGIN_DECLS

#define VR_TYPE_LIVETV (vr_livetv_get_type())
#define VR_LIVETV(o) (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_LIVETV, VrLiveTV))
#define VR_IS_LIVETV(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_LIVETV))

typedef struct _VrLiveTV VrLiveTV;
typedef struct _VrLiveTVClass VrLiveTVClass;
typedef struct _VrLiveTVPrivate VrLiveTVPrivate;

struct _VrLiveTV {
  VrPageWidget parent;
  VrLiveTVPrivate* priv;
};

struct _VrLiveTVClass {
  VrPageWidgetClass parent_class;
};

/* The page record of the view (VideoRemotePage.page_data). */
struct _LiveTVPage {
  gboolean active;
  GtkWidget* main_view; /* the frame around the page, in the view's notebook */
  VideoRemoteView* vrview;
  GtkWidget* contents; /* the VrLiveTV */
  gpointer data;
  gulong key_handler; /* on the main window while the page is active */
};

GType vr_livetv_get_type(void);
GtkWidget* vr_livetv_new(guint service_id, guint service_type, AppData* app);

/* The slider's selected channel (the slider's record) or NULL. */
channel_data_t* vr_livetv_get_selected_channel(VrLiveTV* self);
/* Plays the channel's stream (selecting its row); TRUE also for a channel
 * without a stream address, which is not played. */
gboolean vr_livetv_open_stream(VrLiveTV* self, channel_data_t* channel);
/* Closes any open stream, selects the channel and plays it; FALSE when the
 * channel is not listed. */
gboolean vr_livetv_change_to_channel_with_id(VrLiveTV* self, gint channel_id);
void vr_livetv_close_stream(VrLiveTV* self);
void vr_livetv_refresh_channels(VrLiveTV* self);
void vr_livetv_refresh_preview(VrLiveTV* self);
/* Reloads the channels and the preview. */
void vr_livetv_refresh(VrLiveTV* self);
void vr_livetv_set_mute(VrLiveTV* self, gboolean mute);
/* A new 50 x 30 icon of the channel (the theme's channel image when it has
 * none); may fetch it from the server and keep it in the icon cache. */
GdkPixbuf* vr_livetv_get_channel_pixbuf(channel_data_t* channel, guint service_id);

G_END_DECLS

#endif
