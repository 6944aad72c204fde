/* The content list page's handlers, for the page's own files and tests.
 * Main thread, GDK lock held. */
#ifndef CNR_VR_CONTENT_LIST_PRIVATE_H
#define CNR_VR_CONTENT_LIST_PRIVATE_H

#include "vr_content_list.h"

G_BEGIN_DECLS

/* Loads place (its display name, NULL for the top); does nothing when it is
 * the current place, unless refresh (then the server is asked again). */
void _vr_content_list_load_place(VrContentList* self, const gchar* place, const gchar* name,
                                 gboolean refresh);
/* Stops the loader and waits for it. */
void _vr_content_list_cancel_load(VrContentList* self);
void _vr_content_list_clear_lists(VrContentList* self);

void _vr_content_list_play(VrContentList* self, VRFile* file);
void _vr_content_list_download(VrContentList* self, VRFile* file);
/* TRUE when the row had a download to cancel. */
gboolean _vr_content_list_cancel_download(VrContentList* self, VRFile* file);
/* The menu's cancel on a row: confirms first unless the download is
 * paused; only a partial file left is deleted at once. */
void _vr_content_list_menu_cancel(VrContentList* self, VRFile* file);
/* Applies the selection rules of the File menu to the row. */
void _vr_content_list_update_menu(VrContentList* self, VRFile* file);
/* The download item of a row or NULL. */
gpointer _vr_content_list_item_of(VrContentList* self, gint file_id);

/* The dialogs, built and not run (the page runs them). NULL when there is
 * nothing to show. */
GtkWidget* _vr_content_list_details_dialog_new(VrContentList* self, VRFile* file);
GtkWidget* _vr_content_list_device_info_dialog_new(VrContentList* self);
GtkWidget* _vr_content_list_sort_dialog_new(VrContentList* self);
/* Applies the sort dialog's choice to the file list. */
void _vr_content_list_sort_dialog_apply(VrContentList* self, GtkWidget* dialog);
GtkWidget* _vr_content_list_cancel_dialog_new(VrContentList* self);

/* The loading banner while shown, else NULL. */
GtkWidget* _vr_content_list_get_load_banner(VrContentList* self);

G_END_DECLS

#endif
