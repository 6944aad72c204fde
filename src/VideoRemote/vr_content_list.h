/* The content list page of a media-server view: the server's places on the
 * left; on the right the path, and the files with a thumbnail, title,
 * duration and size, and a play / download / progress button. Files are
 * played (the local copy when there is one, else streamed), downloaded
 * into the device's download folder, paused, resumed and cancelled; the
 * page also shows a file's details, sorts, and shows the server's device
 * information. Listings are read by a loader thread; thumbnails are kept
 * in the icon cache, so later loads do not ask the server again.
 *
 * All calls on the main thread with the GDK lock held. */
#ifndef CNR_VR_CONTENT_LIST_H
#define CNR_VR_CONTENT_LIST_H

#include <gtk/gtk.h>

#include "ui-main.h"
#include "vr_file_list_view.h"
#include "vr_page.h"
#include "vr_page_widget.h"
#include "vr_place_list_view.h"

G_BEGIN_DECLS

#define VR_TYPE_CONTENT_LIST (vr_content_list_get_type())
#define VR_CONTENT_LIST(o) (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_CONTENT_LIST, VrContentList))
#define VR_IS_CONTENT_LIST(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_CONTENT_LIST))

typedef struct _VrContentListPrivate VrContentListPrivate;

typedef struct _VrContentList {
  VrPageWidget parent;
  VrContentListPrivate* priv;
} VrContentList;

typedef struct _VrContentListClass {
  VrPageWidgetClass parent_class;
} VrContentListClass;

GType vr_content_list_get_type(void);
GtkWidget* vr_content_list_new(guint service_id, guint service_type, const AppData* app);

/* The place of the last load (the page's string) or NULL. */
const gchar* vr_content_list_get_current_path(VrContentList* self);
/* TRUE while the loader runs. */
gboolean vr_content_list_is_loading(VrContentList* self);
VRPlaceListView* vr_content_list_get_places(VrContentList* self);
VRFileListView* vr_content_list_get_files(VrContentList* self);
GtkLabel* vr_content_list_get_path_label(VrContentList* self);

G_END_DECLS

#endif
