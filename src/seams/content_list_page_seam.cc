/* The content list page is not written yet: no page is made, so a view of a
 * service that browses content shows its other pages only. */
#include "vr_page_wrappers.h"

ContentListPage* vr_content_list_create_page(VideoRemoteView*) { return nullptr; }
void vr_content_list_destroy_page(ContentListPage*) {}
void vr_content_list_activate_page(gpointer) {}
void vr_content_list_deactivate_page(gpointer) {}
void vr_content_list_open(gpointer) {}
void vr_content_list_close(gpointer) {}
GtkWidget* vr_content_list_page_get_widget(ContentListPage*) { return nullptr; }
