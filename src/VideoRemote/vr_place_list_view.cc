/*
 * Shows named places in a one-column tree view inside a scrolled window, backed by a list store of
 * icon, name and location. Appending a row gives the caller a heap copy of its iterator, and the
 * remove and lookup calls take that handle to find the row again. Activating a row emits
 * "place-selected" with a pointer to an iterator, which the same lookups accept. A handle from an
 * append stays the caller's to free, even after its row has gone.
 */
#include "vr_place_list_view.h"

#include "preview_pane.h"
#include "ui-graphics-cache.h"

// The model and the icon are references that finalize drops. The view is a child of the scrolled
// window, which owns it, so it is not released there.
struct _VRPlaceListViewPrivate {
  GtkTreeView* view;
  GtkListStore* model;
  GdkPixbuf* default_icon;
};

G_DEFINE_TYPE_WITH_PRIVATE(VRPlaceListView, vr_place_list_view, GTK_TYPE_SCROLLED_WINDOW)

enum { PLACE_SELECTED, LAST_SIGNAL };
static guint signals[LAST_SIGNAL];

static constexpr const char* kFont = CNR_FONT_12;
static constexpr gint kColumnWidth = 132;

// gtk_tree_model_get hands out a copy of the name, hence the g_free. The match is exact: "==="
// gives a line, "====" an ordinary row, and a NULL name compares unequal.
static gboolean is_separator(GtkTreeModel* model, GtkTreeIter* iter, gpointer) {
  gchar* name = nullptr;
  gtk_tree_model_get(model, iter, VR_PLACE_COLUMN_NAME, &name, -1);
  gboolean separator = g_strcmp0(name, VR_PLACE_SEPARATOR) == 0;
  g_free(name);
  return separator;
}

static void on_row_activated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
  auto* list = VR_PLACE_LIST_VIEW(self);
  GtkTreeIter iter;
  // A path that no longer leads to a row ends here and nothing is emitted.
  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(list->priv->model), &iter, path)) return;
  /* The handle is valid only during the emission. */
  g_signal_emit(list, signals[PLACE_SELECTED], 0, &iter);
}

static void vr_place_list_view_init(VRPlaceListView* self) {
  self->priv = static_cast<VRPlaceListViewPrivate*>(vr_place_list_view_get_instance_private(self));
  VRPlaceListViewPrivate* p = self->priv;
  p->default_icon = ui_graphics_cache_get_pixbuf("qgn_list_filesys_common_fldr");
  // The column types must follow the order of the VR_PLACE_COLUMN_ values: icon, name, location.
  // The tree view takes its own reference to the store, so this one lasts until finalize.
  p->model = gtk_list_store_new(VR_PLACE_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING);
  p->view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(p->model)));
  gtk_tree_view_set_headers_visible(p->view, FALSE);
  gtk_tree_view_set_row_separator_func(p->view, is_separator, nullptr, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  gtk_widget_modify_font(GTK_WIDGET(p->view), font);
  pango_font_description_free(font);

  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  // With a fixed width a long name cannot widen the column; the text renderer takes what the icon
  // leaves and ellipsizes the end.
  gtk_tree_view_column_set_fixed_width(column, kColumnWidth);
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(column, icon, FALSE);
  gtk_tree_view_column_add_attribute(column, icon, "pixbuf", VR_PLACE_COLUMN_ICON);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(column, text, TRUE);
  gtk_tree_view_column_add_attribute(column, text, "text", VR_PLACE_COLUMN_NAME);
  gtk_tree_view_append_column(p->view, column);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(p->view), GTK_SELECTION_BROWSE);
  g_signal_connect(p->view, "row-activated", G_CALLBACK(on_row_activated), self);

  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(self), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // NULL makes the scrolled window create adjustments of its own.
  gtk_scrolled_window_set_hadjustment(GTK_SCROLLED_WINDOW(self), nullptr);
  gtk_scrolled_window_set_vadjustment(GTK_SCROLLED_WINDOW(self), nullptr);
  // A tree view scrolls natively, so it goes in directly, without a viewport.
  gtk_container_add(GTK_CONTAINER(self), GTK_WIDGET(p->view));
  gtk_widget_show(GTK_WIDGET(p->view));
}

static void vr_place_list_view_finalize(GObject* object) {
  VRPlaceListViewPrivate* p = VR_PLACE_LIST_VIEW(object)->priv;
  if (p->model != nullptr) g_object_unref(p->model);
  if (p->default_icon != nullptr) g_object_unref(p->default_icon);
  G_OBJECT_CLASS(vr_place_list_view_parent_class)->finalize(object);
}

static void vr_place_list_view_class_init(VRPlaceListViewClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vr_place_list_view_finalize;
  // RUN_LAST puts the class handler place_selected after handlers connected in the ordinary way.
  // The argument is a bare pointer, so the emission does not copy the iterator.
  signals[PLACE_SELECTED] = g_signal_new(
      "place-selected", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET(VRPlaceListViewClass, place_selected), nullptr, nullptr,
      g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

GtkWidget* vr_place_list_view_new(void) {
  return GTK_WIDGET(g_object_new(VR_TYPE_PLACE_LIST_VIEW, nullptr));
}

// Position -1 puts the row at the end, and its values go in with the insertion, so no row without
// a name appears in between. The new iterator is written straight into the heap block that is
// returned.
VRPlace* vr_place_list_view_append(VRPlaceListView* self, gboolean, const gchar* name,
                                   const gchar* location) {
  g_return_val_if_fail(VR_IS_PLACE_LIST_VIEW(self), nullptr);
  VRPlace* place = g_new0(VRPlace, 1);
  gtk_list_store_insert_with_values(self->priv->model, place, -1, VR_PLACE_COLUMN_ICON,
                                    self->priv->default_icon, VR_PLACE_COLUMN_NAME, name,
                                    VR_PLACE_COLUMN_LOCATION, location, -1);
  return place;
}

// GTK moves the iterator to the following row, or invalidates it if the row was the last. The
// handle therefore no longer stands for the removed place, but still needs vr_place_free.
void vr_place_list_view_remove(VRPlaceListView* self, VRPlace* place) {
  g_return_if_fail(VR_IS_PLACE_LIST_VIEW(self) && place != nullptr);
  gtk_list_store_remove(self->priv->model, place);
}

// Handles the caller still holds stop being valid here, yet their memory remains to be freed.
void vr_place_list_view_clear(VRPlaceListView* self) {
  g_return_if_fail(VR_IS_PLACE_LIST_VIEW(self));
  gtk_list_store_clear(self->priv->model);
}

// The result is freed with g_free; it is NULL when the row was appended without a location.
gchar* vr_place_list_view_get_uri(VRPlaceListView* self, VRPlace* place) {
  g_return_val_if_fail(VR_IS_PLACE_LIST_VIEW(self) && place != nullptr, nullptr);
  gchar* location = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(self->priv->model), place, VR_PLACE_COLUMN_LOCATION, &location,
                     -1);
  return location;
}

gchar* vr_place_list_view_get_name(VRPlaceListView* self, VRPlace* place) {
  g_return_val_if_fail(VR_IS_PLACE_LIST_VIEW(self) && place != nullptr, nullptr);
  gchar* name = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(self->priv->model), place, VR_PLACE_COLUMN_NAME, &name, -1);
  return name;
}

// A NULL parent counts the top-level rows, separators included.
gint vr_place_list_view_get_count(VRPlaceListView* self) {
  g_return_val_if_fail(VR_IS_PLACE_LIST_VIEW(self), 0);
  return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(self->priv->model), nullptr);
}

void vr_place_free(VRPlace* place) { g_free(place); }

GtkTreeView* vr_place_list_view_get_tree_view(VRPlaceListView* self) {
  g_return_val_if_fail(VR_IS_PLACE_LIST_VIEW(self), nullptr);
  return self->priv->view;
}
