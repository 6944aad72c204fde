/* The place list of the content list page: a narrow list of the folders and
 * places a remote media server reports, each with an icon, a name and its
 * location on the server. Activating a row emits "place-selected". */
#ifndef CNR_VR_PLACE_LIST_VIEW_H
#define CNR_VR_PLACE_LIST_VIEW_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VR_TYPE_PLACE_LIST_VIEW (vr_place_list_view_get_type())
#define VR_PLACE_LIST_VIEW(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_PLACE_LIST_VIEW, VRPlaceListView))
#define VR_IS_PLACE_LIST_VIEW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_PLACE_LIST_VIEW))

typedef struct _VRPlaceListViewPrivate VRPlaceListViewPrivate;

typedef struct _VRPlaceListView {
  GtkScrolledWindow parent;
  VRPlaceListViewPrivate* priv;
} VRPlaceListView;

typedef struct _VRPlaceListViewClass {
  GtkScrolledWindowClass parent_class;
  void (*place_selected)(VRPlaceListView* self, gpointer place);
} VRPlaceListViewClass;

/* One row: a heap copy of its iterator, the caller's (vr_place_free). */
typedef GtkTreeIter VRPlace;

/* Model columns. */
enum { VR_PLACE_COLUMN_ICON, VR_PLACE_COLUMN_NAME, VR_PLACE_COLUMN_LOCATION, VR_PLACE_COLUMNS };

/* A row whose name is this is drawn as a separator line. */
#define VR_PLACE_SEPARATOR "==="

GType vr_place_list_view_get_type(void);
GtkWidget* vr_place_list_view_new(void);
/* Appends a row with the default icon; link does not change the row. */
VRPlace* vr_place_list_view_append(VRPlaceListView* self, gboolean link, const gchar* name,
                                   const gchar* location);
void vr_place_list_view_remove(VRPlaceListView* self, VRPlace* place);
void vr_place_list_view_clear(VRPlaceListView* self);
/* A new copy of the row's location. */
gchar* vr_place_list_view_get_uri(VRPlaceListView* self, VRPlace* place);
/* A new copy of the row's name. */
gchar* vr_place_list_view_get_name(VRPlaceListView* self, VRPlace* place);
/* Rows now in the list. */
gint vr_place_list_view_get_count(VRPlaceListView* self);
void vr_place_free(VRPlace* place);
GtkTreeView* vr_place_list_view_get_tree_view(VRPlaceListView* self);

G_END_DECLS

#endif
