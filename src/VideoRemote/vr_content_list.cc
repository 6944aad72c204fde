/*
 * Shows a remote service as a page: its places, the files of the current place, and menus and
 * dialogs acting on a file. Entering a place stops the old loader, empties both lists, updates the
 * trail and starts a new loader whose batches become rows. A download is tied to its row by a
 * DownloadData and an entry in item_to_download, and its status callbacks move the row's progress
 * and the menu. That progress value is the state the handlers share: 0 to 100 is a transfer, -2 a
 * paused or partial one, 101 none under way.
 */
#include "vr_content_list.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cnr_dlg_details.h"
#include "cnr_log.h"
#include "talvik.h"
#include "ui_vr_controller.h"
#include "vod.h"
#include "vr_content_files.h"
#include "vr_content_list_private.h"
#include "vr_content_loader.h"
#include "vr_download_manager.h"
#include "vr_sort_dialog.h"

/* One row's download: the listener data of its download item. */
struct DownloadData {
  VRFile* file; /* a copy of the row */
  // The row's key in item_to_download; a status is applied only when it is above 0.
  gint file_id;
  // Borrowed, without a reference, so the callbacks must be detached before the page goes away.
  VrContentList* self;
  // Compared with the table's entry on release, to tell whether that entry belongs to this data.
  VRDownloadItem* item;
};

struct _VrContentListPrivate {
  // The location shown or being loaded. Null before the first load and after an unload, which is
  // what makes page_active load the top.
  gchar* current_path;
  VRPlaceListView* places;
  VRFileListView* files;
  GtkLabel* lbl_path;
  // Null while no banner is up; showing and hiding both test it, so a repeated call does nothing.
  GtkWidget* load_banner;
  GHashTable* item_to_download; /* file id -> VRDownloadItem* */
  // TRUE from start_loader until load_done or a cancelled load; page_active reads it to bring the
  // banner back.
  gboolean loading;
  // Stays set after a load has finished; _vr_content_list_cancel_load deletes it before the next
  // one is made.
  VrContentLoader* loader;
  /* The places entered from the top, (location, name) each: the way back
   * up, and the path shown. */
  std::vector<std::pair<std::string, std::string>>* trail;
  VRFileListViewSortItem sort_item;
  GtkSortType sort_type;
  gboolean disposed;
};

static void vr_content_list_page_init(VrPageIface* iface);

G_DEFINE_TYPE_WITH_CODE(VrContentList, vr_content_list, VR_TYPE_PAGE_WIDGET,
                        G_ADD_PRIVATE(VrContentList)
                            G_IMPLEMENT_INTERFACE(VR_TYPE_PAGE, vr_content_list_page_init))

namespace {

// Name of the row that leads back up. on_place_selected recognises the row by it.
constexpr const char* kUp = "..";
constexpr gint kBorder = 6;
constexpr gint kSpacing = 4;

const AppData* app_of(VrContentList* self) {
  return vr_page_widget_get_app_data(VR_PAGE_WIDGET(self));
}

const iptv_application_config_t* config_of(VrContentList* self) {
  const AppData* app = app_of(self);
  return app != nullptr ? app->config : nullptr;
}

gint service_of(VrContentList* self) {
  return static_cast<gint>(vr_page_widget_get_service_id(VR_PAGE_WIDGET(self)));
}

// gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, as for a page
// not yet packed into one; hence the type check and the null result.
GtkWindow* window_of(VrContentList* self) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Takes over a GLib string and frees it, so that C results can be used inside expressions. Null
// becomes an empty string.
std::string owned(gchar* text) {
  std::string s = text != nullptr ? text : "";
  g_free(text);
  return s;
}

/* The directory the controller's one cached listing of a service is of
 * ("" when unknown): a listing without refresh returns that listing
 * whatever was asked, so any other place must be asked of the server. */
std::mutex listed_mutex;
// Keyed by service id and kept apart from the pages, so a new page of the same service still knows
// what was listed. Read and written under listed_mutex.
std::map<gint, std::string> listed;

// An unknown service gives "", which differs from a real location, so start_loader then asks the
// server.
std::string listed_dir(gint service) {
  std::lock_guard<std::mutex> lock(listed_mutex);
  auto it = listed.find(service);
  return it == listed.end() ? "" : it->second;
}

void set_listed_dir(gint service, const std::string& dir) {
  std::lock_guard<std::mutex> lock(listed_mutex);
  listed[service] = dir;
}

/* ---- the loading banner ---- */

void show_load_banner(VrContentList* self) {
  VrContentListPrivate* p = self->priv;
  if (p->load_banner != nullptr) return;
  GtkWidget* banner = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWidget* box = gtk_hbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(box), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(_("Loading...")), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(banner), box);
  GtkWindow* window = window_of(self);
  // Without a toplevel window the banner is still shown, but not placed.
  if (window != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(banner), window);
    gint x = 0, y = 0, w = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, nullptr);
    GtkRequisition size;
    gtk_widget_size_request(banner, &size);
    // Top right corner, 10 pixels in: a window at x 0 that is 800 wide and a banner of 150 give x
    // = 640. The size is requested after the spinner and label are packed, or it would not count
    // them.
    gtk_window_move(GTK_WINDOW(banner), x + w - size.width - 10, y + 10);
  }
  gtk_widget_show_all(banner);
  talvik_log_message("banner", _("Loading..."));
  p->load_banner = banner;
}

void hide_load_banner(VrContentList* self) {
  VrContentListPrivate* p = self->priv;
  if (p->load_banner == nullptr) return;
  gtk_widget_destroy(p->load_banner);
  p->load_banner = nullptr;
}

void info_banner(VrContentList* self, const gchar* text) {
  GtkWindow* window = window_of(self);
  talvik_banner_show_information(window != nullptr ? GTK_WIDGET(window) : GTK_WIDGET(self), nullptr,
                                 text);
}

/* ---- downloads ---- */

void download_progress_cb(VRDownloadItem* item, gint status, gpointer data);

// Release function handed to the controller with a row's callback data: the table entry, the row
// copy and the struct go together here. The table is reached through dd->self, so the page must
// still exist when this runs.
void destroy_download_data(gpointer data) {
  auto* dd = static_cast<DownloadData*>(data);
  GHashTable* table = dd->self->priv->item_to_download;
  /* Only this row's entry: a newer download of the row may be there. */
  if (table != nullptr &&
      g_hash_table_lookup(table, GINT_TO_POINTER(dd->file_id)) == static_cast<gpointer>(dd->item))
    g_hash_table_remove(table, GINT_TO_POINTER(dd->file_id));
  vr_file_list_view_file_free(dd->file);
  g_free(dd);
}

// The row is copied because callers free their own VRFile soon afterwards, while this data stays
// with the download. The item is left null for the caller to fill in.
DownloadData* new_download_data(VrContentList* self, VRFile* file) {
  auto* dd = g_new0(DownloadData, 1);
  dd->file = vr_file_list_view_file_copy(file);
  dd->file_id = vr_file_list_view_get_file_id(file);
  dd->self = self;
  return dd;
}

// Ties a freshly listed row to a download that the controller already has. The row shows 0 until a
// status callback brings the real progress. The table entry is made before the callback is set, so
// it is in place by the time a status can arrive.
void attach_item(VrContentList* self, VRFile* file, VRDownloadItem* item) {
  DownloadData* dd = new_download_data(self, file);
  dd->item = item;
  g_hash_table_insert(self->priv->item_to_download, GINT_TO_POINTER(dd->file_id), item);
  vr_file_list_view_set_file_progress(file, 0);
  uic_vr_content_download_set_item_cb(item, download_progress_cb, dd, destroy_download_data);
}

void show_local_size(VRFile* file, VRDownloadItem* item) {
  const gchar* output = vr_download_item_get_output_name(item);
  GStatBuf st;
  // The file on disk is measured first; when it is missing or empty, the size the row already has
  // is kept, so the subtitle does not fall to zero.
  gint64 size = output != nullptr && g_stat(output, &st) == 0 ? st.st_size : 0;
  if (size == 0) size = vr_file_list_view_get_file_size(file);
  // The temporaries made by owned live until the end of the whole expression, so their c_str
  // pointers stay valid while g_strdup_printf formats the text.
  std::string subtitle = owned(g_strdup_printf(
      "%s (%s)",
      owned(ci_plugin_util_format_duration(vr_file_list_view_get_file_duration(file))).c_str(),
      owned(ci_plugin_util_format_size(size)).c_str()));
  vr_file_list_view_set_file_size(file, size);
  vr_file_list_view_set_file_details(file, nullptr, subtitle.c_str());
}

// Turns an item's status into the progress value that on_file_action and
// _vr_content_list_update_menu later read to choose what may be done. Done, cancelled and failed
// all end at 101; whether a finished copy exists is then found from the disk, not from the row.
void download_progress_cb(VRDownloadItem* item, gint status, gpointer data) {
  auto* dd = static_cast<DownloadData*>(data);
  g_return_if_fail(dd != nullptr && dd->file_id > 0);
  VrContentList* self = dd->self;
  // The clamp keeps a reported number from being read as one of the special values: a raw 101
  // would look like no transfer and a raw -2 like a paused one.
  gint progress = CLAMP(vr_download_item_get_progress(item), 0, 100);
  bool refresh_menu = true;
  switch (status) {
    case VR_DOWNLOAD_STATUS_STARTED:
      vr_file_list_view_set_file_progress(dd->file, progress);
      break;
    case VR_DOWNLOAD_STATUS_RUNNING:
      vr_file_list_view_set_file_progress(dd->file, progress);
      // The menu entries are the same at 5 and at 95, so a running status skips the update, which
      // would look up the local file each time.
      refresh_menu = false;
      break;
    case VR_DOWNLOAD_STATUS_DONE:
      vr_file_list_view_set_file_progress(dd->file, 101);
      show_local_size(dd->file, item);
      break;
    case VR_DOWNLOAD_STATUS_PAUSED:
      info_banner(self, _("Download paused"));
      vr_file_list_view_set_file_progress(dd->file, -2);
      break;
    case VR_DOWNLOAD_STATUS_CANCELLED:
    case VR_DOWNLOAD_STATUS_ERROR:
      vr_file_list_view_set_file_progress(dd->file, 101);
      break;
    default:
      // A status not listed above leaves both the row and the menu as they are.
      return;
  }
  if (!refresh_menu) return;
  /* The menu follows the selected row only. */
  VRFile* selected = vr_file_list_view_get_selected(self->priv->files);
  // Another row may be selected while this download reports, and the menu must not take on the
  // state of a row the user is not looking at.
  if (selected != nullptr && vr_file_list_view_file_compare(selected, dd->file) == 0)
    _vr_content_list_update_menu(self, dd->file);
  vr_file_list_view_file_free(selected);
}

/* ---- loading ---- */

std::string display_path(VrContentList* self) {
  std::string path;
  // The names are joined, not the locations: steps named "Movies" and "Old" give "/Movies/Old",
  // and an empty trail gives "/".
  for (const auto& step : *self->priv->trail) path += "/" + step.second;
  return path.empty() ? "/" : path;
}

// Appends to what is there, as the lists were cleared before the loader was started. The append
// calls return a place or file handle that has to be freed here; the row itself stays in the view.
void apply_rows(VrContentList* self, VrLoadedBatch&& batch) {
  VrContentListPrivate* p = self->priv;
  for (auto& row : batch) {
    const CIFileDetails* d = row->details;
    if (row->is_place) {
      vr_place_free(vr_place_list_view_append(p->places, d->type == CI_FILE_TYPE_PLACE,
                                              row->title.c_str(), d->uri));
      continue;
    }
    // A new row starts at 101, no transfer; the lookup below changes that when there is something
    // to attach or resume.
    VRFile* file = vr_file_list_view_append(
        p->files, row->thumbnail, row->title.c_str(), row->subtitle.c_str(), 101,
        d->type != CI_FILE_TYPE_UNKNOWN, d->uri, static_cast<gint64>(d->duration), row->size,
        static_cast<gint64>(d->date), d->type);
    VRDownloadItem* item = nullptr;
    // A download goes on while its place is not shown, and this finds it again by service and file
    // name. Without an item, the partial flag sets the row to -2, so that its action resumes the
    // download.
    if (d->name != nullptr &&
        uic_vr_content_download_get_item_by_file(service_of(self), d->name, &item) ==
            UI_CONTROLLER_OK &&
        item != nullptr)
      attach_item(self, file, item);
    else if (row->partial)
      vr_file_list_view_set_file_progress(file, -2);
    vr_file_list_view_file_free(file);
  }
}

// After a success the cached listing is known to be of path, and a later load of that place can
// use it. After a failed refresh the "" written by start_loader stays, so the server is asked
// again. The loader is not deleted here, as this is called from its own callback.
void load_done(VrContentList* self, const std::string& path, bool ok) {
  self->priv->loading = FALSE;
  if (ok) set_listed_dir(service_of(self), path);
  vr_page_stop_updating(VR_PAGE(self));
}

// The previous loader must have been cancelled before, since p->loader is overwritten without a
// delete. place must not be null, as it is assigned to a std::string.
void start_loader(VrContentList* self, const gchar* place, gboolean refresh) {
  VrContentListPrivate* p = self->priv;
  VrLoadRequest request;
  request.service_id = service_of(self);
  request.path = place;
  // Going from "/a" back to "/" finds "/a" recorded, so "/" is asked of the server. Loading "/a"
  // again after an unload finds it recorded and uses the cached listing.
  request.refresh = refresh || listed_dir(request.service_id) != request.path;
  request.config = config_of(self);
  /* While a listing is asked of the server, the controller's cached one
   * is of no known place. */
  if (request.refresh) set_listed_dir(request.service_id, "");
  // Copied now, because request is moved into the loader and the done callback needs the path
  // later.
  std::string path = request.path;
  p->loader = new VrContentLoader(
      std::move(request), [self](VrLoadedBatch&& batch) { apply_rows(self, std::move(batch)); },
      [self, path](bool ok) { load_done(self, path, ok); });
  p->loading = TRUE;
  // Started last, so that p->loader and p->loading are set before a callback can run.
  p->loader->start();
}

void add_up_row(VrContentList* self) {
  VrContentListPrivate* p = self->priv;
  // An empty trail is the top of the service, where there is no way up.
  if (p->trail->empty()) return;
  // The parent is the last step but one: a trail of "/a" and "/a/b" gives "/a", and a trail of one
  // step gives "/".
  std::string parent = p->trail->size() > 1 ? (*p->trail)[p->trail->size() - 2].first : "/";
  vr_place_free(vr_place_list_view_append(p->places, FALSE, kUp, parent.c_str()));
  vr_place_free(vr_place_list_view_append(p->places, FALSE, VR_PLACE_SEPARATOR, ""));
}

/* Where the trail goes when place (named name) is entered. */
void follow_trail(VrContentList* self, const gchar* place, const gchar* name) {
  auto* trail = self->priv->trail;
  // The top is the empty trail and is not stored as a step; add_up_row and display_path both count
  // on that.
  if (place == nullptr || g_strcmp0(place, "/") == 0) {
    trail->clear();
    return;
  }
  // A place already on the trail cuts it back to there: with "/a", "/a/b" and "/a/b/c", entering
  // "/a/b" leaves two steps. This is how the up row shortens the path, and why a refresh of the
  // current place leaves the trail unchanged.
  for (size_t i = 0; i < trail->size(); ++i)
    if ((*trail)[i].first == place) {
      trail->resize(i + 1);
      return;
    }
  // A place that comes without a name is shown by its location.
  trail->emplace_back(place, name != nullptr ? name : place);
}

/* ---- handlers ---- */

void on_place_selected(VRPlaceListView* list, gpointer place, gpointer data) {
  auto* self = VR_CONTENT_LIST(data);
  // These strings are held until the load call returns, because that call clears the list the row
  // came from.
  gchar* uri = vr_place_list_view_get_uri(list, static_cast<VRPlace*>(place));
  gchar* name = vr_place_list_view_get_name(list, static_cast<VRPlace*>(place));
  // For the up row no name is passed on: its place is the top or already on the trail, so
  // follow_trail keeps the name stored there and ".." does not get into the path label.
  if (uri != nullptr && *uri != '\0' && g_strcmp0(name, VR_PLACE_SEPARATOR) != 0)
    _vr_content_list_load_place(self, uri, g_strcmp0(name, kUp) == 0 ? nullptr : name, FALSE);
  g_free(uri);
  g_free(name);
}

// Serves both the activated row and the Details menu entry. gtk_dialog_run runs a nested main loop
// in which the lists may change, so the row is copied before it and the copy is used afterwards.
// Responses 1 and 2 are the ids that _vr_content_list_details_dialog_new gives to Download and
// Play.
void run_details(VrContentList* self, VRFile* file) {
  GtkWidget* dialog = _vr_content_list_details_dialog_new(self, file);
  if (dialog == nullptr) return;
  VRFile* row = vr_file_list_view_file_copy(file);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == 1)
    _vr_content_list_download(self, row);
  else if (response == 2)
    _vr_content_list_play(self, row);
  vr_file_list_view_file_free(row);
}

void on_file_actived(VRFileListView*, gpointer file, gpointer data) {
  run_details(VR_CONTENT_LIST(data), static_cast<VRFile*>(file));
}

void run_cancel_confirmation(VrContentList* self, VRFile* file) {
  GtkWidget* dialog = _vr_content_list_cancel_dialog_new(self);
  VRFile* row = vr_file_list_view_file_copy(file);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Only Yes cancels. No, and closing the dialog by its window frame, leave the download as it is.
  if (response == GTK_RESPONSE_YES) _vr_content_list_cancel_download(self, row);
  vr_file_list_view_file_free(row);
}

// What the action does follows from the progress: -2 resumes the download, 101 plays the file, and
// a value from 0 to 100 asks whether to cancel.
void on_file_action(VRFileListView*, gpointer file, gpointer data) {
  auto* self = VR_CONTENT_LIST(data);
  auto* row = static_cast<VRFile*>(file);
  gint value = vr_file_list_view_get_file_progress(row);
  if (value == -2)
    _vr_content_list_download(self, row);
  else if (value == 101)
    _vr_content_list_play(self, row);
  else
    run_cancel_confirmation(self, row);
}

void on_file_selected(VRFileListView*, gpointer file, gpointer data) {
  _vr_content_list_update_menu(VR_CONTENT_LIST(data), static_cast<VRFile*>(file));
}

/* Menu actions on the selected row. */
template <void (*Action)(VrContentList*, VRFile*)>
void on_selected(GtkMenuItem*, gpointer data) {
  // The action is a template argument, so one body serves several menu entries and still has the
  // signature GTK calls. With no row selected nothing happens. The file handle is freed here,
  // after the action, so an action must copy it to keep it.
  auto* self = VR_CONTENT_LIST(data);
  VRFile* file = vr_file_list_view_get_selected(self->priv->files);
  if (file == nullptr) return;
  Action(self, file);
  vr_file_list_view_file_free(file);
}

void on_sort(GtkMenuItem*, gpointer data) {
  auto* self = VR_CONTENT_LIST(data);
  GtkWidget* dialog = _vr_content_list_sort_dialog_new(self);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The choice is read from the dialog, so this has to come before the destroy.
  _vr_content_list_sort_dialog_apply(self, dialog);
  gtk_widget_destroy(dialog);
}

void on_fullscreen(GtkMenuItem*, gpointer) { ui_toggle_fullscreen(); }

void on_refresh(GtkMenuItem*, gpointer data) {
  auto* self = VR_CONTENT_LIST(data);
  // Place and name are copied because the load replaces current_path and may change the trail. The
  // TRUE passed below gets past the check that skips a place already shown, and makes the loader
  // ask the server.
  std::string place = self->priv->current_path ? self->priv->current_path : "/";
  std::string name = self->priv->trail->empty() ? "" : self->priv->trail->back().second;
  _vr_content_list_load_place(self, place.c_str(), name.empty() ? nullptr : name.c_str(), TRUE);
}

void on_device_info(GtkMenuItem*, gpointer data) {
  GtkWidget* dialog = _vr_content_list_device_info_dialog_new(VR_CONTENT_LIST(data));
  // Null when the service gives no information; then nothing is opened.
  if (dialog == nullptr) return;
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void on_help(GtkMenuItem*, gpointer data) {
  const AppData* app = app_of(VR_CONTENT_LIST(data));
  if (app == nullptr || app->config == nullptr) {
    CNR_LOG_ERR("Error while opening video remote help");
    return;
  }
  talvik_help_show(app->kesto_context, "applications_cinerra_remotevideoview", 0);
}

void on_close(GtkMenuItem*, gpointer) { gtk_main_quit(); }

// The keys given to the file entries are the ones _vr_content_list_update_menu uses to switch them
// on and off, so a key changed here must be changed there as well.
void build_menus(VrContentList* self) {
  auto* w = VR_PAGE_WIDGET(self);
  GtkWidget* file = _vr_page_widget_create_sub_menu(w, "MENU_FILE", nullptr,
                                                    "qtn_cinerra_menu_file");
  _vr_page_widget_create_menu(w, "MENU_FILE_PLAY", file, "Play video",
                              G_CALLBACK(on_selected<_vr_content_list_play>), self);
  _vr_page_widget_create_menu(w, "MENU_FILE_DOWNLOAD", file, "qtn_cinerra_menu_download",
                              G_CALLBACK(on_selected<_vr_content_list_download>), self);
  // Resume shares the handler of Download, which passes the file name and target to the controller
  // in both cases.
  _vr_page_widget_create_menu(w, "MENU_FILE_RESUME", file, "Resume download",
                              G_CALLBACK(on_selected<_vr_content_list_download>), self);
  _vr_page_widget_create_menu(w, "MENU_FILE_CANCEL", file, "qtn_cinerra_menu_cancel_download",
                              G_CALLBACK(on_selected<_vr_content_list_menu_cancel>), self);
  _vr_page_widget_create_menu(w, "MENU_FILE_NEWFOLDER", file, "New folder...", nullptr, nullptr);
  _vr_page_widget_create_menu(w, "MENU_FILE_RENAME", file, "Rename...", nullptr, nullptr);
  _vr_page_widget_create_separator(w, file);
  _vr_page_widget_create_menu(w, "MENU_FILE_DELETE", file, "Delete", nullptr, nullptr);
  _vr_page_widget_create_separator(w, file);
  _vr_page_widget_create_menu(w, "MENU_FILE_DETAILS", file, "Details",
                              G_CALLBACK(on_selected<run_details>), self);

  GtkWidget* view = _vr_page_widget_create_sub_menu(w, "MENU_VIEW", nullptr,
                                                    "qtn_cinerra_menu_view");
  _vr_page_widget_create_menu(w, "MENU_VIEW_SORT", view, "Sort...", G_CALLBACK(on_sort), self);
  _vr_page_widget_create_separator(w, view);
  _vr_page_widget_create_menu(w, "MENU_VIEW_TOGGLE_FULL_SCREEN", view, "Toggle full screen",
                              G_CALLBACK(on_fullscreen), self);

  GtkWidget* tools = _vr_page_widget_create_sub_menu(w, "MENU_TOOLS", nullptr,
                                                     "qtn_cinerra_menu_tools");
  _vr_page_widget_create_menu(w, "MENU_TOOLS_REFRESH_LIST", tools, "Refresh list",
                              G_CALLBACK(on_refresh), self);
  _vr_page_widget_create_menu(w, "MENU_TOOLS_INFO", tools, "Remote device info",
                              G_CALLBACK(on_device_info), self);
  _vr_page_widget_create_menu(w, "MENU_TOOLS_HELP", tools, "Help", G_CALLBACK(on_help), self);
  _vr_page_widget_create_main_menu(w, "MENU_CLOSE", "qtn_cinerra_menu_close", G_CALLBACK(on_close),
                                   self);
  for (const char* key : {"MENU_FILE", "MENU_VIEW", "MENU_TOOLS"})
    _vr_page_widget_menu_sensitive(w, key, TRUE);
}

// The places column keeps the width it asks for and the file column takes the rest, with the path
// label and a separator above the files. The handlers get self as plain data, which holds because
// both views are children of the page.
void build_layout(VrContentList* self) {
  VrContentListPrivate* p = self->priv;
  gtk_container_set_border_width(GTK_CONTAINER(self), kBorder);
  GtkWidget* hbox = gtk_hbox_new(FALSE, kSpacing);
  p->places = VR_PLACE_LIST_VIEW(vr_place_list_view_new());
  gtk_box_pack_start(GTK_BOX(hbox), GTK_WIDGET(p->places), FALSE, TRUE, kSpacing);
  GtkWidget* vbox = gtk_vbox_new(FALSE, kSpacing);
  p->lbl_path = GTK_LABEL(gtk_label_new("/"));
  gtk_misc_set_alignment(GTK_MISC(p->lbl_path), 0.0, 0.5);
  gtk_label_set_ellipsize(p->lbl_path, PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(vbox), GTK_WIDGET(p->lbl_path), FALSE, TRUE, kSpacing);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_hseparator_new(), FALSE, TRUE, kSpacing);
  p->files = VR_FILE_LIST_VIEW(vr_file_list_view_new());
  gtk_box_pack_start(GTK_BOX(vbox), GTK_WIDGET(p->files), TRUE, TRUE, kSpacing);
  gtk_box_pack_start(GTK_BOX(hbox), vbox, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(self), hbox);
  gtk_widget_show_all(hbox);
  g_signal_connect(p->places, "place-selected", G_CALLBACK(on_place_selected), self);
  g_signal_connect(p->files, "file-actived", G_CALLBACK(on_file_actived), self);
  g_signal_connect(p->files, "file-action", G_CALLBACK(on_file_action), self);
  g_signal_connect(p->files, "file-selected", G_CALLBACK(on_file_selected), self);
}

// FALSE lets the key event go on to other handlers.
gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer) { return FALSE; }

}  // namespace

/* ---- the page ---- */

static void vr_content_list_init(VrContentList* self) {
  self->priv = static_cast<VrContentListPrivate*>(vr_content_list_get_instance_private(self));
  // The keys are file ids packed into pointers and the items are not owned, so the table has no
  // free functions.
  self->priv->item_to_download = g_hash_table_new(g_direct_hash, g_direct_equal);
  // GObject gives zeroed memory and runs no C++ constructors on it, so the vector is made on the
  // heap and deleted in finalize.
  self->priv->trail = new std::vector<std::pair<std::string, std::string>>();
  self->priv->sort_item = VR_FILE_LIST_VIEW_SORT_FILE_DATE;
  self->priv->sort_type = GTK_SORT_DESCENDING;
}

static void vr_content_list_constructed(GObject* object) {
  // The parent class completes its own construction first, because the menus are built through its
  // functions.
  G_OBJECT_CLASS(vr_content_list_parent_class)->constructed(object);
  auto* self = VR_CONTENT_LIST(object);
  build_layout(self);
  build_menus(self);
  g_signal_connect(self, "key-release-event", G_CALLBACK(on_key_press), nullptr);
}

static void vr_content_list_dispose(GObject* object) {
  auto* self = VR_CONTENT_LIST(object);
  /* Once: the lists go with the children when the parent class disposes. */
  if (!self->priv->disposed) {
    self->priv->disposed = TRUE;
    // This has to come before the parent's dispose: the unload clears the two list views, which
    // must still exist, and it detaches loader and download callbacks that hold a plain pointer to
    // the page.
    vr_page_unload(VR_PAGE(self));
    hide_load_banner(self);
  }
  G_OBJECT_CLASS(vr_content_list_parent_class)->dispose(object);
}

static void vr_content_list_finalize(GObject* object) {
  VrContentListPrivate* p = VR_CONTENT_LIST(object)->priv;
  g_free(p->current_path);
  // The table lives until here because destroy_download_data still looks into it during the
  // unload.
  if (p->item_to_download != nullptr) g_hash_table_destroy(p->item_to_download);
  delete p->trail;
  G_OBJECT_CLASS(vr_content_list_parent_class)->finalize(object);
}

static void vr_content_list_class_init(VrContentListClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = vr_content_list_constructed;
  object_class->dispose = vr_content_list_dispose;
  object_class->finalize = vr_content_list_finalize;
}

// Puts the page back to its state before the first load. The load is cancelled first, as a late
// batch would add rows to the cleared lists. With current_path null, the next activation loads the
// top again.
static void page_unload(VrPage* page) {
  auto* self = VR_CONTENT_LIST(page);
  _vr_content_list_cancel_load(self);
  _vr_content_list_clear_lists(self);
  g_free(self->priv->current_path);
  self->priv->current_path = nullptr;
  self->priv->trail->clear();
}

// The first activation starts the load. Coming back while a load is still running needs just the
// banner again, because page_deactive ends the updating state without stopping the loader.
static void page_active(VrPage* page) {
  auto* self = VR_CONTENT_LIST(page);
  g_return_if_fail(app_of(self) != nullptr);
  vr_page_widget_show_menu(VR_PAGE_WIDGET(self), TRUE);
  if (self->priv->current_path == nullptr)
    _vr_content_list_load_place(self, "/", nullptr, FALSE);
  else if (self->priv->loading)
    vr_page_start_updating(page);
}

static void page_deactive(VrPage* page) {
  auto* self = VR_CONTENT_LIST(page);
  g_return_if_fail(app_of(self) != nullptr);
  vr_page_stop_updating(page);
  vr_page_widget_show_menu(VR_PAGE_WIDGET(self), FALSE);
}

static void page_update_start(VrPage* page) { show_load_banner(VR_CONTENT_LIST(page)); }
static void page_update_done(VrPage* page) { hide_load_banner(VR_CONTENT_LIST(page)); }

static void vr_content_list_page_init(VrPageIface* iface) {
  iface->update_start = page_update_start;
  iface->update_done = page_update_done;
  // No hook is needed here: page_active starts the load, and the menu's on_refresh does the
  // refreshing.
  iface->do_load = nullptr;
  iface->do_unload = page_unload;
  iface->do_active = page_active;
  iface->do_deactive = page_deactive;
  iface->do_refresh = nullptr;
  iface->do_get_preview = nullptr;
}

GtkWidget* vr_content_list_new(guint service_id, guint service_type, const AppData* app) {
  return GTK_WIDGET(g_object_new(VR_TYPE_CONTENT_LIST, "service-id", service_id, "service-type",
                                 service_type, "app-data", app, nullptr));
}

// The string belongs to the page and is freed by the next load or unload, so copy it to keep it.
// Null when nothing has been loaded.
const gchar* vr_content_list_get_current_path(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  return self->priv->current_path;
}

gboolean vr_content_list_is_loading(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), FALSE);
  return self->priv->loading;
}

VRPlaceListView* vr_content_list_get_places(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  return self->priv->places;
}

VRFileListView* vr_content_list_get_files(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  return self->priv->files;
}

GtkLabel* vr_content_list_get_path_label(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  return self->priv->lbl_path;
}

/* ---- handlers (vr_content_list_private.h) ---- */

void _vr_content_list_load_place(VrContentList* self, const gchar* place, const gchar* name,
                                 gboolean refresh) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self) && place != nullptr);
  VrContentListPrivate* p = self->priv;
  // The place already shown, or being loaded, is not loaded again unless a refresh is asked for.
  if (!refresh && p->current_path != nullptr && strcmp(p->current_path, place) == 0) return;
  // place and name may point into memory that the steps below free, such as current_path or a row
  // of the list, so both are copied first.
  std::string wanted = place, wanted_name = name != nullptr ? name : "";
  // The old loader has to be gone before the lists are cleared, or its rows could end up among
  // those of the new place.
  _vr_content_list_cancel_load(self);
  _vr_content_list_clear_lists(self);
  g_free(p->current_path);
  p->current_path = g_strdup(wanted.c_str());
  // The trail is brought up to date first, since the path label and the up row are both built from
  // it.
  follow_trail(self, p->current_path, wanted_name.empty() ? nullptr : wanted_name.c_str());
  gtk_label_set_text(p->lbl_path, display_path(self).c_str());
  add_up_row(self);
  // The updating state begins before the loader does, so that even a load ending at once finds the
  // banner up and takes it down.
  vr_page_start_updating(VR_PAGE(self));
  start_loader(self, p->current_path, refresh);
}

// The caller must hold the GDK lock, as it is given up during the cancel and then taken again.
// Calling this with no loader does nothing, and a finished loader is just deleted.
void _vr_content_list_cancel_load(VrContentList* self) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self));
  VrContentListPrivate* p = self->priv;
  if (p->loader == nullptr) return;
  /* The loader takes no GDK lock, but what it waits for (the controller,
   * a plug-in) may wait for a thread that needs it. */
  gdk_threads_leave();
  p->loader->cancel();
  gdk_threads_enter();
  delete p->loader;
  p->loader = nullptr;
  // Still TRUE here means load_done has not run, so its clean-up is done in its place. Nothing is
  // recorded as listed, and the next load asks the server if this one was a refresh.
  if (p->loading) {
    p->loading = FALSE;
    vr_page_stop_updating(VR_PAGE(self));
  }
}

void _vr_content_list_clear_lists(VrContentList* self) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self));
  VrContentListPrivate* p = self->priv;
  /* Detaching releases each row's data, which edits the table. */
  GList* items = g_hash_table_get_values(p->item_to_download);
  // The values were copied to a list because a hash table must not change while it is being
  // walked. Only the callbacks are taken off: no download is cancelled, and apply_rows attaches
  // them again when their rows come back.
  for (GList* l = items; l != nullptr; l = l->next)
    uic_vr_content_download_set_item_cb(static_cast<VRDownloadItem*>(l->data), nullptr, nullptr,
                                        nullptr);
  g_list_free(items);
  g_hash_table_remove_all(p->item_to_download);
  vr_place_list_view_clear(p->places);
  vr_file_list_view_clear(p->files);
}

// Plays the finished local copy when there is one, else the stream address the controller gives.
// The local path may name a file that is yet to be downloaded, so it is tested before use.
void _vr_content_list_play(VrContentList* self, VRFile* file) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self) && file != nullptr);
  gchar* uri = vr_file_list_view_get_file_uri(file);
  if (uri == nullptr) return;
  gchar* local = vr_content_local_filename(config_of(self), uri, VR_CONTENT_EXT_DONE, FALSE,
                                           nullptr);
  if (local != nullptr && g_file_test(local, G_FILE_TEST_IS_REGULAR)) {
    vod_play_uri(local);
  } else {
    gchar* name = vr_file_list_view_get_file_name(file);
    gchar* stream = nullptr;
    if (uic_vr_stream_get_uri(service_of(self), name, &stream) == UI_CONTROLLER_OK &&
        stream != nullptr)
      vod_play_uri(stream);
    g_free(stream);
    g_free(name);
  }
  g_free(local);
  g_free(uri);
}

// Starts a download or resumes a paused or partial one. The target is the finished name in both
// cases. Without a uri or a configured folder there is no target, and nothing is added.
void _vr_content_list_download(VrContentList* self, VRFile* file) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self) && file != nullptr);
  gchar* uri = vr_file_list_view_get_file_uri(file);
  gchar* name = vr_file_list_view_get_file_name(file);
  gchar* target = uri != nullptr ? vr_content_local_filename(config_of(self), uri,
                                                             VR_CONTENT_EXT_DONE, FALSE, nullptr)
                                 : nullptr;
  if (target != nullptr) {
    DownloadData* dd = new_download_data(self, file);
    VRDownloadItem* item = nullptr;
    if (uic_vr_content_download_add(service_of(self), name, target, download_progress_cb, dd,
                                    destroy_download_data, &item) == UI_CONTROLLER_OK &&
        item != nullptr) {
      // The item is known only once the add call has returned. Without it destroy_download_data
      // would not recognise its own table entry. The start comes last, so the entry is there
      // before the transfer is set going.
      dd->item = item;
      g_hash_table_insert(self->priv->item_to_download, GINT_TO_POINTER(dd->file_id), item);
      uic_vr_content_download_start(item);
    }
  }
  g_free(target);
  g_free(name);
  g_free(uri);
}

// Looks the item up by file id, so it works for a download found at load time as well as for one
// started here. FALSE means that no item is attached, which _vr_content_list_menu_cancel takes as
// a sign of a leftover partial file. The table entry is left to destroy_download_data.
gboolean _vr_content_list_cancel_download(VrContentList* self, VRFile* file) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self) && file != nullptr, FALSE);
  gpointer item = _vr_content_list_item_of(self, vr_file_list_view_get_file_id(file));
  if (item == nullptr) {
    CNR_LOG_ERR("Could not cancel download because its structure is missing");
    return FALSE;
  }
  uic_vr_content_download_cancel(static_cast<VRDownloadItem*>(item));
  return TRUE;
}

void _vr_content_list_menu_cancel(VrContentList* self, VRFile* file) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self) && file != nullptr);
  gint value = vr_file_list_view_get_file_progress(file);
  // A paused or partial row is cancelled without a question; other values go through the
  // confirmation.
  if (value != -2) {
    run_cancel_confirmation(self, file);
    return;
  }
  if (_vr_content_list_cancel_download(self, file)) return;
  /* Only the partial file of an earlier run is left. */
  gchar* uri = vr_file_list_view_get_file_uri(file);
  gchar* partial = vr_content_local_filename(config_of(self), uri, VR_CONTENT_EXT_PART, TRUE,
                                             nullptr);
  if (partial != nullptr) g_unlink(partial);
  g_free(partial);
  g_free(uri);
  // With no item there will be no status callback, so the progress and the menu are set by hand.
  // 101 puts the row back to no transfer.
  vr_file_list_view_set_file_progress(file, 101);
  _vr_content_list_update_menu(self, file);
}

// Download follows the local file and the other entries follow the progress, with the last branch
// overriding what was set above it. At 40 just Cancel is left of play, download, resume and
// cancel; at -2 both Resume and Cancel are on; at 101 both are off.
void _vr_content_list_update_menu(VrContentList* self, VRFile* file) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self) && file != nullptr);
  auto* w = VR_PAGE_WIDGET(self);
  gchar* uri = vr_file_list_view_get_file_uri(file);
  // A null uri counts as not downloaded: no path is made for it and the size comes out as 0.
  gboolean downloaded = vr_content_local_size(config_of(self), uri) > 0;
  g_free(uri);
  _vr_page_widget_menu_sensitive(w, "MENU_FILE_DOWNLOAD", !downloaded);
  _vr_page_widget_menu_sensitive(w, "MENU_FILE_PLAY", TRUE);
  _vr_page_widget_menu_sensitive(w, "MENU_FILE_DETAILS", TRUE);
  gint value = vr_file_list_view_get_file_progress(file);
  if (value == 101) {
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_RESUME", FALSE);
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_CANCEL", FALSE);
  } else if (value == -2) {
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_RESUME", TRUE);
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_CANCEL", TRUE);
  } else {
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_PLAY", FALSE);
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_DOWNLOAD", FALSE);
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_RESUME", FALSE);
    _vr_page_widget_menu_sensitive(w, "MENU_FILE_CANCEL", TRUE);
  }
}

// The item is borrowed, not to be freed; null when the row has no download attached.
gpointer _vr_content_list_item_of(VrContentList* self, gint file_id) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  return g_hash_table_lookup(self->priv->item_to_download, GINT_TO_POINTER(file_id));
}

// Builds the dialog without running it; the caller runs and destroys it. Null when the file has no
// uri or the controller gives no information on it, so callers must test the result.
GtkWidget* _vr_content_list_details_dialog_new(VrContentList* self, VRFile* file) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self) && file != nullptr, nullptr);
  gchar* uri = vr_file_list_view_get_file_uri(file);
  CIFileDetails* info = nullptr;
  if (uri == nullptr ||
      uic_vr_content_browsing_get_file_info(service_of(self), uri, &info) != UI_CONTROLLER_OK ||
      info == nullptr) {
    g_free(uri);
    return nullptr;
  }
  GtkWidget* dialog = cnr_dlg_details_new(window_of(self), _("qtn_cinerra_video_details_dialog"));
  auto* details = CNR_DLG_DETAILS(dialog);
  gchar* name = vr_file_list_view_get_file_name(file);
  gchar* icon_path = vr_content_thumbnail_path(service_of(self), name);
  // The picture is optional: a thumbnail that is not cached or cannot be read leaves the dialog
  // without one.
  if (g_file_test(icon_path, G_FILE_TEST_IS_REGULAR)) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path, nullptr);
    if (icon != nullptr) {
      cnr_dlg_details_set_icon(details, icon);
      g_object_unref(icon);
    }
  }
  gchar* title = nullptr;
  vr_file_list_view_get_file_details(file, &title, nullptr);
  gint64 local = vr_content_local_size(config_of(self), uri);
  cnr_dlg_details_add_field(details, _("Title:"), title, TRUE);
  cnr_dlg_details_add_field(details, _("Duration:"),
                            owned(ci_plugin_util_format_duration(info->duration)).c_str(), FALSE);
  // The size of a finished local copy goes before the server's figure: a local size of 0 means no
  // copy, and then info->size is shown.
  cnr_dlg_details_add_field(
      details, _("Size:"),
      owned(ci_plugin_util_format_size(local > 0 ? static_cast<guint64>(local) : info->size))
          .c_str(),
      FALSE);
  cnr_dlg_details_add_field(details, _("Description:"),
                            info->description != nullptr ? info->description : "", TRUE);
  // The numbers are the response ids run_details tests: 1 downloads, 2 plays, and 0 just closes.
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("Close"), 0);
  GtkWidget* download = gtk_dialog_add_button(GTK_DIALOG(dialog), _("Download"), 1);
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("Play"), 2);
  gint value = vr_file_list_view_get_file_progress(file);
  // Download stays usable at 101 or -2 with no finished copy. A value from 0 to 100 means a
  // transfer is already under way, so the button is greyed out.
  if (local > 0 || (value != 101 && value != -2)) gtk_widget_set_sensitive(download, FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 600, 300);
  g_free(title);
  g_free(icon_path);
  g_free(name);
  ci_file_details_free(info);
  g_free(uri);
  return dialog;
}

// Null when the controller has no information on the service. The caller owns the dialog.
GtkWidget* _vr_content_list_device_info_dialog_new(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  CIServiceInfo* info = nullptr;
  if (uic_vr_get_service_info(service_of(self), &info) != UI_CONTROLLER_OK || info == nullptr)
    return nullptr;
  GtkWidget* dialog = cnr_dlg_details_new(window_of(self), _("Remote device info"));
  auto* details = CNR_DLG_DETAILS(dialog);
  const gchar* unknown = _("<unknow>");
  // A time or free space of 0 is shown as unknown instead of as a number.
  std::string time_text = info->time > 0
                              ? std::to_string(static_cast<unsigned long long>(info->time))
                              : unknown;
  std::string free_text = info->free_space != 0
                              ? owned(ci_plugin_util_format_size(info->free_space))
                              : unknown;
  cnr_dlg_details_add_field(details, _("Device name:"), info->server_name ? info->server_name : "",
                            FALSE);
  cnr_dlg_details_add_field(details, _("IP address:"), info->server_ip ? info->server_ip : "",
                            FALSE);
  cnr_dlg_details_add_field(details, _("Device time:"), time_text.c_str(), FALSE);
  cnr_dlg_details_add_field(details, _("Free memory:"), free_text.c_str(), FALSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_OK, GTK_RESPONSE_CLOSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 400, 300);
  ci_service_info_free(info);
  return dialog;
}

namespace {

/* The sort dialog's keys in the order shown, and the list's item of each. */
constexpr VRFileListViewSortItem kSortKeys[] = {
    VR_FILE_LIST_VIEW_SORT_FILE_DATE, VR_FILE_LIST_VIEW_SORT_FILE_NAME,
    VR_FILE_LIST_VIEW_SORT_FILE_SIZE, VR_FILE_LIST_VIEW_SORT_FILE_TYPE};

}  // namespace

GtkWidget* _vr_content_list_sort_dialog_new(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  // The order must match kSortKeys, since the dialog deals in positions: 2 is "Size" here and
  // VR_FILE_LIST_VIEW_SORT_FILE_SIZE there.
  const gchar* keys[] = {_("Date"), _("Name"), _("Size"), _("Type"), nullptr};
  // Stays at the first key when the list's current sort item is not in the table.
  gint active = 0;
  for (gint i = 0; i < static_cast<gint>(G_N_ELEMENTS(kSortKeys)); ++i)
    if (kSortKeys[i] == vr_file_list_view_get_sort_item(self->priv->files)) active = i;
  return vr_sort_dialog_new(window_of(self), keys, active,
                            vr_file_list_view_get_sort_type(self->priv->files));
}

void _vr_content_list_sort_dialog_apply(VrContentList* self, GtkWidget* dialog) {
  g_return_if_fail(VR_IS_CONTENT_LIST(self) && dialog != nullptr);
  gint key = vr_sort_dialog_get_key(dialog);
  // A position outside the table changes nothing, which also keeps the lookup below within its
  // bounds.
  if (key < 0 || key >= static_cast<gint>(G_N_ELEMENTS(kSortKeys))) return;
  self->priv->sort_item = kSortKeys[key];
  self->priv->sort_type = vr_sort_dialog_get_order(dialog);
  vr_file_list_view_sort(self->priv->files, self->priv->sort_item, self->priv->sort_type);
}

// Yes and No carry GTK's own response ids, and run_cancel_confirmation tests for the first.
GtkWidget* _vr_content_list_cancel_dialog_new(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(_("Cancel downloading?"), window_of(self),
                                                  GTK_DIALOG_MODAL, _("Yes"), GTK_RESPONSE_YES,
                                                  _("No"), GTK_RESPONSE_NO, nullptr);
  GtkWidget* vbox = GTK_DIALOG(dialog)->vbox;
  gtk_box_pack_start(GTK_BOX(vbox), gtk_label_new(_("Cancel downloading?")), TRUE, TRUE, 6);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_hseparator_new(), FALSE, TRUE, 0);
  // gtk_dialog_run shows the dialog itself but not widgets packed into it by hand, so the label
  // and the separator are shown here.
  gtk_widget_show_all(vbox);
  return dialog;
}

// Null while no banner is up. The page keeps ownership and destroys the banner when the updating
// ends.
GtkWidget* _vr_content_list_get_load_banner(VrContentList* self) {
  g_return_val_if_fail(VR_IS_CONTENT_LIST(self), nullptr);
  return self->priv->load_banner;
}
