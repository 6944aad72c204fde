/* The program guide view: pane, full view, channel groups, days, lists and
 * keys. Everything here runs on the main thread under the GDK lock. */
#include "epg.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "engine_if.h"
#include "preview_pane.h"
#include "schedule_manager.h"
#include "talvik.h"
#include "tarn_cell_renderer.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "utils.h"

// The view that epg_ch_box_clicked works on, set by epg_activate. It stays set after
// epg_deactivate, which is why users of it also test fixed_full; epg_deinitialize clears it before
// the record is freed.
epg_widgets_t* epg = nullptr;
// Program of the last cursor report. on_row_selected opens the details when the same id is
// reported twice running, so code that places the cursor on the user's behalf puts this back to -1
// afterwards.
gint epg_last_active_program_id = -1;

namespace {

// Seconds in a day of 24 hours, used for spans. Stepping from one calendar day to the next goes
// through mktime instead, because a day with a clock change has 23 or 25 hours.
constexpr time_t kDay = 86400;
constexpr gint kMaxDays = 14;
constexpr gint kTapSize = 40; /* the least a finger hits reliably */
constexpr gint kStripHeight = 44;
constexpr gint kStartWidth = 52;
constexpr gint kMarkWidth = 22;

/* Live views by their report token: reports from the engine name the
 * token, never the pointer, so one that arrives late finds nothing. */
std::map<guint, epg_widgets_t*>& live_views() {
  static std::map<guint, epg_widgets_t*> views;
  return views;
}
// Starts at 1, so the token 0 of a zeroed record names no view. A number is not handed back when
// its view goes, so a late report cannot reach a newer view by accident.
guint next_token = 1;

// The result carries a reference that the caller drops once the pixbuf has been drawn or handed to
// a widget.
GdkPixbuf* themed(const gchar* name) { return ui_graphics_cache_get_pixbuf(name); }

// Groups of three channels, rounded up: 7 channels give (7 + 2) / 3 = 3 groups, 6 give 2, and 0
// give 0. The three here must agree with the 3 * group_index in epg_list_filler.
gint group_count(gint channels) { return (channels + 2) / 3; }

/* Local 06:00 of the day `days` after today, by the calendar, so a change
 * of daylight saving time keeps the day's start at 06:00. */
time_t guide_day_start(guint days) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  // mktime carries a day number beyond the month's end: 30 April plus 3 gives day 33 of April,
  // which becomes 3 May.
  t.tm_mday += static_cast<int>(days);
  t.tm_hour = 6;
  t.tm_min = t.tm_sec = 0;
  // -1 lets mktime work out daylight saving time for the target day. Keeping today's flag would
  // shift the hour by one when the clocks change in between.
  t.tm_isdst = -1;
  return mktime(&t);
}

// Start of the local day that holds the given moment; the day selector uses it as the lower bound
// of the guide.
time_t local_midnight(time_t when) {
  struct tm t;
  localtime_r(&when, &t);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  t.tm_isdst = -1;
  return mktime(&t);
}

/* ---- title bar ---- */

gboolean header_expose(GtkWidget* widget, GdkEventExpose*, gpointer data) {
  auto* w = static_cast<epg_widgets_t*>(data);
  GdkWindow* win = widget->window;
  GtkAllocation a = widget->allocation;
  // A widget without its own window draws in its parent's, at its allocation. With a window of its
  // own the drawing starts at 0, 0, so the offsets are dropped.
  if (!GTK_WIDGET_NO_WINDOW(widget)) a.x = a.y = 0;
  GdkGC* gc = gdk_gc_new(win);
  GdkPixbuf* tile = themed("qgn_cnr_titlebar_center_normal");
  gint tw = gdk_pixbuf_get_width(tile);
  // Repeats the tile across the bar and cuts the last copy to what is left: for a width of 100 and
  // a tile of 30, copies start at 0, 30, 60 and 90, and the last is 10 wide.
  for (gint x = 0; x < a.width; x += tw)
    gdk_draw_pixbuf(win, gc, tile, 0, 0, a.x + x, a.y, MIN(tw, a.width - x),
                    MIN(gdk_pixbuf_get_height(tile), a.height), GDK_RGB_DITHER_NONE, 0, 0);
  g_object_unref(tile);
  GdkPixbuf* icon = themed("qgn_cnr_icon_remoteepg");
  gdk_draw_pixbuf(win, gc, icon, 0, 0, a.x, a.y + (a.height - gdk_pixbuf_get_height(icon)) / 2, -1,
                  -1, GDK_RGB_DITHER_NONE, 0, 0);
  gint text_x = a.x + gdk_pixbuf_get_width(icon) + 10;
  g_object_unref(icon);
  // The title gives way to the updating text while a refresh runs. The flag is read at each
  // expose, so a change of it shows once epg_redraw_title_bar has queued a redraw.
  PangoLayout* layout = gtk_widget_create_pango_layout(
      widget, w->updating ? _("qtn_cinerra_updating") : w->title);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_14);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  gint lw, lh;
  pango_layout_get_pixel_size(layout, &lw, &lh);
  GdkColor white = {0, 0xffff, 0xffff, 0xffff};
  gdk_gc_set_rgb_fg_color(gc, &white);
  gdk_draw_layout(win, gc, text_x, a.y + (a.height - lh) / 2, layout);
  g_object_unref(layout);
  // The close image is painted, not a widget of its own: title_bar_pressed reacts to a press
  // anywhere on the centre part of the bar.
  GdkPixbuf* close = themed("qgn_list_cnr_close");
  gdk_draw_pixbuf(win, gc, close, 0, 0, a.x + a.width - gdk_pixbuf_get_width(close),
                  a.y + (a.height - gdk_pixbuf_get_height(close)) / 2, -1, -1, GDK_RGB_DITHER_NONE,
                  0, 0);
  g_object_unref(close);
  g_object_unref(gc);
  return TRUE;
}

gboolean title_bar_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  epg_close_fullscreen(static_cast<epg_widgets_t*>(data));
  return TRUE;
}

GtkWidget* build_title_bar(epg_widgets_t* w) {
  GtkWidget* bar = gtk_hbox_new(FALSE, 0);
  GdkPixbuf* left = themed("qgn_cnr_titlebar_left_normal");
  GdkPixbuf* right = themed("qgn_cnr_titlebar_right_normal");
  gtk_box_pack_start(GTK_BOX(bar), gtk_image_new_from_pixbuf(left), FALSE, FALSE, 0);
  w->header_center = gtk_event_box_new();
  gtk_widget_set_size_request(w->header_center, -1, MAX(kTapSize, gdk_pixbuf_get_height(left)));
  // Keeps GTK from painting its own background, as header_expose covers the whole area itself.
  gtk_widget_set_app_paintable(w->header_center, TRUE);
  g_signal_connect(w->header_center, "expose-event", G_CALLBACK(header_expose), w);
  g_signal_connect(w->header_center, "button-press-event", G_CALLBACK(title_bar_pressed), w);
  gtk_box_pack_start(GTK_BOX(bar), w->header_center, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar), gtk_image_new_from_pixbuf(right), FALSE, FALSE, 0);
  g_object_unref(left);
  g_object_unref(right);
  return bar;
}

/* ---- channel titles ---- */

gboolean title_tapped(GtkWidget*, GdkEventButton*, gpointer data) {
  // The string belongs to ch_title_uri of the tapped column. set_title disconnects this handler
  // before it frees the string, so the pointer is valid whenever a tap arrives.
  auto* uri = static_cast<const gchar*>(data);
  if (epg_web_address_allowed(uri))
    talvik_mime_open_file(appdata.kesto_context != nullptr
                              ? kesto_get_dbus_connection(appdata.kesto_context)
                              : nullptr,
                          uri);
  return TRUE;
}

// Shows the channel's title over list i and makes it tappable when the channel has a web address.
// A NULL channel, as for a column past the last channel, gives an empty title without a link.
void set_title(epg_widgets_t* w, gint i, channel_data_t* channel) {
  GtkWidget* box = w->ch_title_box[i];
  // The handler's data is the address string freed just below. Disconnecting first matters: a
  // handler left behind would read freed memory at the next tap, and a second one would open two
  // addresses.
  if (w->ch_title_handler[i] != 0) g_signal_handler_disconnect(box, w->ch_title_handler[i]);
  w->ch_title_handler[i] = 0;
  g_free(w->ch_title_uri[i]);
  w->ch_title_uri[i] = nullptr;
  const gchar* text = channel != nullptr && channel->title != nullptr ? channel->title : "";
  gboolean web = channel != nullptr && epg_web_address_allowed(channel->channelURI);
  // The title is shown through Pango markup, so an ampersand or angle bracket in a channel's name
  // has to be escaped or the markup would not parse.
  gchar* escaped = g_markup_escape_text(text, -1);
  gchar* markup = g_strdup_printf("<span foreground='%s' weight='bold'>%s</span>",
                                  ui_theme_colour(web ? "title_link_fg" : "title_fg"), escaped);
  gtk_label_set_markup(GTK_LABEL(w->ch_title[i]), markup);
  g_free(markup);
  g_free(escaped);
  if (web) {
    // Copied because epg_list_filler frees the channel record as soon as the list is filled, while
    // the handler needs the address for as long as the title is shown.
    w->ch_title_uri[i] = g_strdup(channel->channelURI);
    w->ch_title_handler[i] = g_signal_connect(box, "button-press-event", G_CALLBACK(title_tapped),
                                              w->ch_title_uri[i]);
  }
  gtk_widget_queue_draw(box);
}

void follow_list_width(GtkWidget* list, GtkAllocation* a, gpointer title_box) {
  /* The mark renderer draws at its x padding from the row's left edge:
   * keep the marks in the last column, whatever width the list gets. */
  auto* mark = static_cast<GtkCellRenderer*>(g_object_get_data(G_OBJECT(list), "mark-cell"));
  // For a list 240 pixels wide the pad becomes 240 - 22 = 218. A list narrower than the mark gets
  // 0, since a pad cannot be negative here.
  if (mark != nullptr) g_object_set(mark, "xpad", MAX(a->width - kMarkWidth, 0), nullptr);
  auto* box = static_cast<GtkWidget*>(title_box);
  gint width = -1;
  gtk_widget_get_size_request(box, &width, nullptr);
  // Changing the size request starts another round of layout, which calls this handler again.
  // Asking only when the width differs lets that end after the title has taken the list's width.
  if (width != a->width) gtk_widget_set_size_request(box, a->width, kTapSize);
}

/* ---- program lists ---- */

void start_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
                gpointer) {
  gint start = 0;
  gtk_tree_model_get(model, iter, EPG_COL_START, &start, -1);
  // Start 0 marks the row that stands for an empty list and shows no time. Both branches give a
  // new string, so the one g_free below fits either.
  gchar* text = start != 0 ? secs_to_dates(&start, 3) : g_strdup("");
  g_object_set(cell, "text", text, "weight", 700, nullptr);
  g_free(text);
}

void alarm_cell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
                gpointer) {
  gint alarm = 0, alarm_type = 0, record = 0, record_type = 0;
  gtk_tree_model_get(model, iter, EPG_COL_ALARM, &alarm, EPG_COL_ALARM_TYPE, &alarm_type,
                     EPG_COL_RECORD, &record, EPG_COL_RECORD_TYPE, &record_type, -1);
  // Builds the bit mask the mark renderer takes through its "text" property. A type of 0 means
  // this one program, another value a series: a single reminder with a series recording gives
  // EPG_MARK_REMIND | EPG_MARK_RECORD_ALL.
  gint mask = 0;
  if (alarm) mask |= alarm_type == 0 ? EPG_MARK_REMIND : EPG_MARK_REMIND_ALL;
  if (record) mask |= record_type == 0 ? EPG_MARK_RECORD : EPG_MARK_RECORD_ALL;
  g_object_set(cell, "text", mask, nullptr);
}

// Declared ahead because build_list connects it and fill_list blocks it by address, both before
// its body.
void on_row_selected(GtkTreeView* view, gpointer data);

void row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  /* A double tap is also a second selection of the row, which has shown
   * the details already. */
  GdkEvent* event = gtk_get_current_event();
  // gtk_get_current_event returns a copy, so the type is read before the copy is freed. With no
  // event, or with a key press, the row counts as activated on purpose and the details open.
  gboolean double_tap = event != nullptr && event->type == GDK_2BUTTON_PRESS;
  if (event != nullptr) gdk_event_free(event);
  if (!double_tap) epg_menu_details(nullptr, data);
}

gboolean list_focused(GtkWidget* widget, GdkEventFocus*, gpointer data) {
  // Keeps activeView in step with the keyboard focus; the key handlers and epg_reload_group start
  // from it. FALSE lets GTK go on with its own focus handling.
  static_cast<epg_widgets_t*>(data)->activeView = widget;
  return FALSE;
}

// Adds a column that stays hidden. The code here reads these values from the model by their
// EPG_COL_ index, not through the column.
void add_text_column(GtkTreeView* view, const gchar* name, gint column) {
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(name, cell, "text", column,
                                                                  nullptr);
  gtk_tree_view_column_set_visible(c, FALSE);
  gtk_tree_view_append_column(view, c);
}

// Creates the store and view of column i and connects them to w. The title box of the same index
// must exist already, as the size-allocate handler receives it.
GtkWidget* build_list(epg_widgets_t* w, gint i) {
  // The types stand in the order of the EPG_COL_ values: integers, apart from the title and
  // description strings. Adding a column means changing this list, EPG_COLUMNS and both inserts in
  // fill_list together.
  w->list_model[i] = gtk_list_store_new(EPG_COLUMNS, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT,
                                        G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT,
                                        G_TYPE_INT, G_TYPE_STRING);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(w->list_model[i]));
  g_object_unref(w->list_model[i]); /* the view holds the model */
  GtkTreeView* v = GTK_TREE_VIEW(list);
  gtk_tree_view_set_headers_visible(v, FALSE);

  GtkCellRenderer* start = gtk_cell_renderer_text_new();
  g_object_set(start, "font", CNR_FONT_10, nullptr);
  /* Wide enough for "23:59" in bold. */
  gtk_cell_renderer_set_fixed_size(start, kStartWidth, EPG_ROW_HEIGHT);
  GtkTreeViewColumn* c = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(c, "Starts");
  gtk_tree_view_column_pack_start(c, start, TRUE);
  // A data function instead of a plain attribute, because the model holds seconds and start_cell
  // turns them into a clock time.
  gtk_tree_view_column_set_cell_data_func(c, start, start_cell, nullptr, nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, kStartWidth);
  gtk_tree_view_append_column(v, c);
  add_text_column(v, "ProgramID", EPG_COL_PROGRAM_ID);
  add_text_column(v, "Ends", EPG_COL_END);

  GtkCellRenderer* name = tarn_cell_renderer_new();
  gtk_cell_renderer_set_fixed_size(name, 133, EPG_ROW_HEIGHT);
  c = gtk_tree_view_column_new_with_attributes("Name", name, "text", EPG_COL_TITLE, nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, 133);
  // 133 is the starting width; the name column takes whatever the fixed start and mark columns
  // leave over.
  gtk_tree_view_column_set_expand(c, TRUE);
  gtk_tree_view_append_column(v, c);
  add_text_column(v, "Record", EPG_COL_RECORD);
  add_text_column(v, "RecordType", EPG_COL_RECORD_TYPE);
  add_text_column(v, "AlarmType", EPG_COL_ALARM_TYPE);
  add_text_column(v, "Description", EPG_COL_DESCRIPTION);

  GtkCellRenderer* mark = epg_cell_renderer_new();
  gtk_cell_renderer_set_fixed_size(mark, kMarkWidth, EPG_ROW_HEIGHT);
  // Holds until the first size-allocate, when follow_list_width works out the pad from the real
  // width.
  g_object_set(mark, "xpad", 180, nullptr);
  // Lets follow_list_width find the renderer from the list. No reference is taken; the column owns
  // the renderer and lives as long as the list.
  g_object_set_data(G_OBJECT(list), "mark-cell", mark);
  c = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(c, "Alarm");
  gtk_tree_view_column_pack_start(c, mark, TRUE);
  gtk_tree_view_column_set_cell_data_func(c, mark, alarm_cell, nullptr, nullptr);
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(c, kMarkWidth);
  gtk_tree_view_append_column(v, c);

  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_10);
  gtk_widget_modify_font(list, font);
  pango_font_description_free(font);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(v), GTK_SELECTION_BROWSE);
  g_signal_connect(list, "row-activated", G_CALLBACK(row_activated), w);
  // cursor-changed also comes when the row that has the cursor is tapped again, and
  // on_row_selected relies on that second report to open the details.
  g_signal_connect(list, "cursor-changed", G_CALLBACK(on_row_selected), w);
  g_signal_connect(list, "focus-in-event", G_CALLBACK(list_focused), w);
  g_signal_connect(list, "size-allocate", G_CALLBACK(follow_list_width), w->ch_title_box[i]);
  w->list_view[i] = list;
  return list;
}

// Column of a list widget, or -1 for a widget that is not one of the lists. Callers must not pass
// NULL: after the full view is destroyed the slots are NULL, and the first of them would match.
gint list_index(epg_widgets_t* w, GtkWidget* list) {
  for (gint i = 0; i < EPG_LISTS; ++i)
    if (w->list_view[i] == list) return i;
  return -1;
}

// Moving the cursor emits cursor-changed, so on_row_selected has run, and has noted the row's
// program, by the time this returns.
void set_cursor_at(GtkTreeView* view, gint index) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
  gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
  gtk_tree_path_free(path);
}

/* Cursor on the program on air at the selection time; the first row when
 * first_row_otherwise, else the cursor stays. Returns the row or -1. */
gint cursor_to_on_air(epg_widgets_t* w, gint i, gboolean first_row_otherwise) {
  GtkTreeModel* model = GTK_TREE_MODEL(w->list_model[i]);
  GtkTreeIter iter;
  gint index = epg_find_iter_for_current_program(w->selection_time, model, &iter);
  if (index < 0 && first_row_otherwise && gtk_tree_model_iter_n_children(model, nullptr) > 0)
    index = 0;
  // Through on_row_selected this may also move selection_time, namely when the fallback row is not
  // on air at that time.
  if (index >= 0) set_cursor_at(GTK_TREE_VIEW(w->list_view[i]), index);
  return index;
}

// Moves to list `to` at the same time of day. With selection_time at 20:10 and rows starting at
// 19:30 and 20:30, the 19:30 row gets the cursor.
void select_neighbour(GtkWidget*, gint to, epg_widgets_t* w) {
  cursor_to_on_air(w, to, TRUE);
  // Must follow the cursor move, which has just recorded the row's program. Without the reset the
  // user's first tap on that row would count as the second and open the details.
  epg_last_active_program_id = -1;
  gtk_widget_grab_focus(w->list_view[to]);
  w->activeView = w->list_view[to];
}

// Replaces the contents of list i. The store copies the strings, so the caller may free channel,
// programs and items afterwards. The cursor is gone after this; callers place it again.
void fill_list(epg_widgets_t* w, gint i, channel_data_t* channel, GList* programs,
               const std::unordered_multimap<gint, ScheduleItem*>& items) {
  set_title(w, i, channel);
  GtkListStore* store = w->list_model[i];
  GtkTreeView* view = GTK_TREE_VIEW(w->list_view[i]);
  /* Detached while filling: one redraw instead of one per row, and no
   * cursor reports for rows that are about to go. */
  g_object_ref(store);
  g_signal_handlers_block_by_func(view, reinterpret_cast<gpointer>(on_row_selected), w);
  // build_list gave up its own reference, so the view held the last one. The reference just taken
  // keeps the store alive while it is detached.
  gtk_tree_view_set_model(view, nullptr);
  gtk_list_store_clear(store);
  if (programs == nullptr) {
    // A list without programs still has one row, so the cursor has a place to go. Id -1 keeps
    // on_row_selected from opening details for it, and start 0 leaves the time blank and
    // selection_time as it was.
    gtk_list_store_insert_with_values(store, nullptr, -1, EPG_COL_PROGRAM_ID, -1, EPG_COL_START, 0,
                                      EPG_COL_END, 0, EPG_COL_TITLE, "No program data",
                                      EPG_COL_RECORD, 0, EPG_COL_RECORD_TYPE, 0, EPG_COL_ALARM, 0,
                                      EPG_COL_ALARM_TYPE, 0, EPG_COL_DESCRIPTION, "", -1);
  }
  for (GList* l = programs; l != nullptr; l = l->next) {
    auto* p = static_cast<program_data_t*>(l->data);
    gint alarm = 0, alarm_type = 0, record = 0, record_type = 0;
    // A program can have a reminder and a recording at once, so the whole range is walked. Of two
    // items of the same type, the one met last sets the mark.
    auto range = items.equal_range(static_cast<gint>(p->programID));
    for (auto it = range.first; it != range.second; ++it) {
      ScheduleItem* item = it->second;
      if (item->type == SCM_TYPE_ALARM) {
        alarm = 1;
        // recurring_id is 0 for a single item; alarm_cell reads another value as belonging to a
        // series.
        alarm_type = item->recurring_id;
      } else if (item->type == SCM_TYPE_RECORD) {
        record = 1;
        record_type = item->recurring_id;
      }
    }
    gtk_list_store_insert_with_values(
        store, nullptr, -1, EPG_COL_PROGRAM_ID, static_cast<gint>(p->programID), EPG_COL_START,
        static_cast<gint>(p->startTime), EPG_COL_END, static_cast<gint>(p->endTime), EPG_COL_TITLE,
        p->title != nullptr ? p->title : "", EPG_COL_RECORD, record, EPG_COL_RECORD_TYPE,
        record_type, EPG_COL_ALARM, alarm, EPG_COL_ALARM_TYPE, alarm_type, EPG_COL_DESCRIPTION,
        p->description != nullptr ? p->description : "", -1);
  }
  gtk_tree_view_set_model(view, GTK_TREE_MODEL(store));
  g_object_unref(store);
  g_signal_handlers_unblock_by_func(view, reinterpret_cast<gpointer>(on_row_selected), w);
  // The old rows are gone, so a program with the same id in the new ones must start again with a
  // first selection.
  epg_last_active_program_id = -1;
}

// Compares instead of subtracting, since the difference of two time_t values may not fit the gint
// result.
gint by_start(gconstpointer a, gconstpointer b) {
  time_t x = static_cast<const program_data_t*>(a)->startTime;
  time_t y = static_cast<const program_data_t*>(b)->startTime;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Handles each cursor report of a list, from taps, keys and code alike. The first report of a
// program selects it, scrolls to it and updates the menu; the next one with the same id opens its
// details. Tapping program 42 twice goes from -1 to 42, then to epg_menu_details.
void on_row_selected(GtkTreeView* view, gpointer data) {
  auto* w = static_cast<epg_widgets_t*>(data);
  gint i = list_index(w, GTK_WIDGET(view));
  if (i < 0) return;
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(view, &path, nullptr);
  // There is no cursor while a list has no rows or has just been given its model back.
  if (path == nullptr) return;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
  // Cursor and selection are separate in GTK; this makes the highlighted row the one that has the
  // cursor.
  if (!gtk_tree_selection_path_is_selected(selection, path))
    gtk_tree_selection_select_path(selection, path);
  w->activeView = GTK_WIDGET(view);
  // The array belongs to the path, so the number is copied out before the path is freed below.
  gint index = gtk_tree_path_get_indices(path)[0];
  GtkTreeIter iter;
  gboolean found = gtk_tree_model_get_iter(GTK_TREE_MODEL(w->list_model[i]), &iter, path);
  gtk_tree_path_free(path);
  if (!found) return;
  if (w->scroller != nullptr) {
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w->scroller));
    // Scrolls just far enough to show the row. With a row step of 30 and a page of 300, row 12
    // starts at 360 and the value is kept between 90 and 360: a view at 0 moves to 90, one at 200
    // stays.
    gdouble low = index * (EPG_ROW_HEIGHT + 4.0);
    gdouble value = CLAMP(gtk_adjustment_get_value(adj),
                          low - adj->page_size + EPG_ROW_HEIGHT + 4.0, low);
    // Keeps the result within the adjustment's range. The MAX covers contents shorter than the
    // page, where upper minus page size falls below lower.
    value = CLAMP(value, adj->lower, MAX(adj->lower, adj->upper - adj->page_size));
    gtk_adjustment_set_value(adj, value);
  }
  gint program_id = -1, start = 0, end = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(w->list_model[i]), &iter, EPG_COL_PROGRAM_ID, &program_id,
                     EPG_COL_START, &start, EPG_COL_END, &end, -1);
  // A row on air at selection_time leaves it alone, so moving sideways keeps the time of day:
  // 20:10 survives a 20:00 to 21:00 row, while a 21:00 to 22:00 row sets it to 21:00. Start 0, the
  // empty list's row, changes nothing.
  if (start > 0 && (w->selection_time < start || w->selection_time > end))
    w->selection_time = start;
  // Ids below 1 take this branch even when repeated, so the empty list's row does not lead to
  // details.
  if (program_id < 1 || program_id != epg_last_active_program_id) {
    epg_last_active_program_id = program_id;
    epg_menu_dimming(w);
  } else {
    epg_menu_details(nullptr, w);
  }
}

/* ---- channel-group selector ---- */

gboolean group_button_expose(GtkWidget* area, GdkEventExpose*, gpointer data) {
  auto* w = static_cast<epg_widgets_t*>(data);
  // The number is looked up at drawing time, so renumber_page can turn the same ten buttons into
  // another page without building new ones.
  gint number = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(area), "group"));
  GdkPixbuf* face = themed(number == w->ch_last_active_button
                               ? "qgn_cnr_channels_selection_button_active"
                               : "qgn_cnr_channels_selection_button_normal");
  GdkGC* gc = gdk_gc_new(area->window);
  GtkAllocation a = area->allocation;
  a.x = a.y = 0; /* the area draws in its own window */
  gint fx = a.x + (a.width - gdk_pixbuf_get_width(face)) / 2;
  gint fy = a.y + (a.height - gdk_pixbuf_get_height(face)) / 2;
  gdk_draw_pixbuf(area->window, gc, face, 0, 0, fx, fy, -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
  gchar* text = g_strdup_printf("%d", number);
  PangoLayout* layout = gtk_widget_create_pango_layout(area, text);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  gint tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  GdkColor ink;
  ui_theme_colour_gdk(number == w->ch_last_active_button ? "button_active_ink" : "button_ink",
                      &ink);
  gdk_gc_set_rgb_fg_color(gc, &ink);
  // Centres the number on the face: a face 40 wide at x 1 with text 12 wide puts the text at 1 +
  // 20 - 6 = 15.
  gdk_draw_layout(area->window, gc, fx + gdk_pixbuf_get_width(face) / 2 - tw / 2,
                  fy + gdk_pixbuf_get_height(face) / 2 - th / 2, layout);
  g_object_unref(layout);
  g_free(text);
  g_object_unref(gc);
  g_object_unref(face);
  return TRUE;
}

gboolean group_button_pressed(GtkWidget* box, GdkEventButton* event, gpointer) {
  // Read at the press and not fixed when connecting, because paging gives this box a different
  // group.
  gint number = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(box), "group"));
  return epg_ch_box_clicked(box, event, GINT_TO_POINTER(number));
}

// Does nothing without a full view, when the strip pointer is NULL.
void redraw_selector(epg_widgets_t* w) {
  if (w->ch_selector_area != nullptr) gtk_widget_queue_draw(w->ch_selector_area);
}

/* Numbers the ten slots from ch_buttons_from; slots past the last group
 * and arrows without a page behind them are hidden. */
void renumber_page(epg_widgets_t* w) {
  for (gint k = 0; k < EPG_GROUP_BUTTONS; ++k) {
    GtkWidget* box = w->ch_selector_buttons[k];
    if (box == nullptr) continue;
    // With 23 groups and a page from 21, the first three slots become 21 to 23 and the other seven
    // are hidden. 21 + 10 is past 23, so the next arrow goes too, while the previous arrow shows.
    gint number = w->ch_buttons_from + k;
    GtkWidget* area = gtk_bin_get_child(GTK_BIN(box));
    // Stored on both widgets: the press handler reads it from the box, the expose handler from the
    // drawing area.
    g_object_set_data(G_OBJECT(box), "group", GINT_TO_POINTER(number));
    g_object_set_data(G_OBJECT(area), "group", GINT_TO_POINTER(number));
    gtk_widget_set_visible(box, number <= w->ch_buttons_to_draw);
  }
  if (w->ch_prev_button != nullptr)
    gtk_widget_set_visible(w->ch_prev_button, w->ch_buttons_from > 1);
  if (w->ch_next_button != nullptr)
    gtk_widget_set_visible(w->ch_next_button,
                           w->ch_buttons_from + EPG_GROUP_BUTTONS <= w->ch_buttons_to_draw);
  redraw_selector(w);
}

// Turns to the page before and opens its last group, so that going left runs on without a jump:
// from page 11 to 20 it opens group 10. FALSE means there was no earlier page and nothing changed.
gboolean page_back(epg_widgets_t* w) {
  if (w->ch_buttons_from <= 1) return FALSE;
  w->ch_buttons_from = MAX(1, w->ch_buttons_from - EPG_GROUP_BUTTONS);
  renumber_page(w);
  epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(w->ch_buttons_from + EPG_GROUP_BUTTONS - 1));
  return TRUE;
}

// Turns to the next page and opens its first group: with 23 groups, the page from 1 becomes the
// page from 11 and group 11 opens. FALSE means no group lies beyond this page.
gboolean page_forward(epg_widgets_t* w) {
  if (w->ch_buttons_from + EPG_GROUP_BUTTONS > w->ch_buttons_to_draw) return FALSE;
  w->ch_buttons_from += EPG_GROUP_BUTTONS;
  renumber_page(w);
  epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(w->ch_buttons_from));
  return TRUE;
}

gboolean prev_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  return page_back(static_cast<epg_widgets_t*>(data));
}
gboolean next_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  return page_forward(static_cast<epg_widgets_t*>(data));
}

// The box has no window of its own, so the strip shows through around the image, and it is at
// least kTapSize each way even when the image is smaller.
GtkWidget* arrow_box(const gchar* image, GCallback pressed, epg_widgets_t* w) {
  GtkWidget* box = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  GdkPixbuf* px = themed(image);
  gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(px));
  g_object_unref(px);
  gtk_widget_set_size_request(box, kTapSize, kTapSize);
  g_signal_connect(box, "button-press-event", pressed, w);
  return box;
}

// Expects ch_buttons_to_draw to be set. All ten slots are built whatever the number of groups;
// renumber_page then hides the spare ones.
GtkWidget* build_selector(epg_widgets_t* w) {
  GtkWidget* strip = gtk_fixed_new();
  gtk_widget_set_size_request(strip, -1, kStripHeight);
  GdkPixbuf* face = themed("qgn_cnr_channels_selection_button_normal");
  // The 2 is the gap between neighbouring buttons.
  gint bw = MAX(kTapSize, gdk_pixbuf_get_width(face)) + 2;
  gint bh = MAX(kTapSize, gdk_pixbuf_get_height(face));
  g_object_unref(face);
  w->ch_prev_button = arrow_box("qgn_list_cnr_channels_previous_normal", G_CALLBACK(prev_pressed),
                                w);
  gtk_fixed_put(GTK_FIXED(strip), w->ch_prev_button, 4, (kStripHeight - kTapSize) / 2);
  gint shown = MIN(w->ch_buttons_to_draw, EPG_GROUP_BUTTONS);
  for (gint k = 0; k < EPG_GROUP_BUTTONS; ++k) {
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    /* Over the drawing area's window, so the box gets the press. */
    gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, bw, bh);
    gtk_container_add(GTK_CONTAINER(box), area);
    g_signal_connect(area, "expose-event", G_CALLBACK(group_button_expose), w);
    g_signal_connect(box, "button-press-event", G_CALLBACK(group_button_pressed), w);
    // With bw at 42 the slots start at 48, 90, 132 and so on, behind the previous arrow and its
    // margin.
    gtk_fixed_put(GTK_FIXED(strip), box, kTapSize + 8 + k * bw, (kStripHeight - bh) / 2);
    w->ch_selector_buttons[k] = box;
  }
  w->ch_next_button = arrow_box("qgn_list_cnr_channels_next_normal", G_CALLBACK(next_pressed), w);
  // Follows the last slot of the first page: 4 groups with bw at 42 put it at 48 + 4 * 42 = 216.
  // One slot's room is kept when there are no groups.
  gtk_fixed_put(GTK_FIXED(strip), w->ch_next_button, kTapSize + 8 + MAX(shown, 1) * bw,
                (kStripHeight - kTapSize) / 2);
  w->ch_selector_area = strip;
  return strip;
}

/* ---- layout ---- */

GtkWidget* framed(epg_widgets_t* w, GtkWidget* body) {
  GtkWidget* frame = pane_content_new();
  pane_content_set_mainview(PANE_CONTENT(frame), w->mainview);
  const gchar* names[8] = {"qgn_cnr_content_frame_main_top_left",
                           "qgn_cnr_content_frame_main_top_right",
                           "qgn_cnr_content_frame_main_bottom_left",
                           "qgn_cnr_content_frame_main_bottom_right",
                           "qgn_cnr_content_frame_main_tile_top",
                           "qgn_cnr_content_frame_main_tile_vertical_left",
                           "qgn_cnr_content_frame_main_tile_vertical_right",
                           "qgn_cnr_content_frame_main_tile_bottom"};
  GdkPixbuf* p[8];
  for (int i = 0; i < 8; ++i) p[i] = themed(names[i]);
  // The arguments are pairs of a part and its pixbuf, ended by -1. p follows the order of names,
  // so a change to one list has to be made in the other.
  pane_content_set_pixbufs(PANE_CONTENT(frame), PANE_CONTENT_TOP_LEFT, p[0], PANE_CONTENT_TOP_RIGHT,
                           p[1], PANE_CONTENT_BOTTOM_LEFT, p[2], PANE_CONTENT_BOTTOM_RIGHT, p[3],
                           PANE_CONTENT_TOP, p[4], PANE_CONTENT_LEFT, p[5], PANE_CONTENT_RIGHT,
                           p[6], PANE_CONTENT_BOTTOM, p[7], -1);
  for (auto* px : p) g_object_unref(px);
  pane_content_set_content_height(PANE_CONTENT(frame), 100);
  pane_content_set_background_color(PANE_CONTENT(frame), CNR_PANE_BG);
  pane_content_set_content_widget(PANE_CONTENT(frame), body);
  return frame;
}

// Builds the full view from channel_array, which must be filled before. The lists stay empty here;
// epg_activate fills them once the widgets are in place.
void create_full_layout(epg_widgets_t* w) {
  w->fixed_full = gtk_table_new(2, 1, FALSE);
  gtk_table_attach(GTK_TABLE(w->fixed_full), build_title_bar(w), 0, 1, 0, 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  GtkWidget* body = gtk_vbox_new(FALSE, 2);

  w->ch_count = static_cast<gint>(w->channel_array->len);
  w->ch_buttons_to_draw = group_count(w->ch_count);
  w->ch_buttons_from = 1;
  GtkWidget* top = gtk_hbox_new(FALSE, 4);
  // Creates header_combox, which is packed just below, and takes the day chosen on the last visit
  // from combox_active.
  epg_create_day_selector(w);
  GtkWidget* day_align = gtk_alignment_new(0, 0.5f, 0, 0);
  gtk_container_add(GTK_CONTAINER(day_align), w->header_combox);
  gtk_box_pack_start(GTK_BOX(top), day_align, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), build_selector(w), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(body), top, FALSE, FALSE, 0);

  GtkWidget* titles = gtk_hbox_new(FALSE, 0);
  GtkWidget* lists = gtk_hbox_new(FALSE, 0);
  for (gint i = 0; i < EPG_LISTS; ++i) {
    if (i > 0) {
      gtk_box_pack_start(GTK_BOX(titles), gtk_vseparator_new(), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(lists), gtk_vseparator_new(), FALSE, FALSE, 0);
    }
    w->ch_title_box[i] = gtk_event_box_new();
    ui_graphics_cache_modify_widget_bg(w->ch_title_box[i], ui_theme_colour("title_bg"));
    w->ch_title[i] = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(w->ch_title[i]), PANGO_ELLIPSIZE_END);
    gtk_container_add(GTK_CONTAINER(w->ch_title_box[i]), w->ch_title[i]);
    gtk_widget_set_size_request(w->ch_title_box[i], -1, kTapSize);
    // A new box has no handler yet. An id kept from an earlier box would make set_title disconnect
    // something this box does not have.
    w->ch_title_handler[i] = 0;
    gtk_box_pack_start(GTK_BOX(titles), w->ch_title_box[i], TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(lists), build_list(w, i), TRUE, TRUE, 0);
  }
  gtk_box_pack_start(GTK_BOX(body), titles, FALSE, FALSE, 0);
  GtkWidget* vert = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vert), lists, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(vert), gtk_hseparator_new(), FALSE, FALSE, 0);
  // One scroller around the lists side by side, so they move together and the rows stay level.
  // That is why on_row_selected and epg_adjust_selection set this adjustment and not one per list.
  w->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(w->scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  w->viewport = gtk_viewport_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(w->viewport), vert);
  gtk_container_add(GTK_CONTAINER(w->scroller), w->viewport);
  gtk_box_pack_start(GTK_BOX(body), w->scroller, TRUE, TRUE, 0);

  gtk_table_attach(GTK_TABLE(w->fixed_full), framed(w, body), 0, 1, 1, 2,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), 0, 0);
  /* Forgotten when the full view goes, so late callers see no widgets. */
  g_signal_connect_swapped(
      w->fixed_full, "destroy", G_CALLBACK(+[](epg_widgets_t* v) {
        v->fixed_full = nullptr;
        v->header_center = v->header_combox = v->scroller = v->viewport = nullptr;
        v->ch_selector_area = v->ch_prev_button = v->ch_next_button = nullptr;
        v->activeView = nullptr;
        for (gint i = 0; i < EPG_LISTS; ++i) {
          v->list_view[i] = v->ch_title[i] = v->ch_title_box[i] = nullptr;
          // Cleared without an unref: the views hold the stores, which go with them.
          v->list_model[i] = nullptr;
          v->ch_title_handler[i] = 0;
          g_free(v->ch_title_uri[i]);
          v->ch_title_uri[i] = nullptr;
        }
        for (auto& b : v->ch_selector_buttons) b = nullptr;
      }),
      w);
}

// Asks the main view to open the service; the widgets of the full view are built in epg_activate.
void open_full(gpointer data) {
  auto* w = static_cast<epg_widgets_t*>(data);
  main_view_open_view(w->mainview, w->serviceID);
}

void ask_about_outdated_data(epg_widgets_t* w) {
  time_t start = 0, end = 0;
  GError* error = nullptr;
  if (!UIC_get_service_metainfo(static_cast<gint>(w->serviceID), nullptr, &start, &end, &error)) {
    g_clear_error(&error);
    // An end of 0 lies before now, so a service whose times cannot be read is treated like one
    // with outdated data and the question is asked.
    end = 0;
  }
  if (end >= time(nullptr)) return;
  GtkWidget* note = talvik_note_new_confirmation_add_buttons(
      GTK_WINDOW(appdata.window), _("qtn_cinerra_data_is_outdated"), _("qtn_cinerra_yes_button"),
      GTK_RESPONSE_ACCEPT, _("qtn_cinerra_not_now_button"), GTK_RESPONSE_REJECT, nullptr);
  gint response = gtk_dialog_run(GTK_DIALOG(note));
  gtk_widget_destroy(note);
  if (response == GTK_RESPONSE_ACCEPT) epg_menu_refresh(nullptr, w);
}

gboolean after_opening(gpointer token) {
  // The idle call may run after the view is freed, so it looks the view up by token. The next test
  // covers a view that still exists but was closed in between.
  epg_widgets_t* w = epg_view_of_token(GPOINTER_TO_UINT(token));
  if (w == nullptr || !w->activated || w->fixed_full == nullptr) return G_SOURCE_REMOVE;
  if (w->list_view[0] != nullptr) select_neighbour(nullptr, 0, w);
  ask_about_outdated_data(w);
  return G_SOURCE_REMOVE;
}

}  // namespace

/* ---- interface ---- */

gboolean epg_web_address_allowed(const gchar* uri) {
  // Accepts http and https in upper or lower case. NULL and an address without a scheme are
  // refused, so other kinds of address from the channel data are neither shown as links nor
  // opened.
  if (uri == nullptr) return FALSE;
  gchar* scheme = g_uri_parse_scheme(uri);
  gboolean ok = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                      g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return ok;
}

epg_widgets_t* epg_view_of_token(guint token) {
  auto found = live_views().find(token);
  return found != live_views().end() ? found->second : nullptr;
}

// Creates the view's record, menu and preview pane, and a page whose callbacks lead back here
// through user_data. The full view is not built until epg_activate. serv_det may be NULL, which
// gives an empty title.
FullviewPage* epg_initialize(MainView* mainview, service_data_t* service,
                             service_details_t* serv_det) {
  g_return_val_if_fail(service != nullptr, nullptr);
  auto* w = g_new0(epg_widgets_t, 1);
  w->mainview = mainview;
  w->fullview = g_new0(FullviewPage, 1);
  w->title = g_strdup(serv_det != nullptr && serv_det->title != nullptr ? serv_det->title : "");
  w->serviceID = service->serviceID;
  // No group chosen yet; epg_day_selected_cb takes group 1 in that case.
  w->ch_last_active_button = -1;
  w->selection_time = static_cast<gint>(time(nullptr));
  w->channel_array = g_array_new(FALSE, TRUE, sizeof(gint));
  w->token = next_token++;
  live_views()[w->token] = w;
  epg_create_menu(w);

  w->fixed_pre = preview_pane_new();
  PreviewPane* pane = PREVIEW_PANE(w->fixed_pre);
  preview_pane_set_mainview(pane, mainview);
  preview_pane_set_header_text(pane, w->title);
  GdkPixbuf* icon = themed("qgn_cnr_icon_remoteepg");
  preview_pane_set_header_icon(pane, icon);
  g_object_unref(icon);
  preview_pane_set_header_callback(pane, open_full, w);

  FullviewPage* page = w->fullview;
  page->service_id = service->serviceID;
  page->service_type = service->s_type;
  page->activate = epg_activate;
  page->deactivate = epg_deactivate;
  page->hardkey_press = epg_hardkey_cb;
  page->user_data = w;
  // An empty holder that outlasts the layouts: epg_activate puts a new fixed_full in it each time.
  page->fullview = gtk_event_box_new();
  page->paneview = w->fixed_pre;
  return page;
}

// Ends the view and frees its record; NULL is accepted. The order matters, as several steps still
// use w.
void epg_deinitialize(gpointer widgets) {
  auto* w = static_cast<epg_widgets_t*>(widgets);
  if (w == nullptr) return;
  // First of all, so that a report arriving during the rest no longer finds the view.
  live_views().erase(w->token);
  if (w->updating) {
    GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
    gint id = static_cast<gint>(w->serviceID);
    g_array_append_val(ids, id);
    // The engine does not use the ids here: the call cancels every running feed refresh, not just
    // this service's.
    UIC_update_services_cancel(ids, nullptr, nullptr, nullptr);
    g_array_free(ids, TRUE);
  }
  // Must come before w is freed, because the layout's destroy handler writes to it and frees the
  // title addresses.
  if (w->fixed_full != nullptr) gtk_widget_destroy(w->fixed_full);
  // Another view may have become the active one since, and its pointer must stay.
  if (epg == w) epg = nullptr;
  g_array_free(w->channel_array, TRUE);
  if (w->menumanager != nullptr) g_object_unref(w->menumanager);
  if (w->actionGroup != nullptr) g_object_unref(w->actionGroup);
  g_free(w->title);
  g_free(w);
}

// Shows the full view: reads the channels, builds the widgets, then restores the group and day of
// the last visit. Group, day and selection time live in w and so survive the widgets.
gboolean epg_activate(FullviewPage* page) {
  auto* w = static_cast<epg_widgets_t*>(page->user_data);
  // Set before anything is filled, because epg_ch_box_clicked reaches the view through this
  // pointer.
  epg = w;
  epg_last_active_program_id = -1;
  w->status = 1;
  // UIC_get_channel_ids appends, so without this the channels would be there twice on the second
  // visit. If the call fails, the lists come up empty.
  g_array_set_size(w->channel_array, 0);
  GError* error = nullptr;
  if (!UIC_get_channel_ids(static_cast<gint>(w->serviceID), w->favorites, w->channel_array, &error))
    g_clear_error(&error);
  if (w->fixed_full != nullptr) gtk_widget_destroy(w->fixed_full);
  create_full_layout(w);
  gtk_container_add(GTK_CONTAINER(page->fullview), w->fixed_full);
  gtk_widget_show_all(w->fixed_full);
  epg_activate_menu(w);
  if (appdata.window != nullptr)
    gtk_window_set_title(GTK_WINDOW(appdata.window), _("qtn_cinerra_remote_epg_title"));

  /* The group shown before, on its page; a later page starts on its first
   * group, as paging there would. */
  gint wanted = w->ch_last_active_button;
  // There may be fewer channels than last time, for example with favourites switched on. A group
  // that is gone falls back to the first.
  if (wanted > w->ch_buttons_to_draw) wanted = w->ch_last_active_button = -1;
  // After gtk_widget_show_all, which has made the spare slots and both arrows visible.
  renumber_page(w);
  // For group 23 of 25 the page goes from 1 to 11 to 21 and stops, as 23 is below 31. page_forward
  // changes ch_last_active_button on the way, hence the copy in wanted; group 21 is then shown.
  while (wanted > 0 && wanted >= w->ch_buttons_from + EPG_GROUP_BUTTONS && page_forward(w)) {
  }
  if (wanted > EPG_GROUP_BUTTONS) w->ch_last_active_button = w->ch_buttons_from;
  // Called by hand for the first fill: the day was set before the "changed" handler was connected,
  // so no signal has done it.
  epg_day_selected_cb(w->header_combox != nullptr ? GTK_COMBO_BOX(w->header_combox) : nullptr, w);
  renumber_page(w);
  epg_adjust_selection(w);
  w->activated = TRUE;
  /* Focus and the question wait until the main view shows the page. */
  gdk_threads_add_idle(after_opening, GUINT_TO_POINTER(w->token));
  return TRUE;
}

gboolean epg_deactivate(FullviewPage* page) {
  auto* w = static_cast<epg_widgets_t*>(page->user_data);
  // Cleared first, so an after_opening call still waiting does nothing.
  w->activated = FALSE;
  // The destroy handler sets the widget pointers to NULL, and with them epg_ch_box_clicked and the
  // key handler turn into no-ops.
  if (w->fixed_full != nullptr) gtk_widget_destroy(w->fixed_full);
  w->status = 0;
  epg_deactivate_menu(w);
  epg_last_active_program_id = -1;
  return TRUE;
}

void epg_close_fullscreen(epg_widgets_t* w) { main_view_close_view(w->mainview, w->serviceID); }

// Rebuilds the view after the favourites setting changed, since the channel ids are read in
// epg_activate. The flag is cleared first so that one change causes one rebuild.
gboolean epg_switch_view_mode(epg_widgets_t* w) {
  if (w->fav_change_action) {
    w->fav_change_action = FALSE;
    epg_deactivate(w->fullview);
    epg_activate(w->fullview);
  }
  return TRUE;
}

// Lists the days the guide has data for, from today on. An entry's index is its distance from
// today, which guide_day_start counts on. When the service's times cannot be read the box stays
// empty and epg_day_selected_cb falls back to today.
void epg_create_day_selector(epg_widgets_t* w) {
  w->header_combox = gtk_combo_box_new_text();
  gtk_widget_set_size_request(w->header_combox, 215, kTapSize);
  gtk_combo_box_set_focus_on_click(GTK_COMBO_BOX(w->header_combox), FALSE);
  time_t start = 0, end = 0;
  GError* error = nullptr;
  if (!UIC_get_service_metainfo(static_cast<gint>(w->serviceID), nullptr, &start, &end, &error)) {
    g_clear_error(&error);
    gtk_widget_show(w->header_combox);
    return;
  }
  time_t midnight = local_midnight(time(nullptr));
  w->start_time = MAX(start, midnight);
  w->end_time = end;
  // If today is Monday and the data ends on Wednesday at 15:00, Monday to Wednesday are listed:
  // Thursday's midnight is past the end and stops the loop.
  time_t last = MIN(end, midnight + kMaxDays * kDay);
  gint days = 0;
  for (gint d = 0; d < kMaxDays; ++d) {
    struct tm t;
    time_t now = time(nullptr);
    localtime_r(&now, &t);
    t.tm_mday += d;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    time_t day = mktime(&t);
    if (day >= last) break;
    gint secs = static_cast<gint>(day);
    gchar* weekday = secs_to_dates(&secs, 4);
    gchar* date = secs_to_dates(&secs, 5);
    gchar* text = g_strdup_printf("%s %s", weekday, date);
    gtk_combo_box_append_text(GTK_COMBO_BOX(w->header_combox), text);
    g_free(text);
    g_free(weekday);
    g_free(date);
    ++days;
  }
  if (days > 0) {
    // The day remembered from the last visit may lie beyond the data now; today is shown instead.
    if (w->combox_active >= static_cast<guint>(days)) w->combox_active = 0;
    gtk_combo_box_set_active(GTK_COMBO_BOX(w->header_combox), static_cast<gint>(w->combox_active));
  }
  gtk_widget_show(w->header_combox);
  // Connected after the active day is set, because the handler fills the lists and these are not
  // built yet.
  g_signal_connect(w->header_combox, "changed", G_CALLBACK(epg_day_selected_cb), w);
}

void epg_day_selected_cb(GtkComboBox* combo, gpointer widgets) {
  auto* w = static_cast<epg_widgets_t*>(widgets);
  // An empty box reports -1, which is turned into day 0 below.
  gint active = combo != nullptr ? gtk_combo_box_get_active(combo) : 0;
  w->combox_active = static_cast<guint>(MAX(active, 0));
  w->fetch_start_time = guide_day_start(w->combox_active);
  // Saved now because epg_ch_box_clicked moves the focus to the first list.
  GtkWidget* had_cursor = w->activeView;
  gint group = w->ch_last_active_button > 0 ? w->ch_last_active_button : 1;
  epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(group));
  epg_last_active_program_id = -1;
  gint i = had_cursor != nullptr ? list_index(w, had_cursor) : -1;
  if (i >= 0) {
    gtk_widget_grab_focus(w->list_view[i]);
    // The cursor goes by the present time here, but placing it may change selection_time through
    // on_row_selected, so the old value is put back.
    gint saved = w->selection_time;
    w->selection_time = static_cast<gint>(time(nullptr));
    cursor_to_on_air(w, i, TRUE);
    w->selection_time = saved;
    /* Placed by the view, not chosen: the next tap is a first selection. */
    epg_last_active_program_id = -1;
  }
}

// The one way to show a group, shared by buttons, paging, keys, day changes and reloads. Widget
// and event are not used, so callers pass NULL. Groups count from 1. Afterwards the first list has
// the focus; callers wanting another list choose it after this returns.
gboolean epg_ch_box_clicked(GtkWidget*, GdkEventButton*, gpointer group_number) {
  epg_widgets_t* w = epg;
  if (w == nullptr || w->fixed_full == nullptr) return FALSE;
  gint n = GPOINTER_TO_INT(group_number);
  w->ch_last_active_button = n;
  redraw_selector(w);
  epg_list_filler(n - 1, w);
  // Puts a cursor in each list and scrolls first; select_neighbour then gives the first list the
  // focus and clears the last program id.
  epg_adjust_selection(w);
  if (w->list_view[0] != nullptr) select_neighbour(w->activeView, 0, w);
  return TRUE;
}

// Fills the lists with the three channels of a group, counted from 0 here, for the 24 hours from
// fetch_start_time.
void epg_list_filler(gint group_index, epg_widgets_t* w) {
  GList* items = scm_get_items_atfer(w->fetch_start_time);
  // Schedule items by program, with room for several per program. The map points into items, which
  // is therefore freed only after the last list is filled.
  std::unordered_multimap<gint, ScheduleItem*> by_program;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<ScheduleItem*>(l->data);
    if (item->service_id == static_cast<gint>(w->serviceID))
      by_program.emplace(item->program_id, item);
  }
  for (gint i = 0; i < EPG_LISTS; ++i) {
    if (w->list_view[i] == nullptr) continue;
    // Group index 2 and list 1 give position 7. With 8 channels that is the last one; list 2 would
    // need position 8 and comes up empty.
    guint position = static_cast<guint>(3 * group_index + i);
    channel_data_t* channel = nullptr;
    GList* programs = nullptr;
    if (group_index >= 0 && position < w->channel_array->len) {
      gint id = g_array_index(w->channel_array, gint, position);
      GError* error = nullptr;
      if (!UIC_get_channel_details(static_cast<gint>(w->serviceID), id, &channel, &error)) {
        g_clear_error(&error);
      } else if (!UIC_get_program(static_cast<gint>(w->serviceID), id, -1, w->fetch_start_time,
                                  w->fetch_start_time + kDay, -1, &programs, &error)) {
        g_clear_error(&error);
      }
      // The search for the program on air walks the rows in order and needs rising start times.
      programs = g_list_sort(programs, by_start);
    }
    fill_list(w, i, channel, programs, by_program);
    // The record is the caller's even when UIC_get_channel_details failed, so the test is for the
    // pointer and not for success.
    if (channel != nullptr) UIC_free_channel_data(channel);
    g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(UIC_free_program_data));
  }
  scm_free_schedule_list(items);
}

// Finds the row on air at `time` and returns its index, with *iter set, or -1 with *iter
// untouched. Rows must be sorted by start. For starts at 18:00, 19:00 and 20:30 and a time of
// 19:45, the walk stops at 20:30 and returns row 1.
gint epg_find_iter_for_current_program(time_t time, GtkTreeModel* model, GtkTreeIter* iter) {
  GtkTreeIter first;
  if (!gtk_tree_model_get_iter_first(model, &first)) return -1;
  GtkTreeIter prev = first, cur = first;
  gint index = 0;
  while (gtk_tree_model_iter_next(model, &cur)) {
    gint start = 0;
    gtk_tree_model_get(model, &cur, EPG_COL_START, &start, -1);
    // The row before the first later one is taken without a look at its end, so in a gap between
    // programs the one just over is returned.
    if (start > time) {
      *iter = prev;
      return index;
    }
    prev = cur;
    ++index;
  }
  /* No later row starts after `time`: the last row is on air while it
   * runs (a single row that has not begun yet counts as the next one). */
  gint start = 0, end = 0;
  gtk_tree_model_get(model, &prev, EPG_COL_START, &start, EPG_COL_END, &end, -1);
  // The row of an empty list has start and end 0, fits neither case and gives -1, so it has no say
  // in where epg_adjust_selection scrolls.
  if ((index == 0 && start > time) || (start <= time && time < end)) {
    *iter = prev;
    return index;
  }
  return -1;
}

void epg_adjust_selection(epg_widgets_t* w) {
  gint smallest = -1;
  for (gint i = 0; i < EPG_LISTS; ++i) {
    if (w->list_view[i] == nullptr) continue;
    gint index = cursor_to_on_air(w, i, FALSE);
    // The topmost of the rows found decides: for rows 4, 7 and 5 the view scrolls to 4, and the
    // other two lie below it.
    if (index >= 0 && (smallest < 0 || index < smallest)) smallest = index;
  }
  if (w->scroller == nullptr) return;
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w->scroller));
  gdouble value = MAX(smallest, 0) * static_cast<gdouble>(EPG_ROW_HEIGHT);
  // Set after the cursors are placed, because each placement may itself have scrolled the view
  // through on_row_selected.
  gtk_adjustment_set_value(adj,
                           CLAMP(value, adj->lower, MAX(adj->lower, adj->upper - adj->page_size)));
}

// Gives the program's row focus and cursor; when the program is not in the list, nothing changes.
void epg_select_program(GtkTreeView* view, gint program_id) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  if (model == nullptr) return;
  GtkTreeIter iter;
  gint index = 0;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter), ++index) {
    gint id = -1;
    gtk_tree_model_get(model, &iter, EPG_COL_PROGRAM_ID, &id, -1);
    if (id == program_id) {
      gtk_widget_grab_focus(GTK_WIDGET(view));
      set_cursor_at(view, index);
      return;
    }
  }
}

void epg_reset_last_selection_id(void) { epg_last_active_program_id = -1; }

// Reads the shown group again while the user keeps the list, the scroll position and, if it is
// still there, the program.
void epg_reload_group(epg_widgets_t* w, gint program_id) {
  if (w->fixed_full == nullptr) return;
  // List and scroll position are noted first, as showing the group moves to the first list and
  // scrolls to the time selected.
  gint active = w->activeView != nullptr ? list_index(w, w->activeView) : -1;
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w->scroller));
  gdouble position = gtk_adjustment_get_value(adj);
  epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(MAX(w->ch_last_active_button, 1)));
  gtk_adjustment_set_value(adj, position);
  // Before the program is selected again, so that its cursor report counts as a first one and does
  // not open the details.
  epg_reset_last_selection_id();
  if (active >= 0) {
    w->activeView = w->list_view[active];
    epg_select_program(GTK_TREE_VIEW(w->list_view[active]), program_id);
  }
}

void epg_redraw_title_bar(epg_widgets_t* w) {
  if (w->header_center != nullptr) gtk_widget_queue_draw(w->header_center);
}

namespace {

/* Up and Down: the list moves the cursor unless it is at the end. */
gboolean vertical_key(epg_widgets_t* w, gint step) {
  // FALSE hands the key to the tree view, which moves the cursor itself; TRUE swallows it. With 5
  // rows and the cursor on 4, Down gives 5 and is swallowed, so the focus does not leave the list.
  if (w->activeView == nullptr) return FALSE;
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(w->activeView), &path, nullptr);
  if (path == nullptr) return TRUE;
  gint index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  gint rows = gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(w->activeView)),
                                             nullptr);
  gint next = index + step;
  return next < 0 || next >= rows;
}

// Acts on the row under the cursor as if it had been tapped, without moving anything. Pressed
// again on the same program, it opens the details.
void treat_as_selected(epg_widgets_t* w, gint i) {
  GtkTreeView* view = GTK_TREE_VIEW(w->list_view[i]);
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(view, &path, nullptr);
  if (path == nullptr) return;
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), path);
  gtk_tree_path_free(path);
  on_row_selected(view, w);
}

// Left and Right go through the lists of a group, then on into the next group and page. Left from
// the first list of group 4 ends in the last list of group 3.
gboolean horizontal_key(epg_widgets_t* w, gint step) {
  gint i = w->activeView != nullptr ? list_index(w, w->activeView) : -1;
  if (i < 0) return FALSE;
  gint to = i + step;
  if (to >= 0 && to < EPG_LISTS) {
    select_neighbour(w->activeView, to, w);
    return TRUE;
  }
  gint group = w->ch_last_active_button;
  if (step < 0) {
    if (group <= 1) return TRUE;
    // At the edge of a page the paging function picks the group. The key counts as used whatever
    // it returns.
    if (group == w->ch_buttons_from) return page_back(w) || TRUE;
    epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(group - 1));
    // Showing the group has put the focus in the first list, but coming from the right the user
    // expects the last one.
    select_neighbour(w->list_view[0], EPG_LISTS - 1, w);
    treat_as_selected(w, EPG_LISTS - 1);
  } else {
    if (group >= w->ch_buttons_to_draw) return TRUE;
    if (group == w->ch_buttons_from + EPG_GROUP_BUTTONS - 1) return page_forward(w) || TRUE;
    // No select_neighbour here: showing the group already leaves the first list active.
    epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(group + 1));
    treat_as_selected(w, 0);
  }
  return TRUE;
}

}  // namespace

// TRUE means the key was used here, FALSE that it is left to others. Without a full view no key is
// taken.
gboolean epg_hardkey_cb(guint keyval, gpointer widgets) {
  auto* w = static_cast<epg_widgets_t*>(widgets);
  if (w == nullptr || w->fixed_full == nullptr) return FALSE;
  switch (keyval) {
    case GDK_Up:
      return vertical_key(w, -1);
    case GDK_Down:
      return vertical_key(w, 1);
    case GDK_Left:
      return horizontal_key(w, -1);
    case GDK_Right:
      return horizontal_key(w, 1);
    case GDK_Return:
    case GDK_KP_Enter: {
      if (w->status != 1) return FALSE;
      gint i = w->activeView != nullptr ? list_index(w, w->activeView) : -1;
      if (i < 0) return FALSE;
      treat_as_selected(w, i);
      // A row without a program has an id below 1, and the key is then passed on.
      return epg_last_active_program_id > 0;
    }
    case GDK_Escape:
      epg_close_fullscreen(w);
      return FALSE;
    case GDK_F6:
      ui_toggle_fullscreen();
      return TRUE;
    default:
      return FALSE;
  }
}
