/* The view of a media-server or live-TV service: its pane, its full view
 * (title bar, tabs, close area, notebook of pages) and the page life cycle.
 * Main thread, GDK lock held; the refresh result arrives on an engine
 * thread and is handed to the main loop, where the view is looked up by its
 * token so that a result for a view already gone finds nothing. */
#include "video_remote_view.h"

#include <cmath>

#include <glib/gi18n.h>

#include <map>

#include "engine_if.h"
#include "preview_pane.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_vr_controller.h"
#include "utils.h"
#include "vr_page_wrappers.h"

namespace {

constexpr gint kIconSize = 32;
constexpr gint kTitleWidth = 200;
constexpr gint kCloseWidth = 100;
// Text starts 15 pixels in; with 30 pixels of padding in total, 15 remain on the right when the
// text decides the tab's width.
constexpr gint kTabTextX = 15;
constexpr gint kTabPadding = 30;
constexpr gint kPreviewHeight = 200;

/* A tab of the tab row: an event box that draws its images and text. */
struct VideoRemoteTab {
  GtkWidget* widget;
  GdkPixbuf *left, *right, *center;       /* selected look */
  GdkPixbuf *left_p, *right_p, *center_p; /* passive look */
  gboolean active;
  gchar* title;
  // Index of the page in the notebook, which tab_pressed switches to.
  gint pagenumber;
  // Borrowed; video_remote_deinitialize destroys the widgets before it frees the view.
  VideoRemoteView* view;
};

// Registry of the existing views by token, filled by video_remote_view_initialize and emptied by
// video_remote_deinitialize. The map has no lock, so it may be used on the main thread only.
std::map<guint, VideoRemoteView*>& live_views() {
  static std::map<guint, VideoRemoteView*> views;
  return views;
}
// Counts up for each new view, so a late result for a view that is gone does not hit a newer one,
// even if that one sits at the same address.
guint next_token = 1;

VideoRemoteView* view_of_token(guint token) {
  auto found = live_views().find(token);
  return found != live_views().end() ? found->second : nullptr;
}

// The caller owns the returned reference and either drops it or keeps it in a field that is
// released at teardown.
GdkPixbuf* themed(const gchar* name) { return ui_graphics_cache_get_pixbuf(name); }

void unref_pixbuf(GdkPixbuf** p) {
  if (*p != nullptr) g_object_unref(*p);
  *p = nullptr;
}

// The new value is referenced before the old one is dropped, so passing the pixbuf already in the
// slot cannot destroy it. NULL just empties the slot.
void replace_pixbuf(GdkPixbuf** slot, GdkPixbuf* value) {
  if (value != nullptr) g_object_ref(value);
  unref_pixbuf(slot);
  *slot = value;
}

/* Tiles pixbuf over [x, x + width) of the drawable, at its natural height. */
void tile(GdkDrawable* d, GdkGC* gc, GdkPixbuf* pixbuf, gint x, gint y, gint width) {
  if (pixbuf == nullptr) return;
  gint pw = gdk_pixbuf_get_width(pixbuf);
  gint ph = gdk_pixbuf_get_height(pixbuf);
  // The last copy is cut to fit: a 10 pixel image over a width of 25 is drawn at 0, 10 and 20, the
  // last time 5 pixels wide. The test of pw keeps a zero step from looping forever.
  for (gint at = 0; at < width && pw > 0; at += pw)
    gdk_draw_pixbuf(d, gc, pixbuf, 0, 0, x + at, y, MIN(pw, width - at), ph, GDK_RGB_DITHER_NONE, 0,
                    0);
}

// A width and height of -1 stand for the whole pixbuf. NULL draws nothing, so callers may pass an
// image that is absent.
void draw_pixbuf(GdkDrawable* d, GdkGC* gc, GdkPixbuf* pixbuf, gint x, gint y) {
  if (pixbuf != nullptr)
    gdk_draw_pixbuf(d, gc, pixbuf, 0, 0, x, y, -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
}

GdkPixbuf* scaled(GdkPixbuf* pixbuf, gint width, gint height) {
  // The scaler needs sizes above zero, so anything else gives NULL. A result is a new pixbuf that
  // the caller releases.
  if (pixbuf == nullptr || width <= 0 || height <= 0) return nullptr;
  return gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR);
}

/* The service's icon from the icon cache at 32 x 32 (aspect kept), or NULL. */
GdkPixbuf* icon_of_uri(const gchar* uri) {
  // A missing address, an empty one and the literal text "(NULL)" in any letter case all count as
  // no icon.
  if (uri == nullptr || *uri == '\0' || g_ascii_strcasecmp(uri, "(NULL)") == 0) return nullptr;
  gchar* path = get_icon_path(uri);
  // A 64 x 48 picture becomes 32 x 24. A file that cannot be loaded gives NULL, and the reason is
  // not asked for.
  GdkPixbuf* icon = path != nullptr ? gdk_pixbuf_new_from_file_at_scale(path, kIconSize, kIconSize,
                                                                        TRUE, nullptr)
                                    : nullptr;
  g_free(path);
  return icon;
}

// Asks the engine for the service's details anew on each call, which lets a finished refresh show
// a changed icon. The error and both records are released whether or not the call succeeded; the
// caller owns the icon.
GdkPixbuf* service_icon(guint service_id) {
  service_data_t* service = nullptr;
  service_details_t* details = nullptr;
  GError* error = nullptr;
  GdkPixbuf* icon = nullptr;
  if (UIC_get_service_details(static_cast<gint>(service_id), &service, &details, &error))
    icon = icon_of_uri(service->iconURI);
  g_clear_error(&error);
  mm_free_service_data(service);
  mm_free_service_details_data(details);
  return icon;
}

GtkWidget* window_widget() {
  return appdata.window != nullptr ? GTK_WIDGET(appdata.window) : nullptr;
}

/* ---- tabs ---- */

VideoRemoteTab* tab_of(GtkWidget* widget) {
  // NULL and widgets without "vr-tab" data both give NULL, which set_tab_active relies on to
  // ignore them.
  return widget != nullptr
             ? static_cast<VideoRemoteTab*>(g_object_get_data(G_OBJECT(widget), "vr-tab"))
             : nullptr;
}

// tab_new measures with this layout and tab_expose draws with it, so a font changed here changes
// the width and the text together.
PangoLayout* tab_layout(GtkWidget* widget, const gchar* text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

/* The words of a tab, black or white, whichever reads better on the
 * middle of its theme's image: the themes paint the chosen tab light and
 * the others darker, in tones of their own. */
GdkColor ink_on(GdkPixbuf* face) {
  GdkColor white = {0, 0xffff, 0xffff, 0xffff}, black = {0, 0, 0, 0};
  if (face == nullptr || gdk_pixbuf_get_n_channels(face) < 3) return white;
  // Samples the single pixel at half the width and half the height. Rows are stepped by the
  // rowstride because they may be padded beyond width times channels.
  const guchar* px = gdk_pixbuf_get_pixels(face) +
                     gdk_pixbuf_get_height(face) / 2 * gdk_pixbuf_get_rowstride(face) +
                     gdk_pixbuf_get_width(face) / 2 * gdk_pixbuf_get_n_channels(face);
  // Turns an sRGB byte into linear light, which the weights below expect. A grey of 128 ends at
  // about 0.216 and gets black text; a grey of 100 ends at about 0.127 and gets white.
  auto linear = [](guchar v) {
    double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  double l = 0.2126 * linear(px[0]) + 0.7152 * linear(px[1]) + 0.0722 * linear(px[2]);
  /* Equal contrast with black and with white lies at a luminance of 0.179. */
  return l > 0.179 ? black : white;
}

gboolean tab_expose(GtkWidget* widget, GdkEventExpose*, gpointer data) {
  auto* tab = static_cast<VideoRemoteTab*>(data);
  GdkPixbuf* left = tab->active ? tab->left : tab->left_p;
  GdkPixbuf* right = tab->active ? tab->right : tab->right_p;
  GdkPixbuf* center = tab->active ? tab->center : tab->center_p;
  GtkAllocation a = widget->allocation;
  GdkGC* gc = gdk_gc_new(widget->window);
  gint lw = left != nullptr ? gdk_pixbuf_get_width(left) : 0;
  gint rw = right != nullptr ? gdk_pixbuf_get_width(right) : 0;
  // The middle image is stretched over what the end pieces leave: in a 110 pixel tab with ends of
  // 12 each it is 86 wide, starting at 12. If nothing is left it is skipped.
  if (center != nullptr && a.width - lw - rw > 0) {
    GdkPixbuf* wide = scaled(center, a.width - lw - rw, gdk_pixbuf_get_height(center));
    draw_pixbuf(widget->window, gc, wide, lw, 0);
    if (wide != nullptr) g_object_unref(wide);
  }
  draw_pixbuf(widget->window, gc, left, 0, 0);
  draw_pixbuf(widget->window, gc, right, a.width - rw, 0);
  PangoLayout* layout = tab_layout(widget, tab->title);
  gint tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  GdkColor colour = ink_on(center);
  gdk_gc_set_rgb_fg_color(gc, &colour);
  gdk_draw_layout(widget->window, gc, kTabTextX, MAX(0, (a.height - th) / 2), layout);
  g_object_unref(layout);
  g_object_unref(gc);
  // TRUE ends the event here, so the event box's own expose handler does not run after the
  // drawing.
  return TRUE;
}

void set_tab_active(GtkWidget* widget, gboolean active) {
  VideoRemoteTab* tab = tab_of(widget);
  if (tab == nullptr) return;
  tab->active = active;
  gtk_widget_queue_draw(widget);
}

gboolean tab_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* tab = static_cast<VideoRemoteTab*>(data);
  // Only the notebook is told. Its switch-page signal reaches page_switched, which moves the
  // activation from the old page to the new one and repaints their tabs.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(tab->view->notebook), tab->pagenumber);
  return TRUE;
}

// Runs as the destroy notify of the "vr-tab" data, so it must not be called directly on a tab
// whose widget still exists.
void free_tab(gpointer data) {
  auto* tab = static_cast<VideoRemoteTab*>(data);
  for (GdkPixbuf** p :
       {&tab->left, &tab->right, &tab->center, &tab->left_p, &tab->right_p, &tab->center_p})
    unref_pixbuf(p);
  g_free(tab->title);
  delete tab;
}

GtkWidget* tab_new(VideoRemoteView* view, const gchar* title, gint pagenumber, gint height) {
  auto* tab = new VideoRemoteTab{};
  tab->view = view;
  tab->title = g_strdup(title);
  tab->pagenumber = pagenumber;
  // A new tab has the selected look until video_remote_initialize turns all tabs passive.
  tab->active = TRUE;
  tab->left = themed("qgn_cnr_livetv_titletab_left_selected");
  tab->center = themed("qgn_cnr_livetv_titletab_center_selected");
  tab->right = themed("qgn_cnr_livetv_titletab_right_selected");
  tab->left_p = themed("qgn_cnr_livetv_titletab_left_passive");
  tab->center_p = themed("qgn_cnr_livetv_titletab_center_passive");
  tab->right_p = themed("qgn_cnr_livetv_titletab_right_passive");
  tab->widget = gtk_event_box_new();
  gtk_widget_set_app_paintable(tab->widget, TRUE);
  // The event box owns the record from here on, so the handlers connected below can hold a bare
  // pointer to it.
  g_object_set_data_full(G_OBJECT(tab->widget), "vr-tab", tab, free_tab);
  PangoLayout* layout = tab_layout(tab->widget, title);
  gint tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  gint ends = gdk_pixbuf_get_width(tab->left) + gdk_pixbuf_get_width(tab->right);
  // The padded text decides the width unless the end pieces need more: 80 pixels of text and ends
  // of 12 + 12 give MAX(110, 39) = 110.
  gtk_widget_set_size_request(tab->widget, MAX(tw + kTabPadding, ends + kTabTextX), height);
  g_signal_connect(tab->widget, "expose-event", G_CALLBACK(tab_expose), tab);
  g_signal_connect(tab->widget, "button-press-event", G_CALLBACK(tab_pressed), tab);
  return tab->widget;
}

/* ---- title bar and close area ---- */

gint title_bar_height(VideoRemoteView* view) {
  gint h = 0;
  for (GdkPixbuf* p : {view->title_left, view->title_right})
    if (p != nullptr) h = MAX(h, gdk_pixbuf_get_height(p));
  // At least 40 pixels, also when the theme's images are absent or lower. Title area, tabs and
  // close area all request this height, which keeps the top row even.
  return MAX(h, 40);
}

gboolean title_expose(GtkWidget* widget, GdkEventExpose*, gpointer data) {
  auto* view = static_cast<VideoRemoteView*>(data);
  GtkAllocation a = widget->allocation;
  GdkGC* gc = gdk_gc_new(widget->window);
  gint lw = view->title_left != nullptr ? gdk_pixbuf_get_width(view->title_left) : 0;
  draw_pixbuf(widget->window, gc, view->title_left, 0, 0);
  tile(widget->window, gc, view->title_center, lw, 0, a.width - lw);
  gint text_x = 5;
  if (view->title_icon != nullptr) {
    draw_pixbuf(widget->window, gc, view->title_icon, 10, 8);
    // A 32 pixel icon drawn at 10 ends at 42 and the text starts at 57, so 15 pixels lie between
    // them.
    text_x = gdk_pixbuf_get_width(view->title_icon) + 25;
  }
  // During a refresh the updating text is drawn instead of the title. view->title itself stays
  // unchanged, so clearing the flag and redrawing brings it back.
  PangoLayout* layout = gtk_widget_create_pango_layout(
      widget, view->updating ? _("qtn_cinerra_updating") : view->title);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_14);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  // Pango counts in 1/PANGO_SCALE of a pixel. In a 200 pixel area with text at 57, 138 pixels
  // remain, and a longer title ends in an ellipsis. MAX matters because a width of -1 would mean
  // no limit.
  pango_layout_set_width(layout, MAX(0, a.width - text_x - 5) * PANGO_SCALE);
  gint tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  GdkColor white = {0, 0xffff, 0xffff, 0xffff};
  gdk_gc_set_rgb_fg_color(gc, &white);
  gdk_draw_layout(widget->window, gc, text_x, MAX(0, (a.height - th - 10) / 2), layout);
  g_object_unref(layout);
  g_object_unref(gc);
  return TRUE;
}

gboolean close_expose(GtkWidget* widget, GdkEventExpose*, gpointer data) {
  auto* view = static_cast<VideoRemoteView*>(data);
  GtkAllocation a = widget->allocation;
  GdkGC* gc = gdk_gc_new(widget->window);
  tile(widget->window, gc, view->title_center, 0, 0, a.width);
  if (view->title_right != nullptr)
    draw_pixbuf(widget->window, gc, view->title_right,
                a.width - gdk_pixbuf_get_width(view->title_right), 0);
  if (view->close_icon != nullptr)
    draw_pixbuf(widget->window, gc, view->close_icon,
                a.width - gdk_pixbuf_get_width(view->close_icon) - 10,
                MAX(0, (a.height - gdk_pixbuf_get_height(view->close_icon) - 10) / 2));
  g_object_unref(gc);
  return TRUE;
}

gboolean header_pressed(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* view = static_cast<VideoRemoteView*>(data);
  // painted_box connects this to the title area and the close area alike, so a press on either one
  // closes the view. The press is consumed even when no callback is set.
  if (view->cb != nullptr) view->cb(view->user_data);
  return TRUE;
}

GtkWidget* painted_box(VideoRemoteView* view, GCallback expose, gint width, gint height) {
  GtkWidget* box = gtk_event_box_new();
  // Keeps GTK from painting the background itself, since the expose handler draws the whole bar.
  gtk_widget_set_app_paintable(box, TRUE);
  gtk_widget_set_size_request(box, width, height);
  g_signal_connect(box, "expose-event", expose, view);
  g_signal_connect(box, "button-press-event", G_CALLBACK(header_pressed), view);
  return box;
}

void redraw_title(VideoRemoteView* view) {
  // title_area becomes NULL once the main window is destroyed, so a later title change draws
  // nothing.
  if (view->title_area != nullptr) gtk_widget_queue_draw(view->title_area);
}

/* ---- pages ---- */

VideoRemotePage* current_page(VideoRemoteView* view) {
  // An empty notebook reports -1, which matches no appended page, so the result is then NULL.
  gint current = gtk_notebook_get_current_page(GTK_NOTEBOOK(view->notebook));
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    if (page->pagenumber == current) return page;
  }
  return nullptr;
}

// Calls the page's handler without looking at page_is_active, so a caller that may meet an active
// page has to test the flag first, as page_switched does.
void activate(VideoRemotePage* page) {
  set_tab_active(page->tab, TRUE);
  if (page->activate_page != nullptr) page->activate_page(page->page_data);
  page->page_is_active = TRUE;
}

void deactivate(VideoRemotePage* page) {
  set_tab_active(page->tab, FALSE);
  // The page's handler runs only if the page was active; a repeated call merely repaints the tab
  // as passive.
  if (page->page_is_active && page->deactivate_page != nullptr)
    page->deactivate_page(page->page_data);
  page->page_is_active = FALSE;
}

void page_switched(GtkNotebook*, GtkNotebookPage*, guint number, gpointer data) {
  auto* view = static_cast<VideoRemoteView*>(data);
  // While the view is not active, switches are ignored. This covers construction and the switch
  // made by video_remote_activate, which activates its page itself.
  if (!view->active) return;
  VideoRemotePage* now = nullptr;
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    if (page->pagenumber == static_cast<gint>(number)) {
      now = page;
    } else if (page->page_is_active) {
      // Old pages are deactivated inside the loop and the new one is activated after it, so the
      // old page's handler has run before the new one's, whatever their order in the list.
      deactivate(page);
    }
  }
  if (now != nullptr && !now->page_is_active) activate(now);
}

// A page record for a wrapper's page data with the handlers every page has;
// the caller sets the page's other handlers before it appends the page.
VideoRemotePage* new_page(VideoRemotePageType type, gpointer data, VideoRemotePageFunc activate,
                          VideoRemotePageFunc deactivate) {
  // Zero-filled, so handlers that a page type does not set stay NULL, and the places that call
  // them test for that. The record is released with g_free, so it must come from GLib's allocator.
  auto* page = g_new0(VideoRemotePage, 1);
  page->page_type = type;
  page->page_data = data;
  page->activate_page = activate;
  page->deactivate_page = deactivate;
  return page;
}

void add_content_list_page(VideoRemoteView* view) {
  ContentListPage* data = vr_content_list_create_page(view);
  // Without page data there is neither a record nor a tab, and the view carries on with its other
  // pages.
  if (data == nullptr) return;
  VideoRemotePage* page = new_page(VIDEO_REMOTE_PAGE_CONTENT_LIST, data,
                                   vr_content_list_activate_page, vr_content_list_deactivate_page);
  page->open_page = vr_content_list_open;
  page->close_page = vr_content_list_close;
  video_remote_view_append_page(view, page, vr_content_list_page_get_widget(data),
                                "qtn_cinerra_content_list_tab");
}

void add_live_tv_page(VideoRemoteView* view) {
  LiveTVPage* data = vr_livetv_create_page(view);
  if (data == nullptr) return;
  VideoRemotePage* page = new_page(VIDEO_REMOTE_PAGE_LIVE_TV, data, vr_livetv_activate_page,
                                   vr_livetv_deactivate_page);
  page->open_page = vr_livetv_open_page;
  page->close_page = vr_livetv_close_page;
  page->key_press = vr_livetv_key_press;
  page->preview = vr_livetv_create_preview(data);
  video_remote_view_append_page(view, page, vr_livetv_page_get_widget(data), "qtn_cinerra_tv_tab");
  // The preview goes into the pane, which must exist by now. The record keeps its pointer too, and
  // video_remote_deinitialize drops a reference through it.
  if (page->preview != nullptr) {
    PreviewPane* pane = PREVIEW_PANE(view->preview_pane);
    preview_pane_set_content_widget(pane, page->preview);
    preview_pane_set_content_height(pane, kPreviewHeight);
    preview_pane_set_content_background_color(pane, CNR_PANE_BG);
  }
}

void add_guide_page(VideoRemoteView* view) {
  EpgPage* data = vr_epg_create_page(view);
  if (data == nullptr) return;
  VideoRemotePage* page = new_page(VIDEO_REMOTE_PAGE_PROGRAM_GUIDE, data, vr_epg_activate_page,
                                   vr_epg_deactivate_page);
  // Of the three page kinds only the guide sets these two, so it is the one told when a refresh
  // starts and when it has succeeded.
  page->update_started = vr_epg_update_started;
  page->update_stopped = vr_epg_update_stopped;
  page->key_press = vr_epg_key_press;
  video_remote_view_append_page(view, page, vr_epg_page_get_widget(data),
                                "qtn_cinerra_program_guide_tab");
}

void open_full(gpointer data) { video_remote_open_fullscreen(static_cast<VideoRemoteView*>(data)); }

void close_full(gpointer data) {
  video_remote_close_fullscreen(static_cast<VideoRemoteView*>(data));
}

void set_up_pane(VideoRemoteView* view) {
  PreviewPane* pane = PREVIEW_PANE(view->preview_pane);
  preview_pane_set_mainview(pane, view->mainview);
  if (view->service_type != SERVICE_TYPE_VIDEOREMOTE) {
    GdkPixbuf* clock = themed("qgn_cnr_icon_clockgrey");
    preview_pane_set_clock_icon(pane, clock);
    g_object_unref(clock);
    preview_pane_show_clock(pane, TRUE);
  }
  preview_pane_set_header_callback(pane, open_full, view);
  preview_pane_set_header_text(pane, view->title);
  GdkPixbuf* icon = nullptr;
  if (view->service_type == SERVICE_TYPE_VIDEOREMOTE) {
    GdkPixbuf* server = nullptr;
    // The service's own icon comes first; the themed one takes its place when the call fails,
    // delivers no pixbuf or the scaling gives nothing.
    if (uic_vr_get_service_icon(static_cast<gint>(view->service_id), &server) == UI_CONTROLLER_OK &&
        server != nullptr) {
      icon = gdk_pixbuf_scale_simple(server, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
      g_object_unref(server);
    }
    if (icon == nullptr) icon = themed("qgn_cnr_icon_videoremote");
  } else {
    // The extra reference makes this path like the others, where the icon is already ours, so that
    // one unref at the end fits them all.
    icon = view->title_icon != nullptr ? GDK_PIXBUF(g_object_ref(view->title_icon)) : nullptr;
    if (icon == nullptr) icon = themed("qgn_cnr_icon_livetv");
  }
  preview_pane_set_header_icon(pane, icon);
  if (icon != nullptr) g_object_unref(icon);
}

/* ---- refresh ---- */

struct UpdateResult {
  guint token;
  UIC_service_status_t status;
};

gboolean update_result_on_main_loop(gpointer data) {
  auto* result = static_cast<UpdateResult*>(data);
  VideoRemoteView* view = view_of_token(result->token);
  // Copied out so that the record can be deleted once, ahead of the various returns below.
  UIC_service_status_t status = result->status;
  delete result;
  if (view == nullptr) return G_SOURCE_REMOVE;
  view->updating = FALSE;
  redraw_title(view);
  // Takes back the updating text that video_remote_view_update_data put into the pane's header,
  // after success and failure alike.
  preview_pane_set_header_text(PREVIEW_PANE(view->preview_pane), view->title);
  if (status != UIC_SERVICE_OK) {
    talvik_banner_show_information(window_widget(), nullptr,
                                   _("qtn_cinerra_refresh_program_guide_failed"));
    return G_SOURCE_REMOVE;
  }
  // If the service has no usable icon, the title and the pane keep the ones they have.
  GdkPixbuf* icon = service_icon(view->service_id);
  if (icon != nullptr) {
    video_remote_view_set_title_icon(view, icon);
    preview_pane_set_header_icon(PREVIEW_PANE(view->preview_pane), icon);
    g_object_unref(icon);
  }
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    if (page->update_stopped != nullptr) page->update_stopped(page->page_data);
  }
  return G_SOURCE_REMOVE;
}

/* Engine thread: only the token travels. */
void video_remote_view_update_ready(gint, UIC_service_status_t status, gpointer token) {
  // This variant calls back on the main loop with the GDK lock held, which the widget calls there
  // need; a plain g_idle_add would not take the lock.
  gdk_threads_add_idle(update_result_on_main_loop,
                       new UpdateResult{GPOINTER_TO_UINT(token), status});
}

}  // namespace

/* ---- construction and access ---- */

VideoRemoteView* video_remote_view_initialize(void) {
  auto* view = g_new0(VideoRemoteView, 1);
  view->title = g_strdup("test title");
  view->token = next_token++;
  // From here the token resolves to this view, until video_remote_deinitialize erases it.
  live_views()[view->token] = view;
  view->title_left = themed("qgn_cnr_livetv_titlebar_left");
  view->title_right = themed("qgn_cnr_livetv_titlebar_right");
  view->title_center = themed("qgn_cnr_livetv_titlebar_center");
  gint height = title_bar_height(view);

  view->main_window = gtk_table_new(2, 3, FALSE);
  // Sinks the floating reference so that the view itself owns the table. It can then be taken out
  // of a container without being destroyed.
  g_object_ref_sink(view->main_window);
  view->title_area = painted_box(view, G_CALLBACK(title_expose), kTitleWidth, height);
  view->tab_area = gtk_hbox_new(FALSE, 0);
  view->close_event_box = painted_box(view, G_CALLBACK(close_expose), kCloseWidth, height);
  // In the top row only the title area grows, while the tabs and the close area keep the width
  // they request. The notebook spans all three columns and takes the spare height.
  auto fill = static_cast<GtkAttachOptions>(GTK_FILL);
  auto grow = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  GtkTable* table = GTK_TABLE(view->main_window);
  gtk_table_attach(table, view->title_area, 0, 1, 0, 1, grow, fill, 0, 0);
  gtk_table_attach(table, view->tab_area, 1, 2, 0, 1, fill, fill, 0, 0);
  gtk_table_attach(table, view->close_event_box, 2, 3, 0, 1, fill, fill, 0, 0);
  view->notebook = gtk_notebook_new();
  // The notebook's own tabs stay hidden because the tab row in tab_area does their work.
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(view->notebook), FALSE);
  gtk_notebook_set_show_border(GTK_NOTEBOOK(view->notebook), FALSE);
  gtk_table_attach(table, view->notebook, 0, 3, 1, 2, grow, grow, 0, 0);
  // Connected after the default handler, so the notebook has already changed its page when
  // page_switched runs.
  g_signal_connect_after(view->notebook, "switch-page", G_CALLBACK(page_switched), view);
  /* Forgotten when destroyed, so nothing later draws into it. */
  g_signal_connect_swapped(view->main_window, "destroy", G_CALLBACK(+[](VideoRemoteView* v) {
                             v->title_area = v->tab_area = v->close_event_box = nullptr;
                           }),
                           view);
  return view;
}

gint video_remote_view_append_page(VideoRemoteView* view, VideoRemotePage* page, GtkWidget* child,
                                   const gchar* label) {
  g_return_val_if_fail(view != nullptr, -1);
  // Checked before anything is touched, so after -1 the view is unchanged and the record is not in
  // its list.
  if (page == nullptr || label == nullptr || child == nullptr) return -1;
  // This index ties together the record, its tab and the notebook. current_page and page_switched
  // compare against it, so pages must not be removed or reordered later.
  page->pagenumber = gtk_notebook_append_page(GTK_NOTEBOOK(view->notebook), child, nullptr);
  page->tab = tab_new(view, _(label), page->pagenumber, title_bar_height(view));
  gtk_box_pack_start(GTK_BOX(view->tab_area), page->tab, FALSE, FALSE, 0);
  view->pages = g_list_append(view->pages, page);
  return page->pagenumber;
}

void video_remote_view_set_title(VideoRemoteView* view, const gchar* title) {
  g_return_if_fail(view != nullptr);
  g_free(view->title);
  // NULL is stored as an empty string, so the code that draws the title or formats it with "%s"
  // gets a string.
  view->title = g_strdup(title != nullptr ? title : "");
  redraw_title(view);
}

void video_remote_view_set_title_icon(VideoRemoteView* view, GdkPixbuf* icon) {
  g_return_if_fail(view != nullptr);
  // The view takes a reference of its own, so the caller still has to release the one it holds.
  replace_pixbuf(&view->title_icon, icon);
  redraw_title(view);
}

void video_remote_view_set_close_icon(VideoRemoteView* view, GdkPixbuf* icon) {
  g_return_if_fail(view != nullptr);
  replace_pixbuf(&view->close_icon, icon);
  if (view->close_event_box != nullptr) gtk_widget_queue_draw(view->close_event_box);
}

void video_remote_view_set_close_callback(VideoRemoteView* view, VideoRemoteViewCloseFunc cb,
                                          gpointer user_data) {
  g_return_if_fail(view != nullptr);
  // user_data is stored as given and not owned; it has to stay valid for as long as a press can
  // reach the callback.
  view->cb = cb;
  view->user_data = user_data;
}

// Looks through the pages in the order they were appended and returns the first of the type, or
// NULL if the service has none.
VideoRemotePage* video_remote_view_get_page(VideoRemoteView* view, VideoRemotePageType type) {
  g_return_val_if_fail(view != nullptr, nullptr);
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    if (page->page_type == type) return page;
  }
  return nullptr;
}

EpgPage* video_remote_view_get_epg_page(VideoRemoteView* view) {
  VideoRemotePage* page = video_remote_view_get_page(view, VIDEO_REMOTE_PAGE_PROGRAM_GUIDE);
  // The cast rests on add_guide_page pairing this page type with EpgPage data. The two getters
  // below depend on the same pairing for their own types, so a new page must keep to it.
  return page != nullptr ? static_cast<EpgPage*>(page->page_data) : nullptr;
}

LiveTVPage* video_remote_view_get_livetv_page(VideoRemoteView* view) {
  VideoRemotePage* page = video_remote_view_get_page(view, VIDEO_REMOTE_PAGE_LIVE_TV);
  return page != nullptr ? static_cast<LiveTVPage*>(page->page_data) : nullptr;
}

ContentListPage* video_remote_view_get_content_list_page(VideoRemoteView* view) {
  VideoRemotePage* page = video_remote_view_get_page(view, VIDEO_REMOTE_PAGE_CONTENT_LIST);
  return page != nullptr ? static_cast<ContentListPage*>(page->page_data) : nullptr;
}

gboolean video_remote_view_switch_to_page(VideoRemoteView* view, VideoRemotePageType type) {
  VideoRemotePage* page = video_remote_view_get_page(view, type);
  if (page == nullptr) return FALSE;
  // Moves only the notebook. Activation follows through page_switched, and only if the view is
  // active.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(view->notebook), page->pagenumber);
  return TRUE;
}

void video_remote_view_show_header(VideoRemoteView* view, gboolean shown) {
  g_return_if_fail(view != nullptr);
  for (GtkWidget* w : {view->tab_area, view->title_area, view->close_event_box}) {
    // The three areas are NULL once the main window has been destroyed.
    if (w == nullptr) continue;
    if (shown)
      gtk_widget_show(w);
    else
      gtk_widget_hide(w);
  }
}

void video_remote_view_update_data(VideoRemoteView* view) {
  g_return_if_fail(view != nullptr);
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  // g_array_append_val takes the address of its argument, so the id needs a variable of the
  // array's element type.
  gint id = static_cast<gint>(view->service_id);
  g_array_append_val(ids, id);
  GError* error = nullptr;
  // The token travels in the pointer argument instead of the view, because the view may be gone
  // when the engine answers.
  gboolean started = UIC_update_services(ids, video_remote_view_update_ready,
                                         GUINT_TO_POINTER(view->token), &error);
  g_array_free(ids, TRUE);
  g_clear_error(&error);
  // If the refresh did not start, no result is awaited: the updating flag stays as it was and the
  // pages are not told.
  if (!started) {
    talvik_banner_show_information(window_widget(), nullptr, _("qtn_cinerra_update_failed"));
    return;
  }
  // The result cannot overtake this line even if the engine answers at once, because it is handled
  // in an idle callback on the main loop, which this function is still holding up.
  view->updating = TRUE;
  preview_pane_set_header_text(PREVIEW_PANE(view->preview_pane), _("qtn_cinerra_updating"));
  redraw_title(view);
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    if (page->update_started != nullptr) page->update_started(page->page_data);
  }
}

/* ---- the main view's entry points ---- */

FullviewPage* video_remote_initialize(MainView* mainview, service_data_t* service,
                                      service_details_t* details) {
  g_return_val_if_fail(service != nullptr, nullptr);
  VideoRemoteView* view = video_remote_view_initialize();
  view->mainview = mainview;
  view->service_id = service->serviceID;
  view->service_type = service->s_type;
  view->service_capabilities = service->c_type;
  // Created before the pages, because add_live_tv_page puts its preview into the pane.
  view->preview_pane = preview_pane_new();
  g_object_ref_sink(view->preview_pane);
  video_remote_view_set_title(view, details != nullptr ? details->title : "");

  GdkPixbuf* icon = icon_of_uri(service->iconURI);
  if (icon == nullptr)
    icon = themed(view->service_type == SERVICE_TYPE_LIVETV ? "qgn_cnr_icon_livetv"
                                                            : "qgn_cnr_icon_videoremote");
  video_remote_view_set_title_icon(view, icon);
  // The setter holds its own reference, so the local one is dropped; the same goes for the close
  // icon below.
  g_object_unref(icon);
  GdkPixbuf* close = themed("qgn_list_cnr_close");
  video_remote_view_set_close_icon(view, close);
  g_object_unref(close);
  video_remote_view_set_close_callback(view, close_full, view);

  guint caps = view->service_capabilities;
  gboolean live = view->service_type == SERVICE_TYPE_LIVETV;
  // The order of these lines sets the page numbers and the order of the tabs. A
  // SERVICE_TYPE_LIVETV service gets live TV and the guide whatever its capabilities: with none
  // set, live TV is page 0 and the guide page 1. For other types only the capability bits count,
  // so CAP_EPG_BROWSING alone makes the guide page 0.
  if ((caps & CAP_CONTENT_BROWSING) != 0) add_content_list_page(view);
  if (live || (caps & CAP_LIVETV) != 0) add_live_tv_page(view);
  if (live || (caps & CAP_EPG_BROWSING) != 0) add_guide_page(view);
  // Comes after the title and its icon are set, since the pane's header is filled from them.
  set_up_pane(view);

  /* Every page starts deactivated. */
  gtk_widget_show_all(view->main_window);
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(view->notebook), page->pagenumber);
    // Called directly because deactivate would skip the handler while page_is_active is still
    // FALSE. The switches of the notebook have no effect on activation, as the view is not active
    // yet.
    if (page->deactivate_page != nullptr) page->deactivate_page(page->page_data);
    page->page_is_active = FALSE;
    set_tab_active(page->tab, FALSE);
  }

  FullviewPage* page = g_new0(FullviewPage, 1);
  page->service_id = view->service_id;
  page->service_type = view->service_type;
  page->activate = video_remote_activate;
  page->deactivate = video_remote_deactivate;
  page->hardkey_press = video_remote_hardkey_cb;
  // Leads the callbacks above back to this view. The two widgets below are handed over without a
  // reference of their own and stay the view's.
  page->user_data = view;
  page->fullview = view->main_window;
  page->paneview = view->preview_pane;
  return page;
}

void video_remote_deinitialize(gpointer data) {
  auto* view = static_cast<VideoRemoteView*>(data);
  if (view == nullptr) return;
  // Done first, so that a refresh result still waiting on the main loop finds no view.
  live_views().erase(view->token);
  // The guide is torn down through the view, while the widgets and the page list still exist; the
  // other two page kinds follow once the widgets are destroyed.
  if (video_remote_view_get_epg_page(view) != nullptr) vr_epg_destroy_page(view);
  /* The widgets go before the records their handlers point to. */
  gtk_widget_destroy(view->main_window);
  g_object_unref(view->main_window);
  gtk_widget_destroy(view->preview_pane);
  g_object_unref(view->preview_pane);
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    if (page->page_type == VIDEO_REMOTE_PAGE_LIVE_TV)
      vr_livetv_destroy_page(static_cast<LiveTVPage*>(page->page_data));
    else if (page->page_type == VIDEO_REMOTE_PAGE_CONTENT_LIST)
      vr_content_list_destroy_page(static_cast<ContentListPage*>(page->page_data));
    if (page->preview != nullptr) g_object_unref(page->preview);
    g_free(page);
  }
  g_list_free(view->pages);
  // The images of the tabs are not among these; free_tab releases them with each tab's widget.
  for (GdkPixbuf** p : {&view->title_icon, &view->close_icon, &view->title_left, &view->title_right,
                        &view->title_center})
    unref_pixbuf(p);
  g_free(view->title);
  g_free(view->selected_channel_name);
  g_free(view);
}

gboolean video_remote_activate(FullviewPage* fullview) {
  auto* view = static_cast<VideoRemoteView*>(fullview->user_data);
  if (appdata.window != nullptr) {
    /* The translation places the view's title (as "%s"). */
    const gchar* format = _("qtn_cinerra_livetv_title");
    gchar* title = g_strdup_printf(format, view->title);
    gtk_window_set_title(GTK_WINDOW(appdata.window), title);
    g_free(title);
  }
  // Live TV is shown first if the service has it, otherwise the page appended first. A view
  // without pages leaves first NULL, and the steps below then do nothing.
  VideoRemotePage* first = video_remote_view_get_page(view, VIDEO_REMOTE_PAGE_LIVE_TV);
  if (first == nullptr && view->pages != nullptr)
    first = static_cast<VideoRemotePage*>(view->pages->data);
  if (first != nullptr)
    gtk_notebook_set_current_page(GTK_NOTEBOOK(view->notebook), first->pagenumber);
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    // On a view that was closed, page_switched ignored the switch above because view->active was
    // FALSE, so the page is activated here.
    if (page == first) activate(page);
  }
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    // Every page with an open handler is opened, not only the one shown, and only after the first
    // page has been activated.
    if (page->open_page != nullptr) page->open_page(page->page_data);
  }
  // Set last: from here on page_switched handles the page changes that tab presses cause.
  view->active = TRUE;
  return TRUE;
}

gboolean video_remote_deactivate(FullviewPage* fullview) {
  auto* view = static_cast<VideoRemoteView*>(fullview->user_data);
  VideoRemotePage* current = current_page(view);
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    set_tab_active(page->tab, FALSE);
    // Covers the page shown and any other still marked active. For a page that is not active,
    // deactivate leaves its handler alone.
    if (page == current || page->page_is_active) deactivate(page);
  }
  for (GList* l = view->pages; l != nullptr; l = l->next) {
    auto* page = static_cast<VideoRemotePage*>(l->data);
    // Closing waits until all pages are deactivated, so no page is closed while another is still
    // active.
    if (page->close_page != nullptr) page->close_page(page->page_data);
  }
  view->active = FALSE;
  return TRUE;
}

gboolean video_remote_hardkey_cb(guint keyval, gpointer data) {
  auto* view = static_cast<VideoRemoteView*>(data);
  VideoRemotePage* page = current_page(view);
  // FALSE reports the key as unhandled when there is no page or the page takes no keys, as with
  // the content list.
  if (page == nullptr || page->key_press == nullptr) return FALSE;
  return page->key_press(keyval, page->page_data);
}

void video_remote_open_fullscreen(VideoRemoteView* view) {
  g_return_if_fail(view != nullptr);
  main_view_open_view(view->mainview, view->service_id);
}

void video_remote_close_fullscreen(VideoRemoteView* view) {
  g_return_if_fail(view != nullptr);
  // Nothing happens unless the main view has some view open at the moment.
  if (view->mainview != nullptr && view->mainview->current_view != nullptr)
    main_view_close_view(view->mainview, view->service_id);
}

VideoRemoteView* video_remote_view_of_page(FullviewPage* page) {
  if (page == nullptr || page->user_data == nullptr) return nullptr;
  if (page->service_type != SERVICE_TYPE_VIDEOREMOTE && page->service_type != SERVICE_TYPE_LIVETV)
    return nullptr;
  // user_data is only compared with the registered views and not followed, so a pointer to a view
  // already gone gives NULL.
  for (const auto& [token, view] : live_views())
    if (view == page->user_data) return view;
  return nullptr;
}

gboolean video_remote_tune_live_tv(FullviewPage* page, gint channel_id) {
  VideoRemoteView* view = video_remote_view_of_page(page);
  if (view == nullptr) return FALSE;
  LiveTVPage* live = video_remote_view_get_livetv_page(view);
  if (live == nullptr) return FALSE;
  // The tab comes forward before the channel changes; on an active view this also activates the
  // live TV page through page_switched if another page was shown.
  video_remote_view_switch_to_page(view, VIDEO_REMOTE_PAGE_LIVE_TV);
  return vr_livetv_page_change_channel(live, channel_id);
}
