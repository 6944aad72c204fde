/* The Internet videos view. Engine reports arrive on worker and download
 * threads: download progress is only stored there and applied by a
 * one-second timer through idle jobs; every other report is handed to the
 * main loop whole, so no engine thread ever waits for the GDK lock. */
#include "myv.h"
#include "vod_private.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>
#include <libintl.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "app_config.h"
#include "cnr_log.h"
#include "gtkcellrendererpprogress.h"
#include "myvideos_manager.h"
#include "preview_pane.h"
#include "talvik.h"
#include "tarn_button.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "utils.h"

// State of the current view, set by vod_initialize and cleared by view_destroyed. Queued jobs test
// it because they may run after the widgets are gone. vod_register_callbacks_for_service also
// hands it to the engine as user data, which is how a late report is matched to its view.
vod_widgets_t* vodcast = nullptr;
GThread* main_thread = nullptr;
// Program ID of the pane row that was selected when the full view was left, or -1 for none.
// vod_activate, vod_refresh_pane_data and view_destroyed set it back to -1.
gint last_selected_program_id = -1;
// Latest download percent (0 to 100) by program ID. Both are integers stored in the pointers
// themselves, so the table has no free functions. Download threads insert while the main loop
// looks up and removes, so each of these steps holds progress_hash_lock.
GHashTable* progress_hash_table = nullptr;
GMutex* progress_hash_lock = nullptr;
// Source ID of the progress_tick timer, 0 while none runs. It is tested and changed under
// progress_hash_lock, which keeps two download threads from starting a timer each.
guint progress_update_func = 0;
// Count of feeds whose refresh has yet to finish, 0 when idle. vod_refresh_feeds decides by it
// whether a click starts or cancels, and draw_header picks its text from it.
gint update_ongoing = 0;

namespace {

const char kLastUpdatedKey[] = "internet_videos_last_updated";
constexpr gint kIconSize = 48;

GdkPixbuf* stream_image() { return ui_graphics_cache_get_pixbuf("qgn_cnr_stream_button_normal"); }

// Reads the file that get_icon_path names for the address, scaled to fit 48 by 48 pixels with its
// proportions kept. Gives NULL for a NULL address, a file not in the cache or one that cannot be
// decoded; nothing is fetched here. The caller releases the image.
GdkPixbuf* load_icon(const gchar* icon_uri) {
  if (icon_uri == nullptr) return nullptr;
  gchar* path = get_icon_path(icon_uri);
  GdkPixbuf* icon = nullptr;
  if (path != nullptr && g_file_test(path, G_FILE_TEST_EXISTS))
    icon = gdk_pixbuf_new_from_file_at_scale(path, kIconSize, kIconSize, TRUE, nullptr);
  g_free(path);
  return icon;
}

GdkPixbuf* icon_or_fallback(const gchar* icon_uri) {
  GdkPixbuf* icon = load_icon(icon_uri);
  return icon != nullptr ? icon : ui_graphics_cache_get_pixbuf("qgn_list_cnr_rssfeed");
}

// Gives a new string for the label beside the refresh button. A time below 1 stands for no
// completed refresh and gets a text of its own instead of a date in 1970.
gchar* last_updated_text(gint when) {
  if (when < 1) return g_strdup(_("qtn_cinerra_internetvideos_not_yet_updated"));
  // Format 2 has no case in date_format and so takes its default: time, day, full month name and
  // year.
  gchar* date = secs_to_dates(&when, 2);
  gchar* text = g_strdup_printf(tr("qtn_cinerra_internetvideos_last_updated"), date);
  g_free(date);
  // Keeps at most 63 bytes without splitting a character. g_utf8_validate leaves end at the start
  // of the first incomplete one: if a two-byte letter occupies bytes 62 and 63, counted from 0,
  // end points at byte 62 and the letter is dropped whole.
  if (strlen(text) > 63) {
    const gchar* end = text + 63;
    g_utf8_validate(text, 63, &end);
    text[end - text] = '\0';
  }
  return text;
}

// The same button starts and stops a refresh; stop selects the pair of images for a running one.
// The button must exist already, so create_refresh_button makes it before calling this.
void set_refresh_faces(vod_widgets_t* w, bool stop) {
  GdkPixbuf* normal = ui_graphics_cache_get_pixbuf(stop ? "qgn_vodcast_stop_refresh"
                                                        : "qgn_cnr_refresh_button_normal");
  GdkPixbuf* pressed = ui_graphics_cache_get_pixbuf(stop ? "qgn_vodcast_stop_refresh_pressed"
                                                         : "qgn_cnr_refresh_button_pressed");
  tarn_button_set_icons(TARN_BUTTON(w->refresh_button), normal, pressed, nullptr);
  g_object_unref(normal);
  g_object_unref(pressed);
  gtk_widget_queue_draw(w->refresh_button);
}

// The pane header takes the given text, but the full view's header is merely queued for a redraw:
// draw_header chooses its own words from update_ongoing. A caller that changes the state must
// therefore set that count as well. Either widget may not be built yet.
void set_header_text(vod_widgets_t* w, const gchar* text) {
  if (w->preview_widget != nullptr)
    preview_pane_set_header_text(PREVIEW_PANE(w->preview_widget), text);
  if (w->fullview_header != nullptr) gtk_widget_queue_draw(w->fullview_header);
}

/* Back to idle: normal faces, the header title and the given label. */
void refresh_idle(vod_widgets_t* w, const gchar* label) {
  // draw_header reads this count when the queued redraw arrives, so clearing it is what brings the
  // title back in the full view.
  update_ongoing = 0;
  set_refresh_faces(w, false);
  set_header_text(w, w->title);
  gtk_label_set_text(GTK_LABEL(w->refresh_label), label);
}

// Fills one video row from p. VOD_COL_TITLE keeps the full title while shown, perhaps shortened,
// is what the tree displays. The store copies strings and takes its own reference to the image, so
// the caller may free p and shown afterwards.
void write_video_row(GtkTreeStore* store, GtkTreeIter* it, program_data_t* p, const gchar* shown) {
  GdkPixbuf* stream = nullptr;
  gint button = vod_button_value(p->status, &stream);
  // A publication date of 0 counts as missing, and the time of entry is used in its place so that
  // date_cell has a time to format.
  gint date = static_cast<gint>(p->pubDate != 0 ? p->pubDate : p->timeEnter);
  gtk_tree_store_set(store, it, VOD_COL_TITLE, p->title, VOD_COL_SHOWN_TITLE, shown, VOD_COL_SIZE,
                     static_cast<gint>(p->length), VOD_COL_DATE, date, VOD_COL_URI, p->programURI,
                     VOD_COL_SERVICE, static_cast<gint>(p->serviceRef), VOD_COL_CHANNEL,
                     static_cast<gint>(p->channelRef), VOD_COL_PROGRAM,
                     static_cast<gint>(p->programID), VOD_COL_STATUS, static_cast<gint>(p->status),
                     VOD_COL_BUTTON, button, VOD_COL_STREAM, stream, -1);
  if (stream != nullptr) g_object_unref(stream);
}

// A failed read and a feed without videos both give NULL here. vod_update_service calls the engine
// itself because it stops early on a failure. The list is released with free_programs.
GList* read_programs(gint service_id, gint channel_id) {
  GList* programs = nullptr;
  GError* error = nullptr;
  if (!UIC_get_program(service_id, channel_id, -1, -1, -1, -1, &programs, &error)) {
    g_clear_error(&error);
    return nullptr;
  }
  return programs;
}

void free_programs(GList* programs) {
  g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(UIC_free_program_data));
}

/* Adds the feed's row in title order; *row is left on it. */
void add_channel_to_tree(gint service_id, channel_data_t* channel, vod_widgets_t* w,
                         GtkTreeIter* row_out) {
  GtkTreeStore* store = GTK_TREE_STORE(w->treeModel);
  GtkTreeIter it;
  GtkTreeIter& row = *row_out;
  gboolean more = gtk_tree_model_get_iter_first(w->treeModel, &it);
  gboolean placed = FALSE;
  const gchar* title = channel->title != nullptr ? channel->title : "";
  while (more) {
    gchar* other = nullptr;
    gtk_tree_model_get(w->treeModel, &it, VOD_COL_SHOWN_TITLE, &other, -1);
    // The new row goes before the first one whose title does not sort lower, ignoring ASCII case.
    // With rows Art, Music and Sport, the title "news" passes Art and Music and lands before
    // Sport; an equal title lands above its twin. This relies on the rows already being in order.
    gint cmp = g_ascii_strcasecmp(title, other != nullptr ? other : "");
    g_free(other);
    if (cmp <= 0) {
      gtk_tree_store_insert_before(store, &row, nullptr, &it);
      placed = TRUE;
      break;
    }
    more = gtk_tree_model_iter_next(w->treeModel, &it);
  }
  // Reached with no row placed when the tree is empty or the title sorts after the existing ones.
  if (!placed) gtk_tree_store_append(store, &row, nullptr);
  /* Until the full view is first opened (which sets every feed's icon) the
   * row is not seen: the feed's own image is decoded only then. */
  GdkPixbuf* icon = w->fullview_activated ? icon_or_fallback(channel->iconURI)
                                          : ui_graphics_cache_get_pixbuf("qgn_list_cnr_rssfeed");
  // Program -1 marks the row as a feed for row_is_feed and vod_hardkey_cb. The update state starts
  // at 0, becomes 1 while a refresh runs and 2 once it is over; description_cell tests for 1
  // alone.
  gtk_tree_store_set(store, &row, VOD_COL_ICON, icon, VOD_COL_TITLE, title, VOD_COL_SHOWN_TITLE,
                     title, VOD_COL_DATE, static_cast<gint>(channel->timeEnter), VOD_COL_URI,
                     channel->link, VOD_COL_SERVICE, service_id, VOD_COL_CHANNEL,
                     static_cast<gint>(channel->channelID), VOD_COL_PROGRAM, -1, VOD_COL_STATUS, 0,
                     VOD_COL_BUTTON, -1, VOD_COL_UPDATE_STATE, 0, VOD_COL_STREAM, nullptr, -1);
  if (icon != nullptr) g_object_unref(icon);
}

/* ---- cells ---- */

gboolean row_is_feed(GtkTreeModel* model, GtkTreeIter* it) {
  gint program = -1;
  gtk_tree_model_get(model, it, VOD_COL_PROGRAM, &program, -1);
  return program < 0;
}

// Bold marks a video that has not been played. A feed row carries status 0 and so comes out bold
// too; description_cell works out a feed's weight from its unplayed count instead.
gint row_weight(GtkTreeModel* model, GtkTreeIter* it) {
  gint status = 0;
  gtk_tree_model_get(model, it, VOD_COL_STATUS, &status, -1);
  return (status & ITEM_PLAYED) ? PANGO_WEIGHT_NORMAL : PANGO_WEIGHT_BOLD;
}

// GTK calls this after the column's "text" attribute has put the shown title into the renderer. A
// video row therefore needs just its weight, while a feed row has the text replaced, either by the
// title with the updating words or by the title with a second line giving the unwatched count.
void description_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model,
                      GtkTreeIter* it, gpointer) {
  gint service = 0, state = 0;
  gchar* title = nullptr;
  gtk_tree_model_get(model, it, VOD_COL_SERVICE, &service, VOD_COL_TITLE, &title,
                     VOD_COL_UPDATE_STATE, &state, -1);
  if (!row_is_feed(model, it)) {
    g_object_set(cell, "weight", row_weight(model, it), nullptr);
  } else if (state == 1) {
    gchar* text = g_strconcat(title != nullptr ? title : "", _("qtn_cinerra_updating_feed"),
                              nullptr);
    g_object_set(cell, "text", text, "weight", PANGO_WEIGHT_BOLD, nullptr);
    g_free(text);
  } else {
    // The count is taken from the feed's child rows at each call and stored nowhere, so it follows
    // a changed row status without further bookkeeping.
    guint n = vod_count_unplayed_items(service);
    // The message is chosen at run time, singular for exactly 1 and plural otherwise. A count of 0
    // uses the plural text and also drops the bold face.
    gchar* line = g_strdup_printf(
        tr(n == 1 ? "qtn_cinerra_unwatched_video" : "qtn_cinerra_unwatched_videos"),
        static_cast<gint>(n));
    gchar* text = g_strdup_printf("%s\n%s", title != nullptr ? title : "", line);
    g_object_set(cell, "text", text, "weight", n == 0 ? PANGO_WEIGHT_NORMAL : PANGO_WEIGHT_BOLD,
                 nullptr);
    g_free(line);
    g_free(text);
  }
  g_free(title);
}

void size_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* it,
               gpointer) {
  gint size = 0;
  gtk_tree_model_get(model, it, VOD_COL_SIZE, &size, -1);
  // One renderer serves the whole column, so a feed row needs an explicit empty text; without it
  // the cell would repeat the size of the row handled before.
  gchar* text = row_is_feed(model, it) ? g_strdup("") : vod_size_text(static_cast<guint>(size));
  g_object_set(cell, "text", text, "weight", row_weight(model, it), nullptr);
  g_free(text);
}

void date_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* it,
               gpointer) {
  // Blanked for the same reason as in size_cell: the shared renderer still holds the previous
  // row's date.
  if (row_is_feed(model, it)) {
    g_object_set(cell, "text", "", nullptr);
    return;
  }
  gint date = 0;
  gtk_tree_model_get(model, it, VOD_COL_DATE, &date, -1);
  // Format 0 is the date alone, in brackets, without the time.
  gchar* text = secs_to_dates(&date, 0);
  g_object_set(cell, "text", text, "weight", row_weight(model, it), nullptr);
  g_free(text);
}

/* ---- keeping the cursor in sight ---- */

void clamp_to_cursor(vod_widgets_t* w, gint margin) {
  // The scroller exists only once create_full_layout has run; before that there is nothing to
  // scroll.
  if (w->scroller == nullptr) return;
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(w->treeView), &path, nullptr);
  if (path == nullptr) return;
  GdkRectangle cell;
  gtk_tree_view_get_background_area(GTK_TREE_VIEW(w->treeView), path, nullptr, &cell);
  gint bx = 0, by = 0;
  // The cell's area is relative to the tree's inner window, while the adjustment counts from the
  // top of the content, so the y position is converted before it is compared with the page.
  gtk_tree_view_convert_bin_window_to_tree_coords(GTK_TREE_VIEW(w->treeView), 0, cell.y, &bx, &by);
  gtk_tree_path_free(path);
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w->scroller));
  // Scrolls just far enough to show the whole row and its margin. With a page of 300 at position 0
  // and a row at 320 that is 50 high, margin 1, the range is 319 to 371 and the position becomes
  // 71. A row already in the page moves nothing.
  gtk_adjustment_clamp_page(adj, by - margin, by + cell.height + margin);
}

void cursor_changed(GtkTreeView*, gpointer data) {
  clamp_to_cursor(static_cast<vod_widgets_t*>(data), 1);
}

// Runs after the adjustment's bounds or page size changed, for example when a feed is expanded and
// the content grows. It brings the cursor row back in sight, without a margin.
void adjustment_changed(GtkAdjustment* adj, gpointer data) {
  // Position handled last, kept between calls so that further signals at the same position do not
  // clamp again. The start value -1 makes the first position, 0 included, count as new.
  static gdouble seen = -1;
  if (gtk_adjustment_get_value(adj) == seen) return;
  seen = gtk_adjustment_get_value(adj);
  clamp_to_cursor(static_cast<vod_widgets_t*>(data), 0);
}

/* ---- building ---- */

GtkCellRenderer* text_renderer() {
  GtkCellRenderer* r = gtk_cell_renderer_text_new();
  g_object_set(r, "font", CNR_FONT_12, nullptr);
  return r;
}

// Adds a column that takes a place in the view's column order but is not shown. For a negative
// model_column the NULL in place of "text" ends the argument list, so the number after it is not
// read as an attribute.
void add_hidden_column(GtkWidget* view, gint model_column) {
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(
      "", gtk_cell_renderer_text_new(), model_column >= 0 ? "text" : nullptr, model_column,
      nullptr);
  gtk_tree_view_column_set_visible(c, FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
}

// Fixed sizing keeps the width independent of the cell contents. The view owns the column; the
// returned pointer is for adding attributes or a cell data function.
GtkTreeViewColumn* fixed_column(GtkWidget* view, GtkCellRenderer* r, gint width) {
  GtkTreeViewColumn* c = gtk_tree_view_column_new();
  gtk_tree_view_column_pack_start(c, r, TRUE);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, width);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
  return c;
}

GtkTreeViewColumn* stream_column(GtkWidget* view, gint model_column) {
  GtkCellRenderer* r = gtk_cell_renderer_pixbuf_new();
  g_object_set(r, "yalign", 0.5, nullptr);
  GtkTreeViewColumn* c = fixed_column(view, r, 44);
  gtk_tree_view_column_add_attribute(c, r, "pixbuf", model_column);
  return c;
}

// The "percentage" property is fed from a model column that holds either a percent from 0 to 100
// or one of the PPROGRESS values of vod_button_value. One column thus serves as both the progress
// bar and the download, resume or play button.
GtkTreeViewColumn* progress_column(GtkWidget* view, gint model_column, gint height) {
  GtkCellRenderer* r = gtk_cell_renderer_pprogress_new();
  gtk_cell_renderer_set_fixed_size(r, 95, height);
  g_object_set(r, "yalign", 0.35, nullptr);
  GtkTreeViewColumn* c = fixed_column(view, r, 97);
  gtk_tree_view_column_add_attribute(c, r, "percentage", model_column);
  return c;
}

// Builds the pane's short list. The title column takes the spare width and its renderer ends long
// text with an ellipsis, which is why vod_refresh_pane_data asks vod_shown_title for titles
// without dots of their own.
void build_pane_list(vod_widgets_t* w) {
  GtkWidget* view = w->listView;
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)),
                              GTK_SELECTION_BROWSE);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  // The tree in the full view uses this same handler, so a change to it affects clicks in both
  // places.
  g_signal_connect(view, "button-release-event", G_CALLBACK(vod_on_row_clicked), w);
  GtkCellRenderer* title = text_renderer();
  g_object_set(title, "xpad", 6, "ypad", 6, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes("", title, "text", VOD_LIST_TITLE,
                                                                  nullptr);
  gtk_tree_view_column_set_expand(c, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
  for (int i = 0; i < 3; ++i) add_hidden_column(view, -1);
  w->pane_stream_column = stream_column(view, VOD_LIST_STREAM);
  w->pane_progress_column = progress_column(view, VOD_LIST_BUTTON, 45);
  GtkStyle* style = gtk_widget_get_style(view);
  (void)style;
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  gtk_widget_modify_font(view, font);
  pango_font_description_free(font);
}

/* The size column is as wide as the widest size it may show, in its own
 * bold face, so that it never runs into the date (texts differ by
 * language). */
gint size_column_width(GtkWidget* view) {
  // The largest whole number of each unit: the first sample is still below 1048576 bytes and gives
  // 1023 KB, the second gives 1023 MB, and 3 GB is the most whole gigabytes a 32-bit guint can
  // hold. Together they cover the longest text of each unit that vod_size_text can produce.
  const guint samples[] = {1023u * 1024u, 1023u * 1048576u, 3u * 1073741824u};
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  PangoLayout* layout = gtk_widget_create_pango_layout(view, nullptr);
  pango_layout_set_font_description(layout, font);
  gint widest = 0;
  for (guint bytes : samples) {
    gchar* text = vod_size_text(bytes);
    pango_layout_set_text(layout, text, -1);
    gint w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    widest = MAX(widest, w);
    g_free(text);
  }
  g_object_unref(layout);
  pango_font_description_free(font);
  gint xpad = 0;
  // A throwaway renderer, made to learn the default horizontal padding. A new renderer carries a
  // floating reference, so it is sunk and then released to free it.
  GtkCellRenderer* probe = gtk_cell_renderer_text_new();
  g_object_get(probe, "xpad", &xpad, nullptr);
  g_object_ref_sink(probe);
  g_object_unref(probe);
  /* The cell's padding and a gap before the date. */
  return widest + 2 * xpad + 8;
}

// Builds the full view's tree. Of the visible columns, just the date is left to GTK to size, from
// a minimum of 95 pixels; the others are fixed. Cells that depend on whether the row is a feed or
// a video get a cell data function, and the rest read the model directly.
void build_tree(vod_widgets_t* w) {
  GtkWidget* view = w->treeView;
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)),
                              GTK_SELECTION_BROWSE);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  g_signal_connect(view, "button-release-event", G_CALLBACK(vod_on_row_clicked), w);
  g_signal_connect(view, "cursor-changed", G_CALLBACK(cursor_changed), w);

  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  GtkTreeViewColumn* c = fixed_column(view, icon, 63);
  gtk_tree_view_column_add_attribute(c, icon, "pixbuf", VOD_COL_ICON);
  add_hidden_column(view, VOD_COL_TITLE);

  GtkCellRenderer* desc = text_renderer();
  g_object_set(desc, "wrap-width", 260, "wrap-mode", PANGO_WRAP_WORD_CHAR, "height", 50, nullptr);
  gtk_cell_renderer_set_fixed_size(desc, 262, 50);
  c = fixed_column(view, desc, 262);
  gtk_tree_view_column_add_attribute(c, desc, "text", VOD_COL_SHOWN_TITLE);
  gtk_tree_view_column_set_cell_data_func(c, desc, description_cell, nullptr, nullptr);

  GtkCellRenderer* size = text_renderer();
  // The width is measured once, while the tree is built, from the translated size texts.
  c = fixed_column(view, size, size_column_width(view));
  gtk_tree_view_column_set_cell_data_func(c, size, size_cell, nullptr, nullptr);

  GtkCellRenderer* date = text_renderer();
  c = gtk_tree_view_column_new();
  gtk_tree_view_column_pack_start(c, date, TRUE);
  gtk_tree_view_column_set_min_width(c, 95);
  gtk_tree_view_column_set_cell_data_func(c, date, date_cell, nullptr, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);

  add_hidden_column(view, VOD_COL_URI);
  for (int i = 0; i < 4; ++i) add_hidden_column(view, -1);
  w->stream_column = stream_column(view, VOD_COL_STREAM);
  w->progress_column = progress_column(view, VOD_COL_BUTTON, 50);
}

void refresh_clicked(TarnButton*, gpointer data) {
  vod_refresh_feeds(static_cast<vod_widgets_t*>(data));
}

// Makes the button, the time label and a stretching filler, packed in w->refresh_box.
// create_layout attaches that box to the pane, so this has to run first.
void create_refresh_button(vod_widgets_t* w) {
  w->refresh_box = gtk_hbox_new(FALSE, 0);
  w->refresh_button = tarn_button_new();
  g_signal_connect(w->refresh_button, "clicked", G_CALLBACK(refresh_clicked), w);
  ui_graphics_cache_modify_widget_bg(w->refresh_button, CNR_PANE_BG);
  GdkPixbuf* normal = ui_graphics_cache_get_pixbuf("qgn_cnr_refresh_button_normal");
  // The button takes the size of its normal image, and the box is made 2 pixels taller.
  gint width = gdk_pixbuf_get_width(normal), height = gdk_pixbuf_get_height(normal);
  g_object_unref(normal);
  gtk_widget_set_size_request(w->refresh_button, width, height);
  set_refresh_faces(w, false);
  gtk_widget_set_size_request(w->refresh_box, -1, height + 2);
  // The time is kept in the settings across runs, so the label can show the last refresh right
  // after a start.
  w->timeUpdated = cnr_config_get_int_value(kLastUpdatedKey, nullptr);
  gchar* text = last_updated_text(w->timeUpdated);
  w->refresh_label = gtk_label_new(text);
  g_free(text);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  gtk_widget_modify_font(w->refresh_label, font);
  pango_font_description_free(font);
  w->refresh_stupid = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(w->refresh_box), w->refresh_button, FALSE, FALSE, 8);
  gtk_box_pack_start(GTK_BOX(w->refresh_box), w->refresh_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w->refresh_box), w->refresh_stupid, TRUE, TRUE, 0);
}

void open_fullscreen(gpointer data) {
  main_view_open_view(static_cast<vod_widgets_t*>(data)->mainview, INTERNETVIDEOS_VIEW_ID);
}

gboolean list_pressed(GtkWidget* list, GdkEventButton*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  // The pane list takes the focus and its pane becomes the selected one. The handler then returns
  // FALSE, so the list's own press handling goes on and the click still selects a row.
  gtk_widget_grab_focus(list);
  main_view_select_preview_pane(w->mainview, PREVIEW_PANE(w->preview_widget));
  return FALSE;
}

// Builds the pane. Its table has three rows: row 0 stays empty here for the list or the no_files
// label, row 1 is a stretching filler and row 2 holds the refresh box. The closing
// vod_refresh_pane_data fills row 0 and works on vodcast, which must therefore be set already.
void create_layout(vod_widgets_t* w) {
  w->preview_widget = preview_pane_new();
  PreviewPane* pane = PREVIEW_PANE(w->preview_widget);
  preview_pane_set_header_text(pane, w->title);
  GdkPixbuf* icon = ui_graphics_cache_get_pixbuf("qgn_cnr_icon_internetvideos");
  preview_pane_set_header_icon(pane, icon);
  g_object_unref(icon);
  preview_pane_set_content_height(pane, 306);
  preview_pane_set_header_callback(pane, open_fullscreen, w);
  preview_pane_set_content_background_color(pane, CNR_PANE_BG);

  GtkWidget* box = gtk_event_box_new();
  w->preview = gtk_table_new(3, 1, FALSE);
  gtk_container_add(GTK_CONTAINER(box), w->preview);
  // swap_child takes these two widgets out of the table in turn, and a container drops its
  // reference when it removes a child. These references keep the widget that is out of sight alive
  // until view_destroyed releases them.
  g_object_ref_sink(w->listView);
  g_object_ref_sink(w->no_files);
  GtkWidget* filler = gtk_event_box_new();
  gtk_table_attach(GTK_TABLE(w->preview), filler, 0, 1, 1, 2,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_table_attach(GTK_TABLE(w->preview), w->refresh_box, 0, 1, 2, 3,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_SHRINK, 0, 0);
  ui_graphics_cache_modify_widget_bg(w->listView, CNR_PANE_BG);
  gtk_widget_modify_base(w->listView, GTK_STATE_NORMAL, nullptr);
  GdkColor bg;
  gdk_color_parse(CNR_PANE_BG, &bg);
  gtk_widget_modify_base(w->listView, GTK_STATE_NORMAL, &bg);
  ui_graphics_cache_modify_widget_bg(filler, CNR_PANE_BG);
  ui_graphics_cache_modify_widget_bg(box, CNR_PANE_BG);
  ui_graphics_cache_modify_widget_bg(w->refresh_box, CNR_PANE_BG);
  g_signal_connect(w->listView, "button-press-event", G_CALLBACK(list_pressed), w);
  preview_pane_set_content_widget(pane, box);
  gtk_widget_show_all(box);
  vod_refresh_pane_data();
}

// Paints the full view's header by hand at each expose, from back to front: the tiled background,
// the close image at the right, the icon at the left and the text after it. Returning TRUE keeps
// the default drawing from running over it.
gboolean draw_header(GtkWidget* widget, GdkEventExpose*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  /* The event box draws in its own window, so from its origin. */
  GtkAllocation box = widget->allocation;
  if (!GTK_WIDGET_NO_WINDOW(widget)) box.x = box.y = 0;
  GtkAllocation* a = &box;
  GdkDrawable* d = widget->window;
  GdkGC* gc = widget->style->fg_gc[GTK_STATE_NORMAL];
  GdkPixbuf* center = ui_graphics_cache_get_pixbuf("qgn_cnr_titlebar_center_normal");
  gint cw = gdk_pixbuf_get_width(center);
  // Repeats the centre image across the width and clips the last piece. With an image 10 wide and
  // a header of 25 it draws at 0, 10 and 20, the last 5 pixels wide. The test of cw guards the
  // step, since a width of 0 would never advance.
  for (gint x = 0; cw > 0 && x < a->width; x += cw)
    gdk_draw_pixbuf(d, gc, center, 0, 0, a->x + x, a->y, MIN(cw, a->width - x),
                    MIN(gdk_pixbuf_get_height(center), a->height), GDK_RGB_DITHER_NONE, 0, 0);
  g_object_unref(center);
  GdkPixbuf* close = ui_graphics_cache_get_pixbuf("qgn_list_cnr_close");
  gdk_draw_pixbuf(d, gc, close, 0, 0, a->x + a->width - gdk_pixbuf_get_width(close),
                  a->y + (a->height - gdk_pixbuf_get_height(close)) / 2, -1, -1,
                  GDK_RGB_DITHER_NONE, 0, 0);
  g_object_unref(close);
  GdkPixbuf* icon = ui_graphics_cache_get_pixbuf("qgn_cnr_icon_internetvideos");
  gint iw = gdk_pixbuf_get_width(icon);
  gdk_draw_pixbuf(d, gc, icon, 0, 0, a->x, a->y + (a->height - gdk_pixbuf_get_height(icon)) / 2, -1,
                  -1, GDK_RGB_DITHER_NONE, 0, 0);
  g_object_unref(icon);
  // The text is chosen at drawing time from update_ongoing, so a redraw is enough to switch
  // between the title and the updating words.
  PangoLayout* layout = gtk_widget_create_pango_layout(
      widget, update_ongoing != 0 ? _("qtn_cinerra_updating") : w->title);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_14);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  gint lw = 0, lh = 0;
  pango_layout_get_pixel_size(layout, &lw, &lh);
  gdk_draw_layout(d, widget->style->white_gc, a->x + iw + 10, a->y + (a->height - lh) / 2, layout);
  g_object_unref(layout);
  return TRUE;
}

gboolean header_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  // The whole header works as the close button, not just the close image drawn at its right end.
  main_view_close_view(static_cast<vod_widgets_t*>(data)->mainview, INTERNETVIDEOS_VIEW_ID);
  return TRUE;
}

// Called once, by the first vod_activate. It fills in fullview_header, scroller and viewport;
// while these are NULL, functions such as clamp_to_cursor, vod_check_tree_view_contents and
// view_destroyed know that the full view has not been built.
void create_full_layout(vod_widgets_t* w) {
  GtkWidget* bar = gtk_table_new(1, 3, FALSE);
  GdkPixbuf* left = ui_graphics_cache_get_pixbuf("qgn_cnr_titlebar_left_normal");
  GdkPixbuf* right = ui_graphics_cache_get_pixbuf("qgn_cnr_titlebar_right_normal");
  gtk_table_attach(GTK_TABLE(bar), gtk_image_new_from_pixbuf(left), 0, 1, 0, 1, GTK_SHRINK,
                   GTK_SHRINK, 0, 0);
  w->fullview_header = gtk_event_box_new();
  gtk_widget_set_app_paintable(w->fullview_header, TRUE);
  gtk_widget_set_size_request(w->fullview_header, -1, gdk_pixbuf_get_height(left));
  g_signal_connect(w->fullview_header, "expose-event", G_CALLBACK(draw_header), w);
  g_signal_connect(w->fullview_header, "button-press-event", G_CALLBACK(header_pressed), w);
  gtk_table_attach(GTK_TABLE(bar), w->fullview_header, 1, 2, 0, 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_table_attach(GTK_TABLE(bar), gtk_image_new_from_pixbuf(right), 2, 3, 0, 1, GTK_SHRINK,
                   GTK_SHRINK, 0, 0);
  g_object_unref(left);
  g_object_unref(right);
  // vod_initialize made this table with one row and two columns; the view needs the title bar
  // above the content, so it becomes two rows of one column.
  gtk_table_resize(GTK_TABLE(w->fixed_full), 2, 1);
  gtk_table_attach(GTK_TABLE(w->fixed_full), bar, 0, 1, 0, 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);

  GtkWidget* frame = pane_content_new();
  pane_content_set_mainview(PANE_CONTENT(frame), w->mainview);
  pane_content_use_main_frame(PANE_CONTENT(frame));
  pane_content_set_background_color(PANE_CONTENT(frame), CNR_PANE_BG);
  pane_content_show_borders(PANE_CONTENT(frame), TRUE);
  gtk_table_attach(GTK_TABLE(w->fixed_full), frame, 0, 1, 1, 2,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);

  w->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(w->scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // The viewport holds either the tree or the label for an empty view. Inside it the tree does not
  // scroll by itself, which is why clamp_to_cursor has to move the scroller's adjustment when the
  // cursor moves.
  w->viewport = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(w->viewport), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(w->scroller), w->viewport);
  g_signal_connect_after(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w->scroller)),
                         "changed", G_CALLBACK(adjustment_changed), w);
  pane_content_set_content_widget(PANE_CONTENT(frame), w->scroller);
  GdkColor bg;
  gdk_color_parse(CNR_PANE_BG, &bg);
  gtk_widget_modify_base(w->treeView, GTK_STATE_NORMAL, &bg);
  ui_graphics_cache_modify_widget_bg(w->treeView, CNR_PANE_BG);
  ui_graphics_cache_modify_widget_bg(w->viewport, CNR_PANE_BG);
  // Taken for the same swapping as in the pane, here between the tree and the empty-view label.
  // view_destroyed releases the two when viewport is set, so these lines and the viewport's
  // creation belong together.
  g_object_ref_sink(w->treeView);
  g_object_ref_sink(w->noFeedsLabel);
  // Puts the first widget into the viewport, which is still empty. It comes last because it
  // returns at once while w->viewport is NULL.
  vod_check_tree_view_contents();
}

/* Puts `show` into `parent` in place of `hide` (both kept alive). */
void swap_child(GtkWidget* parent, GtkWidget* show, GtkWidget* hide, bool table) {
  // The hidden widget survives its removal through the reference taken when the layout was built.
  // Both parent tests make a repeated call harmless: a widget already out is not removed again and
  // one already in place is not added twice.
  if (hide->parent == parent) gtk_container_remove(GTK_CONTAINER(parent), hide);
  if (show->parent != parent) {
    if (table)
      gtk_table_attach(GTK_TABLE(parent), show, 0, 1, 0, 1,
                       static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                       static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
    else
      gtk_container_add(GTK_CONTAINER(parent), show);
  }
  gtk_widget_show_all(show);
}

// Looks through the direct children of parent, or the top-level rows when parent is NULL, for the
// first whose integer column equals value. After a failed search out holds no valid row, so
// callers must test the result before using it.
GtkTreeIter* find_child(GtkTreeModel* model, GtkTreeIter* parent, gint column, gint value,
                        GtkTreeIter* out) {
  gboolean more = gtk_tree_model_iter_children(model, out, parent);
  while (more) {
    gint v = 0;
    gtk_tree_model_get(model, out, column, &v, -1);
    if (v == value) return out;
    more = gtk_tree_model_iter_next(model, out);
  }
  return nullptr;
}

/* ---- downloads ---- */

gboolean apply_progress(gpointer data) {
  // The job owns this record and frees it at the end, whether or not a view or a row was found.
  auto* pd = static_cast<progress_data_t*>(data);
  vod_widgets_t* w = vodcast;
  if (w != nullptr) {
    bool gone = false;
    GtkTreeIter feed, it;
    gboolean more = gtk_tree_model_get_iter_first(w->treeModel, &feed);
    for (; more; more = gtk_tree_model_iter_next(w->treeModel, &feed)) {
      if (find_child(w->treeModel, &feed, VOD_COL_PROGRAM, pd->program_id, &it) == nullptr)
        continue;
      gint status = 0, button = 0;
      gtk_tree_model_get(w->treeModel, &it, VOD_COL_STATUS, &status, VOD_COL_BUTTON, &button, -1);
      // A row no longer marked as in progress belongs to a download that ended or was stopped
      // after this job was queued. Its button is left alone, and the program's table entry is
      // dropped below so that the timer can run out.
      if (!(status & ITEM_PROGRESS))
        gone = true;
      else if (button != pd->progress)
        gtk_tree_store_set(GTK_TREE_STORE(w->treeModel), &it, VOD_COL_BUTTON, pd->progress, -1);
      // The program has been found under this feed, so the remaining feeds need no search.
      break;
    }
    // The pane keeps its own copy of status and button in the list store, so the same test and
    // update are made there. A video may be in one model and not in the other.
    if (find_child(w->listModel, nullptr, VOD_LIST_PROGRAM, pd->program_id, &it) != nullptr) {
      gint status = 0, button = 0;
      gtk_tree_model_get(w->listModel, &it, VOD_LIST_STATUS, &status, VOD_LIST_BUTTON, &button, -1);
      if (!(status & ITEM_PROGRESS))
        gone = true;
      else if (button != pd->progress)
        gtk_list_store_set(GTK_LIST_STORE(w->listModel), &it, VOD_LIST_BUTTON, pd->progress, -1);
    }
    if (gone) {
      // The lock is held for the removal alone and not while the models change, as changing them
      // redraws cells and runs signal handlers.
      g_mutex_lock(progress_hash_lock);
      g_hash_table_remove(progress_hash_table, GINT_TO_POINTER(pd->program_id));
      g_mutex_unlock(progress_hash_lock);
    }
  }
  g_free(pd);
  return FALSE;
}

/* Runs under the GDK lock (gdk_threads_add_timeout). The table's entries
 * are copied under its lock and the idle jobs queued after it is released,
 * so the two locks are never held together. */
gboolean progress_tick(gpointer) {
  GList* jobs = nullptr;
  g_mutex_lock(progress_hash_lock);
  GHashTableIter hi;
  gpointer key, value;
  g_hash_table_iter_init(&hi, progress_hash_table);
  while (g_hash_table_iter_next(&hi, &key, &value)) {
    auto* pd = g_new0(progress_data_t, 1);
    pd->program_id = GPOINTER_TO_INT(key);
    pd->progress = GPOINTER_TO_INT(value);
    jobs = g_list_prepend(jobs, pd);
  }
  bool empty = jobs == nullptr;
  // Cleared under the lock that cnr_download_status_callback holds while it tests the ID. A report
  // that came earlier has left an entry, so the table is not empty; a later one sees 0 and starts
  // a new timer. Returning FALSE then ends this one.
  if (empty) progress_update_func = 0;
  g_mutex_unlock(progress_hash_lock);
  for (GList* l = jobs; l != nullptr; l = l->next) gdk_threads_add_idle(apply_progress, l->data);
  g_list_free(jobs);
  return empty ? FALSE : TRUE;
}

// A size learned during a download, carried from the reporting thread to apply_length, which frees
// it.
struct LengthJob {
  gint program_id;
  gint total;
};

gboolean apply_length(gpointer data) {
  auto* job = static_cast<LengthJob*>(data);
  GtkTreeIter list_it, tree_it;
  gboolean in_list = FALSE, in_tree = FALSE;
  vod_find_iters_for_program(job->program_id, &list_it, &tree_it, &in_list, &in_tree);
  // Just the tree has a size column, so a match in the pane's list is ignored. The flag can be
  // TRUE only while a view exists, which makes a separate test of vodcast needless.
  if (in_tree)
    gtk_tree_store_set(GTK_TREE_STORE(vodcast->treeModel), &tree_it, VOD_COL_SIZE, job->total, -1);
  g_free(job);
  return FALSE;
}

// The end of a download on its way to the main loop. program is the job's own copy, released by
// apply_finish with UIC_free_program_data; error is 0 for success.
struct FinishJob {
  program_data_t* program;
  gint error;
};

// Gives the program's rows in the tree and in the pane's list the same status and button. Either
// may be missing. It looks the rows up itself rather than taking iterators, which matters in
// apply_finish, where a dialog may have run since the last search.
void set_rows(guint program_id, gint status, gint button) {
  GtkTreeIter list_it, tree_it;
  gboolean in_list = FALSE, in_tree = FALSE;
  vod_find_iters_for_program(program_id, &list_it, &tree_it, &in_list, &in_tree);
  if (in_tree)
    gtk_tree_store_set(GTK_TREE_STORE(vodcast->treeModel), &tree_it, VOD_COL_STATUS, status,
                       VOD_COL_BUTTON, button, -1);
  if (in_list)
    gtk_list_store_set(GTK_LIST_STORE(vodcast->listModel), &list_it, VOD_LIST_STATUS, status,
                       VOD_LIST_BUTTON, button, -1);
}

// Sorts the engine's codes into one dialog and three banner texts; 7 and 25 are passed over in
// silence and a code not listed gives the unknown error.
void tell_download_error(gint code) {
  GtkWidget* window = GTK_WIDGET(appdata.window);
  switch (code) {
    case 23: {
      GtkWidget* note = talvik_note_new_confirmation_add_buttons(
          GTK_WINDOW(window), _("qtn_cinerra_memory_full"), _("qtn_cinerra_ok_button"),
          GTK_RESPONSE_OK, nullptr);
      // gtk_dialog_run runs the main loop until the user answers, so other queued jobs may change
      // the models meanwhile. Iterators found before this function is called must not be used
      // after it.
      gtk_dialog_run(GTK_DIALOG(note));
      gtk_widget_destroy(note);
      return;
    }
    case 3:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 18:
    case 19:
      talvik_banner_show_information(window, nullptr, "Connection failed");
      return;
    case 14:
    case 21:
    case 22:
      talvik_banner_show_information(window, nullptr, "Authentication failed");
      return;
    case 7:
    case 25:
      return;
    default:
      talvik_banner_show_information(window, nullptr, "Unknown error");
  }
}

gboolean apply_finish(gpointer data) {
  auto* job = static_cast<FinishJob*>(data);
  program_data_t* p = job->program;
  if (vodcast != nullptr) {
    // The entry goes first, so that no later tick queues another percent for this program over the
    // button set below.
    g_mutex_lock(progress_hash_lock);
    g_hash_table_remove(progress_hash_table, GINT_TO_POINTER(p->programID));
    g_mutex_unlock(progress_hash_lock);
    GtkTreeIter list_it, tree_it;
    gboolean in_list = FALSE, in_tree = FALSE;
    vod_find_iters_for_program(p->programID, &list_it, &tree_it, &in_list, &in_tree);
    // On success the tree row turns into a play button without the stream image, and the pane row
    // is taken out; vod_refresh_pane_data below then fills the pane again from the engine's
    // records.
    if (job->error == 0) {
      if (in_tree)
        gtk_tree_store_set(GTK_TREE_STORE(vodcast->treeModel), &tree_it, VOD_COL_STATUS,
                           static_cast<gint>(p->status), VOD_COL_BUTTON, PPROGRESS_PLAY,
                           VOD_COL_STREAM, nullptr, -1);
      if (in_list) gtk_list_store_remove(GTK_LIST_STORE(vodcast->listModel), &list_it);
    } else {
      tell_download_error(job->error);
      // set_rows searches again instead of using tree_it and list_it, because the error dialog may
      // have let other jobs rebuild the rows. The button offers to resume if the engine marked the
      // video as resumable, otherwise to download from the start.
      set_rows(p->programID, static_cast<gint>(p->status),
               (p->status & ITEM_RESUMED) ? PPROGRESS_RESUME : PPROGRESS_DOWNLOAD);
    }
    vod_refresh_pane_data();
    myv_refresh_pane_data(0);
    myv_refresh_full_data(0);
  }
  // The program copy and the job are freed even when the view has gone and nothing was shown.
  UIC_free_program_data(p);
  g_free(job);
  return FALSE;
}

struct ServiceJob {
  gint service_id;
  UIC_service_status_t status;
};

// Acts on the result of one feed's refresh. Success reloads the feed's rows, a stop by the user is
// silent since the cancelling click has already changed the label, and the other results show a
// banner.
void react_to_refresh(gint service_id, UIC_service_status_t status) {
  GtkWidget* window = GTK_WIDGET(appdata.window);
  const char* text = nullptr;
  switch (status) {
    case UIC_SERVICE_OK:
      vod_update_service(vodcast, service_id);
      return;
    case UIC_SERVICE_USER_STOP:
      return;
    case UIC_SERVICE_FILE_NOT_FOUND:
      text = "Service file not found";
      break;
    case UIC_SERVICE_AUTHENTICATION_FAILED:
      text = "Authentication failed";
      break;
    case UIC_SERVICE_NO_CONNECTION:
      text = "Connection failed";
      break;
    case UIC_SERVICE_PARSING_FAILED:
      text = "Service parsing failed";
      break;
    case UIC_SERVICE_COULDNT_CONNECT_SERVER:
      text = "Couldn't connect to server";
      break;
    default:
      CNR_LOG_DEBUG("cnr upd cb: %d", status);
      text = "Unknown error";
  }
  talvik_banner_show_information(window, nullptr, text);
}

// A removed video on its way from video_removed to apply_removed, which frees the record.
struct RemovedJob {
  guint program_id;
  gint video_id;
};

gboolean apply_removed(gpointer data) {
  auto* job = static_cast<RemovedJob*>(data);
  vod_reset_download_status(job->program_id, job->video_id);
  g_free(job);
  return FALSE;
}

/* My Videos lost a video: from a deletion on the main loop, a cancel that
 * ends on a download thread or a move worker, maybe under the GDK lock. The
 * row is set again on the main loop. */
void video_removed(guint program_id, gint video_id, gpointer) {
  auto* job = g_new0(RemovedJob, 1);
  job->program_id = program_id;
  job->video_id = video_id;
  gdk_threads_add_idle(apply_removed, job);
}

/* The view's widgets went with the window: reports still queued or yet to
 * come find no view and are dropped. */
void view_destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  // A newer vod_initialize may have replaced this view. In that case vodcast and the removal
  // listener belong to the newer one and must stay as they are.
  if (vodcast == w) {
    vodcast = nullptr;
    mv_set_video_removed_listener(nullptr, nullptr);
  }
  // Emptying the table and removing the timer happen under one lock, so a download thread cannot
  // slip in between and start a timer whose ID would then be overwritten with 0.
  g_mutex_lock(progress_hash_lock);
  g_hash_table_remove_all(progress_hash_table);
  if (progress_update_func != 0) g_source_remove(progress_update_func);
  progress_update_func = 0;
  g_mutex_unlock(progress_hash_lock);
  update_ongoing = 0;
  last_selected_program_id = -1;
  /* Our references from building (the widgets swapped in and out). */
  g_object_unref(w->listView);
  g_object_unref(w->no_files);
  // Our references to the tree and its label are taken in create_full_layout, which also sets
  // viewport. If the full view was never opened there are none to drop, and the two widgets, which
  // have no parent yet, are destroyed directly.
  if (w->viewport != nullptr) {
    g_object_unref(w->treeView);
    g_object_unref(w->noFeedsLabel);
  } else {
    gtk_widget_destroy(w->treeView);
    gtk_widget_destroy(w->noFeedsLabel);
  }
  if (w->menumanager != nullptr) g_object_unref(w->menumanager);
  if (w->actionGroup != nullptr) g_object_unref(w->actionGroup);
  // These are the references from creating the models; the tree views hold their own.
  g_object_unref(w->treeModel);
  g_object_unref(w->listModel);
  g_free(w->title);
  // Engine events still queued may carry this address. apply_engine_event compares it with vodcast
  // before anything is read through it.
  g_free(w);
}

}  // namespace

/* ---- shared helpers ---- */

const gchar* tr(const gchar* id) { return gettext(id); }

// Chooses the button for a video's status. A downloaded or streamable video gives play, even if it
// is also marked as resumed, and leaves *image NULL. The others get the stream image, whose
// reference the caller must release. Pass NULL for image when just the button is wanted.
gint vod_button_value(guint status, GdkPixbuf** image) {
  if (image != nullptr) *image = nullptr;
  if (status & ITEM_DOWNLOADED) return PPROGRESS_PLAY;
  if (status & ITEM_STREAMABLE) return PPROGRESS_PLAY;
  if (image != nullptr) *image = stream_image();
  return (status & ITEM_RESUMED) ? PPROGRESS_RESUME : PPROGRESS_DOWNLOAD;
}

// Gives a new string with the size in whole units, rounded down: 5000000 bytes divided by 1048576
// gives 4 MB. Zero and sizes under 1024 bytes give an empty text, which leaves the cell blank.
gchar* vod_size_text(guint s) {
  gchar* text = nullptr;
  if (s == 0) return g_strdup("");
  if (s < 1048576u) {
    if (s / 1024 == 0) return g_strdup("");
    text = g_strdup_printf(tr("qtn_cinerra_size_kb"), s / 1024);
  } else if (s < 1073741824u) {
    text = g_strdup_printf(tr("qtn_cinerra_size_mb"), s / 1048576);
  } else {
    text = g_strdup_printf(tr("qtn_cinerra_size_gb"), s / 1073741824u);
  }
  if (strlen(text) > 9) text[9] = '\0';
  return text;
}

// Gives a new string of at most limit bytes, not characters. With mark, three dots are added after
// the cut, so the result can be limit + 3 bytes long. A NULL title becomes an empty string.
gchar* vod_shown_title(const gchar* title, gsize limit, gboolean mark) {
  if (title == nullptr) return g_strdup("");
  gsize len = strlen(title);
  if (mark ? len < limit : len <= limit) return g_strdup(title);
  const gchar* end = title + limit;
  // When the limit falls inside a character, the cut moves back to where that character starts.
  // With limit 76 and a two-byte letter in bytes 75 and 76, the search begins at byte 76, steps
  // back to 75 and keeps 75 bytes.
  if (!g_utf8_validate(title, limit, &end)) end = g_utf8_find_prev_char(title, title + limit + 1);
  gchar* cut = g_strndup(title, end - title);
  if (!mark) return cut;
  gchar* text = g_strconcat(cut, "...", nullptr);
  g_free(cut);
  return text;
}

/* ---- creation ---- */

FullviewPage* vod_initialize(MainView* mainview) {
  auto* w = g_new0(vod_widgets_t, 1);
  // Set before the rest is built: the registrations below pass it to the engine as user data, and
  // vod_refresh_pane_data, reached through create_layout, does nothing while it is NULL.
  vodcast = w;
  auto* page = g_new0(FullviewPage, 1);
  main_thread = g_thread_self();
  w->fixed_full = gtk_table_new(1, 2, FALSE);
  w->active = TRUE;
  w->mainview = mainview;
  w->timeUpdated = cnr_config_get_int_value(kLastUpdatedKey, nullptr);
  w->title = g_strdup(_("qtn_cinerra_internetvideos_header"));
  w->noFeedsLabel = gtk_label_new(_("qtn_cinerra_empty_internetvideos_view"));
  gtk_misc_set_alignment(GTK_MISC(w->noFeedsLabel), 0.5f, 0.5f);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  gtk_widget_modify_font(w->noFeedsLabel, font);
  pango_font_description_free(font);
  w->no_files = gtk_label_new(_("qtn_cinerra_empty_internetvideos_preview"));
  gtk_widget_set_size_request(w->no_files, 297, 42);
  gtk_misc_set_alignment(GTK_MISC(w->no_files), 0.5f, 0.5f);
  /* Download threads may report after a view is gone: the table and its
   * lock stay for the life of the process. */
  if (progress_hash_table == nullptr) {
    // Made on the first view and kept for later ones. It has to come before create_layout, because
    // filling the pane looks up percents under this lock.
    progress_hash_table = g_hash_table_new(g_direct_hash, g_direct_equal);
    progress_hash_lock = g_new0(GMutex, 1);
    g_mutex_init(progress_hash_lock);
  }

  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  // Registration ends at the first service that fails, but the view is still built. The feeds'
  // rows are not read here; they come with vod_add_service, a refresh or the first opening of the
  // full view.
  if (UIC_get_service_ids(SERVICE_TYPE_VODCAST, ids, &error)) {
    for (guint i = 0; i < ids->len; ++i)
      if (!vod_register_callbacks_for_service(g_array_index(ids, gint, i), nullptr)) break;
  }
  g_clear_error(&error);
  g_array_free(ids, TRUE);

  // GTK takes one type per column, in column order. A column added to the VOD_COL values needs its
  // type at the same position here, and likewise for the VOD_LIST values in the list store below.
  w->treeModel = GTK_TREE_MODEL(
      gtk_tree_store_new(VOD_TREE_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING,
                         G_TYPE_INT, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT,
                         G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, GDK_TYPE_PIXBUF));
  w->listModel = GTK_TREE_MODEL(gtk_list_store_new(VOD_LIST_COLUMNS, G_TYPE_STRING, G_TYPE_INT,
                                                   G_TYPE_INT, G_TYPE_INT, G_TYPE_INT,
                                                   GDK_TYPE_PIXBUF));
  w->listView = gtk_tree_view_new_with_model(w->listModel);
  w->treeView = gtk_tree_view_new_with_model(w->treeModel);
  // The order counts: the views need their models, and create_layout needs the finished list and
  // the refresh box.
  build_pane_list(w);
  build_tree(w);
  vodcast_create_menu(w);
  create_refresh_button(w);
  create_layout(w);

  // The state lives as long as the pane widget: view_destroyed frees w, which page->user_data also
  // points to.
  g_signal_connect(w->preview_widget, "destroy", G_CALLBACK(view_destroyed), w);
  mv_set_video_removed_listener(video_removed, nullptr);

  // The page gives the full view's table while it is still empty; the first call of activate fills
  // it.
  page->service_id = INTERNETVIDEOS_VIEW_ID;
  page->service_type = SERVICE_TYPE_VODCAST;
  page->activate = vod_activate;
  page->deactivate = vod_deactivate;
  page->hardkey_press = vod_hardkey_cb;
  page->user_data = w;
  page->fullview = w->fixed_full;
  page->paneview = w->preview_widget;
  return page;
}

// Asks the engine for icon, update-started, update-finished and automatic refresh reports of one
// service. The chain stops at the first failure, so error is set at most once, and the result is
// TRUE only if the four calls succeeded. The view current at this moment is what the reports will
// carry.
gboolean vod_register_callbacks_for_service(guint service_id, gpointer) {
  GError* error = nullptr;
  gint id = static_cast<gint>(service_id);
  gboolean ok = UIC_register_state_listener(id, cnr_channel_icon_listener, UIC_TYPE_CHANNEL,
                                            UIC_STATUS_ICON_DOWNLOAD, vodcast, &error) &&
                UIC_register_state_listener(id, cnr_service_update_listener, UIC_TYPE_SERVICE,
                                            UIC_STATUS_UPDATE_STARTED, vodcast, &error) &&
                UIC_register_state_listener(id, cnr_service_update_listener, UIC_TYPE_SERVICE,
                                            UIC_STATUS_UPDATE_FINISHED, vodcast, &error) &&
                UIC_set_autorefresh_for_service(id, 0, cnr_service_update_callback, vodcast,
                                                &error);
  g_clear_error(&error);
  return ok;
}

/* ---- feeds in the tree ---- */

void vod_add_service(gpointer widgets, guint service_id) {
  auto* w = static_cast<vod_widgets_t*>(widgets);
  g_return_if_fail(w != nullptr);
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  // A service that has not been refreshed may have no channel yet. No row is added then;
  // vod_update_service tries again when a refresh succeeds.
  if (!UIC_get_channel_ids(service_id, FALSE, ids, &error)) {
    g_clear_error(&error);
    g_array_free(ids, TRUE);
    return;
  }
  for (guint i = 0; i < ids->len; ++i) {
    gint channel_id = g_array_index(ids, gint, i);
    channel_data_t* channel = nullptr;
    // A channel that cannot be read is skipped and the others are still added. The error is
    // cleared each time because GLib requires it to be NULL before it is passed to another call.
    if (!UIC_get_channel_details(service_id, channel_id, &channel, &error)) {
      g_clear_error(&error);
      continue;
    }
    GtkTreeIter feed, row;
    add_channel_to_tree(service_id, channel, w, &feed);
    UIC_free_channel_data(channel);
    /* The full view reads every feed's videos when it is first opened;
     * before that only the feeds' rows are needed, so a start-up does not
     * read a whole library it would read again. */
    if (!w->fullview_activated) continue;
    /* The store's iterators stay valid while rows are only added, so the
     * feed's row is found once, not once per video. */
    GList* programs = read_programs(service_id, channel_id);
    for (GList* l = programs; l != nullptr; l = l->next) {
      auto* p = static_cast<program_data_t*>(l->data);
      gtk_tree_store_append(GTK_TREE_STORE(w->treeModel), &row, &feed);
      write_video_row(GTK_TREE_STORE(w->treeModel), &row, p, p->title);
    }
    free_programs(programs);
  }
  g_array_free(ids, TRUE);
  vod_check_tree_view_contents();
}

void vod_remove_service(gpointer widgets, guint service_id) {
  auto* w = static_cast<vod_widgets_t*>(widgets);
  g_return_if_fail(w != nullptr);
  GtkTreeIter it;
  // Removing a feed's row from the tree store also removes the video rows below it.
  if (vod_find_iter_for_channel(service_id, &it))
    gtk_tree_store_remove(GTK_TREE_STORE(w->treeModel), &it);
  // The feed may have been the last one, in which case the label replaces the tree. The pane is
  // read again because it may still list the removed feed's videos.
  vod_check_tree_view_contents();
  vod_refresh_pane_data();
}

namespace {

/* Only feeds are rows here; a guide of the same catalogue is not. */
bool is_feed_service(gint service_id) {
  // The records are made empty and passed by address. Whatever the pointers hold after the call is
  // released below, on success and on failure alike.
  service_data_t* service = g_new0(service_data_t, 1);
  service_details_t* details = g_new0(service_details_t, 1);
  GError* error = nullptr;
  bool feed = UIC_get_service_details(service_id, &service, &details, &error) &&
              service != nullptr && service->s_type == SERVICE_TYPE_VODCAST;
  g_clear_error(&error);
  mm_free_service_data(service);
  mm_free_service_details_data(details);
  return feed;
}

}  // namespace

// Rebuilds the feed's video rows from the engine, then renews its icon. Returns the number of
// videos, or 0 if the feed has no row or its programs cannot be read; vod_activate adds these up
// to find out whether there is anything to show.
gint vod_update_service(vod_widgets_t* w, gint service_id) {
  g_return_val_if_fail(w != nullptr, 0);
  GtkTreeIter feed, child;
  /* A feed added before its first refresh (a first start's catalogue) had
   * no channel to show yet: its row comes with the refresh. */
  if (!vod_find_iter_for_channel(service_id, &feed)) {
    // Reports of a service of another type end here, so that it does not get a row among the
    // feeds.
    if (!is_feed_service(service_id)) return 0;
    vod_add_service(w, static_cast<guint>(service_id));
    // vod_add_service gives no result, and the service may still be without a channel, so the
    // search is repeated to get the row and to learn whether it exists.
    if (!vod_find_iter_for_channel(service_id, &feed)) return 0;
  }
  gint channel_id = 0;
  gtk_tree_model_get(w->treeModel, &feed, VOD_COL_CHANNEL, &channel_id, -1);
  GtkTreeStore* store = GTK_TREE_STORE(w->treeModel);
  // The first child is fetched anew for each removal until none is left. This also clears videos
  // that vod_add_service may have added just above, so that none appears twice.
  while (gtk_tree_model_iter_children(w->treeModel, &child, &feed))
    gtk_tree_store_remove(store, &child);
  GList* programs = nullptr;
  GError* error = nullptr;
  if (!UIC_get_program(service_id, channel_id, -1, -1, -1, -1, &programs, &error)) {
    g_clear_error(&error);
    return 0;
  }
  gint count = 0;
  for (GList* l = programs; l != nullptr; l = l->next) {
    auto* p = static_cast<program_data_t*>(l->data);
    ++count;
    // Titles of 56 bytes or more are cut and marked with dots; the full title stays in
    // VOD_COL_TITLE.
    gchar* shown = vod_shown_title(p->title, 56, TRUE);
    gtk_tree_store_append(store, &child, &feed);
    write_video_row(store, &child, p, shown);
    g_free(shown);
  }
  free_programs(programs);
  channel_data_t* channel = nullptr;
  GdkPixbuf* icon = nullptr;
  if (UIC_get_channel_details(service_id, channel_id, &channel, &error)) {
    icon = icon_or_fallback(channel->iconURI);
    UIC_free_channel_data(channel);
  } else {
    g_clear_error(&error);
    icon = ui_graphics_cache_get_pixbuf("qgn_list_cnr_rssfeed");
  }
  // State 2 makes description_cell go back from the updating words to the unwatched count.
  gtk_tree_store_set(store, &feed, VOD_COL_ICON, icon, VOD_COL_UPDATE_STATE, 2, -1);
  g_object_unref(icon);
  return count;
}

// Shows the tree if it has a row and the label otherwise. It does nothing until the full view is
// built, so functions that add or remove feeds can call it at any time.
void vod_check_tree_view_contents(void) {
  vod_widgets_t* w = vodcast;
  if (w == nullptr || w->viewport == nullptr) return;
  GtkTreeIter it;
  if (gtk_tree_model_get_iter_first(w->treeModel, &it))
    swap_child(w->viewport, w->treeView, w->noFeedsLabel, false);
  else
    swap_child(w->viewport, w->noFeedsLabel, w->treeView, false);
}

// Rebuilds the pane's list from the engine's latest videos and then shows either the list or the
// label for an empty one. It forgets last_selected_program_id, since the rows are replaced. Call
// it with the GDK lock held, as it changes widgets.
void vod_refresh_pane_data(void) {
  vod_widgets_t* w = vodcast;
  g_return_if_fail(w != nullptr);
  GList* programs = nullptr;
  GError* error = nullptr;
  gboolean ok = UIC_get_latest_programs(SERVICE_TYPE_VODCAST, -1, -1, 5, &programs, &error);
  // On an error the pane keeps the rows it had instead of being emptied.
  if (error != nullptr) {
    g_error_free(error);
    free_programs(programs);
    return;
  }
  // The rows are shown in the reverse of the order the engine gives.
  programs = g_list_reverse(programs);
  last_selected_program_id = -1;
  if (ok) {
    GtkListStore* store = GTK_LIST_STORE(w->listModel);
    gtk_list_store_clear(store);
    for (GList* l = programs; l != nullptr; l = l->next) {
      auto* p = static_cast<program_data_t*>(l->data);
      // The lock covers just the lookup, as download threads wait for it with each report. A
      // program without an entry gives NULL and so 0, the percent shown for a download that has
      // not reported yet.
      g_mutex_lock(progress_hash_lock);
      gint percent = GPOINTER_TO_INT(
          g_hash_table_lookup(progress_hash_table, GINT_TO_POINTER(p->programID)));
      g_mutex_unlock(progress_hash_lock);
      GdkPixbuf* stream = nullptr;
      gint button = vod_button_value(p->status, &stream);
      // The percent takes the place of the button for a download in progress that is not also
      // marked as downloaded, streamable or resumed; those keep the button from vod_button_value.
      // The rows are new, so without this a running bar would vanish until the next tick.
      if (!(p->status & (ITEM_DOWNLOADED | ITEM_STREAMABLE | ITEM_RESUMED)) &&
          (p->status & ITEM_PROGRESS))
        button = percent;
      // Cut at 76 bytes without dots, since the renderer adds its own ellipsis where the column
      // ends.
      gchar* title = vod_shown_title(p->title, 76, FALSE);
      GtkTreeIter it;
      gtk_list_store_append(store, &it);
      gtk_list_store_set(store, &it, VOD_LIST_UNUSED, -1, VOD_LIST_PROGRAM,
                         static_cast<gint>(p->programID), VOD_LIST_TITLE, title, VOD_LIST_STATUS,
                         static_cast<gint>(p->status), VOD_LIST_STREAM, stream, VOD_LIST_BUTTON,
                         button, -1);
      g_free(title);
      if (stream != nullptr) g_object_unref(stream);
    }
  }
  free_programs(programs);
  GtkTreeIter it;
  if (gtk_tree_model_get_iter_first(w->listModel, &it))
    swap_child(w->preview, w->listView, w->no_files, true);
  else
    swap_child(w->preview, w->no_files, w->listView, true);
  gtk_widget_show(w->preview);
}

// Despite the name the search is by service ID: it gives the first top-level row of that service.
// Without a view it gives FALSE, and iter is then not usable.
gboolean vod_find_iter_for_channel(guint service_id, GtkTreeIter* iter) {
  if (vodcast == nullptr) return FALSE;
  return find_child(vodcast->treeModel, nullptr, VOD_COL_SERVICE, static_cast<gint>(service_id),
                    iter) != nullptr;
}

void vod_find_iters_for_program(guint program_id, GtkTreeIter* list_iter, GtkTreeIter* tree_iter,
                                gboolean* list_iter_found, gboolean* tree_iter_found) {
  *list_iter_found = FALSE;
  *tree_iter_found = FALSE;
  // Rows hold signed IDs, so the largest guint turns into -1. That value stands for no program and
  // is refused rather than searched for.
  gint id = static_cast<gint>(program_id);
  if (vodcast == nullptr || id == -1) return;
  *list_iter_found = find_child(vodcast->listModel, nullptr, VOD_LIST_PROGRAM, id, list_iter) !=
                     nullptr;
  // Videos are rows below their feed, so each feed's children are searched until one matches. The
  // two results are independent: a video may be in the pane without a row in the tree, or the
  // other way round. An iterator is valid only if its flag is TRUE.
  GtkTreeIter feed;
  gboolean more = gtk_tree_model_get_iter_first(vodcast->treeModel, &feed);
  for (; more; more = gtk_tree_model_iter_next(vodcast->treeModel, &feed)) {
    if (find_child(vodcast->treeModel, &feed, VOD_COL_PROGRAM, id, tree_iter) != nullptr) {
      *tree_iter_found = TRUE;
      return;
    }
  }
}

// Counts rows in the tree, not the engine's records. A feed whose videos have not been loaded into
// the tree therefore gives 0, as does an unknown service.
guint vod_count_unplayed_items(gint service_id) {
  GtkTreeIter feed, child;
  if (!vod_find_iter_for_channel(service_id, &feed)) return 0;
  guint n = 0;
  gboolean more = gtk_tree_model_iter_children(vodcast->treeModel, &child, &feed);
  for (; more; more = gtk_tree_model_iter_next(vodcast->treeModel, &child)) {
    gint status = 0;
    gtk_tree_model_get(vodcast->treeModel, &child, VOD_COL_STATUS, &status, -1);
    if (!(status & ITEM_PLAYED)) ++n;
  }
  return n;
}

/* ---- refresh ---- */

void vod_refresh_feeds(vod_widgets_t* w) {
  g_return_if_fail(w != nullptr);
  // A click during a refresh cancels it. refresh_idle then restores the button, the header and the
  // label without waiting for the engine's reports.
  if (update_ongoing > 0) {
    update_ongoing = 0;
    UIC_update_services_cancel(nullptr, nullptr, nullptr, nullptr);
    refresh_idle(w, "Update cancelled");
    vod_menu_show(w, "Refresh", update_ongoing != 0);
    return;
  }
  set_refresh_faces(w, true);
  update_ongoing = 1; /* the header draws the updating text from here on */
  set_header_text(w, _("qtn_cinerra_updating"));
  gtk_label_set_text(GTK_LABEL(w->refresh_label), "Updating...");
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  if (!UIC_get_service_ids(SERVICE_TYPE_VODCAST, ids, &error)) {
    g_clear_error(&error);
    refresh_idle(w, "Update failed");
  } else if (ids->len == 0) {
    // Without feeds no report would ever come to end the refresh, so the idle state and the
    // previous time are put back at once.
    gchar* text = last_updated_text(w->timeUpdated);
    refresh_idle(w, text);
    g_free(text);
  } else {
    // One is counted off for each finished feed by apply_update. With three feeds the count goes
    // 3, 2, 1, 0, and the label, the stored time and the pane are renewed at 0.
    update_ongoing = static_cast<gint>(ids->len);
    // If the engine does not accept the request, refresh_idle clears the count again; otherwise
    // the next click would try to cancel a refresh that is not running.
    if (!UIC_update_services(ids, cnr_service_update_callback, w, &error)) {
      g_clear_error(&error);
      refresh_idle(w, "Update failed");
    } else {
      vod_menu_show(w, "Refresh", TRUE);
    }
  }
  g_array_free(ids, TRUE);
}

/* ---- engine reports ---- */

namespace {

/* One engine report, applied on the main loop under the GDK lock. */
struct EngineEvent {
  enum Kind { kIcon, kUpdate, kResult } kind;
  // The meaning of status depends on the kind: a UIC_status_t for kUpdate, a UIC_service_status_t
  // for kResult and an unused 0 for kIcon. channel_id is set for kIcon.
  gint service_id, channel_id, status;
  // The view that was registered with the engine. It may have been freed meanwhile, so it is
  // compared with vodcast before use.
  vod_widgets_t* widgets;
};

// The report brings only IDs, so the channel is read again to get the address of its icon, which
// load_icon then looks up in the cache.
void apply_icon(EngineEvent* e) {
  channel_data_t* channel = nullptr;
  GError* error = nullptr;
  if (!UIC_get_channel_details(e->service_id, e->channel_id, &channel, &error)) {
    g_clear_error(&error);
    return;
  }
  GtkTreeIter feed;
  if (vod_find_iter_for_channel(e->service_id, &feed)) {
    GdkPixbuf* icon = load_icon(channel->iconURI);
    gtk_tree_store_set(GTK_TREE_STORE(vodcast->treeModel), &feed, VOD_COL_ICON, icon, -1);
    if (icon != nullptr) g_object_unref(icon);
  }
  UIC_free_channel_data(channel);
}

// Follows one feed through a refresh: a start report switches its row to the updating words, a
// finish report reloads it and counts it off. Other states are ignored.
void apply_update(EngineEvent* e) {
  vod_widgets_t* w = e->widgets;
  GtkTreeIter feed;
  if (e->status == UIC_STATUS_UPDATE_STARTED) {
    if (vod_find_iter_for_channel(e->service_id, &feed))
      gtk_tree_store_set(GTK_TREE_STORE(w->treeModel), &feed, VOD_COL_UPDATE_STATE, 1, -1);
    return;
  }
  if (e->status != UIC_STATUS_UPDATE_FINISHED) return;
  --update_ongoing;
  vod_update_service(w, e->service_id);
  // vod_update_service sets the same state but returns early when the programs cannot be read.
  // Setting it here as well keeps such a feed from showing the updating words for good.
  if (vod_find_iter_for_channel(e->service_id, &feed))
    gtk_tree_store_set(GTK_TREE_STORE(w->treeModel), &feed, VOD_COL_UPDATE_STATE, 2, -1);
  // True for the last feed of a refresh, and also for a finish report that arrives while the count
  // is 0 and takes it to -1; the count is then put back to 0. Either way the time is stored in the
  // settings, the controls go idle and the pane is read again.
  if (update_ongoing < 1) {
    update_ongoing = 0;
    w->timeUpdated = static_cast<gint>(time(nullptr));
    cnr_config_set_int_value(kLastUpdatedKey, w->timeUpdated, nullptr);
    gchar* text = last_updated_text(w->timeUpdated);
    refresh_idle(w, text);
    g_free(text);
    vod_refresh_pane_data();
  }
}

gboolean apply_engine_event(gpointer data) {
  auto* e = static_cast<EngineEvent*>(data);
  // Drops reports meant for a view that has since been destroyed or replaced, and those queued
  // without a view.
  if (vodcast != nullptr && e->widgets == vodcast) {
    switch (e->kind) {
      case EngineEvent::kIcon:
        apply_icon(e);
        break;
      case EngineEvent::kUpdate:
        apply_update(e);
        break;
      case EngineEvent::kResult:
        react_to_refresh(e->service_id, static_cast<UIC_service_status_t>(e->status));
        break;
    }
  }
  g_free(e);
  return FALSE;
}

// Packs a report into a record of plain numbers, so nothing belonging to the engine has to outlive
// the call. gdk_threads_add_idle may be called from any thread and later runs the job with the GDK
// lock held.
void queue_event(EngineEvent::Kind kind, gint service_id, gint channel_id, gint status,
                 gpointer user_data) {
  auto* e = g_new0(EngineEvent, 1);
  e->kind = kind;
  e->service_id = service_id;
  e->channel_id = channel_id;
  e->status = status;
  e->widgets = static_cast<vod_widgets_t*>(user_data);
  gdk_threads_add_idle(apply_engine_event, e);
}

}  // namespace

/* The engine reports from whichever thread raised the event, the main
 * thread included (where the GDK lock may or may not be held): every report
 * is applied later on the main loop, where its lock is certain. */
void cnr_channel_icon_listener(gint service_id, gint channel_id, gint, UIC_type_t, UIC_status_t,
                               gpointer user_data) {
  queue_event(EngineEvent::kIcon, service_id, channel_id, 0, user_data);
}

void cnr_service_update_listener(gint service_id, gint, gint, UIC_type_t, UIC_status_t status,
                                 gpointer user_data) {
  // The user data is NULL when the service was registered while no view existed; there is nothing
  // to update then.
  if (user_data == nullptr) return;
  queue_event(EngineEvent::kUpdate, service_id, 0, status, user_data);
}

void cnr_service_update_callback(gint service_id, UIC_service_status_t status, gpointer user_data) {
  if (user_data == nullptr) return;
  queue_event(EngineEvent::kResult, service_id, 0, status, user_data);
}

// Takes a download's reports without touching a widget. A progress report just leaves its percent
// in the table for the timer, so many reports within a second cost one update of the row. A finish
// report is passed on at once as a job; other states are ignored.
void cnr_download_status_callback(program_data_t* program, UIC_download_status_t status, gint total,
                                  gint now, gint error, gpointer) {
  if (program == nullptr) return;
  if (status == UIC_DOWNLOAD_STATUS_PROGRESS) {
    // The percent is worked out in units of 128 bytes. For 500000 of 1000000 bytes that is 3906 of
    // 7812 units, which gives 50. A total that is unknown or below 128 gives 0 units, and the test
    // avoids dividing by it. The result is held to 100.
    gint units = total / 128;
    gint p = units <= 0
                 ? 0
                 : MIN(100, static_cast<gint>((static_cast<gint64>(now / 128) * 100) / units));
    g_mutex_lock(progress_hash_lock);
    g_hash_table_insert(progress_hash_table, GINT_TO_POINTER(program->programID),
                        GINT_TO_POINTER(p));
    // The test and the start share the lock with progress_tick, so a timer about to end is not
    // mistaken for a running one.
    if (progress_update_func == 0)
      progress_update_func = gdk_threads_add_timeout(1000, progress_tick, nullptr);
    g_mutex_unlock(progress_hash_lock);
    // The first report with a new total corrects the stored size and the row. The program's own
    // length is set as well, so that later reports with the same total do not repeat this work.
    if (error == 0 && total > 0 && static_cast<guint>(total) != program->length) {
      program->length = static_cast<guint>(total);
      mm_update_program_length(program, total);
      auto* job = g_new0(LengthJob, 1);
      job->program_id = static_cast<gint>(program->programID);
      job->total = total;
      gdk_threads_add_idle(apply_length, job);
    }
    return;
  }
  if (status != UIC_DOWNLOAD_STATUS_FINISHED_PROGRAM_CONTENT) return;
  auto* job = g_new0(FinishJob, 1);
  // The job runs after this call has returned, when the engine may no longer hold its record, so
  // it gets a copy of its own.
  job->program = mm_copy_program_data(program);
  job->error = error;
  gdk_threads_add_idle(apply_finish, job);
}

/* ---- the full view ---- */

gboolean vod_activate(FullviewPage* page) {
  auto* w = static_cast<vod_widgets_t*>(page->user_data);
  w->active = TRUE;
  // The first opening builds the widgets and loads the videos of each feed. Later openings keep
  // what is there, since refreshes and downloads update the rows themselves.
  if (!w->fullview_activated) {
    create_full_layout(w);
    gtk_widget_show_all(w->fixed_full);
    // Set before the feeds are loaded: add_channel_to_tree and vod_add_service test it and from
    // here on read a new feed's own icon and its videos.
    w->fullview_activated = TRUE;
    gint sum = 0;
    GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
    GError* error = nullptr;
    // vod_update_service also adds the row of a feed that has none yet, so this loop fills the
    // tree even if it was empty.
    if (UIC_get_service_ids(SERVICE_TYPE_VODCAST, ids, &error)) {
      for (guint i = 0; i < ids->len; ++i)
        sum += vod_update_service(w, g_array_index(ids, gint, i));
    }
    g_clear_error(&error);
    g_array_free(ids, TRUE);
    // No feed has a video yet, as on a first start, so the user is offered a refresh. The question
    // comes up just once per view, as it belongs to the first opening.
    if (sum == 0) {
      GtkWidget* note = talvik_note_new_confirmation_add_buttons(
          GTK_WINDOW(appdata.window), _("qtn_cinerra_refresh_feeds_now"),
          _("qtn_cinerra_yes_button"), GTK_RESPONSE_OK, _("qtn_cinerra_no_button"),
          GTK_RESPONSE_CANCEL, nullptr);
      gint response = gtk_dialog_run(GTK_DIALOG(note));
      gtk_widget_destroy(note);
      if (response == GTK_RESPONSE_OK) vod_refresh_feeds(w);
    }
  }
  vodcast_activate_menu(w);
  if (appdata.window != nullptr)
    gtk_window_set_title(GTK_WINDOW(appdata.window), _("qtn_cinerra_internetvideos_title"));
  vod_check_tree_view_contents();
  last_selected_program_id = -1;
  return TRUE;
}

gboolean vod_deactivate(FullviewPage* page) {
  auto* w = static_cast<vod_widgets_t*>(page->user_data);
  // Starts from none; if the pane has a selected row, its program ID is stored below. Without a
  // selection the value stays -1.
  last_selected_program_id = -1;
  w->active = FALSE;
  vodcast_deactivate_menu(w);
  gtk_widget_queue_draw(w->refresh_box);
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->listView)),
                                      &model, &it))
    gtk_tree_model_get(model, &it, VOD_LIST_PROGRAM, &last_selected_program_id, -1);
  return TRUE;
}

// Handles the keys of the full view: Escape closes it, Enter acts on the row under the cursor and
// F6 switches full screen.
gboolean vod_hardkey_cb(guint keyval, gpointer widgets) {
  auto* w = static_cast<vod_widgets_t*>(widgets);
  switch (keyval) {
    case GDK_Escape:
      main_view_close_view(w->mainview, INTERNETVIDEOS_VIEW_ID);
      return FALSE;
    case GDK_Return:
    case GDK_KP_Enter: {
      GtkTreePath* path = nullptr;
      gtk_tree_view_get_cursor(GTK_TREE_VIEW(w->treeView), &path, nullptr);
      // Without a cursor row there is nothing to act on, and no path to free.
      if (path == nullptr) return TRUE;
      GtkTreeIter it;
      // The cursor and the selection can differ, so the row under the cursor is selected before
      // anything is done with it.
      gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->treeView)), path);
      if (gtk_tree_model_get_iter(w->treeModel, &it, path)) {
        gint program = -1;
        gtk_tree_model_get(w->treeModel, &it, VOD_COL_PROGRAM, &program, -1);
        // Feed rows carry program -1. Enter opens or closes such a row, showing its videos, and
        // opens the details for a video.
        if (program < 1) {
          if (gtk_tree_view_row_expanded(GTK_TREE_VIEW(w->treeView), path))
            gtk_tree_view_collapse_row(GTK_TREE_VIEW(w->treeView), path);
          else
            gtk_tree_view_expand_row(GTK_TREE_VIEW(w->treeView), path, FALSE);
        } else {
          vod_show_details(w);
        }
      }
      gtk_tree_path_free(path);
      return FALSE;
    }
    case GDK_F6:
      ui_toggle_fullscreen();
      return TRUE;
    default:
      return FALSE;
  }
}
