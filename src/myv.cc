/*
 * Shows the stored videos twice: as a short list in a preview pane and as a full view with a
 * folder tree, a video list and a painted title bar. One myv_widgets_t, built in myv_initialize(),
 * carries both; the full layout is assembled on the first activation. Choosing a folder refills
 * the video list and moves a directory monitor to it, whose events refill the list again.
 * Successful playback can update a row's icon and the stored watched state. The fill functions
 * expect the GDK lock to be held, so the monitor, card and disk callbacks take it before
 * refreshing.
 */
#include "myv.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>
#include <string.h>

#include "cnr_log.h"
#include "myv_menu.h"
#include "myvideos_controller.h"
#include "preview_pane.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "utils.h"
#include "vod.h"

namespace {

// Fallback for calls that pass no widgets. pick() stores the first non-null pointer it sees while
// this is empty, and later ones do not replace it.
myv_widgets_t* remembered = nullptr;
gint myv_last_selected_program_id = -1;
/* Rows without a program all have the program id -1: the row tapped once is
 * told apart by its file. */
gchar* myv_last_selected_file = nullptr;

// Puts the pane back to "nothing tapped", so the next tap on a row counts as a first tap and does
// not play. The file name is owned here, hence the free before the pointer is reset.
void forget_tapped_row() {
  myv_last_selected_program_id = -1;
  g_free(myv_last_selected_file);
  myv_last_selected_file = nullptr;
}
// Held while myv_refresh_full_data() refills the folder tree and picks a row. A static GMutex
// needs no g_mutex_init(). It is not recursive, so nothing called during that rebuild may call
// myv_refresh_full_data() again.
GMutex folder_tree_mutex;

// 50 * 1024 * 1024. When mv_get_free_space() reports less than this, myv_refresh_video_list()
// looks up the video that may be deleted next and has it marked in the list.
constexpr guint kLowSpace = 52428800u;

// Resolves the widgets for an entry point: the argument if given, otherwise the remembered view. A
// view whose pane was destroyed yields null even when passed explicitly, so callers must test the
// result before touching a widget.
myv_widgets_t* pick(myv_widgets_t* w) {
  if (w != nullptr && remembered == nullptr) remembered = w;
  myv_widgets_t* v = w != nullptr ? w : remembered;
  return v != nullptr && !v->gone ? v : nullptr;
}

// Hands back a reference that the callers release with g_object_unref() once a model, an image or
// a drawing call has used the pixbuf.
GdkPixbuf* themed(const gchar* name) { return ui_graphics_cache_get_pixbuf(name); }

// Loads an icon file scaled to fit 48 by 48 with its proportions kept, or falls back to a theme
// icon that differs for played and unplayed videos. A null or empty name, the literal text
// "(NULL)", a path that is no regular file and a failed image load all end in the fallback. The
// caller releases the result either way.
GdkPixbuf* icon_file_or(const gchar* name_or_url, gboolean played) {
  if (name_or_url != nullptr && *name_or_url != '\0' &&
      g_ascii_strcasecmp(name_or_url, "(NULL)") != 0) {
    gchar* path = get_icon_path(name_or_url);
    GdkPixbuf* p = nullptr;
    if (path != nullptr && g_file_test(path, G_FILE_TEST_IS_REGULAR))
      p = gdk_pixbuf_new_from_file_at_scale(path, 48, 48, TRUE, nullptr);
    g_free(path);
    if (p != nullptr) return p;
  }
  return themed(played ? "qgn_list_cnr_myvideos" : "qgn_list_cnr_myvideos_new");
}

// Mount point of the removable card, with a default for the time when no configured value is
// there. The string is borrowed; do not free it.
const gchar* card_mount() {
  return uiconfig != nullptr && uiconfig->mmc_path != nullptr ? uiconfig->mmc_path : "/media/mmc1";
}

// Tests for a prefix that ends at a path component. With root /media/mmc1 (n = 11),
// /media/mmc1/a.avi has '/' at index 11 and matches, /media/mmc1 itself ends there and matches,
// and /media/mmc10/a.avi has '0' there and does not. A null path is under nothing.
gboolean path_under(const gchar* path, const gchar* root) {
  size_t n = strlen(root);
  return path != nullptr && strncmp(path, root, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// Stops watching the folder and frees what the callback was given. The handler is found by its
// data pointer, so it is disconnected before monitor_data is freed; a late event could otherwise
// reach freed memory. Both parts are tested separately and reset to null, so repeated calls do
// nothing.
void remove_monitor(myv_widgets_t* w) {
  if (w->gvfs_monitor != nullptr) {
    g_file_monitor_cancel(w->gvfs_monitor);
    g_signal_handlers_disconnect_matched(w->gvfs_monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, w->monitor_data);
    g_object_unref(w->gvfs_monitor);
    w->gvfs_monitor = nullptr;
  }
  if (w->monitor_data != nullptr) {
    g_free(w->monitor_data->fullname);
    g_free(w->monitor_data);
    w->monitor_data = nullptr;
  }
}

// Puts want into a one-child container. Removing the old child drops the container's reference to
// it, so a child that is to be shown again needs a reference held elsewhere; build_full_layout()
// takes one on the scroller and one on no_files.
void swap_child(GtkWidget* slot, GtkWidget* want) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(slot));
  if (child == want) return;
  if (child != nullptr) gtk_container_remove(GTK_CONTAINER(slot), child);
  gtk_container_add(GTK_CONTAINER(slot), want);
  gtk_widget_show_all(want);
}

// Recognises the deletion candidate by file name and folder, ignoring ASCII case, not by id. A
// null candidate or a missing name or path matches nothing, so the caller can pass next without
// checking it.
gboolean row_is_video(mv_item_t* next, mv_item_t* item) {
  return next != nullptr && next->filename != nullptr && item->filename != nullptr &&
         g_ascii_strcasecmp(next->filename, item->filename) == 0 && next->path != nullptr &&
         item->path != nullptr && g_ascii_strcasecmp(next->path, item->path) == 0;
}

/* Folder monitor: on the main loop, outside the GDK lock. */
void folder_changed_cb(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
  // Files that appear or vanish alter the list. Letting content changes through as well would
  // clear and refill it over and over while a file is being written.
  if (event != G_FILE_MONITOR_EVENT_CREATED && event != G_FILE_MONITOR_EVENT_DELETED) return;
  auto* md = static_cast<myv_monitor_data_t*>(data);
  gdk_threads_enter();
  // A copy keeps the folder name valid for the whole refresh, whatever happens to monitor_data
  // meanwhile.
  gchar* folder = g_strdup(md->fullname);
  guint32 id = md->mmcID;
  myv_refresh_video_list(folder, id, md->widgets);
  g_free(folder);
  gdk_threads_leave();
}

// Watches one folder at a time: the previous monitor goes first, even if the new one then cannot
// be created. In that case both monitor fields stay null, a warning is logged and the list no
// longer updates by itself.
void add_monitor(myv_widgets_t* w, const gchar* path, guint32 mmc_id) {
  remove_monitor(w);
  GFile* dir = g_file_new_for_path(path);
  GError* error = nullptr;
  w->gvfs_monitor = g_file_monitor_directory(dir, G_FILE_MONITOR_NONE, nullptr, &error);
  g_object_unref(dir);
  if (w->gvfs_monitor == nullptr) {
    g_warning("Fail to add monitor on: %s", path);
    g_clear_error(&error);
    return;
  }
  w->monitor_data = g_new0(myv_monitor_data_t, 1);
  w->monitor_data->fullname = g_strdup(path);
  w->monitor_data->videoID = -1;
  w->monitor_data->mmcID = mmc_id;
  w->monitor_data->widgets = w;
  g_signal_connect(w->gvfs_monitor, "changed", G_CALLBACK(folder_changed_cb), w->monitor_data);
}

// Makes the selected folder the current one: stores its path, refills the video list and moves the
// monitor. It runs as the "changed" handler of the tree selection and is also called directly
// after a rebuild. With no row selected it leaves everything as it is.
void on_folder_selected(GtkTreeSelection* selection, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  GtkTreeModel* model;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
  gchar* path = nullptr;
  gint id = 0;
  gtk_tree_model_get(model, &iter, MYV_FOLDER_PATH, &path, MYV_FOLDER_MMC_ID, &id, -1);
  // mmcActive decides which storage's free memory the title bar reports, so the bar is redrawn
  // after it is set.
  w->mmcActive = id != 0;
  if (w->header_center != nullptr) gtk_widget_queue_draw(w->header_center);
  // gtk_tree_model_get() returned a fresh copy, so this compares pointers, not text: a non-null
  // path always replaces the stored one, and the branch is skipped just when both are null.
  if (path != w->last_active_folder) {
    g_free(w->last_active_folder);
    w->last_active_folder = g_strdup(path);
  }
  myv_refresh_video_list(path, static_cast<guint>(id), w);
  myv_last_selected_program_id = -1;
  if (path != nullptr) add_monitor(w, path, static_cast<guint32>(id));
  g_free(path);
}

// Stores the played flag of one video by loading its record, setting the flag and writing the
// record back. A negative id skips the lookup, and a failed lookup writes nothing.
void mark_played(guint32 mmc_id, gint video_id) {
  mv_item_t* item = nullptr;
  if (video_id >= 0 && mv_get_video_details(mmc_id, video_id, &item) == MYVIDEOS_MANAGER_OK &&
      item != nullptr) {
    item->played = TRUE;
    mv_update_item(item);
  }
  mv_item_free(item);
}

// Tap once to select, tap again to play. The first tap stores the row's program id and file; a
// further cursor change on a row with the same pair starts it. After a tap on a row with id -1 and
// a.avi, a tap on one with id -1 and b.avi differs in the file, so it is stored as a new first
// tap.
void pane_cursor_changed(GtkTreeView* view, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  GtkTreeIter iter;
  GtkTreeModel* model;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &iter)) return;
  gint program_id = -1, video_id = -1, mmc_id = 0;
  gchar* file = nullptr;
  gtk_tree_model_get(model, &iter, MYV_PANE_PROGRAM_ID, &program_id, MYV_PANE_VIDEO_ID, &video_id,
                     MYV_PANE_MMC_ID, &mmc_id, MYV_PANE_FILE, &file, -1);
  if (program_id != myv_last_selected_program_id || g_strcmp0(file, myv_last_selected_file) != 0) {
    myv_last_selected_program_id = program_id;
    g_free(myv_last_selected_file);
    // Ownership of the string moves to the global here, so this path must not free it.
    myv_last_selected_file = file;
    return;
  }
  GdkPixbuf* seen = themed("qgn_list_cnr_myvideos");
  program_data_t* program = nullptr;
  // A program id of 0 or below, or a program that cannot be looked up, leads to playing the plain
  // file instead.
  if (program_id > 0 &&
      mm_get_program_by_id(static_cast<guint>(program_id), &program) == METADATA_MANAGER_OK &&
      program != nullptr) {
    /* Only a video a player got counts as watched. */
    if (vod_play_content(program, FALSE) == 0) {
      gtk_list_store_set(w->previewModel, &iter, MYV_PANE_ICON, seen, -1);
      vod_mark_as_watched(program_id, video_id);
      mark_played(static_cast<guint32>(mmc_id), video_id);
    }
    mm_free_program_data(program);
  } else if (file != nullptr) {
    vod_play_uri(file);
  }
  g_object_unref(seen);
  g_free(file);
}

// Returning FALSE lets the tree view handle the press too. That is what moves the cursor and so
// leads to pane_cursor_changed(); consuming the event here would leave the rows deaf to taps.
gboolean pane_button(GtkWidget* widget, GdkEventButton*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  gtk_widget_grab_focus(widget);
  main_view_select_preview_pane(w->mainview, PREVIEW_PANE(w->preview_widget));
  return FALSE;
}

/* The listeners cannot be unregistered: they outlive the widgets and must
 * find the view gone. */
void pane_destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  remove_monitor(w);
  // From here on pick() yields null for this view. The struct is not freed, since the listeners
  // keep its address.
  w->gone = TRUE;
  w->active = FALSE;
  // Cleared just for the view being destroyed, so that a view created afterwards can take the
  // place in pick().
  if (remembered == w) remembered = nullptr;
}

void open_full(gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  main_view_open_view(w->mainview, MYVIDEOS_VIEW_ID);
}

// A press anywhere on the title bar closes the full view, not just one on the close image: that
// image is painted, not a widget, so the surrounding event box gets the press.
gboolean title_bar_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  main_view_close_view(w->mainview, MYVIDEOS_VIEW_ID);
  return TRUE;
}

// Records which list the hardware keys act on; myv_hardkey_cb() compares active_view with the
// video list. FALSE lets GTK carry on with its own focus handling.
gboolean focus_in(GtkWidget* widget, GdkEventFocus*, gpointer data) {
  static_cast<myv_widgets_t*>(data)->active_view = widget;
  return FALSE;
}

void video_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  myv_play_selected(static_cast<myv_widgets_t*>(data));
}

// Makes the text at drawing time, because the model keeps the raw number for sort_by_date() to
// compare.
void date_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
               gpointer) {
  gint t = 0;
  gtk_tree_model_get(model, iter, MYV_VIDEO_TIME, &t, -1);
  gchar* text = secs_to_dates(&t, 0);
  g_object_set(cell, "text", text, nullptr);
  g_free(text);
}

// The model holds the plain number here as well. Sorting the formatted text instead would put "10"
// before "9".
void size_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
               gpointer) {
  gint size = 0;
  gtk_tree_model_get(model, iter, MYV_VIDEO_SIZE, &size, -1);
  gchar* text = myv_get_size(static_cast<guint>(size));
  g_object_set(cell, "text", text, nullptr);
  g_free(text);
}

gint sort_by_date(GtkTreeModel* m, GtkTreeIter* a, GtkTreeIter* b, gpointer) {
  gint x = 0, y = 0;
  gtk_tree_model_get(m, a, MYV_VIDEO_TIME, &x, -1);
  gtk_tree_model_get(m, b, MYV_VIDEO_TIME, &y, -1);
  return x - y;
}

// Compares instead of subtracting, so the sign stays right even for values whose difference would
// not fit a gint.
gint sort_by_size(GtkTreeModel* m, GtkTreeIter* a, GtkTreeIter* b, gpointer) {
  gint x = 0, y = 0;
  gtk_tree_model_get(m, a, MYV_VIDEO_SIZE, &x, -1);
  gtk_tree_model_get(m, b, MYV_VIDEO_SIZE, &y, -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The model hands out copies of the strings, hence the frees. A null title sorts like an empty
// one, and case is ignored for ASCII letters only.
gint sort_by_name(GtkTreeModel* m, GtkTreeIter* a, GtkTreeIter* b, gpointer) {
  gchar *x = nullptr, *y = nullptr;
  gtk_tree_model_get(m, a, MYV_VIDEO_TITLE, &x, -1);
  gtk_tree_model_get(m, b, MYV_VIDEO_TITLE, &y, -1);
  gint r = g_ascii_strcasecmp(x != nullptr ? x : "", y != nullptr ? y : "");
  g_free(x);
  g_free(y);
  return r;
}

gint sort_by_type(GtkTreeModel* m, GtkTreeIter* a, GtkTreeIter* b, gpointer) {
  gchar *x = nullptr, *y = nullptr;
  gtk_tree_model_get(m, a, MYV_VIDEO_TITLE, &x, -1);
  gtk_tree_model_get(m, b, MYV_VIDEO_TITLE, &y, -1);
  const gchar* ex = x != nullptr ? strrchr(x, '.') : nullptr;
  const gchar* ey = y != nullptr ? strrchr(y, '.') : nullptr;
  gint r;
  if (ex == nullptr)
    r = -1;
  else if (ey == nullptr)
    r = 1;
  else
    r = g_ascii_strcasecmp(ex, ey);
  g_free(x);
  g_free(y);
  return r;
}

void folder_column(GtkTreeView* view, gboolean with_expander_icons) {
  GtkTreeViewColumn* col = gtk_tree_view_column_new();
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  gtk_cell_renderer_set_fixed_size(icon, 31, 31);
  gtk_tree_view_column_pack_start(col, icon, FALSE);
  // The attribute list ends at the first null name. When with_expander_icons is FALSE, the null in
  // that place cuts off both expander pairs and leaves the plain icon.
  gtk_tree_view_column_set_attributes(col, icon, "pixbuf", MYV_FOLDER_ICON,
                                      with_expander_icons ? "pixbuf-expander-closed" : nullptr,
                                      MYV_FOLDER_ICON_CLOSED, "pixbuf-expander-open",
                                      MYV_FOLDER_ICON_OPEN, nullptr);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "font", CNR_FONT_12, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(col, text, TRUE);
  gtk_tree_view_column_add_attribute(col, text, "text", MYV_FOLDER_NAME);
  gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(col, 205);
  gtk_tree_view_append_column(view, col);
  GtkTreeViewColumn* spacer = gtk_tree_view_column_new();
  gtk_tree_view_column_set_sizing(spacer, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(spacer, 5);
  gtk_tree_view_append_column(view, spacer);
  gtk_tree_view_set_headers_visible(view, FALSE);
}

// Creates both models and their columns, once per view, before the lists are placed in a layout.
// The type lists must stay in the order of the MYV_FOLDER_ and MYV_VIDEO_ constants, since those
// serve as column numbers wherever rows are read or written.
void build_full_models(myv_widgets_t* w) {
  w->folderModel = gtk_tree_store_new(MYV_FOLDER_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING,
                                      G_TYPE_STRING, G_TYPE_INT, GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF);
  gtk_tree_view_set_model(GTK_TREE_VIEW(w->folders), GTK_TREE_MODEL(w->folderModel));
  folder_column(GTK_TREE_VIEW(w->folders), TRUE);
  GtkTreeSelection* fsel = gtk_tree_view_get_selection(GTK_TREE_VIEW(w->folders));
  // Browse mode allows one folder at a time, which gtk_tree_selection_get_selected() depends on.
  // The video list uses multiple mode, so its selection has to be read with
  // gtk_tree_selection_get_selected_rows().
  gtk_tree_selection_set_mode(fsel, GTK_SELECTION_BROWSE);
  g_signal_connect(fsel, "changed", G_CALLBACK(on_folder_selected), w);

  w->videoModel = gtk_list_store_new(MYV_VIDEO_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_INT,
                                     G_TYPE_INT, G_TYPE_INT, G_TYPE_STRING, GDK_TYPE_PIXBUF,
                                     G_TYPE_BOOLEAN, G_TYPE_INT, G_TYPE_INT);
  GtkTreeSortable* sortable = GTK_TREE_SORTABLE(w->videoModel);
  // Sort functions are keyed by column id. sort_by_type() is filed under MYV_VIDEO_FILE although
  // it reads titles, so code that chooses that order has to pass that id.
  gtk_tree_sortable_set_sort_func(sortable, MYV_VIDEO_TIME, sort_by_date, nullptr, nullptr);
  gtk_tree_sortable_set_sort_func(sortable, MYV_VIDEO_TITLE, sort_by_name, nullptr, nullptr);
  gtk_tree_sortable_set_sort_func(sortable, MYV_VIDEO_SIZE, sort_by_size, nullptr, nullptr);
  gtk_tree_sortable_set_sort_func(sortable, MYV_VIDEO_FILE, sort_by_type, nullptr, nullptr);
  gtk_tree_sortable_set_sort_column_id(sortable, MYV_VIDEO_TITLE, GTK_SORT_ASCENDING);
  GtkTreeView* v = GTK_TREE_VIEW(w->videos);
  gtk_tree_view_set_model(v, GTK_TREE_MODEL(w->videoModel));
  gtk_tree_view_set_headers_visible(v, FALSE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(v), GTK_SELECTION_MULTIPLE);

  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes("", icon, "pixbuf",
                                                                  MYV_VIDEO_ICON, nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, 55);
  gtk_tree_view_append_column(v, c);

  GtkCellRenderer* title = gtk_cell_renderer_text_new();
  g_object_set(title, "font", CNR_FONT_12, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_cell_renderer_set_fixed_size(title, 200, 42);
  c = gtk_tree_view_column_new_with_attributes("", title, "text", MYV_VIDEO_TITLE, nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
  // The title takes up the spare width, and its ellipsis lets it give way when the list gets
  // narrow.
  gtk_tree_view_column_set_expand(c, TRUE);
  gtk_tree_view_append_column(v, c);

  GtkCellRenderer* mark = gtk_cell_renderer_pixbuf_new();
  c = gtk_tree_view_column_new_with_attributes("", mark, "pixbuf", MYV_VIDEO_MARK, nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, 36);
  gtk_tree_view_append_column(v, c);

  GtkCellRenderer* date = gtk_cell_renderer_text_new();
  g_object_set(date, "font", CNR_FONT_12, nullptr);
  c = gtk_tree_view_column_new();
  gtk_tree_view_column_pack_start(c, date, TRUE);
  gtk_tree_view_column_set_cell_data_func(c, date, date_cell, nullptr, nullptr);
  gtk_tree_view_column_set_min_width(c, 95);
  gtk_tree_view_append_column(v, c);

  GtkCellRenderer* size = gtk_cell_renderer_text_new();
  g_object_set(size, "font", CNR_FONT_12, "xalign", 1.0, nullptr);
  c = gtk_tree_view_column_new();
  gtk_tree_view_column_pack_start(c, size, TRUE);
  gtk_tree_view_column_set_cell_data_func(c, size, size_cell, nullptr, nullptr);
  gtk_tree_view_column_set_min_width(c, 20);
  gtk_tree_view_append_column(v, c);

  g_signal_connect(w->videos, "row-activated", G_CALLBACK(video_row_activated), w);
  g_signal_connect(w->videos, "focus-in-event", G_CALLBACK(focus_in), w);
  g_signal_connect(w->folders, "focus-in-event", G_CALLBACK(focus_in), w);
}

constexpr gint kFolderPaneWidth = 260;

// With the horizontal policy set to never, the child's requested width becomes the scrolled
// window's own, so wide columns have to be fixed or ellipsized. The vertical bar appears on
// demand.
GtkWidget* scrolled(GtkWidget* child) {
  GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(s), child);
  ui_graphics_cache_modify_widget_bg(child, CNR_PANE_BG);
  return s;
}

// Assembles the full view around lists that already exist: the title bar in the upper row, the
// framed content below. It runs once, from the first myv_activate(). Until then video_slot and
// header_center are null, which is why the refresh code tests them.
void build_full_layout(myv_widgets_t* w) {
  GtkWidget* table = gtk_table_new(2, 1, FALSE);
  GtkWidget* bar = gtk_hbox_new(FALSE, 0);
  GdkPixbuf* left = themed("qgn_cnr_titlebar_left_normal");
  GdkPixbuf* right = themed("qgn_cnr_titlebar_right_normal");
  gtk_box_pack_start(GTK_BOX(bar), gtk_image_new_from_pixbuf(left), FALSE, FALSE, 0);
  w->header_center = gtk_event_box_new();
  // The centre has no child that would give it a height, so it takes that of the left image; its
  // width comes from the packing.
  gtk_widget_set_size_request(w->header_center, -1, gdk_pixbuf_get_height(left));
  // myv_header_center_render() paints the whole area itself, so GTK is told not to draw its own
  // background there.
  gtk_widget_set_app_paintable(w->header_center, TRUE);
  g_signal_connect(w->header_center, "expose-event", G_CALLBACK(myv_header_center_render), w);
  gtk_box_pack_start(GTK_BOX(bar), w->header_center, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar), gtk_image_new_from_pixbuf(right), FALSE, FALSE, 0);
  g_object_unref(left);
  g_object_unref(right);
  GtkWidget* bar_box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(bar_box), bar);
  g_signal_connect(bar_box, "button-press-event", G_CALLBACK(title_bar_pressed), w);
  gtk_table_attach(GTK_TABLE(table), bar_box, 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);

  GtkWidget* frame = pane_content_new();
  pane_content_set_mainview(PANE_CONTENT(frame), w->mainview);
  pane_content_use_main_frame(PANE_CONTENT(frame));
  pane_content_set_content_height(PANE_CONTENT(frame), 100);
  pane_content_set_background_color(PANE_CONTENT(frame), CNR_PANE_BG);

  w->hobo = gtk_hbox_new(FALSE, 0);
  w->scroller2 = scrolled(w->folders);
  /* A fixed share of the width: packed to grow, the folder column would
   * take its part of the spare width, which changes with the video list
   * and the folders open. */
  gtk_widget_set_size_request(w->scroller2, kFolderPaneWidth, -1);
  w->scroller = scrolled(w->videos);
  // swap_child() takes the scroller and no_files out of video_slot in turn. These references keep
  // the one that is not shown from being destroyed on removal.
  g_object_ref_sink(w->scroller);
  g_object_ref_sink(w->no_files);
  w->vsep = gtk_vseparator_new();
  w->video_slot = gtk_event_box_new();
  ui_graphics_cache_modify_widget_bg(w->video_slot, CNR_PANE_BG);
  gtk_box_pack_start(GTK_BOX(w->hobo), w->scroller2, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w->hobo), w->vsep, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w->hobo), w->video_slot, TRUE, TRUE, 0);
  gtk_box_set_child_packing(GTK_BOX(w->hobo), w->video_slot, TRUE, TRUE, 0, GTK_PACK_START);
  gtk_container_add(GTK_CONTAINER(w->video_slot), w->scroller);
  pane_content_set_content_widget(PANE_CONTENT(frame), w->hobo);
  gtk_table_attach(GTK_TABLE(table), frame, 0, 1, 1, 2,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_table_attach(GTK_TABLE(w->fixed_full), table, 0, 2, 0, 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_widget_show_all(w->fixed_full);
  w->full_built = TRUE;
}

// Builds the preview pane and its model; the column types follow the MYV_PANE_ constants in order.
// The main view, title, preview_list and no_videos must be set beforehand, as myv_initialize()
// does.
void build_pane(myv_widgets_t* w) {
  w->previewModel = gtk_list_store_new(MYV_PANE_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_INT, G_TYPE_INT,
                                       G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
  GtkTreeView* v = GTK_TREE_VIEW(w->preview_list);
  gtk_tree_view_set_model(v, GTK_TREE_MODEL(w->previewModel));
  gtk_tree_view_set_headers_visible(v, FALSE);
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes("", icon, "pixbuf", MYV_PANE_ICON,
                                                                  nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, 55);
  gtk_tree_view_append_column(v, c);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "font", CNR_FONT_12, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_cell_renderer_set_fixed_size(text, 232, 42);
  c = gtk_tree_view_column_new_with_attributes("", text, "text", MYV_PANE_TITLE, nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, 232);
  gtk_tree_view_append_column(v, c);
  ui_graphics_cache_modify_widget_bg(w->preview_list, CNR_PANE_BG);
  gtk_widget_modify_base(w->preview_list, GTK_STATE_NORMAL, nullptr);
  GdkColor bg;
  gdk_color_parse(CNR_PANE_BG, &bg);
  gtk_widget_modify_base(w->preview_list, GTK_STATE_NORMAL, &bg);
  g_signal_connect(w->preview_list, "cursor-changed", G_CALLBACK(pane_cursor_changed), w);
  g_signal_connect(w->preview_list, "button-press-event", G_CALLBACK(pane_button), w);

  w->preview = gtk_table_new(2, 1, FALSE);
  // The list starts out in the upper cell; set_pane_child() later trades it with the no_videos
  // label in that same cell.
  gtk_table_attach(GTK_TABLE(w->preview), w->preview_list, 0, 1, 0, 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(w->preview), gtk_label_new(""), 0, 1, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
  // The table already holds the list, so this adds a second reference; for no_videos, which has no
  // container yet, it takes over the floating one. Either widget then survives being removed from
  // the table.
  g_object_ref_sink(w->preview_list);
  g_object_ref_sink(w->no_videos);

  w->preview_widget = preview_pane_new();
  PreviewPane* pane = PREVIEW_PANE(w->preview_widget);
  preview_pane_set_mainview(pane, w->mainview);
  preview_pane_set_content_background_color(pane, CNR_PANE_BG);
  preview_pane_set_content_height(pane, 202);
  preview_pane_set_content_widget(pane, w->preview);
  preview_pane_set_header_text(pane, w->title);
  GdkPixbuf* icon_px = themed("qgn_cnr_icon_myvideos");
  preview_pane_set_header_icon(pane, icon_px);
  g_object_unref(icon_px);
  preview_pane_set_header_callback(pane, open_full, w);
  g_signal_connect(w->preview_widget, "destroy", G_CALLBACK(pane_destroyed), w);
}

// Shows either the list or the "no videos" label. The parent test makes the call a no-op when want
// is already in place; attaching a widget that still has a parent is an error in GTK.
void set_pane_child(myv_widgets_t* w, GtkWidget* want) {
  GtkWidget* other = want == w->preview_list ? w->no_videos : w->preview_list;
  if (gtk_widget_get_parent(want) == w->preview) return;
  if (gtk_widget_get_parent(other) == w->preview)
    gtk_container_remove(GTK_CONTAINER(w->preview), other);
  gtk_table_attach(GTK_TABLE(w->preview), want, 0, 1, 0, 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_widget_show_all(want);
}

/* Row positions for keeping the row next to the cursor in view. */
void keep_in_view(GtkTreeView* view, gint delta) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(view, &path, nullptr);
  if (path == nullptr) return;
  // The path moves among siblings, and the cursor itself stays put. At the first row
  // gtk_tree_path_prev() leaves the path unchanged; past the last row no iterator is found, so
  // nothing scrolls.
  if (delta < 0)
    gtk_tree_path_prev(path);
  else
    gtk_tree_path_next(path);
  GtkTreeIter iter;
  if (gtk_tree_model_get_iter(gtk_tree_view_get_model(view), &iter, path))
    gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(path);
}

// Depth-first search through the starting row, its later siblings and all that lies below them.
// Children are tried before their parent, and the first match in that order wins. On success the
// row is expanded into view, under the cursor and selected, which also runs on_folder_selected()
// if the selection changed and the handler is not blocked.
gboolean select_in(GtkTreeModel* model, GtkTreeIter* first, const gchar* path, GtkTreeView* view) {
  GtkTreeIter iter = *first;
  do {
    GtkTreeIter child;
    if (gtk_tree_model_iter_children(model, &child, &iter) && select_in(model, &child, path, view))
      return TRUE;
    gchar* p = nullptr;
    gtk_tree_model_get(model, &iter, MYV_FOLDER_PATH, &p, -1);
    gboolean same = p != nullptr && g_ascii_strcasecmp(p, path) == 0;
    g_free(p);
    if (same) {
      GtkTreePath* tp = gtk_tree_model_get_path(model, &iter);
      // The ancestors have to be open first: a row inside a collapsed parent cannot take the
      // cursor.
      gtk_tree_view_expand_to_path(view, tp);
      gtk_tree_view_set_cursor(view, tp, nullptr, FALSE);
      gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), tp);
      gtk_tree_path_free(tp);
      return TRUE;
    }
  } while (gtk_tree_model_iter_next(model, &iter));
  return FALSE;
}

}  // namespace

// Maps a folder to the id used for lookups: the current id of the removable card at or below its
// mount point, 0 elsewhere. myv_refresh_video_list() takes 0 as device storage.
guint32 myv_mmc_id_of_path(const gchar* path) {
  return path_under(path, card_mount()) ? cnr_mmc_get_id() : 0;
}

// Refills the video list for the current folder, working out the card id anew because the card may
// have changed since the folder was chosen. Without a current folder it does nothing.
void myv_reload(myv_widgets_t* w) {
  w = pick(w);
  if (w == nullptr || w->last_active_folder == nullptr) return;
  gchar* folder = g_strdup(w->last_active_folder);
  myv_refresh_video_list(folder, myv_mmc_id_of_path(folder), w);
  g_free(folder);
}

// Breaks the text after at most len bytes, regardless of words, with up to max_lines breaks; the
// last line takes whatever remains. With 35 and 2, as the pane passes, 100 ASCII characters give
// lines of 35, 35 and 30, and 120 give 35, 35 and 50. A len of 0 means no wrapping. The caller
// frees the result.
gchar* _wrap_text(const gchar* txt, guint len, guint max_lines) {
  if (txt == nullptr) return nullptr;
  if (len == 0) return g_strdup(txt);
  GString* out = g_string_new(nullptr);
  const gchar* p = txt;
  const gchar* end = txt + strlen(txt);
  guint breaks = 0;
  while (static_cast<guint>(end - p) > len && breaks < max_lines) {
    // More than len bytes remain, so this offset lies inside the text. With len 4 and "abc"
    // followed by a two-byte letter it hits the letter's second byte, and stepping back ends the
    // line after "abc".
    const gchar* cut = p + len;
    /* Back to the start of the character the byte count fell into. */
    while (cut > p && (static_cast<guchar>(*cut) & 0xC0) == 0x80) --cut;
    // A character longer than len bytes would leave cut at p, and the loop would never advance. It
    // is taken whole, so this line runs over len.
    if (cut == p) cut = g_utf8_next_char(p);
    g_string_append_len(out, p, cut - p);
    g_string_append_c(out, '\n');
    p = cut;
    ++breaks;
  }
  g_string_append(out, p);
  return g_string_free(out, FALSE);
}

// Creates both views in an order the helpers rely on: title and empty-state labels, then the tree
// views, then build_pane() and build_full_models(), which use them, and then the pane's first
// fill, which needs previewModel. The returned page carries the widgets to its callbacks as
// user_data.
FullviewPage* myv_initialize(MainView* mainview) {
  auto* w = g_new0(myv_widgets_t, 1);
  w->mainview = mainview;
  w->fixed_full = gtk_table_new(1, 2, FALSE);
  w->title = g_strdup(_("qtn_cinerra_my_videos_header"));
  if (uiconfig != nullptr) {
    // The card's download folder is chosen when memory_type is 0 and the removable card is
    // present. With memory_type 0 and the card out, the start is local_download_path.
    const gchar* start = uiconfig->memory_type == 0 && cnr_mmc_is_present(1)
                             ? uiconfig->mmc_download_path
                             : uiconfig->local_download_path;
    w->last_active_folder = g_strdup(start);
  }
  w->no_files = gtk_event_box_new();
  ui_graphics_cache_modify_widget_bg(w->no_files, CNR_PANE_BG);
  GtkWidget* label = gtk_label_new(_("qtn_cinerra_empty_my_videos_folder"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.5f, 0.05f);
  gtk_widget_set_size_request(label, 455, 42);
  gtk_container_add(GTK_CONTAINER(w->no_files), label);
  w->no_videos = gtk_label_new(_("qtn_cinerra_empty_my_videos_preview"));
  gtk_misc_set_alignment(GTK_MISC(w->no_videos), 0.5f, 0.5f);
  gtk_widget_set_size_request(w->no_videos, 297, 42);

  w->preview_list = gtk_tree_view_new();
  w->videos = gtk_tree_view_new();
  w->folders = gtk_tree_view_new();
  build_pane(w);
  build_full_models(w);
  myvideos_create_menu(w);
  // Makes this view the fallback for null arguments, unless an earlier one still holds that place.
  pick(w);
  myv_refresh_pane_data(w);

  // Registered once the models exist, because either callback may refresh them.
  cnr_mmc_register_listener(mmc_listener_func, w);
  cnr_download_register_listener(myv_free_memory_cb, w);

  auto* page = g_new0(FullviewPage, 1);
  page->service_id = MYVIDEOS_VIEW_ID;
  page->service_type = 0;
  page->activate = myv_activate;
  page->deactivate = myv_deactivate;
  page->hardkey_press = myv_hardkey_cb;
  page->user_data = w;
  page->fullview = w->fixed_full;
  page->paneview = w->preview_widget;
  return page;
}

gboolean myv_activate(FullviewPage* fullview) {
  auto* w = static_cast<myv_widgets_t*>(fullview->user_data);
  // Has to be set before the refresh below: myv_refresh_full_data() and myv_refresh_video_list()
  // return at once while it is FALSE. The layout also comes first, so that the video slot is there
  // to switch between list and empty notice.
  w->active = TRUE;
  if (!w->full_built) build_full_layout(w);
  w->mmcActive = FALSE;
  if (appdata.window != nullptr)
    gtk_window_set_title(GTK_WINDOW(appdata.window), _("qtn_cinerra_my_videos_title"));
  myvideos_activate_menu(w);
  myv_refresh_full_data(w);
  gtk_widget_grab_focus(w->folders);
  return TRUE;
}

gboolean myv_deactivate(FullviewPage* fullview) {
  auto* w = static_cast<myv_widgets_t*>(fullview->user_data);
  remove_monitor(w);
  w->mmcActive = FALSE;
  // Cleared before the pane is refreshed, because myv_refresh_pane_data() sets the folder monitor
  // up again when it finds the view active, and that would undo the removal above.
  w->active = FALSE;
  myvideos_deactivate_menu(w);
  myv_refresh_pane_data(w);
  return TRUE;
}

// Refills the preview pane from a request for 4 videos sorted by time. The folder monitor is
// dropped at the start and comes back at the end just when the full view is open and has a current
// folder.
void myv_refresh_pane_data(myv_widgets_t* user_data) {
  myv_widgets_t* w = pick(user_data);
  if (w == nullptr) return;
  remove_monitor(w);
  gtk_list_store_clear(w->previewModel);
  // A new row can have the same program id and file as one just removed. Without this, a single
  // tap after a refresh could already start it.
  forget_tapped_row();
  GList* list = nullptr;
  mvc_get_video_list_sorted_by_time(&list, 4);
  for (GList* l = list; l != nullptr; l = l->next) {
    auto* item = static_cast<mv_item_t*>(l->data);
    GdkPixbuf* icon = icon_file_or(item->icon_url, item->played);
    gchar* title = _wrap_text(item->title != nullptr ? item->title : item->filename, 35, 2);
    gchar* full = g_build_filename(item->path, item->filename, nullptr);
    GtkTreeIter iter;
    gtk_list_store_append(w->previewModel, &iter);
    gtk_list_store_set(w->previewModel, &iter, MYV_PANE_ICON, icon, MYV_PANE_VIDEO_ID,
                       item->video_id, MYV_PANE_MMC_ID, item->mmc_id, MYV_PANE_PROGRAM_ID,
                       item->program_id, MYV_PANE_TITLE, title, MYV_PANE_FILE, full, -1);
    g_object_unref(icon);
    g_free(title);
    g_free(full);
  }
  set_pane_child(w, list != nullptr ? w->preview_list : w->no_videos);
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(mv_item_free));
  if (w->active && w->last_active_folder != nullptr) {
    gchar* folder = g_strdup(w->last_active_folder);
    add_monitor(w, folder, myv_mmc_id_of_path(folder));
    g_free(folder);
  }
}

// Appends the folder below parent and then, by recursion, its subfolders in list order. Top-level
// rows get a storage icon, one for mmc_id 0 and another for other ids; nested rows share the
// common folder icon. The store copies the strings, so the folder tree may be freed afterwards.
void myv_add_folder(GtkTreeIter* parent, GtkTreeModel* model, mv_folder_t* folder) {
  GtkTreeStore* store = GTK_TREE_STORE(model);
  const gchar* base = "qgn_list_filesys_common_fldr";
  if (parent == nullptr)
    base = folder->mmc_id == 0 ? "qgn_list_filesys_divc_cls" : "qgn_list_filesys_mmc_root";
  gchar* exp = g_strconcat(base, "_exp", nullptr);
  // The closed state takes the image ending in _exp and the open state the one ending in _col, so
  // a closed nested folder shows qgn_list_filesys_common_fldr_exp.
  gchar* col = g_strconcat(base, "_col", nullptr);
  GdkPixbuf* icon = themed(base);
  GdkPixbuf* closed = themed(exp);
  GdkPixbuf* open = themed(col);
  GtkTreeIter iter;
  gtk_tree_store_append(store, &iter, parent);
  gtk_tree_store_set(store, &iter, MYV_FOLDER_ICON, icon, MYV_FOLDER_NAME, folder->name,
                     MYV_FOLDER_PATH, folder->fullname, MYV_FOLDER_MMC_ID,
                     static_cast<gint>(folder->mmc_id), MYV_FOLDER_ICON_CLOSED, closed,
                     MYV_FOLDER_ICON_OPEN, open, -1);
  g_object_unref(icon);
  g_object_unref(closed);
  g_object_unref(open);
  g_free(exp);
  g_free(col);
  for (GList* l = folder->subfolders; l != nullptr; l = l->next)
    myv_add_folder(&iter, model, static_cast<mv_folder_t*>(l->data));
}

// Rebuilds the folder tree from both storages and restores the selection, which in turn refills
// the video list. It does nothing while the full view is closed. A storage whose tree cannot be
// fetched is left out, and the other one still appears.
void myv_refresh_full_data(myv_widgets_t* user_data) {
  myv_widgets_t* w = pick(user_data);
  if (w == nullptr || !w->active) return;
  g_mutex_lock(&folder_tree_mutex);
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(w->folders));
  // Clearing the store can move the selection. With the handler live, that could overwrite
  // last_active_folder with another row's path before the tree is complete, and the user's place
  // would be lost.
  g_signal_handlers_block_by_func(sel, reinterpret_cast<gpointer>(on_folder_selected), w);
  gtk_tree_store_clear(w->folderModel);
  struct {
    mvc_mem_type_t mem;
    const gchar* name;
  } roots[] = {{MVC_MEM_TYPE_LOCAL, "qtn_cinerra_my_videos_device"},
               {MVC_MEM_TYPE_MMC, "qtn_cinerra_my_videos_mmc"}};
  for (auto& r : roots) {
    mv_folder_t* root = nullptr;
    if (mvc_get_video_list_full(r.mem, &root, FALSE) == MVC_OK && root != nullptr) {
      // The root shows a translated label instead of its own name. Its fullname stays untouched,
      // since rows are searched and listed by path.
      g_free(root->name);
      root->name = g_strdup(_(r.name));
      myv_add_folder(nullptr, GTK_TREE_MODEL(w->folderModel), root);
    }
    if (root != nullptr) mv_folder_free(root);
  }
  g_signal_handlers_unblock_by_func(sel, reinterpret_cast<gpointer>(on_folder_selected), w);
  // Selecting a row runs on_folder_selected(), which frees last_active_folder, so the search works
  // on a copy.
  gchar* want = g_strdup(w->last_active_folder);
  // A path that is not in the new tree makes the first call fail, and the second then picks the
  // first row. A null path picks that row in the first call already.
  if (!myv_select_folder(want, nullptr, w)) myv_select_folder(nullptr, nullptr, w);
  g_free(want);
  /* A selection that did not change still needs its list for the new tree. */
  on_folder_selected(sel, w);
  g_mutex_unlock(&folder_tree_mutex);
}

// Selects the row for a path, or the starting row itself when the path is null. FALSE means that
// the view is gone, the tree is empty or no row has that path.
gboolean myv_select_folder(const gchar* folder_fullpath, GtkTreeIter* Xiter,
                           myv_widgets_t* widgets) {
  myv_widgets_t* w = pick(widgets);
  if (w == nullptr) return FALSE;
  GtkTreeModel* model = GTK_TREE_MODEL(w->folderModel);
  GtkTreeView* view = GTK_TREE_VIEW(w->folders);
  GtkTreeIter first;
  // With Xiter given, the search covers that row, its later siblings and their subtrees; rows
  // before it are not visited.
  if (Xiter != nullptr)
    first = *Xiter;
  else if (!gtk_tree_model_get_iter_first(model, &first))
    return FALSE;
  if (folder_fullpath == nullptr) {
    GtkTreePath* tp = gtk_tree_model_get_path(model, &first);
    gtk_tree_view_set_cursor(view, tp, nullptr, FALSE);
    gtk_tree_path_free(tp);
    return TRUE;
  }
  return select_in(model, &first, folder_fullpath, view);
}

// Adds one row and reports whether it did, so that the caller's count matches the rows shown.
// Items without a file name, or with one starting with a dot, are refused. If iter is given, it
// receives the new row.
gboolean myv_add_video(GtkTreeIter* iter, mv_item_t* vitem, gboolean delete_flag,
                       myv_widgets_t* widgets) {
  myv_widgets_t* w = pick(widgets);
  if (w == nullptr || vitem == nullptr || vitem->filename == nullptr || vitem->filename[0] == '.')
    return FALSE;
  GdkPixbuf* icon;
  if (vitem->icon_url == nullptr || g_ascii_strcasecmp(vitem->icon_url, "(NULL)") == 0) {
    // Without an icon of its own, the item gets a name derived from its title: "clip.avi" becomes
    // "clip.png", and a title without a dot just gains the ending. If no such file is found,
    // icon_file_or() supplies the theme icon.
    const gchar* title = vitem->title != nullptr ? vitem->title : vitem->filename;
    const gchar* dot = strrchr(title, '.');
    gchar* stem = dot != nullptr ? g_strndup(title, dot - title) : g_strdup(title);
    gchar* name = g_strdup_printf("%s.png", stem);
    icon = icon_file_or(name, vitem->played);
    g_free(stem);
    g_free(name);
  } else {
    icon = icon_file_or(vitem->icon_url, vitem->played);
  }
  GdkPixbuf* mark = nullptr;
  // A row has room for one mark, and the deletion warning wins over the one for protected videos.
  if (delete_flag)
    mark = themed("qgn_deletion_warning");
  else if (vitem->is_protected)
    mark = themed("qgn_list_restricted_access");
  gchar* full = g_build_filename(vitem->path, vitem->filename, nullptr);
  GtkTreeIter local;
  GtkTreeIter* it = iter != nullptr ? iter : &local;
  // Row and values go in together, so the sorted store knows the title when it places the row. The
  // -1 asks for the end, but the sort order decides the final position.
  gtk_list_store_insert_with_values(
      w->videoModel, it, -1, MYV_VIDEO_ICON, icon, MYV_VIDEO_TITLE,
      vitem->title != nullptr ? vitem->title : vitem->filename, MYV_VIDEO_ID, vitem->video_id,
      MYV_VIDEO_MMC_ID, vitem->mmc_id, MYV_VIDEO_PROGRAM_ID, vitem->program_id, MYV_VIDEO_FILE,
      full, MYV_VIDEO_MARK, mark, MYV_VIDEO_PLAYED, vitem->played, MYV_VIDEO_TIME,
      static_cast<gint>(vitem->time_finished), MYV_VIDEO_SIZE, vitem->size, -1);
  g_object_unref(icon);
  if (mark != nullptr) g_object_unref(mark);
  g_free(full);
  return TRUE;
}

// Refills the video list for one folder; a null folder leaves it empty. It does not replace the
// monitor itself, so folder_changed_cb() can call it from within that monitor's signal.
void myv_refresh_video_list(const gchar* folder, guint mmc_id, myv_widgets_t* widgets) {
  myv_widgets_t* w = pick(widgets);
  if (w == nullptr || !w->active) return;
  myv_last_selected_program_id = -1;
  gtk_list_store_clear(w->videoModel);
  w->cur_folder_video_count = 0;
  if (folder != nullptr) {
    GList* items = nullptr;
    mvc_get_items_for_folder(mmc_id, &items, folder);
    mv_item_t* next = nullptr;
    // Free space is looked up just when there are rows to mark. With kLowSpace or more available,
    // next stays null and no row carries the warning.
    if (items != nullptr &&
        mv_get_free_space(mmc_id != 0 ? MYVIDEOS_MEMORY_MMC : MYVIDEOS_MEMORY_DEVICE) < kLowSpace)
      next = mvc_get_next_potentially_deleted_video(mmc_id);
    for (GList* l = items; l != nullptr; l = l->next) {
      auto* item = static_cast<mv_item_t*>(l->data);
      // Refused items are not counted. A folder holding nothing but dot files therefore ends at 0,
      // which shows the empty notice and passes FALSE for the Sort menu entry.
      if (myv_add_video(nullptr, item, row_is_video(next, item), w)) w->cur_folder_video_count++;
    }
    if (next != nullptr) mv_item_free(next);
    g_list_free_full(items, reinterpret_cast<GDestroyNotify>(mv_item_free));
  }
  myv_menu_show(w, "Sort", w->cur_folder_video_count > 0);
  if (w->video_slot != nullptr)
    swap_child(w->video_slot, w->cur_folder_video_count > 0 ? w->scroller : w->no_files);
  if (w->header_center != nullptr) gtk_widget_queue_draw(w->header_center);
}

// Text for the title bar, for the storage that the current folder lies on. A negative percentage
// is shown as 0. The translated string is the format itself, so it has to take exactly one
// integer. The caller frees the result.
gchar* myv_free_memory_text(myv_widgets_t* widgets) {
  myv_widgets_t* w = pick(widgets);
  gint pct = mvc_get_available_memory_percentage(w != nullptr && w->mmcActive ? MVC_MEM_TYPE_MMC
                                                                              : MVC_MEM_TYPE_LOCAL);
  return g_strdup_printf(tr("qtn_cinerra_free_memory"), pct < 0 ? 0 : pct);
}

// Paints back to front: tiled background, icon and title from the left, close image and
// free-memory text from the right. Returning TRUE ends the expose handling here.
gboolean myv_header_center_render(GtkWidget* widget, GdkEventExpose*, gpointer user_data) {
  auto* w = static_cast<myv_widgets_t*>(user_data);
  GdkWindow* win = widget->window;
  // A widget with a window of its own draws in that window's coordinates.
  GtkAllocation box = widget->allocation;
  if (!GTK_WIDGET_NO_WINDOW(widget)) box.x = box.y = 0;
  GtkAllocation* a = &box;
  GdkGC* gc = gdk_gc_new(win);
  GdkPixbuf* tile = themed("qgn_cnr_titlebar_center_normal");
  gint tw = gdk_pixbuf_get_width(tile);
  // The last tile is clipped to what remains: a width of 100 with tiles of 30 is drawn at 0, 30,
  // 60 and 90, the last one 10 wide.
  for (gint x = 0; x < a->width; x += tw)
    gdk_draw_pixbuf(win, gc, tile, 0, 0, a->x + x, a->y, MIN(tw, a->width - x),
                    MIN(gdk_pixbuf_get_height(tile), a->height), GDK_RGB_DITHER_NONE, 0, 0);
  g_object_unref(tile);
  GdkPixbuf* icon = themed("qgn_cnr_icon_myvideos");
  gint ix = a->x + 4;
  gdk_draw_pixbuf(win, gc, icon, 0, 0, ix, a->y + (a->height - gdk_pixbuf_get_height(icon)) / 2, -1,
                  -1, GDK_RGB_DITHER_NONE, 0, 0);
  gint text_x = ix + gdk_pixbuf_get_width(icon) + 10;
  g_object_unref(icon);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, w->title);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_14);
  pango_layout_set_font_description(layout, font);
  gint lw, lh;
  pango_layout_get_pixel_size(layout, &lw, &lh);
  GdkColor white = {0, 0xffff, 0xffff, 0xffff};
  gdk_gc_set_rgb_fg_color(gc, &white);
  gdk_draw_layout(win, gc, text_x, a->y + (a->height - lh) / 2, layout);
  GdkPixbuf* close = themed("qgn_list_cnr_close");
  gint cx = a->x + a->width - gdk_pixbuf_get_width(close);
  gdk_draw_pixbuf(win, gc, close, 0, 0, cx, a->y + (a->height - gdk_pixbuf_get_height(close)) / 2,
                  -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
  g_object_unref(close);
  gchar* free_text = myv_free_memory_text(w);
  PangoFontDescription* small = pango_font_description_from_string(CNR_FONT_12);
  // The title's layout is reused, so it is measured again after font and text change; until then
  // lw and lh hold the title's size.
  pango_layout_set_font_description(layout, small);
  pango_layout_set_text(layout, free_text, -1);
  pango_layout_get_pixel_size(layout, &lw, &lh);
  // Placed from the right edge inwards. With a width of 600, a close image of 40 and a text of 80,
  // the image starts at 560 and the text at 560 - 25 - 80 = 455.
  gdk_draw_layout(win, gc, cx - 25 - lw, a->y + (a->height - lh) / 2, layout);
  g_free(free_text);
  pango_font_description_free(font);
  pango_font_description_free(small);
  g_object_unref(layout);
  g_object_unref(gc);
  return TRUE;
}

// With player_type 0, or without a configuration, the selected files go as one list to
// talvik_mime_open_file_list(); otherwise the first selected row alone goes to vod_play_uri().
// Missing files are passed over; if none is left, the user is told and the list is reloaded.
void myv_play_selected(myv_widgets_t* widgets) {
  myv_widgets_t* w = pick(widgets);
  if (w == nullptr) return;
  GtkTreeModel* model = GTK_TREE_MODEL(w->videoModel);
  GList* rows = gtk_tree_selection_get_selected_rows(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(w->videos)), nullptr);
  gboolean all = uiconfig == nullptr || uiconfig->player_type == 0;
  GSList* files = nullptr;
  GList* playing = nullptr; /* the rows whose files are handed on */
  // When a single file is wanted, the step ends the loop after the first row, even if that row's
  // file is missing.
  for (GList* r = rows; r != nullptr; r = all ? r->next : nullptr) {
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(r->data))) continue;
    gchar* file = nullptr;
    gtk_tree_model_get(model, &iter, MYV_VIDEO_FILE, &file, -1);
    if (file != nullptr && g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
      // The files list takes over the string, while playing borrows a path that belongs to rows.
      // That is why rows is freed last.
      files = g_slist_append(files, file);
      playing = g_list_append(playing, r->data);
    } else {
      g_free(file);
    }
  }
  if (files == nullptr) {
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    talvik_banner_show_information(GTK_WIDGET(appdata.window), nullptr,
                                   _("qtn_cinerra_info_file_not_exist"));
    myv_reload(w);
    return;
  }
  gboolean started;
  if (all) {
    gpointer bus = appdata.kesto_context != nullptr
                       ? kesto_get_dbus_connection(appdata.kesto_context)
                       : nullptr;
    started = talvik_mime_open_file_list(bus, files) == 0;
    if (!started)
      talvik_banner_show_information(GTK_WIDGET(appdata.window), nullptr,
                                     _("qtn_cinerra_info_problem_playing_video"));
  } else {
    // The loop above ran for one row in this mode, so the list has a single entry.
    started = vod_play_uri(static_cast<const gchar*>(g_slist_last(files)->data));
  }
  g_slist_free_full(files, g_free);
  /* Only videos a player got count as watched. */
  GdkPixbuf* seen = themed("qgn_list_cnr_myvideos");
  for (GList* r = started ? playing : nullptr; r != nullptr; r = r->next) {
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(r->data))) continue;
    gint program_id = -1, video_id = -1, mmc_id = 0;
    gboolean played = FALSE;
    gtk_tree_model_get(model, &iter, MYV_VIDEO_PROGRAM_ID, &program_id, MYV_VIDEO_ID, &video_id,
                       MYV_VIDEO_MMC_ID, &mmc_id, MYV_VIDEO_PLAYED, &played, -1);
    // The watched state is stored for each row handed on, also for one that was played before; the
    // icon and flag in the model are written just when the row was not yet marked.
    vod_mark_as_watched(program_id, video_id);
    mark_played(static_cast<guint32>(mmc_id), video_id);
    if (!played)
      gtk_list_store_set(w->videoModel, &iter, MYV_VIDEO_ICON, seen, MYV_VIDEO_PLAYED, TRUE, -1);
  }
  g_object_unref(seen);
  g_list_free(playing);
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

// Acts on the list that last received the focus, as recorded in active_view. While that is still
// null, the keys act on the folders. Left, Right, F6 and Enter on the folders return TRUE; Up,
// Down, Escape and Enter on the videos return FALSE.
gboolean myv_hardkey_cb(guint keyval, gpointer user_data) {
  auto* w = static_cast<myv_widgets_t*>(user_data);
  gboolean on_folders = w->active_view != w->videos;
  GtkTreeView* folders = GTK_TREE_VIEW(w->folders);
  GtkTreeIter iter;
  GtkTreeModel* model;
  // Path of the selected folder, null if there is none. It is owned here and freed at the single
  // exit, so the cases below must leave by break, not by return.
  GtkTreePath* path = nullptr;
  if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(folders), &model, &iter))
    path = gtk_tree_model_get_path(model, &iter);
  gboolean result = FALSE;
  switch (keyval) {
    case GDK_Up:
    case GDK_Down:
      keep_in_view(on_folders ? folders : GTK_TREE_VIEW(w->videos), keyval == GDK_Up ? -1 : 1);
      break;
    case GDK_Right:
      if (on_folders) {
        // A row that does not open, such as one without subfolders, passes the focus on to the
        // videos, so Right leads from the tree into the list.
        if (path == nullptr || !gtk_tree_view_expand_row(folders, path, FALSE)) {
          gtk_widget_grab_focus(w->videos);
          w->active_view = w->videos;
        }
      }
      result = TRUE;
      break;
    case GDK_Left:
      if (on_folders) {
        if (path != nullptr) gtk_tree_view_collapse_row(folders, path);
      } else {
        gtk_widget_grab_focus(w->folders);
        w->active_view = w->folders;
      }
      result = TRUE;
      break;
    case GDK_Return:
    case GDK_KP_Enter:
      if (on_folders) {
        if (path != nullptr) {
          if (gtk_tree_view_row_expanded(folders, path))
            gtk_tree_view_collapse_row(folders, path);
          else
            gtk_tree_view_expand_row(folders, path, FALSE);
        }
        result = TRUE;
      }
      break;
    case GDK_Escape:
      main_view_close_view(w->mainview, MYVIDEOS_VIEW_ID);
      break;
    case GDK_F6:
      ui_toggle_fullscreen();
      result = TRUE;
      break;
    default:
      break;
  }
  if (path != nullptr) gtk_tree_path_free(path);
  return result;
}

// Takes the GDK lock itself, so it must be called without it: by default that lock is not
// recursive, and a caller already holding it would block.
void mmc_listener_func(guint32, cnr_mmc_event_t event, gpointer user_data) {
  myv_widgets_t* w = pick(static_cast<myv_widgets_t*>(user_data));
  if (w == nullptr) return;
  gdk_threads_enter();
  // After either card goes, the current folder may no longer exist. Forgetting it makes the
  // rebuild select the first folder, which then becomes the current one.
  if (event == CNR_INTERNAL_MMC_UNAVAILABLE || event == CNR_REMOVABLE_MMC_UNAVAILABLE) {
    g_free(w->last_active_folder);
    w->last_active_folder = nullptr;
  }
  // With the folder forgotten, the pane refresh sets no monitor; the full refresh after it picks a
  // folder and sets one. While the full view is closed, the pane alone is updated.
  myv_refresh_pane_data(w);
  if (w->active) myv_refresh_full_data(w);
  gdk_threads_leave();
}

void myv_free_memory_cb(guint32 mmc_id, CNRDiskSpaceEvent event, gpointer user_data) {
  myv_widgets_t* w = pick(static_cast<myv_widgets_t*>(user_data));
  if (w == nullptr) return;
  // These two events ask for space, so the oldest video of that storage is deleted and the
  // function returns without taking the lock or refreshing. The other events only bring the
  // display up to date.
  if (event == CNR_DISK_SPACE_WARNING || event == CNR_DISK_SPACE_EXCEEDED) {
    mv_delete_oldest_video(mmc_id);
    return;
  }
  gdk_threads_enter();
  // Id 0 is matched with the built-in card's mount point, other ids with the removable card's.
  // With id 0 and the default paths, a current folder under /media/mmc2 is reloaded and one under
  // /media/mmc1 is not. Having no current folder counts as no match.
  const gchar* root = mmc_id == 0 ? (uiconfig != nullptr && uiconfig->internal_mmc_path != nullptr
                                         ? uiconfig->internal_mmc_path
                                         : "/media/mmc2")
                                  : card_mount();
  if (path_under(w->last_active_folder, root)) myv_reload(w);
  gdk_threads_leave();
}
