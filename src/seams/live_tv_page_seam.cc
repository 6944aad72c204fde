/* The live TV page is not written yet: no page is made, so a view shows its
 * other pages only and its pane has no preview. */
#include "vr_page_wrappers.h"

LiveTVPage* vr_livetv_create_page(VideoRemoteView*) { return nullptr; }
void vr_livetv_destroy_page(LiveTVPage*) {}
void vr_livetv_activate_page(gpointer) {}
void vr_livetv_deactivate_page(gpointer) {}
void vr_livetv_open_page(gpointer) {}
void vr_livetv_close_page(gpointer) {}
gboolean vr_livetv_key_press(guint, gpointer) { return FALSE; }
GtkWidget* vr_livetv_create_preview(gpointer) { return nullptr; }
GtkWidget* vr_livetv_page_get_widget(LiveTVPage*) { return nullptr; }
gboolean vr_livetv_page_change_channel(LiveTVPage*, gint) { return FALSE; }
