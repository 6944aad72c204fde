/* The remote program guide page is not written yet: no page is made, so a
 * view shows its other pages only; no details dialog opens; the clock is a
 * label with the time at which it was made. */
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
GtkWidget* epg_clock_new(void) {
  GDateTime* now = g_date_time_new_now_local();
  gchar* text = g_date_time_format(now, "%H:%M");
  GtkWidget* label = gtk_label_new(text);
  g_free(text);
  g_date_time_unref(now);
  return label;
}
void epg_clock_set_clock_icon(GtkWidget*, GdkPixbuf*) {}
