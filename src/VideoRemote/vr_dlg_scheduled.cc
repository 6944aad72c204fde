/*
 * Shows scheduled alarms and recordings as rows of a list store, with buttons to close the dialog
 * and to ask for details or removal. Each real row owns a small heap item holding the row's
 * iterator; the same pointer is returned to the caller and sent with the signals as the handle of
 * the row. The buttons only emit signals, apart from Close, which also hides the dialog, so a
 * handler must remove the row itself. Items are freed when their row is removed, when the list is
 * cleared or when the dialog is destroyed.
 */
#include "vr_dlg_scheduled.h"

#include <libintl.h>

#include "ui-graphics-cache.h"

#define _(s) gettext(s)

// The model pointer keeps the reference from its creation, apart from the one the tree view takes,
// and dlg_destroy gives it up.
struct _VRDlgScheduledPrivate {
  GtkWidget* tree;
  GtkListStore* model;
};

// Besides registering the type, this defines the parent class pointer used in dlg_destroy and the
// private-data accessor used in the init function.
G_DEFINE_TYPE_WITH_PRIVATE(VRDlgScheduled, vr_dlg_scheduled, GTK_TYPE_DIALOG)

namespace {

enum { CLOSED, DETAILS_CLICKED, REMOVE_CLICKED, N_SIGNALS };
guint signals[N_SIGNALS];

// A recurring_id above 0 marks a series and picks the icon for all occurrences; 0 or less picks
// the single one. Types other than alarm and record get no icon.
const char* mark_of(const ScheduleItem* info) {
  bool series = info->recurring_id > 0;
  switch (info->type) {
    case SCM_TYPE_ALARM:
      return series ? "qgn_ind_cnr_remind_all_occ" : "qgn_ind_cnr_remind";
    case SCM_TYPE_RECORD:
      return series ? "qgn_ind_cnr_rec_all_occ" : "qgn_ind_cnr_rec";
    default:
      return nullptr;
  }
}

// The dialog is hidden and not destroyed, so its rows and items are still there when the closed
// signal is handled.
void close_clicked(GtkButton*, VRDlgScheduled* self) {
  gtk_widget_hide(GTK_WIDGET(self));
  g_signal_emit(self, signals[CLOSED], 0);
}

void details_clicked(GtkButton*, VRDlgScheduled* self) {
  // Nothing is emitted without a selection or on the "no data" row, whose item is NULL, so
  // handlers always receive a real item.
  if (VRDlgScheduledItem* item = vr_dlg_scheduled_get_selected(self))
    g_signal_emit(self, signals[DETAILS_CLICKED], 0, item);
}

// The row stays in the list until someone calls vr_dlg_scheduled_remove_item with the item.
void remove_clicked(GtkButton*, VRDlgScheduled* self) {
  if (VRDlgScheduledItem* item = vr_dlg_scheduled_get_selected(self))
    g_signal_emit(self, signals[REMOVE_CLICKED], 0, item);
}

// Names are cut at the end when short of room; times and dates never.
GtkTreeViewColumn* text_column(GtkWidget* tree, int column, int min_width, bool expand,
                               bool ellipsize) {
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  if (ellipsize) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes("", cell, "text", column,
                                                                  nullptr);
  // An ellipsizing cell asks for very little room by itself, so this minimum keeps such a column
  // readable.
  gtk_tree_view_column_set_min_width(c, min_width);
  gtk_tree_view_column_set_expand(c, expand);
  gtk_tree_view_column_set_resizable(c, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(tree), c);
  return c;
}

void dlg_destroy(GtkObject* object) {
  VRDlgScheduled* self = VR_DLG_SCHEDULED(object);
  // GTK may run destroy more than once on an object, so the model is cleared and released only the
  // first time. The items must be freed while the model still exists, since only its rows lead to
  // them.
  if (self->priv->model != nullptr) {
    vr_dlg_scheduled_clear(self);
    g_object_unref(self->priv->model);
    self->priv->model = nullptr;
  }
  GTK_OBJECT_CLASS(vr_dlg_scheduled_parent_class)->destroy(object);
}

}  // namespace

static void vr_dlg_scheduled_class_init(VRDlgScheduledClass* klass) {
  GTK_OBJECT_CLASS(klass)->destroy = dlg_destroy;
  signals[CLOSED] = g_signal_new("closed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                 G_STRUCT_OFFSET(VRDlgScheduledClass, closed), nullptr, nullptr,
                                 g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  // The item travels as a plain pointer: the emission neither copies nor frees it, and it stays
  // the property of its row.
  signals[DETAILS_CLICKED] = g_signal_new(
      "details-clicked", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET(VRDlgScheduledClass, details_clicked), nullptr, nullptr,
      g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  signals[REMOVE_CLICKED] = g_signal_new(
      "remove-clicked", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET(VRDlgScheduledClass, remove_clicked), nullptr, nullptr,
      g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void vr_dlg_scheduled_init(VRDlgScheduled* self) {
  self->priv = static_cast<VRDlgScheduledPrivate*>(vr_dlg_scheduled_get_instance_private(self));
  VRDlgScheduledPrivate* p = self->priv;
  gtk_window_set_title(GTK_WINDOW(self), _("Scheduled programs"));
  gtk_widget_set_size_request(GTK_WIDGET(self), 600, 250);
  // Wide enough to show every column whole when the screen allows it.
  gtk_window_set_default_size(GTK_WINDOW(self), 700, 250);
  // The types are matched to the columns by position, so a new column number needs its type at the
  // same place here.
  p->model = gtk_list_store_new(VR_DLG_SCHEDULED_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING,
                                G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_POINTER);
  p->tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(p->model));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(p->tree), FALSE);
  // Browse mode keeps to one selected row at a time, which gtk_tree_selection_get_selected relies
  // on; it cannot be used with multiple selection.
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(p->tree)),
                              GTK_SELECTION_BROWSE);
  GtkTreeViewColumn* mark = gtk_tree_view_column_new_with_attributes(
      "", gtk_cell_renderer_pixbuf_new(), "pixbuf", VR_DLG_SCHEDULED_COL_MARK, nullptr);
  gtk_tree_view_column_set_sizing(mark, GTK_TREE_VIEW_COLUMN_FIXED);
  // The fixed width keeps the titles aligned in rows that have no icon.
  gtk_tree_view_column_set_fixed_width(mark, 63);
  gtk_tree_view_append_column(GTK_TREE_VIEW(p->tree), mark);
  // The least widths add up to 63 + 200 + 200 + 70 + 70 = 603. The title is the only column that
  // expands, so it takes the room left over at the default width of 700.
  text_column(p->tree, VR_DLG_SCHEDULED_COL_TITLE, 200, true, true);
  text_column(p->tree, VR_DLG_SCHEDULED_COL_CHANNEL, 200, false, true);
  text_column(p->tree, VR_DLG_SCHEDULED_COL_TIME, 70, false, false);
  text_column(p->tree, VR_DLG_SCHEDULED_COL_DATE, 70, false, false);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroll), p->tree);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(self)->vbox), scroll, TRUE, TRUE, 4);
  // Only the content is shown here; showing the dialog itself is left to the caller.
  gtk_widget_show_all(scroll);
  const struct {
    const char* label;
    gint response;
    GCallback handler;
  } buttons[] = {{"Close", VR_DLG_SCHEDULED_CLOSE, G_CALLBACK(close_clicked)},
                 {"Details", VR_DLG_SCHEDULED_DETAILS, G_CALLBACK(details_clicked)},
                 {"Remove", VR_DLG_SCHEDULED_REMOVE, G_CALLBACK(remove_clicked)}};
  for (const auto& b : buttons) {
    // The buttons are ordinary dialog buttons too, so a click also emits the dialog's response
    // signal with the given id.
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(self), _(b.label), b.response);
    g_signal_connect(button, "clicked", b.handler, self);
  }
}

GtkWidget* vr_dlg_scheduled_new(void) {
  return GTK_WIDGET(g_object_new(VR_TYPE_DLG_SCHEDULED, nullptr));
}

VRDlgScheduledItem* vr_dlg_scheduled_append(VRDlgScheduled* self, ScheduleItem* info) {
  g_return_val_if_fail(VR_IS_DLG_SCHEDULED(self) && info != nullptr, nullptr);
  GtkListStore* model = self->priv->model;
  GtkTreeIter iter;
  gtk_list_store_append(model, &iter);
  // An id of -1 stands for an empty schedule: the row shows only the "no data" text, has a NULL
  // item, and the caller gets NULL back.
  if (info->schedule_id == -1) {
    gtk_list_store_set(model, &iter, VR_DLG_SCHEDULED_COL_TITLE, _("qtn_cinerra_no_data"),
                       VR_DLG_SCHEDULED_COL_ITEM, nullptr, -1);
    return nullptr;
  }
  // The item belongs to the row although it is also returned; the caller must not free it or use
  // it after the row is gone.
  auto* item = g_new(VRDlgScheduledItem, 1);
  *item = iter;  // a list store's iterators stay valid while the row is there
  const char* mark = mark_of(info);
  GdkPixbuf* image = mark != nullptr ? ui_graphics_cache_get_pixbuf(mark) : nullptr;
  struct tm tm;
  // Converts to the device's local time zone. With a start at 07:05 on 5 March 2009, tm_mon is 2
  // and tm_year 109, which gives "07:05" and "03/05/2009", the month first.
  localtime_r(&info->start_time, &tm);
  gchar* hm = g_strdup_printf("%.2d:%.2d", tm.tm_hour, tm.tm_min);
  gchar* date = g_strdup_printf("%.2d/%.2d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  gtk_list_store_set(model, &iter, VR_DLG_SCHEDULED_COL_MARK, image, VR_DLG_SCHEDULED_COL_TITLE,
                     info->title, VR_DLG_SCHEDULED_COL_CHANNEL, info->channel_name,
                     VR_DLG_SCHEDULED_COL_TIME, hm, VR_DLG_SCHEDULED_COL_DATE, date,
                     VR_DLG_SCHEDULED_COL_ITEM, item, -1);
  // The store holds its own reference to the image and its own copies of the strings, so the local
  // ones are released.
  if (image != nullptr) g_object_unref(image);
  g_free(hm);
  g_free(date);
  return item;
}

// Gives NULL both for no selection and for the "no data" row. The item remains owned by the list.
VRDlgScheduledItem* vr_dlg_scheduled_get_selected(VRDlgScheduled* self) {
  g_return_val_if_fail(VR_IS_DLG_SCHEDULED(self), nullptr);
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(self->priv->tree));
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(sel, &model, &iter)) return nullptr;
  gpointer item = nullptr;
  gtk_tree_model_get(model, &iter, VR_DLG_SCHEDULED_COL_ITEM, &item, -1);
  return static_cast<VRDlgScheduledItem*>(item);
}

void vr_dlg_scheduled_remove_item(VRDlgScheduled* self, VRDlgScheduledItem* item) {
  g_return_if_fail(VR_IS_DLG_SCHEDULED(self) && item != nullptr);
  // Removing a row moves the iterator passed in on to the next row, so a copy is used. The item
  // must come from this dialog and still be in the list; the "no data" row has none and goes only
  // with vr_dlg_scheduled_clear.
  GtkTreeIter iter = *item;
  gtk_list_store_remove(self->priv->model, &iter);
  g_free(item);
}

void vr_dlg_scheduled_clear(VRDlgScheduled* self) {
  g_return_if_fail(VR_IS_DLG_SCHEDULED(self));
  GtkTreeModel* model = GTK_TREE_MODEL(self->priv->model);
  GtkTreeIter iter;
  // The store does not free what its pointer column refers to, so the items are freed before the
  // rows vanish. The "no data" row holds NULL, which g_free ignores.
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    gpointer item = nullptr;
    gtk_tree_model_get(model, &iter, VR_DLG_SCHEDULED_COL_ITEM, &item, -1);
    g_free(item);
  }
  gtk_list_store_clear(self->priv->model);
}

// The model is returned without an added reference, so a caller that keeps it beyond the dialog
// must take one.
GtkTreeModel* vr_dlg_scheduled_get_model(VRDlgScheduled* self) {
  g_return_val_if_fail(VR_IS_DLG_SCHEDULED(self), nullptr);
  return GTK_TREE_MODEL(self->priv->model);
}

// Selecting a row replaces the earlier selection, and the Details and Remove buttons then act on
// this item.
void vr_dlg_scheduled_select(VRDlgScheduled* self, VRDlgScheduledItem* item) {
  g_return_if_fail(VR_IS_DLG_SCHEDULED(self) && item != nullptr);
  GtkTreeIter iter = *item;
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(self->priv->tree)),
                                 &iter);
}
