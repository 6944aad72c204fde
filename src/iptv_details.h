/* The video details and feed details dialogs of the Internet videos view. */
#ifndef CNR_IPTV_DETAILS_H
#define CNR_IPTV_DETAILS_H

#include <gtk/gtk.h>

#include "metadata_manager.h"

G_BEGIN_DECLS

void iptv_video_details_dialog_run(gchar* name, gchar* url, gchar* desc, gboolean edit);
void iptv_channel_details_dialog_run(channel_data_t* cd, gboolean is_new_feed, gint page);
gboolean iptv_button_press(GtkWidget* widget, GdkEventButton* event, gpointer user_data);
gboolean refresh_radio_cb(GtkRadioButton* button, gpointer data);

/* The dialog that runs now (NULL when none), so that tests and the key
 * handling can reach it. */
GtkWidget* iptv_details_current_dialog(void);

G_END_DECLS

#endif
