/* What only the live TV page's own files and its tests use. */
#ifndef CNR_VR_LIVETV_PRIVATE_H
#define CNR_VR_LIVETV_PRIVATE_H

#include "vr_livetv.h"

G_BEGIN_DECLS

/* The page's keys (Up, Down, Enter, F7, F8); TRUE when the key was one. */
gboolean vr_livetv_handle_key(VrLiveTV* self, guint keyval);

/* What the page shows now. */
typedef struct {
  gboolean playing;     /* a stream is open */
  gint playing_channel; /* its channel id, -1 none */
  gint selected_channel;
  gboolean volume_sensitive;
  gdouble volume_level; /* the bar, 0..100 */
  gboolean mute;
  gboolean buffering; /* the buffering banner is up */
  GtkWidget* video_window;
  GtkWidget* play_button;
  GtkWidget* volumebar;
  GtkWidget* slider;
  GtkWidget* preview_list; /* NULL while the preview shows its label */
  gboolean preview_label_shown;
  const gchar* details; /* the details label's text */
} VrLiveTVState;
void vr_livetv_get_state(VrLiveTV* self, VrLiveTVState* state);

G_END_DECLS

#endif
