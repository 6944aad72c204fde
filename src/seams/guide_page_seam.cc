/* The remote program guide page is not written yet: no page is made, so a
 * view shows its other pages only, and the live TV page opens no details
 * dialog. */
#include "vr_page_wrappers.h"

EpgPage* vr_epg_create_page(VideoRemoteView*) { return nullptr; }
void vr_epg_destroy_page(VideoRemoteView*) {}
void vr_epg_activate_page(gpointer) {}
void vr_epg_deactivate_page(gpointer) {}
void vr_epg_update_started(gpointer) {}
void vr_epg_update_stopped(gpointer) {}
gboolean vr_epg_key_press(guint, gpointer) { return FALSE; }
GtkWidget* vr_epg_page_get_widget(EpgPage*) { return nullptr; }
void vr_epg_refresh_data(EpgPage*, time_t) {}
void vr_epg_show_details_dialog(GtkWindow*, program_data_t*, VrButtonFlag, VrButtonFlag,
                                VrButtonFlag, VideoRemoteView*) {}
