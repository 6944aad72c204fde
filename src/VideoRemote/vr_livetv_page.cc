/* The live TV page as its view sees it: the frame with the VrLiveTV inside,
 * the page's keys while it is active, and maximize as full screen. */
#include <gdk/gdkkeysyms.h>

#include "preview_pane.h"
#include "ui-main.h"
#include "vr_livetv.h"
#include "vr_livetv_private.h"
#include "vr_page_wrappers.h"

namespace {

VrLiveTV* live_tv(gpointer page) { return VR_LIVETV(static_cast<LiveTVPage*>(page)->contents); }

gboolean main_window_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* page = static_cast<LiveTVPage*>(data);
  switch (event->keyval) {
    case GDK_Escape:
      video_remote_close_fullscreen(page->vrview);
      return TRUE;
    // The widget's own maximized flag picks the direction, so two presses of F6 bring the page
    // back. Borders and full screen follow through the signal handlers below.
    case GDK_F6: {
      auto* widget = VR_PAGE_WIDGET(page->contents);
      if (vr_page_widget_is_maximized(widget))
        vr_page_widget_unmaximize(widget);
      else
        vr_page_widget_maximize(widget);
      return TRUE;
    }
    default:
      vr_livetv_handle_key(live_tv(page), event->keyval);
      return TRUE;
  }
}

// An id of 0 means no handler is connected, so deactivating and then destroying the page
// disconnects once only. When the window pointer is already NULL there is nothing to disconnect
// from and the id is just forgotten.
void stop_listening(LiveTVPage* page) {
  if (page->key_handler != 0 && appdata.window != nullptr)
    g_signal_handler_disconnect(appdata.window, page->key_handler);
  page->key_handler = 0;
}

void on_maximized(VrPageWidget*, gpointer data) {
  auto* page = static_cast<LiveTVPage*>(data);
  pane_content_show_borders(PANE_CONTENT(page->main_view), FALSE);
  // The call flips the current state, so it is made only when the state differs; otherwise
  // maximizing while already full screen would leave full screen.
  if (!ui_is_fullscreen()) ui_toggle_fullscreen();
}

void on_unmaximized(VrPageWidget*, gpointer data) {
  auto* page = static_cast<LiveTVPage*>(data);
  pane_content_show_borders(PANE_CONTENT(page->main_view), TRUE);
  if (ui_is_fullscreen()) ui_toggle_fullscreen();
}

}  // namespace

// The record takes its own reference to both widgets by sinking them, so they stay valid outside
// any container until vr_livetv_destroy_page, which also frees the record.
LiveTVPage* vr_livetv_create_page(VideoRemoteView* view) {
  g_return_val_if_fail(view != nullptr, nullptr);
  auto* page = g_new0(LiveTVPage, 1);
  page->vrview = view;
  page->contents = vr_livetv_new(view->service_id, view->service_type, &appdata);
  g_object_ref_sink(page->contents);
  // vr_page_widget_maximize and vr_page_widget_unmaximize find the view under this key to hide or
  // show its header. It can't be found while the constructor runs.
  g_object_set_data(G_OBJECT(page->contents), VR_PAGE_WIDGET_VIEW_KEY, view);
  page->main_view = pane_content_new();
  g_object_ref_sink(page->main_view);
  pane_content_set_mainview(PANE_CONTENT(page->main_view), view->mainview);
  pane_content_use_main_frame(PANE_CONTENT(page->main_view));
  pane_content_set_background_color(PANE_CONTENT(page->main_view), CNR_PANE_BG);
  pane_content_set_content_widget(PANE_CONTENT(page->main_view), page->contents);
  g_signal_connect(page->contents, "maximized", G_CALLBACK(on_maximized), page);
  g_signal_connect(page->contents, "unmaximized", G_CALLBACK(on_unmaximized), page);
  gtk_widget_show_all(page->main_view);
  vr_page_refresh(VR_PAGE(page->contents));
  return page;
}

// NULL is accepted. The key handler goes first because it holds the record, and the record is
// freed last because the maximize handlers hold it too. Our own reference keeps the contents valid
// after the frame around them is destroyed.
void vr_livetv_destroy_page(LiveTVPage* page) {
  if (page == nullptr) return;
  stop_listening(page);
  gtk_widget_destroy(page->main_view);
  g_object_unref(page->main_view);
  gtk_widget_destroy(page->contents);
  g_object_unref(page->contents);
  g_free(page);
}

void vr_livetv_activate_page(gpointer data) {
  auto* page = static_cast<LiveTVPage*>(data);
  page->active = TRUE;
  vr_page_active(VR_PAGE(page->contents));
  // Activating twice must not connect twice: with two handlers one F6 would maximize and at once
  // unmaximize.
  if (page->key_handler == 0 && appdata.window != nullptr)
    page->key_handler = g_signal_connect(appdata.window, "key-release-event",
                                         G_CALLBACK(main_window_key_release), page);
}

void vr_livetv_deactivate_page(gpointer data) {
  auto* page = static_cast<LiveTVPage*>(data);
  page->active = FALSE;
  stop_listening(page);
  vr_page_deactive(VR_PAGE(page->contents));
}

void vr_livetv_open_page(gpointer data) { vr_page_load(VR_PAGE(live_tv(data))); }

void vr_livetv_close_page(gpointer data) { vr_page_unload(VR_PAGE(live_tv(data))); }

/* The page acts on the release of its keys; their press goes no further. */
gboolean vr_livetv_key_press(guint keyval, gpointer data) {
  auto* page = static_cast<LiveTVPage*>(data);
  // An inactive page claims no key, so the press stays available to others.
  if (!page->active) return FALSE;
  // Keep this list in step with the release handler and vr_livetv_handle_key.
  switch (keyval) {
    case GDK_Escape:
    case GDK_F6:
    case GDK_F7:
    case GDK_F8:
    case GDK_Up:
    case GDK_Down:
    case GDK_Return:
    case GDK_KP_Enter:
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* vr_livetv_create_preview(gpointer data) {
  return vr_page_get_preview(VR_PAGE(live_tv(data)));
}

// Borrowed pointer: unlike the preview above, no reference is added for the caller.
GtkWidget* vr_livetv_page_get_widget(LiveTVPage* page) {
  g_return_val_if_fail(page != nullptr, nullptr);
  return page->main_view;
}

gboolean vr_livetv_page_change_channel(LiveTVPage* page, gint channel_id) {
  g_return_val_if_fail(page != nullptr, FALSE);
  return vr_livetv_change_to_channel_with_id(live_tv(page), channel_id);
}
