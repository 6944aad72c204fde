/* The content list page's record for its view: the page frame around a
 * VrContentList, and the calls the view makes on it. */
#include <gdk/gdkkeysyms.h>

#include "preview_pane.h"
#include "ui-main.h"
#include "vr_content_list.h"
#include "vr_page_wrappers.h"

// The record holds one reference on main_view and takes none on contents; vrview is borrowed from
// the caller. It is allocated zeroed, so a page starts inactive until
// vr_content_list_activate_page runs.
struct _ContentListPage {
  gboolean active;
  GtkWidget* main_view; /* the frame around the page */
  VideoRemoteView* vrview;
  gint sort_column;
  GtkWidget* contents; /* the VrContentList */
  gpointer data;
};

namespace {

/* Escape closes the full view, the full-screen key toggles full screen;
 * other keys are the page's. */
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* page = static_cast<ContentListPage*>(data);
  switch (event->keyval) {
    case GDK_Escape:
      video_remote_close_fullscreen(page->vrview);
      return TRUE;
    case GDK_F6:
      ui_toggle_fullscreen();
      return TRUE;
    default:
      // FALSE lets the key go on to the widget's own handling, while TRUE ends the emission.
      return FALSE;
  }
}

}  // namespace

ContentListPage* vr_content_list_create_page(VideoRemoteView* view) {
  g_return_val_if_fail(view != nullptr, nullptr);
  auto* page = g_new0(ContentListPage, 1);
  page->vrview = view;
  page->contents = vr_content_list_new(view->service_id, view->service_type, &appdata);
  // The view is attached as a plain pointer with no destroy function, so it must outlive the
  // widget.
  g_object_set_data(G_OBJECT(page->contents), VR_PAGE_WIDGET_VIEW_KEY, view);
  page->main_view = pane_content_new();
  // Takes over the floating reference, so main_view stays valid when a container lets go of it,
  // until vr_content_list_destroy_page drops this reference.
  g_object_ref_sink(page->main_view);
  pane_content_use_main_frame(PANE_CONTENT(page->main_view));
  pane_content_set_content_widget(PANE_CONTENT(page->main_view), page->contents);
  g_signal_connect(page->contents, "key-press-event", G_CALLBACK(on_key_press), page);
  gtk_widget_show_all(page->main_view);
  return page;
}

void vr_content_list_destroy_page(ContentListPage* page) {
  if (page == nullptr) return;
  // The handler goes first, while contents still exists, because it carries page as its data and
  // page is freed below. The reference from creation is given up only after the frame is
  // destroyed.
  g_signal_handlers_disconnect_by_func(page->contents, reinterpret_cast<gpointer>(on_key_press),
                                       page);
  gtk_widget_destroy(page->main_view);
  g_object_unref(page->main_view);
  g_free(page);
}

void vr_content_list_activate_page(gpointer data) {
  auto* page = static_cast<ContentListPage*>(data);
  page->active = TRUE;
  vr_page_active(VR_PAGE(page->contents));
}

// Changes only the active state; vr_page_unload is called from vr_content_list_close.
void vr_content_list_deactivate_page(gpointer data) {
  auto* page = static_cast<ContentListPage*>(data);
  page->active = FALSE;
  vr_page_deactive(VR_PAGE(page->contents));
}

void vr_content_list_open(gpointer data) {
  vr_page_load(VR_PAGE(static_cast<ContentListPage*>(data)->contents));
}

void vr_content_list_close(gpointer data) {
  vr_page_unload(VR_PAGE(static_cast<ContentListPage*>(data)->contents));
}

GtkWidget* vr_content_list_page_get_widget(ContentListPage* page) {
  g_return_val_if_fail(page != nullptr, nullptr);
  return page->main_view;
}
