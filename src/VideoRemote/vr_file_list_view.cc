/*
 * A scrolled list widget in which each file is one row of a GtkListStore, with a thumbnail, two
 * lines of text and a progress button. Outside code holds VRFile handles, not rows: getters and
 * setters look the handle's id up in the rows map and only then touch the store. Adding a file
 * gives out the id and fills both map and store; removing it clears both. Taps and selection
 * changes come back as signals that carry a short-lived handle. Sorting is left to the store,
 * which calls compare_rows.
 */
#include "vr_file_list_view.h"

#include <glib/gi18n.h>

#include <unordered_map>

#include "gtkcellrendererpprogress.h"
#include "preview_pane.h"
#include "ui-graphics-cache.h"

struct _VRFileListViewPrivate {
  // Id of the last row added. Appending counts it up before use, so the first file gets 1 and 0 is
  // left to mean no file.
  gint item_index;
  GtkTreeView* view;
  GtkListStore* model;
  GdkPixbuf* default_icon;
  GtkTreeViewColumn* progress_column;
  VRFileListViewSortItem sort_item;
  GtkSortType sort_type;
  /* file id -> row; list store rows keep their iterators while they exist,
   * so a handle is checked here before its iterator is used. */
  std::unordered_map<gint, GtkTreeIter>* rows;
};

G_DEFINE_TYPE_WITH_PRIVATE(VRFileListView, vr_file_list_view, GTK_TYPE_SCROLLED_WINDOW)

enum { FILE_ACTIVED, FILE_ACTION, FILE_SELECTED, LAST_SIGNAL };
static guint signals[LAST_SIGNAL];

namespace {

constexpr gint kThumbWidth = 63;
constexpr gint kTextMinWidth = 270;
constexpr gint kProgressWidth = 100;
// Used for the thumbnail cells as well as the button: the fixed height mode of the view needs rows
// of one height.
constexpr gint kProgressHeight = 42;

gint model_column_of(VRFileListViewSortItem item) {
  switch (item) {
    case VR_FILE_LIST_VIEW_SORT_FILE_NAME:
      return VR_FILE_COLUMN_TITLE;
    case VR_FILE_LIST_VIEW_SORT_FILE_SIZE:
      return VR_FILE_COLUMN_SIZE;
    case VR_FILE_LIST_VIEW_SORT_FILE_TYPE:
      return VR_FILE_COLUMN_TYPE;
    case VR_FILE_LIST_VIEW_SORT_FILE_DATE:
    default:
      return VR_FILE_COLUMN_DATE;
  }
}

/* Titles compare as people read them; equal keys keep the file id order so
 * that a sort is stable from one load to the next. */
gint compare_rows(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gpointer column_ptr) {
  gint column = GPOINTER_TO_INT(column_ptr);
  gint result = 0;
  if (column == VR_FILE_COLUMN_TITLE) {
    gchar *ta = nullptr, *tb = nullptr;
    gtk_tree_model_get(model, a, column, &ta, -1);
    gtk_tree_model_get(model, b, column, &tb, -1);
    // Case is folded first, then the filename key treats runs of digits as numbers, so "part 2"
    // comes before "Part 10". A missing title sorts as an empty one.
    gchar* fa = g_utf8_casefold(ta ? ta : "", -1);
    gchar* fb = g_utf8_casefold(tb ? tb : "", -1);
    gchar* ka = g_utf8_collate_key_for_filename(fa, -1);
    gchar* kb = g_utf8_collate_key_for_filename(fb, -1);
    result = strcmp(ka, kb);
    g_free(ka);
    g_free(kb);
    g_free(fa);
    g_free(fb);
    g_free(ta);
    g_free(tb);
  } else if (column == VR_FILE_COLUMN_TYPE) {
    gint va = 0, vb = 0;
    gtk_tree_model_get(model, a, column, &va, -1);
    gtk_tree_model_get(model, b, column, &vb, -1);
    result = (va > vb) - (va < vb);
  } else {
    gint64 va = 0, vb = 0;
    gtk_tree_model_get(model, a, column, &va, -1);
    gtk_tree_model_get(model, b, column, &vb, -1);
    // Gives -1, 0 or 1 by comparing. A subtraction cut down to gint would go wrong for large
    // values: sizes 4294967296 apart would come out as 0, as if equal.
    result = (va > vb) - (va < vb);
  }
  if (result != 0) return result;
  gint ia = 0, ib = 0;
  gtk_tree_model_get(model, a, VR_FILE_COLUMN_ID, &ia, -1);
  gtk_tree_model_get(model, b, VR_FILE_COLUMN_ID, &ib, -1);
  return (ia > ib) - (ia < ib);
}

VRFile* new_handle(VRFileListView* self, GtkTreeIter* iter) {
  VRFile* file = g_new0(VRFile, 1);
  file->parent = self;
  file->iter = *iter;
  gtk_tree_model_get(GTK_TREE_MODEL(self->priv->model), iter, VR_FILE_COLUMN_ID, &file->id, -1);
  // GObject sets parent to NULL when the list goes, so a handle may outlive it. The registration
  // is tied to the address of this field: end the handle with vr_file_list_view_file_free, not
  // with a plain g_free.
  g_object_add_weak_pointer(G_OBJECT(self), reinterpret_cast<gpointer*>(&file->parent));
  return file;
}

/* The row of a handle, or NULL when it or its list is gone. */
GtkTreeIter* row_of(const VRFile* file) {
  if (file == nullptr || file->parent == nullptr) return nullptr;
  auto* rows = file->parent->priv->rows;
  auto it = rows->find(file->id);
  return it == rows->end() ? nullptr : &it->second;
}

// Needs a handle with a live list, so call it after row_of has returned a row.
GtkListStore* store_of(const VRFile* file) { return file->parent->priv->model; }

gchar* joined_text(const gchar* title, const gchar* subtitle) {
  // The line break is there even without a subtitle: "News" and NULL give "News" and an empty
  // second line, so rows keep two lines.
  return g_strdup_printf("%s\n%s", title ? title : "", subtitle ? subtitle : "");
}

gboolean row_at(VRFileListView* self, gint x, gint y, GtkTreeIter* iter,
                GtkTreeViewColumn** column) {
  GtkTreePath* path = nullptr;
  // x and y must be relative to the bin window, the part of the tree view that scrolls;
  // on_button_release makes sure of that. A point below the last row gives FALSE and sets no path,
  // so there is nothing to free.
  if (!gtk_tree_view_get_path_at_pos(self->priv->view, x, y, &path, column, nullptr, nullptr))
    return FALSE;
  gboolean ok = gtk_tree_model_get_iter(GTK_TREE_MODEL(self->priv->model), iter, path);
  gtk_tree_path_free(path);
  return ok;
}

/* The handle lives for the emission; a handler that keeps the row keeps a
 * copy, so a signal without handlers, or with several, frees it once. */
void emit_for(VRFileListView* self, guint signal, GtkTreeIter* iter) {
  VRFile* file = new_handle(self, iter);
  g_signal_emit(self, signals[signal], 0, file);
  vr_file_list_view_file_free(file);
}

void on_row_activated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn* column, gpointer data) {
  auto* self = VR_FILE_LIST_VIEW(data);
  // Taps on the progress cell are reported as "file-action" by on_button_release; without this
  // test, activating a row there would open the file as well.
  if (column == self->priv->progress_column) return;
  GtkTreeIter iter;
  if (gtk_tree_model_get_iter(GTK_TREE_MODEL(self->priv->model), &iter, path))
    emit_for(self, FILE_ACTIVED, &iter);
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = VR_FILE_LIST_VIEW(data);
  // Events on other windows of the tree view have other origins, and their coordinates would hit
  // the wrong row.
  if (event->window != gtk_tree_view_get_bin_window(self->priv->view)) return FALSE;
  GtkTreeIter iter;
  GtkTreeViewColumn* column = nullptr;
  if (!row_at(self, static_cast<gint>(event->x), static_cast<gint>(event->y), &iter, &column))
    return FALSE;
  if (column == self->priv->progress_column) emit_for(self, FILE_ACTION, &iter);
  return FALSE;
}

void on_selection_changed(GtkTreeSelection* selection, gpointer data) {
  auto* self = VR_FILE_LIST_VIEW(data);
  GtkTreeIter iter;
  if (gtk_tree_selection_get_selected(selection, nullptr, &iter))
    emit_for(self, FILE_SELECTED, &iter);
}

GtkTreeViewColumn* fixed_column(const gchar* title, gint width) {
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, title);
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(column, width);
  return column;
}

void build_columns(VRFileListView* self) {
  VRFileListViewPrivate* p = self->priv;
  GtkTreeViewColumn* thumb = fixed_column("", kThumbWidth);
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  gtk_cell_renderer_set_fixed_size(icon, kThumbWidth, kProgressHeight);
  gtk_tree_view_column_pack_start(thumb, icon, TRUE);
  gtk_tree_view_column_add_attribute(thumb, icon, "pixbuf", VR_FILE_COLUMN_ICON);
  gtk_tree_view_append_column(p->view, thumb);

  GtkTreeViewColumn* text = fixed_column("", kTextMinWidth);
  gtk_tree_view_column_set_min_width(text, kTextMinWidth);
  gtk_tree_view_column_set_expand(text, TRUE);
  GtkCellRenderer* label = gtk_cell_renderer_text_new();
  g_object_set(label, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(text, label, TRUE);
  gtk_tree_view_column_set_attributes(text, label, "text", VR_FILE_COLUMN_TEXT, "sensitive",
                                      VR_FILE_COLUMN_ACTIVE, nullptr);
  gtk_tree_view_append_column(p->view, text);

  p->progress_column = fixed_column(_("Progress"), kProgressWidth);
  gtk_tree_view_column_set_alignment(p->progress_column, 1.0);
  GtkCellRenderer* button = gtk_cell_renderer_pprogress_new();
  gtk_cell_renderer_set_fixed_size(button, kProgressWidth, kProgressHeight);
  gtk_tree_view_column_pack_start(p->progress_column, button, TRUE);
  gtk_tree_view_column_add_attribute(p->progress_column, button, "percentage",
                                     VR_FILE_COLUMN_PROGRESS);
  gtk_tree_view_append_column(p->view, p->progress_column);
}

}  // namespace

static void vr_file_list_view_init(VRFileListView* self) {
  self->priv = static_cast<VRFileListViewPrivate*>(vr_file_list_view_get_instance_private(self));
  VRFileListViewPrivate* p = self->priv;
  // GObject allocates the private block without running C++ constructors, so the map is held by
  // pointer, made here and deleted in finalize.
  p->rows = new std::unordered_map<gint, GtkTreeIter>();
  p->default_icon = ui_graphics_cache_get_pixbuf("qgn_list_cnr_myvideos");
  // The types must stand in the order of the VR_FILE_COLUMN_ constants; the getters read by those
  // numbers into variables of matching C types.
  p->model = gtk_list_store_new(VR_FILE_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                                G_TYPE_STRING, G_TYPE_INT, G_TYPE_BOOLEAN, G_TYPE_STRING,
                                G_TYPE_INT64, G_TYPE_INT64, G_TYPE_INT, G_TYPE_INT64, G_TYPE_INT);
  for (gint column :
       {VR_FILE_COLUMN_TITLE, VR_FILE_COLUMN_SIZE, VR_FILE_COLUMN_TYPE, VR_FILE_COLUMN_DATE})
    gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(p->model), column, compare_rows,
                                    GINT_TO_POINTER(column), nullptr);
  p->view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(p->model)));
  gtk_tree_view_set_headers_visible(p->view, FALSE);
  /* Every column is of fixed width and every row of one height: the view
   * need not measure a thousand rows before it draws the first ones. */
  build_columns(self);
  gtk_tree_view_set_fixed_height_mode(p->view, TRUE);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  gtk_widget_modify_font(GTK_WIDGET(p->view), font);
  pango_font_description_free(font);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(p->view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
  g_signal_connect(p->view, "row-activated", G_CALLBACK(on_row_activated), self);
  g_signal_connect(p->view, "button-release-event", G_CALLBACK(on_button_release), self);
  g_signal_connect(selection, "changed", G_CALLBACK(on_selection_changed), self);
  // Starts with the latest date first. Going through the public call keeps sort_item and sort_type
  // in step with the store.
  vr_file_list_view_sort(self, VR_FILE_LIST_VIEW_SORT_FILE_DATE, GTK_SORT_DESCENDING);

  gtk_scrolled_window_set_hadjustment(GTK_SCROLLED_WINDOW(self), nullptr);
  gtk_scrolled_window_set_vadjustment(GTK_SCROLLED_WINDOW(self), nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(self), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(self), GTK_WIDGET(p->view));
  gtk_widget_show(GTK_WIDGET(p->view));
}

static void vr_file_list_view_finalize(GObject* object) {
  VRFileListViewPrivate* p = VR_FILE_LIST_VIEW(object)->priv;
  // GObject clears the weak pointers at dispose, before this runs, so a handle still held has a
  // NULL parent and row_of no longer reaches the map.
  delete p->rows;
  if (p->model != nullptr) g_object_unref(p->model);
  if (p->default_icon != nullptr) g_object_unref(p->default_icon);
  G_OBJECT_CLASS(vr_file_list_view_parent_class)->finalize(object);
}

static void vr_file_list_view_class_init(VRFileListViewClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vr_file_list_view_finalize;
  GType type = G_TYPE_FROM_CLASS(klass);
  signals[FILE_ACTIVED] = g_signal_new(
      "file-actived", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(VRFileListViewClass, file_actived),
      nullptr, nullptr, g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  signals[FILE_ACTION] = g_signal_new(
      "file-action", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(VRFileListViewClass, file_action),
      nullptr, nullptr, g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  signals[FILE_SELECTED] = g_signal_new(
      "file-selected", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(VRFileListViewClass, file_selected),
      nullptr, nullptr, g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

GtkWidget* vr_file_list_view_new(void) {
  return GTK_WIDGET(g_object_new(VR_TYPE_FILE_LIST_VIEW, nullptr));
}

VRFile* vr_file_list_view_append(VRFileListView* self, GdkPixbuf* icon, const gchar* title,
                                 const gchar* subtitle, gint progress, gboolean active,
                                 const gchar* file_name, gint64 duration, gint64 file_size,
                                 gint64 file_date, gint file_type) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), nullptr);
  VRFileListViewPrivate* p = self->priv;
  gint id = ++p->item_index;
  gchar* text = joined_text(title, subtitle);
  GtkTreeIter iter;
  // Inserting with the values in one step lets the sorted store place the row by its real keys; an
  // empty row filled later would first be sorted by blanks. The first -1 asks for the end of the
  // list, the last one closes the arguments, and each value must have the C type of its column.
  gtk_list_store_insert_with_values(
      p->model, &iter, -1, VR_FILE_COLUMN_ICON, icon, VR_FILE_COLUMN_TEXT, text,
      VR_FILE_COLUMN_TITLE, title, VR_FILE_COLUMN_SUBTITLE, subtitle, VR_FILE_COLUMN_PROGRESS,
      progress, VR_FILE_COLUMN_ACTIVE, active, VR_FILE_COLUMN_URI, file_name, VR_FILE_COLUMN_SIZE,
      file_size, VR_FILE_COLUMN_DATE, file_date, VR_FILE_COLUMN_TYPE, file_type,
      VR_FILE_COLUMN_DURATION, duration, VR_FILE_COLUMN_ID, id, -1);
  g_free(text);
  (*p->rows)[id] = iter;
  return new_handle(self, &iter);
}

void vr_file_list_view_remove(VRFileListView* self, VRFile* file) {
  g_return_if_fail(VR_IS_FILE_LIST_VIEW(self));
  // A handle of another list is ignored, since its id would name an unrelated row here.
  if (file == nullptr || file->parent != self) return;
  GtkTreeIter* iter = row_of(file);
  if (iter == nullptr) return;
  // iter points at the map's own entry and the store moves it on to the next row, so the entry is
  // erased straight after. The handle stays the caller's to free.
  gtk_list_store_remove(self->priv->model, iter);
  self->priv->rows->erase(file->id);
}

void vr_file_list_view_clear(VRFileListView* self) {
  g_return_if_fail(VR_IS_FILE_LIST_VIEW(self));
  // Emptied before the store, so that handlers run while the rows go find no iterators of rows
  // that are on their way out.
  self->priv->rows->clear();
  gtk_list_store_clear(self->priv->model);
  self->priv->item_index = 0;
}

VRFile* vr_file_list_view_get_selected(VRFileListView* self) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), nullptr);
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(self->priv->view), nullptr,
                                       &iter))
    return nullptr;
  // A fresh handle for the caller to free; two handles for one row differ as pointers, so compare
  // them with vr_file_list_view_file_compare.
  return new_handle(self, &iter);
}

VRFile* vr_file_list_view_get_file_by_id(VRFileListView* self, gint file_id) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), nullptr);
  auto it = self->priv->rows->find(file_id);
  return it == self->priv->rows->end() ? nullptr : new_handle(self, &it->second);
}

gint vr_file_list_view_get_count(VRFileListView* self) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), 0);
  return static_cast<gint>(self->priv->rows->size());
}

VRFile* vr_file_list_view_file_copy(const VRFile* file) {
  if (file == nullptr) return nullptr;
  VRFile* copy = g_new0(VRFile, 1);
  *copy = *file;
  // The assignment copies the pointer but not its registration, which goes by address; without one
  // of its own the copy would keep pointing at a destroyed list.
  if (copy->parent != nullptr)
    g_object_add_weak_pointer(G_OBJECT(copy->parent), reinterpret_cast<gpointer*>(&copy->parent));
  return copy;
}

void vr_file_list_view_file_free(VRFile* file) {
  if (file == nullptr) return;
  // Otherwise the list would later write NULL into the freed handle. When parent is already NULL
  // the registration is gone too.
  if (file->parent != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(file->parent),
                                 reinterpret_cast<gpointer*>(&file->parent));
  g_free(file);
}

gint vr_file_list_view_file_compare(const VRFile* a, const VRFile* b) {
  // NULL sorts before any handle and equals NULL. Handles are ordered by list and then by id: ids
  // 3 and 5 in one list give 0 - 1 = -1. iter is not looked at, so a copy equals its source.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  if (a->parent != b->parent) return a->parent < b->parent ? -1 : 1;
  return (a->id > b->id) - (a->id < b->id);
}

gboolean vr_file_list_view_file_is_valid(const VRFile* file) { return row_of(file) != nullptr; }

gint vr_file_list_view_get_file_id(const VRFile* file) { return file != nullptr ? file->id : 0; }

gchar* vr_file_list_view_get_file_uri(const VRFile* file) {
  GtkTreeIter* iter = row_of(file);
  if (iter == nullptr) return nullptr;
  gchar* uri = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(store_of(file)), iter, VR_FILE_COLUMN_URI, &uri, -1);
  return uri;
}

gchar* vr_file_list_view_get_file_name(const VRFile* file) {
  gchar* uri = vr_file_list_view_get_file_uri(file);
  if (uri == nullptr) return nullptr;
  const gchar* slash = strrchr(uri, '/');
  // "/videos/news.avi" gives "news.avi"; text without a slash is returned whole, and one ending in
  // a slash gives an empty string.
  gchar* name = g_strdup(slash != nullptr ? slash + 1 : uri);
  g_free(uri);
  return name;
}

namespace {

gint64 get_int64(const VRFile* file, gint column) {
  GtkTreeIter* iter = row_of(file);
  gint64 value = 0;
  // A missing row leaves 0, which a real value can be as well; vr_file_list_view_file_is_valid
  // tells them apart. column must be one of the 64-bit ones, as the store writes through the
  // pointer by the column's type.
  if (iter != nullptr) gtk_tree_model_get(GTK_TREE_MODEL(store_of(file)), iter, column, &value, -1);
  return value;
}

gint get_int(const VRFile* file, gint column) {
  GtkTreeIter* iter = row_of(file);
  gint value = 0;
  if (iter != nullptr) gtk_tree_model_get(GTK_TREE_MODEL(store_of(file)), iter, column, &value, -1);
  return value;
}

template <typename T>
void set_value(VRFile* file, gint column, T value) {
  GtkTreeIter* iter = row_of(file);
  // The value goes through variable arguments, so the caller's type must fit the column's: gint64
  // for size and duration, gint for progress, GdkPixbuf* for the icon. A missing row is passed
  // over without notice.
  if (iter != nullptr) gtk_list_store_set(store_of(file), iter, column, value, -1);
}

}  // namespace

gint64 vr_file_list_view_get_file_duration(const VRFile* file) {
  return get_int64(file, VR_FILE_COLUMN_DURATION);
}
void vr_file_list_view_set_file_duration(VRFile* file, gint64 duration) {
  set_value(file, VR_FILE_COLUMN_DURATION, duration);
}
gint64 vr_file_list_view_get_file_size(const VRFile* file) {
  return get_int64(file, VR_FILE_COLUMN_SIZE);
}
void vr_file_list_view_set_file_size(VRFile* file, gint64 size) {
  set_value(file, VR_FILE_COLUMN_SIZE, size);
}
gint vr_file_list_view_get_file_progress(const VRFile* file) {
  return get_int(file, VR_FILE_COLUMN_PROGRESS);
}
void vr_file_list_view_set_file_progress(VRFile* file, gint progress) {
  set_value(file, VR_FILE_COLUMN_PROGRESS, progress);
}
gint vr_file_list_view_get_file_type(const VRFile* file) {
  return get_int(file, VR_FILE_COLUMN_TYPE);
}
void vr_file_list_view_set_file_icon(VRFile* file, GdkPixbuf* icon) {
  set_value(file, VR_FILE_COLUMN_ICON, icon);
}

void vr_file_list_view_get_file_details(const VRFile* file, gchar** title, gchar** subtitle) {
  // Cleared first, so the caller may g_free both whatever happens. Either pointer may be NULL if
  // that part is not wanted.
  if (title != nullptr) *title = nullptr;
  if (subtitle != nullptr) *subtitle = nullptr;
  GtkTreeIter* iter = row_of(file);
  if (iter == nullptr) return;
  GtkTreeModel* model = GTK_TREE_MODEL(store_of(file));
  if (title != nullptr) gtk_tree_model_get(model, iter, VR_FILE_COLUMN_TITLE, title, -1);
  if (subtitle != nullptr) gtk_tree_model_get(model, iter, VR_FILE_COLUMN_SUBTITLE, subtitle, -1);
}

void vr_file_list_view_set_file_details(VRFile* file, const gchar* title, const gchar* subtitle) {
  GtkTreeIter* iter = row_of(file);
  if (iter == nullptr) return;
  // NULL leaves that part as it was. The iterator stays good even if a new title moves the row in
  // the sort order, as list store iterators last as long as their row.
  if (title != nullptr) gtk_list_store_set(store_of(file), iter, VR_FILE_COLUMN_TITLE, title, -1);
  if (subtitle != nullptr)
    gtk_list_store_set(store_of(file), iter, VR_FILE_COLUMN_SUBTITLE, subtitle, -1);
  gchar *t = nullptr, *s = nullptr;
  // The text column is what the view draws, so it is rebuilt from both stored parts: with "News"
  // and "10:00" stored, setting only the subtitle "11:00" gives "News" over "11:00".
  vr_file_list_view_get_file_details(file, &t, &s);
  gchar* text = joined_text(t, s);
  gtk_list_store_set(store_of(file), iter, VR_FILE_COLUMN_TEXT, text, -1);
  g_free(text);
  g_free(t);
  g_free(s);
}

VRFileListViewSortItem vr_file_list_view_get_sort_item(VRFileListView* self) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), VR_FILE_LIST_VIEW_SORT_FILE_DATE);
  return self->priv->sort_item;
}

GtkSortType vr_file_list_view_get_sort_type(VRFileListView* self) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), GTK_SORT_DESCENDING);
  return self->priv->sort_type;
}

void vr_file_list_view_sort(VRFileListView* self, VRFileListViewSortItem sort_item,
                            GtkSortType sort_type) {
  g_return_if_fail(VR_IS_FILE_LIST_VIEW(self));
  // Remembered here for the getters; an unknown sort item is kept as given while the store sorts
  // by date.
  self->priv->sort_item = sort_item;
  self->priv->sort_type = sort_type;
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(self->priv->model),
                                       model_column_of(sort_item), sort_type);
}

GtkTreeView* vr_file_list_view_get_tree_view(VRFileListView* self) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), nullptr);
  return self->priv->view;
}

GtkTreeViewColumn* vr_file_list_view_get_progress_column(VRFileListView* self) {
  g_return_val_if_fail(VR_IS_FILE_LIST_VIEW(self), nullptr);
  return self->priv->progress_column;
}
