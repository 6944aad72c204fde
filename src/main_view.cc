/*
 * Builds a notebook widget whose page 0 is an overview of preview panes in two columns and whose
 * further pages are the full views of services. A FullviewPage record ties a pane to its view and
 * hooks; fullview_list holds these records, while the two pane lists mirror the order of the
 * columns. current_view decides the mode: when it is null the overview handles the keys and
 * active_pane takes the focus, otherwise the keys go to the open view's hook. Opening needs
 * current_view to be null and closing needs it set, so the two calls alternate. Removing a service
 * undoes the pane, the service's own data, the list entry and the notebook page before the record
 * is freed.
 */
#include "main_view.h"

#include <gdk/gdkkeysyms.h>

#include "browser-service.h"
#include "epg.h"
#include "main_menu.h"
#include "myv.h"
#include "video_remote_view.h"
#include "ui-main.h"
#include "preview_pane.h"
#include "vod.h"

// Also defines main_view_parent_class, through which destroy and finalize below chain up.
G_DEFINE_TYPE(MainView, main_view, GTK_TYPE_NOTEBOOK)

namespace {

// Feeds share one page of this type, so adding or removing a feed looks for that page and not for
// the feed's own id.
gboolean is_feed_pane_owner(const FullviewPage* page) {
  return page->service_type == SERVICE_TYPE_VODCAST;
}

FullviewPage* find_view(MainView* mainview, guint service_id) {
  for (GList* l = mainview->fullview_list; l != nullptr; l = l->next) {
    auto* page = static_cast<FullviewPage*>(l->data);
    if (page->service_id == service_id) return page;
  }
  return nullptr;
}

// Until the notebook is packed into a window its topmost ancestor is not a GtkWindow, and the
// result is null; callers have to allow for that.
GtkWindow* window_of(MainView* mainview) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(mainview));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

/* The keyboard focus stays with what is shown: a focus left on the hidden
 * overview would take the key events the open view lets through. A view
 * that gave the focus to one of its widgets while opening keeps it. */
void keep_focus_in(MainView* mainview, GtkWidget* shown) {
  GtkWindow* window = window_of(mainview);
  if (window == nullptr) return;
  // The focus is dropped only when it lies outside the shown widget. A null shown, from a page
  // without a fullview, has nothing to contain it, so any focus is dropped.
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus == nullptr) return;
  if (shown != nullptr && (focus == shown || gtk_widget_is_ancestor(focus, shown))) return;
  gtk_window_set_focus(window, nullptr);
}

void show_view_page(MainView* mainview, FullviewPage* page) {
  if (page->fullview != nullptr) {
    // The number is looked up each time because removing a page shifts the ones behind it: with
    // pages 1, 2 and 3, removing 1 turns 3 into 2. A result of -1 must not be passed on, as GTK
    // takes a negative number to mean the last page.
    gint number = gtk_notebook_page_num(GTK_NOTEBOOK(mainview), page->fullview);
    if (number >= 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(mainview), number);
  }
  keep_focus_in(mainview, page->fullview);
}

/* Takes the pane out of whichever column holds it. */
void unplace_pane(MainView* mainview, GtkWidget* pane) {
  // Cleared before the pane leaves its box, since the box may hold the last reference and
  // active_pane would then point to a destroyed widget.
  if (mainview->active_pane == PREVIEW_PANE(pane)) mainview->active_pane = nullptr;
  struct Column {
    GtkWidget* box;
    GList** list;
  } columns[] = {{mainview->hori_left, &mainview->paneview_list_left},
                 {mainview->hori_right, &mainview->paneview_list_right}};
  for (Column& column : columns) {
    // The returned list is a copy that has to be freed here, though the widgets in it are not
    // ours. The search also keeps gtk_container_remove from being called on a box that does not
    // hold the pane.
    GList* children = gtk_container_get_children(GTK_CONTAINER(column.box));
    if (g_list_find(children, pane) != nullptr) {
      *column.list = g_list_remove(*column.list, pane);
      gtk_container_remove(GTK_CONTAINER(column.box), pane);
    }
    g_list_free(children);
  }
}

// Hands user_data back to the module that made the page, chosen by service_type. A new service
// type with its own initialize call in main_view_add_service needs its counterpart here; other
// types fall through with nothing done.
void deinitialize_view(FullviewPage* page) {
  switch (page->service_type) {
    case SERVICE_TYPE_PROGRAM_GUIDE:
      epg_deinitialize(page->user_data);
      break;
    case SERVICE_TYPE_LIVETV:
    case SERVICE_TYPE_VIDEOREMOTE:
      video_remote_deinitialize(page->user_data);
      break;
    case SERVICE_TYPE_BROWSER:
      browser_service_deinitialize(page->user_data);
      break;
    default:
      break;
  }
}

/* Selects the pane at index in list, or the last one when list is shorter. */
void select_in_column(MainView* mainview, GList* list, gint index) {
  guint length = g_list_length(list);
  if (length == 0) return;
  // A negative index, meaning no active pane, becomes 0 and picks the first pane. With two panes
  // in the list, index 3 is cut to 1. The empty list has to be ruled out first because length - 1
  // is unsigned and would wrap.
  guint n = MIN(static_cast<guint>(MAX(index, 0)), length - 1);
  main_view_select_preview_pane(mainview, PREVIEW_PANE(g_list_nth_data(list, n)));
}

// Left and Right keep the row and change the column, Up and Down move within the column and stop
// at its ends. TRUE means the key is used up, even when the selection could not move.
gboolean overview_key(MainView* mainview, guint keyval) {
  PreviewPane* active = mainview->active_pane;
  GList* column = nullptr;
  gint index = -1;
  if (active != nullptr) {
    // The column comes from the pane's parent box, and the row from the matching list, so boxes
    // and lists must hold the same panes in the same order.
    gboolean right = gtk_widget_get_parent(GTK_WIDGET(active)) == mainview->hori_right;
    column = right ? mainview->paneview_list_right : mainview->paneview_list_left;
    index = g_list_index(column, active);
  }
  switch (keyval) {
    case GDK_Right:
      select_in_column(mainview, mainview->paneview_list_right, index);
      return TRUE;
    case GDK_Left:
      select_in_column(mainview, mainview->paneview_list_left, index);
      return TRUE;
    case GDK_Up:
      if (active != nullptr && index > 0)
        main_view_select_preview_pane(mainview, PREVIEW_PANE(g_list_nth_data(column, index - 1)));
      return TRUE;
    case GDK_Down:
      // In a column of two panes, index 1 asks for element 2, gets null and stays where it is.
      if (active != nullptr && index >= 0 && g_list_nth(column, index + 1) != nullptr)
        main_view_select_preview_pane(mainview, PREVIEW_PANE(g_list_nth_data(column, index + 1)));
      return TRUE;
    case GDK_Return:
      if (active != nullptr) pane_header_title_click(PANE_HEADER(active->header));
      return TRUE;
    case GDK_F6:
      ui_toggle_fullscreen();
      return TRUE;
    // Swallowed on the overview so that no other handler acts on them.
    case GDK_Escape:
    case GDK_F7:
    case GDK_F8:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

/* Destruction removes the views of services; the two fixed views stay with
 * their modules. The window reference goes first so nothing later uses the
 * window being destroyed. */
static void main_view_destroy(GtkObject* object) {
  MainView* mainview = MAIN_VIEW(object);
  appdata.window = nullptr;
  // Works on a copy because main_view_remove_service deletes links from fullview_list while this
  // loop runs. The removal has to come before chaining up, since the parent's destroy takes down
  // the child widgets that it still uses.
  GList* copy = g_list_copy(mainview->fullview_list);
  for (GList* l = g_list_last(copy); l != nullptr; l = l->prev) {
    auto* page = static_cast<FullviewPage*>(l->data);
    if (page->service_id != MYVIDEOS_VIEW_ID && page->service_id != INTERNETVIDEOS_VIEW_ID &&
        page->service_id > 0)
      main_view_remove_service(mainview, page->service_id,
                               static_cast<service_type>(page->service_type));
  }
  g_list_free(copy);
  GTK_OBJECT_CLASS(main_view_parent_class)->destroy(object);
}

static void main_view_finalize(GObject* object) {
  MainView* mainview = MAIN_VIEW(object);
  // Frees the records that destroy left in the list, so each FullviewPage must come from GLib's
  // allocator. The pane lists only borrow their widgets, so just their links are freed. This sits
  // here and not in destroy because GTK may run destroy more than once.
  g_list_free_full(mainview->fullview_list, g_free);
  mainview->fullview_list = nullptr;
  g_list_free(mainview->paneview_list_left);
  g_list_free(mainview->paneview_list_right);
  G_OBJECT_CLASS(main_view_parent_class)->finalize(object);
}

static void main_view_init(MainView* mainview) {
  GtkNotebook* notebook = GTK_NOTEBOOK(mainview);
  gtk_notebook_set_show_tabs(notebook, FALSE);
  gtk_notebook_set_show_border(notebook, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(mainview), 0);
  mainview->viewport = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(mainview->viewport), GTK_SHADOW_NONE);
  mainview->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mainview->scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // Homogeneous, so both columns get the same width whatever their panes ask for.
  mainview->horibox = gtk_hbox_new(TRUE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(mainview->horibox), 6);
  mainview->hori_left = gtk_vbox_new(FALSE, 4);
  mainview->hori_right = gtk_vbox_new(FALSE, 4);
  gtk_box_pack_start(GTK_BOX(mainview->horibox), mainview->hori_left, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(mainview->horibox), mainview->hori_right, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(mainview->viewport), mainview->horibox);
  gtk_container_add(GTK_CONTAINER(mainview->scroller), mainview->viewport);
  // The overview must stay page 0: closing and removing views return to that number, and the
  // removal code never takes it out.
  gtk_notebook_insert_page(notebook, mainview->scroller, nullptr, 0);
  gtk_widget_show_all(mainview->scroller);
}

/* Dialogs of every kind (notes and details too) and menus in the look of
 * the panes rather than the stock grey: the panes' fonts and rows a
 * finger can hit (menu rows at least 40 pixels high). Set once, before the
 * first window; the colours come with the theme (ui_theme_apply_style). */
static void apply_window_style(void) {
  // The ythickness counts above and below the label, so text 20 pixels high gives a row of 20 + 10
  // + 10 = 40. The angle brackets make a pattern match classes derived from GtkDialog as well.
  gtk_rc_parse_string(
      "style \"cnr-dialog\" {\n"
      "  font_name = \"" CNR_FONT_14
      "\"\n"
      "}\n"
      "style \"cnr-menu-item\" {\n"
      "  font_name = \"" CNR_FONT_14
      "\"\n"
      "  ythickness = 10\n"
      "  GtkMenuItem::horizontal-padding = 8\n"
      "}\n"
      "widget_class \"<GtkDialog>\" style \"cnr-dialog\"\n"
      "widget_class \"<GtkDialog>.*\" style \"cnr-dialog\"\n"
      "widget_class \"*GtkMenuItem*\" style \"cnr-menu-item\"\n");
}

/* The device has no window manager to frame a dialog: on the panes'
 * background it needs an edge of its own. */
static gboolean draw_dialog_edge(GtkWidget* dialog, GdkEventExpose*, gpointer) {
  GdkGC* gc = gdk_gc_new(dialog->window);
  GdkColor edge = {0, 0x5050, 0x5454, 0x5a5a};
  gdk_gc_set_rgb_fg_color(gc, &edge);
  gdk_gc_set_line_attributes(gc, 2, GDK_LINE_SOLID, GDK_CAP_BUTT, GDK_JOIN_MITER);
  gdk_draw_rectangle(dialog->window, gc, FALSE, 1, 1, dialog->allocation.width - 2,
                     dialog->allocation.height - 2);
  g_object_unref(gc);
  // FALSE lets the remaining expose handlers run.
  return FALSE;
}

// Runs for every widget that is realized, so it has to be cheap for those that are not dialogs.
// values[0] is the widget emitting the signal.
static gboolean frame_new_dialog(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* object = G_OBJECT(g_value_get_object(&values[0]));
  if (GTK_IS_DIALOG(object) && g_object_get_data(object, "cnr-dialog-edge") == nullptr) {
    // The mark keeps a dialog that is realized a second time from getting a second expose handler.
    g_object_set_data(object, "cnr-dialog-edge", GINT_TO_POINTER(1));
    g_signal_connect_after(object, "expose-event", G_CALLBACK(draw_dialog_edge), nullptr);
    /* Room between the edge and the text. */
    if (gtk_container_get_border_width(GTK_CONTAINER(object)) < 10)
      gtk_container_set_border_width(GTK_CONTAINER(object), 10);
  }
  // TRUE keeps the hook installed; FALSE would remove it after the first widget.
  return TRUE;
}

static void main_view_class_init(MainViewClass* klass) {
  GTK_OBJECT_CLASS(klass)->destroy = main_view_destroy;
  G_OBJECT_CLASS(klass)->finalize = main_view_finalize;
  apply_window_style();
  // A hook on the signal itself reaches dialogs created anywhere in the program. The lookup works
  // here because GtkWidget, an ancestor, has its class set up before this one. Being in
  // class_init, it is installed once.
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, frame_new_dialog,
                             nullptr, nullptr);
}

GtkWidget* main_view_new(void) {
  // Comes before g_object_new because creating the first object runs class_init, which parses the
  // dialog and menu styles after the theme has been applied.
  ui_theme_apply_style();
  auto* mainview = MAIN_VIEW(g_object_new(MAIN_TYPE_VIEW, nullptr));
  main_view_create_menu(mainview);
  return GTK_WIDGET(mainview);
}

gboolean main_view_add_myvideos(MainView* mainview) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  if (mainview->my_videos_initialized) return FALSE;
  FullviewPage* page = myv_initialize(mainview);
  if (page == nullptr) return FALSE;
  // Set only after success, so a failed start can be tried again. The caller gets FALSE both for a
  // failure and for a view that is already there.
  mainview->my_videos_initialized = TRUE;
  main_view_add_fullview_page(mainview, page);
  return TRUE;
}

gboolean main_view_add_internetvideos(MainView* mainview) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  if (mainview->internet_videos_initialized) return FALSE;
  FullviewPage* page = vod_initialize(mainview);
  if (page == nullptr) return FALSE;
  mainview->internet_videos_initialized = TRUE;
  main_view_add_fullview_page(mainview, page);
  return TRUE;
}

void main_view_add_fullview_page(MainView* mainview, FullviewPage* page) {
  g_return_if_fail(MAIN_IS_VIEW(mainview));
  g_return_if_fail(page != nullptr && page->paneview != nullptr);
  // The list owns the record from here on; main_view_remove_service or finalize frees it.
  mainview->fullview_list = g_list_append(mainview->fullview_list, page);
  if (page->fullview != nullptr) {
    page->pagenumber = gtk_notebook_append_page(GTK_NOTEBOOK(mainview), page->fullview, nullptr);
    // Shown before any switch to it, because a notebook does not turn to a page whose child is
    // hidden.
    gtk_widget_show(page->fullview);
    /* A notebook without a current page takes the first shown one: the
     * overview stays in front until a view is opened. */
    if (mainview->current_view == nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(mainview), 0);
  }
  gtk_widget_show(page->paneview);
  preview_pane_set_mainview(PREVIEW_PANE(page->paneview), mainview);
  guint left = g_list_length(mainview->paneview_list_left);
  guint right = g_list_length(mainview->paneview_list_right);
  // The shorter column gets the pane and a tie goes to the right: the first pane lands right, the
  // second left, the third right again. Box and list must be changed together, as key navigation
  // relies on both.
  GtkWidget* column = left < right ? mainview->hori_left : mainview->hori_right;
  gtk_box_pack_start(GTK_BOX(column), page->paneview, FALSE, FALSE, 0);
  if (left < right)
    mainview->paneview_list_left = g_list_append(mainview->paneview_list_left, page->paneview);
  else
    mainview->paneview_list_right = g_list_append(mainview->paneview_list_right, page->paneview);
  gtk_widget_queue_draw(column);
  // The first pane added becomes the selection, as does the next one added after the selected pane
  // was removed.
  if (mainview->active_pane == nullptr)
    main_view_select_preview_pane(mainview, PREVIEW_PANE(page->paneview));
}

gboolean main_view_add_service(MainView* mainview, service_data_t* service,
                               service_details_t* serv_det) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  g_return_val_if_fail(service != nullptr && serv_det != nullptr, FALSE);
  if (service->status == 0) return FALSE;
  FullviewPage* page = nullptr;
  switch (service->s_type) {
    case SERVICE_TYPE_VODCAST:
      // A feed joins the existing page and makes none, so the result is FALSE even when it was
      // handed over. The page that owns the feeds must therefore be in the list before the feeds
      // are added.
      for (GList* l = mainview->fullview_list; l != nullptr; l = l->next) {
        auto* view = static_cast<FullviewPage*>(l->data);
        if (!is_feed_pane_owner(view)) continue;
        vod_add_service(view->user_data, service->serviceID);
        vod_register_callbacks_for_service(service->serviceID, nullptr);
        break;
      }
      return FALSE;
    case SERVICE_TYPE_PROGRAM_GUIDE:
      page = epg_initialize(mainview, service, serv_det);
      break;
    case SERVICE_TYPE_LIVETV:
    case SERVICE_TYPE_VIDEOREMOTE:
      page = video_remote_initialize(mainview, service, serv_det);
      break;
    case SERVICE_TYPE_BROWSER:
      page = browser_service_initialize(mainview, service, serv_det);
      break;
    default:
      return FALSE;
  }
  if (page == nullptr) return FALSE;
  main_view_add_fullview_page(mainview, page);
  return TRUE;
}

// Takes over both lists and their records, so the caller must not use them afterwards. A service
// without details is freed and skipped; TRUE does not say that each service got a view.
gboolean main_view_add_services(MainView* mainview, GList* services, GList* service_details) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  for (GList* s = services; s != nullptr; s = s->next) {
    auto* service = static_cast<service_data_t*>(s->data);
    GList* match = nullptr;
    for (GList* d = service_details; d != nullptr && service != nullptr; d = d->next) {
      auto* details = static_cast<service_details_t*>(d->data);
      // The first details record with a matching serviceRef wins and is used once. A second
      // service with the same id finds its data already cleared and is dropped unless another
      // record matches.
      if (details != nullptr && details->serviceRef == service->serviceID) {
        match = d;
        break;
      }
    }
    if (match == nullptr) {
      mm_free_service_data(service);
      continue;
    }
    main_view_add_service(mainview, service, static_cast<service_details_t*>(match->data));
    // Both records are freed right after the service is added, so a view must copy what it wants
    // to keep from them.
    mm_free_service_data(service);
    mm_free_service_details_data(static_cast<service_details_t*>(match->data));
    match->data = nullptr; /* used */
  }
  for (GList* d = service_details; d != nullptr; d = d->next)
    mm_free_service_details_data(static_cast<service_details_t*>(d->data));
  g_list_free(services);
  g_list_free(service_details);
  return TRUE;
}

gboolean main_view_remove_service(MainView* mainview, guint service_id, service_type type) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  g_return_val_if_fail(service_id > 0, FALSE);
  for (GList* l = mainview->fullview_list; l != nullptr; l = l->next) {
    auto* page = static_cast<FullviewPage*>(l->data);
    /* Feeds are rows of the Internet videos view, not views of their own. */
    if (type == SERVICE_TYPE_VODCAST) {
      if (!is_feed_pane_owner(page)) continue;
      vod_remove_service(page->user_data, service_id);
      return TRUE;
    }
    if (page->service_id != service_id) continue;
    // An id found under another type is a caller's error: a warning is logged and the page stays.
    g_return_val_if_fail(page->service_type == static_cast<guint>(type), FALSE);
    // An open view is left first, otherwise current_view would point to the freed record and the
    // next key press would go through it.
    if (mainview->current_view == page) {
      mainview->current_view = nullptr;
      gtk_notebook_set_current_page(GTK_NOTEBOOK(mainview), 0);
      main_view_activate_menu();
    }
    if (page->paneview != nullptr) unplace_pane(mainview, page->paneview);
    deinitialize_view(page);
    // Deleting the link that the loop stands on is fine only because the function returns before l
    // is read again.
    mainview->fullview_list = g_list_delete_link(mainview->fullview_list, l);
    if (page->fullview != nullptr) {
      gint number = gtk_notebook_page_num(GTK_NOTEBOOK(mainview), page->fullview);
      // Number 0 is the overview and -1 means the widget is not in the notebook, so only higher
      // numbers are removed.
      if (number > 0) gtk_notebook_remove_page(GTK_NOTEBOOK(mainview), number);
    }
    g_free(page);
    return TRUE;
  }
  return FALSE;
}

gboolean main_view_remove_services(MainView* mainview, GList* services, GList*) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  // Unlike main_view_add_services, this leaves the list and its records to the caller.
  for (GList* l = g_list_last(services); l != nullptr; l = l->prev) {
    auto* service = static_cast<service_data_t*>(l->data);
    if (service != nullptr) main_view_remove_service(mainview, service->serviceID, service->s_type);
  }
  return TRUE;
}

gboolean main_view_select_preview_pane(MainView* mainview, PreviewPane* pane) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  g_return_val_if_fail(PREVIEW_IS_PANE(pane), FALSE);
  if (mainview->active_pane != nullptr && mainview->active_pane != pane)
    preview_pane_set_focused(mainview->active_pane, FALSE);
  mainview->active_pane = pane;
  /* Behind an open view the pane is only marked: the keyboard stays with
   * the view, and the pane takes it when the overview shows again. */
  if (mainview->current_view != nullptr) {
    pane_header_set_focused(PANE_HEADER(pane->header), TRUE);
    return TRUE;
  }
  preview_pane_set_focused(pane, TRUE);
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mainview->scroller));
  gdouble y = GTK_WIDGET(pane)->allocation.y;
  // Brings the top of the pane to the top of the visible area as far as the content allows. With a
  // page size of 400 and y at 300, content 1000 high scrolls to 300, but content 600 high only to
  // 200. A pane not yet laid out has y at -1 and is skipped.
  if (y >= 0) gtk_adjustment_clamp_page(adj, y, y + adj->page_size);
  return TRUE;
}

gboolean main_view_open_view(MainView* mainview, guint service_id) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  g_return_val_if_fail(mainview->current_view == nullptr, FALSE);
  // Id 0 stands for the selected pane, opened by a click on its header; the result is FALSE
  // whatever the click did.
  if (service_id == 0) {
    if (mainview->active_pane != nullptr)
      pane_header_title_click(PANE_HEADER(mainview->active_pane->header));
    return FALSE;
  }
  FullviewPage* page = find_view(mainview, service_id);
  if (page == nullptr) return FALSE;
  // Set before activate runs, so code called from the hook already sees this view as the current
  // one.
  mainview->current_view = page;
  main_view_deactivate_menu();
  // A page without the hook is shown all the same, but the result is FALSE, so FALSE alone does
  // not mean that the overview is still in front.
  if (page->activate == nullptr) {
    show_view_page(mainview, page);
    return FALSE;
  }
  if (page->activate(page)) {
    show_view_page(mainview, page);
    return TRUE;
  }
  /* A view that refused to open leaves the overview as it was. */
  mainview->current_view = nullptr;
  main_view_activate_menu();
  return FALSE;
}

gboolean main_view_close_view(MainView* mainview, guint service_id) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), FALSE);
  g_return_val_if_fail(mainview->current_view != nullptr, FALSE);
  gboolean result = FALSE;
  for (GList* l = mainview->fullview_list; l != nullptr; l = l->next) {
    auto* page = static_cast<FullviewPage*>(l->data);
    if (page->service_id != service_id || page->deactivate == nullptr) continue;
    // The result is only passed on to the caller: the overview comes back even when the hook
    // returns FALSE or no page matches the id.
    result = page->deactivate(page);
    if (result) main_view_activate_menu();
  }
  gtk_notebook_set_current_page(GTK_NOTEBOOK(mainview), 0);
  // Must be null before the pane is selected again below, or main_view_select_preview_pane would
  // only mark the pane and not give it the keyboard.
  mainview->current_view = nullptr;
  /* The overview has no title of its own: the window shows the program's. */
  if (GtkWindow* window = window_of(mainview)) gtk_window_set_title(window, "");
  keep_focus_in(mainview, mainview->scroller);
  if (mainview->active_pane != nullptr)
    main_view_select_preview_pane(mainview, mainview->active_pane);
  main_view_activate_menu();
  return result;
}

// The data pointer must be the MainView. FALSE lets GTK pass the key on to the focused widget,
// which is how widgets in an open view get the keys its hook does not want.
gboolean main_view_key_press_cb(GtkWidget*, GdkEventKey* event, gpointer data) {
  g_return_val_if_fail(MAIN_IS_VIEW(data), FALSE);
  MainView* mainview = MAIN_VIEW(data);
  FullviewPage* open = mainview->current_view;
  if (open != nullptr)
    return open->hardkey_press != nullptr ? open->hardkey_press(event->keyval, open->user_data)
                                          : FALSE;
  return overview_key(mainview, event->keyval);
}

// Returns -1 while the overview is in front.
gint main_view_get_current_view_id(MainView* mainview) {
  g_return_val_if_fail(MAIN_IS_VIEW(mainview), -1);
  return mainview->current_view != nullptr ? static_cast<gint>(mainview->current_view->service_id)
                                           : -1;
}
