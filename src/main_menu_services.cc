/* The services dialog (every service by type: enable, disable, details,
 * remove) and adding a service through the wizard with its progress note.
 * The note always ends: on the result, on Cancel, or when no result came in
 * time. A result that arrives after its note ended still shows the new
 * service (the engine stored it) but no longer steers the dialog. */
#include <glib/gi18n.h>
#include <string.h>

#include "engine_if.h"
#include "main_menu.h"
#include "main_menu_private.h"
#include "services_wizard.h"
#include "talvik.h"
#include "ui-main.h"
#include "ui_vr_controller.h"
#include "vod.h"
#include "vod_private.h"
#include "vr_services_loader.h"

namespace {

// Set each time the services dialog opens and kept after it closes, so a result that comes in
// late, on another thread, still finds the view to add its service to.
MainView* mainview_ref = nullptr;
// Lives only while main_menu_services_run is on the stack. The four pages are filters over this
// one store, so a change to a row here shows on whichever page lets it through.
GtkListStore* panestore = nullptr;
gint show_progress = 0; /* atomic: TRUE while an add runs */
gint last_error = 0;    /* atomic: the UIC_service_status_t of the last add */
// Raised before each add and once more when a note ends without a result. A callback that carries
// an older number therefore no longer matches.
gint attempt = 0;       /* atomic: the number of the add whose result counts */
// Two minutes unless main_menu_set_add_wait changes it; read when a note starts, so a new value
// does not touch a note already running.
guint add_wait_ms = 120000;

// The order must match the column types given to gtk_list_store_new in main_menu_services_run: one
// boolean, three strings, four integers, two pointers.
enum {
  COL_ENABLED,
  COL_NAME,
  COL_DESCRIPTION,
  COL_URI,
  COL_ID,
  COL_ZERO,
  COL_STATUS,
  COL_TYPE,
  COL_SERVICE,
  COL_DETAILS,
  N_COLS
};
// GTK's own response codes are negative, so a positive one cannot be mistaken for Cancel or a
// closed window.
enum { RESPONSE_TIMED_OUT = 1 };
constexpr gint kPages = 4;
// Runs parallel to kPageTabs: the same index gives the type and the tab of a page. Podcasts have
// no entry because the filter counts them as vodcasts.
const service_type kPageTypes[kPages] = {SERVICE_TYPE_VODCAST, SERVICE_TYPE_LIVETV,
                                         SERVICE_TYPE_PROGRAM_GUIDE, SERVICE_TYPE_VIDEOREMOTE};
const gchar* const kPageTabs[kPages] = {"qtn_cinerra_internet_videos_tab",
                                        "qtn_cinerra_internet_tv_tab", "qtn_cinerra_remote_epg_tab",
                                        "qtn_cinerra_video_remote_tab"};

// Owns the engine records behind the rows. The two lists are paired by position, and the store's
// COL_SERVICE and COL_DETAILS only borrow the pointers, so a record must not be freed while a row
// that points to it is still in use.
struct Lists {
  GList* services = nullptr;
  GList* details = nullptr;
  // Leaves both lists null, so it may be called again, or after the lists were handed to another
  // owner, without freeing anything twice.
  void release() {
    g_list_free_full(services,
                     [](gpointer p) { mm_free_service_data(static_cast<service_data_t*>(p)); });
    g_list_free_full(details, [](gpointer p) {
      mm_free_service_details_data(static_cast<service_details_t*>(p));
    });
    services = details = nullptr;
  }
};

/* ---- the rows ---- */

gboolean mainview_service_filter(GtkTreeModel* model, GtkTreeIter* it, gpointer data) {
  gint type = 0, status = 0;
  gtk_tree_model_get(model, it, COL_TYPE, &type, COL_STATUS, &status, -1);
  // A podcast shares the first page with the vodcasts: a podcast row with status 1 passes when
  // data is SERVICE_TYPE_VODCAST. A row with status 2 is hidden on every page.
  if (type == SERVICE_TYPE_PODCAST) type = SERVICE_TYPE_VODCAST;
  return type == GPOINTER_TO_INT(data) && status != 2;
}

// The path counts the rows of the filter, not of panestore, so the iterator has to be converted
// before the store can be read or written. The third row of a page may be the tenth of the store.
void mainview_service_toggled(GtkCellRendererToggle*, gchar* path, gpointer user_data) {
  GtkTreeModel* filter = gtk_tree_view_get_model(GTK_TREE_VIEW(user_data));
  GtkTreeIter fit, it;
  if (!gtk_tree_model_get_iter_from_string(filter, &fit, path)) return;
  gtk_tree_model_filter_convert_iter_to_child_iter(GTK_TREE_MODEL_FILTER(filter), &it, &fit);
  gboolean on = FALSE;
  gpointer service = nullptr, details = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(panestore), &it, COL_ENABLED, &on, COL_SERVICE, &service,
                     COL_DETAILS, &details, -1);
  gtk_list_store_set(panestore, &it, COL_ENABLED, !on, -1);
  // The value read is the one before the tap, so a ticked box gives status 0 and an empty one
  // gives 1. The record is the one Lists owns, so later passes over the lists see the change; the
  // engine is told at once, without waiting for the dialog to close.
  auto* s = static_cast<service_data_t*>(service);
  s->status = on ? 0 : 1;
  UIC_modify_service(s, static_cast<service_details_t*>(details), nullptr);
}

// Copies the check boxes of one page into the records, then writes all pairs to the engine,
// including those of other pages, whose status stays as it was. An engine error is dropped and the
// loop goes on; the result is TRUE in every case.
gboolean mainview_update_services(GtkTreeView* view, GList* services, GList* details) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    gboolean on = FALSE;
    gint id = 0;
    gtk_tree_model_get(model, &it, COL_ENABLED, &on, COL_ID, &id, -1);
    for (GList* l = services; l != nullptr; l = l->next) {
      auto* s = static_cast<service_data_t*>(l->data);
      // Rows and records are matched by id, because the page shows only part of the services and
      // its row numbers say nothing about list positions.
      if (static_cast<gint>(s->serviceID) == id) s->status = on ? 1 : 0;
    }
  }
  // Walks the two lists in step, which is right only while entry n of one belongs to entry n of
  // the other. fill_rows appends them together and remove_row deletes at the same position to keep
  // it so.
  for (GList *s = services, *d = details; s != nullptr && d != nullptr; s = s->next, d = d->next) {
    GError* error = nullptr;
    UIC_modify_service(static_cast<service_data_t*>(s->data),
                       static_cast<service_details_t*>(d->data), &error);
    if (error != nullptr) g_error_free(error);
  }
  return TRUE;
}

GtkWidget* mainview_create_service_dialog_page(gint type, GtkTreeView** new_view) {
  // Each page gets its own filter over the shared store; the type travels as the filter's data,
  // packed into the pointer.
  GtkTreeModel* filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(panestore), nullptr);
  gtk_tree_model_filter_set_visible_func(GTK_TREE_MODEL_FILTER(filter), mainview_service_filter,
                                         GINT_TO_POINTER(type), nullptr);
  GtkWidget* view = gtk_tree_view_new_with_model(filter);
  // The view holds its own reference to the filter, so ours can go and the filter ends with the
  // view.
  g_object_unref(filter);
  gtk_widget_set_name(view, "cinerra_services_treeview");
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)),
                              GTK_SELECTION_BROWSE);
  GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
  /* Rows and the check box a finger can hit. */
  g_object_set(toggle, "xpad", 6, "ypad", 6, "activatable", TRUE, "indicator-size", 28, nullptr);
  gtk_cell_renderer_set_fixed_size(toggle, 48, 48);
  gtk_cell_renderer_toggle_set_radio(GTK_CELL_RENDERER_TOGGLE(toggle), FALSE);
  // The handler gets the view, as it needs that page's filter to make sense of the path.
  g_signal_connect(toggle, "toggled", G_CALLBACK(mainview_service_toggled), view);
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(view),
      gtk_tree_view_column_new_with_attributes("Toggle", toggle, "active", COL_ENABLED, nullptr));
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "xpad", 6, "ypad", 6, nullptr);
  GtkTreeViewColumn* name = gtk_tree_view_column_new_with_attributes("Name", text, "text", COL_NAME,
                                                                     nullptr);
  // Fixed sizing keeps a long name from widening the column beyond the dialog, which has no
  // horizontal scroll bar; expand then gives the column the width left over.
  gtk_tree_view_column_set_sizing(name, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(name, 200);
  gtk_tree_view_column_set_expand(name, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), name);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  *new_view = GTK_TREE_VIEW(view);
  GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(s), view);
  return s;
}

/* One pass: the rows anew from the engine. */
void fill_rows(Lists* lists) {
  // The rows hold bare pointers into these lists, so both are emptied together before anything new
  // is read.
  lists->release();
  gtk_list_store_clear(panestore);
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  // One query serves all four pages; the filters split the rows by type afterwards.
  UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, nullptr);
  for (guint i = 0; i < ids->len; ++i) {
    service_data_t* s = nullptr;
    service_details_t* d = nullptr;
    if (UIC_get_service_details(g_array_index(ids, gint, i), &s, &d, nullptr) && s != nullptr &&
        d != nullptr) {
      // Only a complete pair enters the lists, and they own it from here. Half a pair would shift
      // every later position and break the pairing, so it is freed instead.
      lists->services = g_list_append(lists->services, s);
      lists->details = g_list_append(lists->details, d);
    } else {
      UIC_free_service(s, d);  // the strings; the records are ours too
      g_free(s);
      g_free(d);
    }
  }
  g_array_free(ids, TRUE);
  // The rows are made only after all records are in. Details are looked up by serviceRef here, not
  // by position; a service without a match gets no row but stays in the lists.
  for (GList* l = lists->services; l != nullptr; l = l->next) {
    auto* s = static_cast<service_data_t*>(l->data);
    service_details_t* d = nullptr;
    for (GList* m = lists->details; m != nullptr && d == nullptr; m = m->next)
      if (static_cast<service_details_t*>(m->data)->serviceRef == s->serviceID)
        d = static_cast<service_details_t*>(m->data);
    if (d == nullptr) continue;
    GtkTreeIter it;
    gtk_list_store_append(panestore, &it);
    // The store copies the strings but not the two records. The box is ticked for status 1 only,
    // so 0 and 2 both start unticked.
    gtk_list_store_set(panestore, &it, COL_ENABLED, s->status == 1, COL_NAME, d->title,
                       COL_DESCRIPTION, d->description, COL_URI, s->serviceURI, COL_ID,
                       static_cast<gint>(s->serviceID), COL_ZERO, 0, COL_STATUS, s->status,
                       COL_TYPE, static_cast<gint>(s->s_type), COL_SERVICE, s, COL_DETAILS, d, -1);
  }
}

/* ---- details ---- */

GtkWidget* details_dialog(GtkWidget* box) {
  // Returns the dialog already shown but not yet run; the caller runs it and destroys it.
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_service_details_dialog"), main_menu_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("qtn_cinerra_ok_button"), GTK_RESPONSE_OK, nullptr);
  main_menu_tappable_buttons(dialog);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), main_menu_scrolled(box), TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  return dialog;
}

void add_detail(GtkWidget* box, GtkSizeGroup* group, const gchar* label, GtkWidget* control) {
  gtk_box_pack_start(GTK_BOX(box), main_menu_top_caption(group, label, control, TRUE), FALSE, FALSE,
                     5);
}

void mainview_service_details_dialog(const gchar* name, const gchar* description,
                                     const gchar* url) {
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  add_detail(box, group, _("qtn_cinerra_name"), main_menu_wrapped_label(name));
  // A missing description can also arrive as the literal text "(NULL)", in any letter case; both
  // are shown as an empty line.
  bool no_text = description == nullptr || g_ascii_strcasecmp(description, "(NULL)") == 0;
  add_detail(box, group, _("qtn_cinerra_description"),
             main_menu_wrapped_label(no_text ? "" : description));
  GtkWidget* address = main_menu_wrapped_label(url != nullptr ? url : "");
  gtk_widget_set_size_request(address, 300, -1);
  add_detail(box, group, _("qtn_cinerra_url"), address);
  g_object_unref(group);
  GtkWidget* dialog = details_dialog(box);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void video_remote_details(gint id) {
  vr_service_data_t* data = nullptr;
  // Without the controller's data there is nothing to show, so only a warning is logged and no
  // dialog opens.
  if (uic_vr_get_vr_service_data(id, &data) != UI_CONTROLLER_OK || data == nullptr) {
    g_warning("Settings for the selected service were not found");
    return;
  }
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  add_detail(box, group, _("qtn_cinerra_service_type"), main_menu_wrapped_label(data->module_name));
  for (GList* l = data->parameters; l != nullptr; l = l->next) {
    auto* p = static_cast<service_parameter_t*>(l->data);
    /* A secret is never shown: a fixed mask says only that one is set. */
    const gchar* value = p->secured ? (p->value != nullptr && *p->value != '\0' ? "********" : "")
                                    : p->value;
    add_detail(box, group, p->display_name, main_menu_wrapped_label(value));
  }
  g_object_unref(group);
  GtkWidget* dialog = details_dialog(box);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Freed last, since the labels were built from strings inside this record.
  vr_service_data_free(data);
}

/* ---- adding ---- */

const gchar* failure_text(gint status) {
  // Gives the message id, not the text: the caller passes it through _(). A status without its own
  // case gets the general failure message.
  switch (status) {
    case UIC_SERVICE_FILE_NOT_FOUND:
      return "qtn_cinerra_service_file_not_found";
    case UIC_SERVICE_AUTHENTICATION_FAILED:
      return "qtn_cinerra_info_feed_requires_authentication";
    case UIC_SERVICE_NO_CONNECTION:
      return "qtn_cinerra_connection_filed";
    case UIC_SERVICE_PARSING_FAILED:
      return "qtn_cinerra_badly_formed_xml_file";
    case UIC_SERVICE_EXISTS:
      return "qtn_cinerra_service_exists";
    case UIC_SERVICE_NAME_EMPTY:
      return "qtn_cinerra_servicename_is_required";
    default:
      return "qtn_cinerra_service_adding_failed";
  }
}

/* Reads the new service and shows it; FALSE when it cannot be read. */
bool show_new_service(gint service_id, bool feed_listeners) {
  service_data_t* service = nullptr;
  service_details_t* details = nullptr;
  // A failed read may still leave one of the two records filled, so both are released on this path
  // too.
  if (!UIC_get_service_details(service_id, &service, &details, nullptr) || service == nullptr) {
    UIC_free_service(service, details);
    g_free(service);
    g_free(details);
    return false;
  }
  // The caller must not hold the GDK lock: it does not nest by default, and taking it twice on one
  // thread would hang. It is held only around the GTK calls and let go while the listeners are
  // registered.
  gdk_threads_enter();
  if (mainview_ref != nullptr) main_view_add_service(mainview_ref, service, details);
  gdk_threads_leave();
  if (feed_listeners) vod_register_callbacks_for_service(service->serviceID, nullptr);
  // The view and the listener registration both come before this, as they use the records; from
  // here on neither may be touched.
  UIC_free_service(service, details);
  g_free(service);
  g_free(details);
  gdk_threads_enter();
  main_menu_banner(_("qtn_cinerra_service_successfully_added"));
  gdk_threads_leave();
  return true;
}

/* The result of an add from an address; on an engine thread (or on the
 * calling thread, without the GDK lock). */
void mainview_progress_cb(gint service_id, UIC_service_status_t status, gpointer data) {
  // If add 5 timed out, attempt is already 6 or more when its result arrives. A good result still
  // shows the service, but last_error and show_progress belong to the newer add and are left
  // alone.
  bool current = GPOINTER_TO_INT(data) == g_atomic_int_get(&attempt);
  if (current) g_atomic_int_set(&last_error, status);
  if (status == UIC_SERVICE_OK) show_new_service(service_id, true);
  // Must come last: the falling flag ends the note, and the dialog then reads last_error at once.
  // Lowered earlier, it could let a failure pass for success.
  if (current) g_atomic_int_set(&show_progress, FALSE);
}

/* The result of a video-remote add; on the controller's thread. */
void mainview_vr_progress_cb(gint service_id, UIC_service_status_t status, gpointer) {
  // On success last_error is left as it is, since mainview_new_service_dialog cleared it before
  // the add. As above, the flag falls only after the error is stored or the service shown.
  if (status != UIC_SERVICE_OK)
    g_atomic_int_set(&last_error, status);
  else
    show_new_service(service_id, false);
  g_atomic_int_set(&show_progress, FALSE);
}

// Runs every 100 ms with the GDK lock held and polls the flag, so the engine's thread never has to
// touch the note itself. When the flag has fallen it answers the note with ACCEPT and removes its
// own timer by returning FALSE.
gboolean mainview_step_progress(gpointer data) {
  auto* bar = static_cast<GtkWidget*>(data);
  GtkWidget* note = gtk_widget_get_toplevel(bar);
  if (g_atomic_int_get(&show_progress)) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    return TRUE;
  }
  if (GTK_IS_DIALOG(note)) gtk_dialog_response(GTK_DIALOG(note), GTK_RESPONSE_ACCEPT);
  return FALSE;
}

gboolean progress_timed_out(gpointer data) {
  gtk_dialog_response(GTK_DIALOG(data), RESPONSE_TIMED_OUT);
  return FALSE;
}

/* Runs the progress note until the result, Cancel or the time-out; TRUE
 * when a result came. */
bool run_progress_note() {
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.1);
  GtkWidget* note = talvik_note_new_cancel_with_progress_bar(
      main_menu_window(), _("qtn_cinerra_progress_adding_service"), GTK_PROGRESS_BAR(bar));
  main_menu_tappable_buttons(note);
  gtk_widget_show_all(note);
  // This kind of timer takes the GDK lock around its callback, which both callbacks need for their
  // GTK calls.
  guint pulse = gdk_threads_add_timeout(100, mainview_step_progress, bar);
  guint wait = gdk_threads_add_timeout(add_wait_ms, progress_timed_out, note);
  // The engine may have answered inside start_add already; then the note is not run at all and
  // counts as answered. While it does run, gtk_dialog_run lets go of the GDK lock, so a callback
  // on another thread can show the new service.
  gint response = g_atomic_int_get(&show_progress) ? gtk_dialog_run(GTK_DIALOG(note))
                                                   : GTK_RESPONSE_ACCEPT;
  g_source_remove(wait);
  // After Cancel or the time-out the pulse timer is still there. After ACCEPT it is gone if it
  // answered the note itself, but still there if the note was never run, hence the lookup before
  // removing it.
  if (response != GTK_RESPONSE_ACCEPT)
    g_source_remove(pulse);
  else if (g_main_context_find_source_by_id(nullptr, pulse) != nullptr)
    g_source_remove(pulse);
  gtk_widget_destroy(note);
  if (response == GTK_RESPONSE_ACCEPT) return true;
  /* The result no longer counts for this attempt. */
  g_atomic_int_inc(&attempt);
  g_atomic_int_set(&show_progress, FALSE);
  // The caller takes 0 for no error, so the wizard comes back without a failure banner; a time-out
  // shows its own banner below.
  g_atomic_int_set(&last_error, UIC_SERVICE_OK);
  if (response == RESPONSE_TIMED_OUT) main_menu_banner(_("qtn_cinerra_service_adding_timed_out"));
  return false;
}

void start_add(service_settings_t* s) {
  // Raised before the engine is called. A result that comes at once lowers it again, and raising
  // it afterwards would leave the note waiting for a result already given.
  g_atomic_int_set(&show_progress, TRUE);
  if (s->s_type == SERVICE_TYPE_VIDEOREMOTE) {
    // Entered and left with the GDK lock held, but the call itself is made without it, because the
    // callback takes the lock to show the service.
    gdk_threads_leave();
    uic_vr_add_service(s->s_name, s->module_name, s->service_parameters, mainview_vr_progress_cb);
    gdk_threads_enter();
    return;
  }
  // The number travels with the request as its user data and comes back in mainview_progress_cb,
  // which compares it with the current one.
  gint number = g_atomic_int_get(&attempt);
  /* Outside the GDK lock: the engine may answer at once on this thread. */
  gdk_threads_leave();
  UIC_add_service_from_file(static_cast<service_type>(s->s_type), s->url, s->username, s->passwd,
                            mainview_progress_cb, GINT_TO_POINTER(number), s->s_name, nullptr);
  gdk_threads_enter();
}

// Loops until an add succeeds or the user leaves the wizard. The same wizard object is used for
// each round, which is what keeps the entries; it is destroyed only after the loop.
void mainview_new_service_dialog(gpointer, GtkDialog* parent) {
  services_wizard_t* wizard = new_service_wizard_create(GTK_WINDOW(parent));
  bool retry = false;
  for (;;) {
    // Taken and cleared in one go at the top, so the banner tells of the round just ended and the
    // next add starts from 0.
    gint error = g_atomic_int_get(&last_error);
    g_atomic_int_set(&last_error, 0);
    if (retry && error != 0)
      talvik_banner_show_information(wizard->wizard, nullptr, _(failure_text(error)));
    service_settings_t* s = new_service_wizard_run(wizard);
    if (s == nullptr) break;
    // The new number must be in place before start_add reads it, so that this add's callback
    // counts as current.
    g_atomic_int_inc(&attempt);
    start_add(s);
    bool answered = run_progress_note();
    service_wizard_free_settings(s);
    // Both parts are needed: a cancelled or timed-out note also leaves last_error at 0, and only
    // the false answer tells it from success.
    if (answered && g_atomic_int_get(&last_error) == 0) break;
    /* A failed, cancelled or timed-out add: the wizard again, with the
     * user's entries. */
    retry = true;
  }
  new_service_wizard_destroy(wizard);
}

/* ---- the dialog ---- */

/* The id of the service under the cursor of view, or -1. */
gint selected_id(GtkTreeView* view) {
  // GTK hands out a copy of the path, or null when there is no cursor, as on the first pass when
  // the store is still empty.
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(view, &path, nullptr);
  if (path == nullptr) return -1;
  GtkTreeModel* filter = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  gint id = -1;
  if (gtk_tree_model_get_iter(filter, &it, path)) gtk_tree_model_get(filter, &it, COL_ID, &id, -1);
  gtk_tree_path_free(path);
  return id;
}

/* A new pass rebuilds the rows: the cursor goes back to the service the
 * user had chosen, so Remove after Details acts on the row still shown as
 * chosen. */
void select_id(GtkTreeView* view, gint id) {
  // When the service is gone, as after Remove, no row matches and the cursor is left alone.
  if (id < 0) return;
  GtkTreeModel* filter = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(filter, &it); ok;
       ok = gtk_tree_model_iter_next(filter, &it)) {
    gint row = -1;
    gtk_tree_model_get(filter, &it, COL_ID, &row, -1);
    if (row != id) continue;
    GtkTreePath* path = gtk_tree_model_get_path(filter, &it);
    gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    return;
  }
}

// Like selected_id, but gives an iterator into panestore rather than the filter, as show_details
// and remove_row work on the store. It is set only when the result is true.
bool selected_row(GtkTreeView* view, GtkTreeIter* it) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(view, &path, nullptr);
  if (path == nullptr) return false;
  GtkTreeModel* filter = gtk_tree_view_get_model(view);
  GtkTreeIter fit;
  bool ok = gtk_tree_model_get_iter(filter, &fit, path);
  gtk_tree_path_free(path);
  if (ok) gtk_tree_model_filter_convert_iter_to_child_iter(GTK_TREE_MODEL_FILTER(filter), it, &fit);
  return ok;
}

/* The question with the service's name in place of its "%s"; the text is
 * not used as a printf format, so a translation cannot make it read
 * further arguments. */
gchar* fill_name(const gchar* form, const gchar* name) {
  // With "Remove %s now?" and "News", at - form is 7, so the result is "Remove ", "News" and "
  // now?", the last from at + 2. Only the first "%s" is replaced; a text without one is copied as
  // it stands. The caller frees the result.
  const gchar* at = strstr(form, "%s");
  if (at == nullptr) return g_strdup(form);
  return g_strdup_printf("%.*s%s%s", static_cast<int>(at - form), form, name != nullptr ? name : "",
                         at + 2);
}

void remove_row(GtkTreeView* view, GtkTreeIter* it, Lists* lists) {
  gchar* name = nullptr;
  gint id = 0, type = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(panestore), it, COL_NAME, &name, COL_ID, &id, COL_TYPE, &type,
                     -1);
  gchar* question = fill_name(_("qtn_cinerra_remove_service"), name);
  if (main_menu_run_question(question, TRUE) == GTK_RESPONSE_OK) {
    // The engine goes first, then the controller for a video remote, then the main view; the
    // dialog's own lists and row follow. A refused question changes nothing.
    UIC_remove_service(id, nullptr);
    if (type == SERVICE_TYPE_VIDEOREMOTE) uic_vr_remove_service(id);
    main_view_remove_service(mainview_ref, id, static_cast<service_type>(type));
    for (GList* l = lists->services; l != nullptr; l = l->next) {
      auto* s = static_cast<service_data_t*>(l->data);
      if (static_cast<gint>(s->serviceID) != id) continue;
      // The position has to be found while the service is still in its list; the details at the
      // same position go with it.
      GList* d = g_list_nth(lists->details, g_list_position(lists->services, l));
      mm_free_service_data(s);
      lists->services = g_list_delete_link(lists->services, l);
      if (d != nullptr) {
        mm_free_service_details_data(static_cast<service_details_t*>(d->data));
        lists->details = g_list_delete_link(lists->details, d);
      }
      // The link l was just deleted, so the loop must not step on from it.
      break;
    }
    // The row goes before mainview_update_services walks the page, so that the rows it reads all
    // still have a service behind them.
    gtk_list_store_remove(panestore, it);
    mainview_update_services(view, lists->services, lists->details);
    gtk_tree_model_filter_refilter(GTK_TREE_MODEL_FILTER(gtk_tree_view_get_model(view)));
  }
  g_free(question);
  g_free(name);
}

void show_details(GtkTreeIter* it) {
  gchar *name = nullptr, *description = nullptr, *uri = nullptr;
  gint id = 0, type = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(panestore), it, COL_NAME, &name, COL_DESCRIPTION, &description,
                     COL_URI, &uri, COL_ID, &id, COL_TYPE, &type, -1);
  // A video remote is shown from the controller's parameters, read by id; other types are shown
  // from the strings in the row, which are copies and freed below.
  if (type == SERVICE_TYPE_VIDEOREMOTE)
    video_remote_details(id);
  else
    mainview_service_details_dialog(name, description, uri);
  g_free(name);
  g_free(description);
  g_free(uri);
}

}  // namespace

void main_menu_set_add_wait(guint ms) { add_wait_ms = ms; }

void main_menu_services_run(MainView* mainview) {
  mainview_ref = mainview;
  panestore = gtk_list_store_new(N_COLS, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING,
                                 G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT,
                                 G_TYPE_POINTER, G_TYPE_POINTER);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_services_title"), main_menu_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("qtn_cinerra_close_button"), GTK_RESPONSE_CLOSE, _("qtn_cinerra_details_button"),
      GTK_RESPONSE_OK, _("qtn_cinerra_add_button"), GTK_RESPONSE_YES,
      _("qtn_cinerra_remove_button"), GTK_RESPONSE_APPLY, nullptr);
  main_menu_tappable_buttons(dialog);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  GtkWidget* notebook = gtk_notebook_new();
  GtkTreeView* views[kPages];
  for (gint i = 0; i < kPages; ++i) {
    GtkWidget* page = mainview_create_service_dialog_page(kPageTypes[i], &views[i]);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, gtk_label_new(_(kPageTabs[i])));
  }
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), notebook, TRUE, TRUE, 0);
  // Lets other code find the notebook from the dialog by this name.
  g_object_set_data(G_OBJECT(dialog), "notebook", notebook);
  gtk_widget_show_all(dialog);

  Lists lists;
  gint remembered = 0;
  for (;;) {
    gint chosen[kPages];
    // The cursors are read before fill_rows clears the store, which would lose them, and put back
    // after it. A page without a cursor gives -1, which select_id ignores.
    for (gint p = 0; p < kPages; ++p) chosen[p] = selected_id(views[p]);
    fill_rows(&lists);
    for (gint p = 0; p < kPages; ++p) select_id(views[p], chosen[p]);
    for (gint p = kPages - 1; p >= 0; --p) gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), p);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), remembered);
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Each page's boxes go into the records first, then the main view drops the panes and gets
    // them anew from the same lists.
    if (response == GTK_RESPONSE_CLOSE) {
      for (GtkTreeView* v : views) mainview_update_services(v, lists.services, lists.details);
      main_view_remove_services(mainview, lists.services, lists.details);
      main_view_add_services(mainview, lists.services, lists.details); /* takes both lists */
      // The main view owns the records now; without this, the release below the loop would free
      // them a second time.
      lists.services = lists.details = nullptr;
      vod_refresh_pane_data();
      break;
    }
    // Handled before the row checks, since adding needs no chosen row. The next pass reads the
    // engine again and so picks up the new service.
    if (response == GTK_RESPONSE_YES) {
      mainview_new_service_dialog(mainview, GTK_DIALOG(dialog));
      continue;
    }
    remembered = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook));
    // GTK gives -1 for a notebook without a current page; the first page is used then, so the
    // index stays within views.
    GtkTreeView* view = views[remembered >= 0 && remembered < kPages ? remembered : 0];
    GtkTreeIter it;
    // Only Details and Remove need a row. Another response, such as the window being closed, gets
    // no banner and falls through to the end of the loop.
    bool needs_row = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_APPLY;
    if (!selected_row(view, &it)) {
      if (needs_row) {
        main_menu_banner(_("qtn_cinerra_mainview_no_row_selected"));
        continue;
      }
    } else if (response == GTK_RESPONSE_OK) {
      show_details(&it);
      continue;
    } else if (response == GTK_RESPONSE_APPLY) {
      remove_row(view, &it, &lists);
      continue;
    }
    /* The window closed some other way: nothing is rebuilt. */
    vod_refresh_pane_data();
    // Boxes ticked or cleared before this are not lost: mainview_service_toggled sent each one to
    // the engine when it was tapped.
    break;
  }
  // Frees the records when the dialog ended without Close; after Close both lists are null and
  // nothing happens.
  lists.release();
  gtk_widget_destroy(dialog);
  // The filters hold their own references to the store, so ours is dropped once the dialog with
  // its views is destroyed.
  g_object_unref(panestore);
  panestore = nullptr;
}
