/* The Internet videos view's menu, the taps on its row buttons and the
 * operations behind them. */
#include <errno.h>
#include <initializer_list>
#include <glib/gi18n.h>
#include <string.h>
#include <unistd.h>

#include "gtkcellrendererpprogress.h"
#include "iptv_details.h"
#include "myvideos_manager.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_menus.h"
#include "vod_private.h"

namespace {

GtkWidget* window_widget() { return GTK_WIDGET(appdata.window); }

void banner(const gchar* text) { talvik_banner_show_information(window_widget(), nullptr, text); }

// Each action name here must match a name in kEntries, because the UI manager finds the action for
// an item by that name. The enabling code passes the same strings to vod_menu_show, so a rename
// has to be made in all three places.
const char kMenuLayout[] =
    "<ui><popup name='VodcastMenu' action='VodcastMenu'>"
    "<menu action='FileMenu'>"
    "<menuitem action='Stream'/><menuitem action='Play'/><menuitem action='Download'/>"
    "<menuitem action='Resume'/><menuitem action='Cancel'/><menuitem action='MarkAsRead'/>"
    "<menuitem action='Details'/><menuitem action='Send'/></menu>"
    "<menu action='VodcastView'><menuitem action='FullScreen'/></menu>"
    "<menu action='VodcastTools'><menuitem action='OpenInBrowser'/><menuitem action='Refresh'/>"
    "<separator/><menuitem action='Help'/></menu>"
    "<separator/><menuitem action='Close'/>"
    "</popup></ui>";

// A null handler marks an entry that merely opens a popup or submenu, so no signal is connected
// for it. The label is a message id that is translated when the menu is created, not when this
// static table is built.
struct MenuEntry {
  const char* name;
  const char* label;
  GCallback handler;
};

// FileMenu is the one submenu with a handler: opening it recomputes which of its items, and which
// of the tools items, fit the row under the cursor.
const MenuEntry kEntries[] = {
    {"VodcastMenu", "qtn_cinerra_menu_internetvideos", nullptr},
    {"FileMenu", "qtn_cinerra_menu_file", G_CALLBACK(vodcast_file_menu_activated)},
    {"Stream", "qtn_cinerra_menu_stream", G_CALLBACK(vodcast_menu_stream)},
    {"Play", "qtn_cinerra_menu_play", G_CALLBACK(vodcast_menu_play)},
    {"Download", "qtn_cinerra_menu_download", G_CALLBACK(vodcast_menu_download)},
    {"Resume", "qtn_cinerra_menu_resume", G_CALLBACK(vodcast_menu_resume)},
    {"Cancel", "qtn_cinerra_menu_cancel_download", G_CALLBACK(vodcast_menu_cancel)},
    {"Details", "qtn_cinerra_menu_details", G_CALLBACK(vodcast_menu_details)},
    {"MarkAsRead", "qtn_cinerra_menu_mark_read", G_CALLBACK(vodcast_menu_mark_read)},
    {"Send", "qtn_cinerra_menu_send_feed", G_CALLBACK(vodcast_menu_send)},
    {"VodcastView", "qtn_cinerra_menu_view", nullptr},
    {"FullScreen", "qtn_cinerra_menu_full_screen", G_CALLBACK(vodcast_menu_fullscreen)},
    {"VodcastTools", "qtn_cinerra_menu_tools", nullptr},
    {"OpenInBrowser", "qtn_cinerra_menu_open_link", G_CALLBACK(vodcast_menu_openbrowser)},
    {"Refresh", "qtn_cinerra_menu_refresh_feeds", G_CALLBACK(vodcast_menu_refresh)},
    {"Help", "qtn_cinerra_menu_help", G_CALLBACK(vodcast_menu_help)},
    {"Close", "qtn_cinerra_menu_close", G_CALLBACK(vodcast_menu_close)},
};

// Builds a fresh record holding just the id and lets the metadata manager fill in the rest. The
// caller owns the result and releases it with mm_free_program_data. Feed rows carry a negative
// program id, so for them, as for 0 and for a failed lookup, the answer is null and callers simply
// stop.
program_data_t* read_program(gint program_id) {
  if (program_id <= 0) return nullptr;
  auto* p = g_new0(program_data_t, 1);
  p->programID = static_cast<guint>(program_id);
  if (mm_get_program_details(p) != METADATA_MANAGER_OK) {
    mm_free_program_data(p);
    return nullptr;
  }
  return p;
}

// Returns the item to a state where it can be downloaded again while the other bits survive:
// downloaded and played becomes just played. It changes the record in memory, so callers that want
// it kept follow up with mm_update_program_details.
void clear_download_bits(program_data_t* p) {
  p->status &= ~static_cast<guint>(ITEM_DOWNLOADED | ITEM_PROGRESS | ITEM_RESUMED);
}

// An iterator is filled in only when its flag comes back TRUE, so test the flag before using it. A
// program may be in the pane's list, in the full tree, in both or in neither.
void find_rows(guint program_id, GtkTreeIter* list_it, GtkTreeIter* tree_it, gboolean* in_list,
               gboolean* in_tree) {
  vod_find_iters_for_program(program_id, list_it, tree_it, in_list, in_tree);
}

// Keeps the pane and the full view in step by writing the same status and button to whichever of
// them holds the program. It goes through the global vodcast, which must exist. Callers pass
// button 0 while a download runs and a PPROGRESS_ value when the button is to offer an action
// again.
void write_rows(guint program_id, gint status, gint button) {
  GtkTreeIter list_it, tree_it;
  gboolean in_list = FALSE, in_tree = FALSE;
  find_rows(program_id, &list_it, &tree_it, &in_list, &in_tree);
  if (in_list)
    gtk_list_store_set(GTK_LIST_STORE(vodcast->listModel), &list_it, VOD_LIST_STATUS, status,
                       VOD_LIST_BUTTON, button, -1);
  if (in_tree)
    gtk_tree_store_set(GTK_TREE_STORE(vodcast->treeModel), &tree_it, VOD_COL_STATUS, status,
                       VOD_COL_BUTTON, button, -1);
}

// Like write_rows, but leaves the button cell alone, for changes such as watched that do not alter
// what the button offers.
void write_status(guint program_id, gint status) {
  GtkTreeIter list_it, tree_it;
  gboolean in_list = FALSE, in_tree = FALSE;
  find_rows(program_id, &list_it, &tree_it, &in_list, &in_tree);
  if (in_list)
    gtk_list_store_set(GTK_LIST_STORE(vodcast->listModel), &list_it, VOD_LIST_STATUS, status, -1);
  if (in_tree)
    gtk_tree_store_set(GTK_TREE_STORE(vodcast->treeModel), &tree_it, VOD_COL_STATUS, status, -1);
}

/* The cursor row of the tree, selected; FALSE when there is none. */
gboolean cursor_row(vod_widgets_t* w, GtkTreeIter* it) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(w->treeView), &path, nullptr);
  if (path == nullptr) return FALSE;
  // Selecting the cursor row matters to later steps: the download, resume, cancel, details, mark
  // and send handlers read the selection, not the cursor. Opening the file menu comes through
  // here, so those handlers then act on the row the menu was set up for.
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->treeView)), path);
  gboolean ok = gtk_tree_model_get_iter(w->treeModel, it, path);
  gtk_tree_path_free(path);
  return ok;
}

// FALSE when nothing is selected, and the iterator must not be used then. GTK allows this call
// only while the tree is not in multiple selection mode.
gboolean selected_row(vod_widgets_t* w, GtkTreeIter* it) {
  return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->treeView)),
                                         nullptr, it);
}

// A negative result means a feed row, a test the handlers below use to tell feeds from videos.
gint row_program(vod_widgets_t* w, GtkTreeIter* it) {
  gint program = -1;
  gtk_tree_model_get(w->treeModel, it, VOD_COL_PROGRAM, &program, -1);
  return program;
}

void set_sensitive(vod_widgets_t* w, std::initializer_list<const char*> names, gboolean on) {
  for (const char* n : names) vod_menu_show(w, n, on);
}

/* Splits the configured command at single spaces, the URI one argument
 * where a word is "%s". */
GPtrArray* player_argv(const gchar* command, const gchar* uri) {
  // The array owns copies of its words and frees them with itself. For "/bin/play -f %s" and the
  // file "/a b.avi" it holds "/bin/play", "-f", "/a b.avi" and the closing null, so its length is
  // 4. The space in the file name does no harm because the URI is put in after the split.
  GPtrArray* argv = g_ptr_array_new_with_free_func(g_free);
  gchar** words = g_strsplit(command, " ", -1);
  for (gchar** w = words; *w != nullptr; ++w) {
    // Two spaces in a row make g_strsplit return an empty word, which would otherwise reach the
    // player as an empty argument.
    if (**w == '\0') continue;
    g_ptr_array_add(argv, g_strdup(strcmp(*w, "%s") == 0 ? uri : *w));
  }
  g_strfreev(words);
  // The closing null is what g_spawn_async needs to find the end, and it counts in len: an empty
  // command gives a length of 1.
  g_ptr_array_add(argv, nullptr);
  return argv;
}

// A feed row shows its channel's details and a video row its program's. A record that cannot be
// read ends the call without a dialog. The records are freed after the dialog function returns,
// since it is given their strings.
void open_details(vod_widgets_t* w, GtkTreeIter* it) {
  gint program = -1, channel = -1;
  gtk_tree_model_get(w->treeModel, it, VOD_COL_PROGRAM, &program, VOD_COL_CHANNEL, &channel, -1);
  if (program < 0) {
    channel_data_t* cd = nullptr;
    if (mm_get_channel_details(channel, &cd) != METADATA_MANAGER_OK || cd == nullptr) {
      mm_free_channel_data(cd);
      return;
    }
    iptv_channel_details_dialog_run(cd, FALSE, 0);
    mm_free_channel_data(cd);
    return;
  }
  program_data_t* p = read_program(program);
  if (p == nullptr) return;
  iptv_video_details_dialog_run(p->title, p->link, p->description, FALSE);
  mm_free_program_data(p);
}

}  // namespace

gboolean vod_uri_scheme_allowed(const gchar* uri, gboolean web_only) {
  if (uri == nullptr) return FALSE;
  // An absolute path has no scheme to parse, so it is accepted here, but just for players and not
  // for the browser.
  if (!web_only && uri[0] == '/') return TRUE;
  gchar* scheme = g_uri_parse_scheme(uri);
  if (scheme == nullptr) return FALSE;
  // The order matters: with web_only the loop stops after the first two entries, so the web
  // schemes must stay in front. "HTTPS" passes in both modes because case is ignored, while "rtsp"
  // passes only when web_only is FALSE.
  static const char* const kAll[] = {"http", "https", "rtsp", "mms", "file"};
  gboolean ok = FALSE;
  for (gsize i = 0; i < (web_only ? 2 : G_N_ELEMENTS(kAll)); ++i)
    if (g_ascii_strcasecmp(scheme, kAll[i]) == 0) ok = TRUE;
  g_free(scheme);
  return ok;
}

/* ---- the menu ---- */

void vodcast_create_menu(vod_widgets_t* w) {
  g_return_if_fail(w != nullptr);
  w->actionGroup = gtk_action_group_new("VodcastMenuActions");
  for (const MenuEntry& e : kEntries) {
    GtkAction* action = gtk_action_new(e.name, _(e.label), nullptr, nullptr);
    if (e.handler != nullptr) g_signal_connect(action, "activate", e.handler, w);
    gtk_action_group_add_action(w->actionGroup, action);
    // The group holds its own reference, so the one from gtk_action_new is dropped here.
    g_object_unref(action);
  }
  w->menumanager = ui_menu_manager_new(w->actionGroup, kMenuLayout);
  w->menu = gtk_ui_manager_get_widget(w->menumanager, "/VodcastMenu");
}

// The "/ui" root may be left out of a UI manager path, so this finds the same popup that
// vodcast_create_menu stored in w->menu.
void vodcast_activate_menu(vod_widgets_t* w) {
  if (appdata.window == nullptr) return;
  talvik_window_set_menu(appdata.window,
                         GTK_MENU(gtk_ui_manager_get_widget(w->menumanager, "/ui/VodcastMenu")));
}

void vodcast_deactivate_menu(vod_widgets_t*) {
  if (appdata.window == nullptr) return;
  talvik_window_set_menu(appdata.window, nullptr);
  vod_refresh_pane_data();
}

// Changes whether the item can be chosen, not whether it is visible. A missing action group or an
// unknown name is ignored, so it may be called before the menu has been created.
void vod_menu_show(vod_widgets_t* w, const gchar* name, gboolean sensitive) {
  if (w == nullptr || w->actionGroup == nullptr) return;
  GtkAction* a = gtk_action_group_get_action(w->actionGroup, name);
  if (a != nullptr) gtk_action_set_sensitive(a, sensitive);
}

// Starts from everything off except MarkAsRead, then turns on what the row allows, so an early
// return leaves no stale item enabled. The status is read anew from the metadata manager, not from
// the row.
void vodcast_file_menu_activated(GtkAction*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  set_sensitive(w,
                {"Stream", "Play", "Download", "Resume", "Cancel", "Send", "OpenInBrowser",
                 "Details", "Refresh"},
                FALSE);
  vod_menu_show(w, "MarkAsRead", TRUE);
  GtkTreeIter it;
  if (!cursor_row(w, &it)) return;
  gint program = row_program(w, &it);
  if (program < 0) {
    set_sensitive(w, {"Send", "Details"}, TRUE);
    // Refresh is offered only while no feed update is running, that is while update_ongoing is
    // below 1.
    vod_menu_show(w, "Refresh", update_ongoing < 1);
    return;
  }
  program_data_t* p = read_program(program);
  if (p == nullptr) return;
  set_sensitive(w, {"Stream", "Download", "Send", "OpenInBrowser", "Details"}, TRUE);
  vod_menu_show(w, "Refresh", update_ongoing < 1);
  // The order of the tests decides when several bits are set. A resumed download has both the
  // resumed and progress bits, and testing progress first gives it Cancel instead of Resume. An
  // item with none of the four bits keeps Stream and Download from the common set above.
  if (p->status & ITEM_PROGRESS) {
    vod_menu_show(w, "Cancel", TRUE);
    set_sensitive(w, {"Download", "Stream"}, FALSE);
  } else if (p->status & ITEM_DOWNLOADED) {
    vod_menu_show(w, "Play", TRUE);
    set_sensitive(w, {"Download", "Stream"}, FALSE);
  } else if (p->status & ITEM_RESUMED) {
    vod_menu_show(w, "Resume", TRUE);
    vod_menu_show(w, "Download", FALSE);
  } else if (p->status & ITEM_STREAMABLE) {
    vod_menu_show(w, "Play", TRUE);
    vod_menu_show(w, "Download", FALSE);
  }
  if (p->status & ITEM_PLAYED) vod_menu_show(w, "MarkAsRead", FALSE);
  if (p->link == nullptr || *p->link == '\0') vod_menu_show(w, "OpenInBrowser", FALSE);
  mm_free_program_data(p);
}

/* Streams the selected item, or plays its downloaded file; the row takes the
 * status the player left (watched). */
static void play_selected(vod_widgets_t* w, bool stream) {
  GtkTreeIter it;
  if (!cursor_row(w, &it)) return;
  gint program = row_program(w, &it);
  if (program < 0) {
    banner(_("qtn_cinerra_info_select_feed_first"));
    return;
  }
  program_data_t* p = read_program(program);
  if (p == nullptr) return;
  bool can = stream || (p->status & ITEM_DOWNLOADED) != 0;
  if (can && vod_play_content(p, stream ? TRUE : FALSE) == 1)
    gtk_tree_store_set(GTK_TREE_STORE(w->treeModel), &it, VOD_COL_STATUS,
                       static_cast<gint>(p->status), -1);
  mm_free_program_data(p);
}

void vodcast_menu_stream(GtkAction*, gpointer data) {
  play_selected(static_cast<vod_widgets_t*>(data), true);
}

void vodcast_menu_play(GtkAction*, gpointer data) {
  play_selected(static_cast<vod_widgets_t*>(data), false);
}

// Works on a private copy of the record that is freed at the end. The operation called writes the
// visible rows itself, so nothing needs copying back here.
static void download_or_resume(vod_widgets_t* w, bool resume) {
  GtkTreeIter it;
  if (!selected_row(w, &it)) return;
  gint program = row_program(w, &it);
  if (program < 0) {
    banner(_("qtn_cinerra_info_select_feed_first"));
    return;
  }
  program_data_t* p = read_program(program);
  if (p == nullptr) return;
  if (resume)
    vod_resume_item(w, p);
  else
    vod_download_item(w, p);
  mm_free_program_data(p);
}

void vodcast_menu_download(GtkAction*, gpointer data) {
  download_or_resume(static_cast<vod_widgets_t*>(data), false);
}

void vodcast_menu_resume(GtkAction*, gpointer data) {
  download_or_resume(static_cast<vod_widgets_t*>(data), true);
}

void vodcast_menu_cancel(GtkAction*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  GtkTreeIter it;
  if (!selected_row(w, &it)) return;
  // On a feed row the program id is negative, read_program answers null and the command does
  // nothing.
  program_data_t* p = read_program(row_program(w, &it));
  if (p == nullptr) return;
  vod_cancel_item(w, p);
  mm_free_program_data(p);
}

void vod_show_details(vod_widgets_t* w) {
  GtkTreeIter it;
  // With nothing selected the first row is used, so this does nothing only when the tree is empty.
  if (!selected_row(w, &it) && !gtk_tree_model_get_iter_first(w->treeModel, &it)) return;
  open_details(w, &it);
}

void vodcast_menu_details(GtkAction*, gpointer data) {
  vod_show_details(static_cast<vod_widgets_t*>(data));
}

// On a feed row a single call with program -1 covers the whole feed in the metadata manager, then
// each child row is updated to match. On a video row just that program and its row change.
void vodcast_menu_mark_read(GtkAction*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  GtkTreeIter it;
  if (!selected_row(w, &it)) return;
  gint program = -1, status = 0, service = 0;
  gtk_tree_model_get(w->treeModel, &it, VOD_COL_PROGRAM, &program, VOD_COL_STATUS, &status,
                     VOD_COL_SERVICE, &service, -1);
  GtkTreeStore* store = GTK_TREE_STORE(w->treeModel);
  if (program < 0) {
    mm_set_program_played(service, -1, TRUE);
    GtkTreeIter child;
    gboolean more = gtk_tree_model_iter_children(w->treeModel, &child, &it);
    for (; more; more = gtk_tree_model_iter_next(w->treeModel, &child)) {
      gint s = 0;
      gtk_tree_model_get(w->treeModel, &child, VOD_COL_STATUS, &s, -1);
      // The played bit is added to the child's own status so that its download bits are kept.
      gtk_tree_store_set(store, &child, VOD_COL_STATUS, s | ITEM_PLAYED, -1);
    }
  } else {
    mm_set_program_played(service, program, TRUE);
    gtk_tree_store_set(store, &it, VOD_COL_STATUS, status | ITEM_PLAYED, -1);
  }
  gtk_widget_queue_draw(w->treeView);
}

void vodcast_menu_send(GtkAction*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  gint channel = -1, program = -1;
  GtkTreeIter it;
  // With nothing selected both ids stay -1, so the call takes the feed branch, where a failed
  // channel lookup ends in a banner. A feed is sent as its description and link, a video as its
  // title and address.
  if (selected_row(w, &it))
    gtk_tree_model_get(w->treeModel, &it, VOD_COL_CHANNEL, &channel, VOD_COL_PROGRAM, &program, -1);
  int result = 0;
  if (program == -1) {
    channel_data_t* cd = nullptr;
    if (mm_get_channel_details(channel, &cd) != METADATA_MANAGER_OK || cd == nullptr) {
      mm_free_channel_data(cd);
      banner("No details for the feed can be found");
      return;
    }
    // A record without an address gives -1, which leads to the failure banner at the end instead
    // of tripping the precondition in send_item_via_email.
    result = cd->link != nullptr ? send_item_via_email(cd->description, cd->link) : -1;
    mm_free_channel_data(cd);
  } else {
    program_data_t* p = read_program(program);
    if (p == nullptr) return;
    result = p->programURI != nullptr ? send_item_via_email(p->title, p->programURI) : -1;
    mm_free_program_data(p);
  }
  /* On success the composer's answer shows its banner when it comes. */
  if (result != 0) banner("Sending feed details via e-mail failed");
}

void vodcast_menu_fullscreen(GtkAction*, gpointer) {
  if (appdata.window == nullptr) return;
  if (appdata.fullscreen)
    gtk_window_unfullscreen(GTK_WINDOW(appdata.window));
  else
    gtk_window_fullscreen(GTK_WINDOW(appdata.window));
  // The state is tracked in this flag and not read back from the window, so code that changes full
  // screen elsewhere must keep the flag in step.
  appdata.fullscreen = !appdata.fullscreen;
}

void vodcast_menu_openbrowser(GtkAction*, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  GtkTreeIter it;
  if (!cursor_row(w, &it)) return;
  gint program = row_program(w, &it);
  if (program < 0) return;
  program_data_t* p = read_program(program);
  if (p == nullptr) return;
  // A null link fails this test as well, so a missing link and one that is neither http nor https
  // get the same banner.
  if (vod_uri_scheme_allowed(p->link, TRUE)) {
    if (mv_invoke_application_mime(p->link, "text/html") != MYVIDEOS_MANAGER_OK)
      banner("Problem opening link in browser");
  } else {
    banner("Video doesn't have a link");
  }
  mm_free_program_data(p);
}

void vodcast_menu_refresh(GtkAction*, gpointer data) {
  g_return_if_fail(data != nullptr);
  vod_refresh_feeds(static_cast<vod_widgets_t*>(data));
}

void vodcast_menu_help(GtkAction*, gpointer) {
  talvik_help_show(appdata.kesto_context, "applications_cinerra_internetvideosview", 0);
}

// Ends the running main loop, not just this view.
void vodcast_menu_close(GtkAction*, gpointer) { gtk_main_quit(); }

/* ---- taps ---- */

gboolean vod_on_row_clicked(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<vod_widgets_t*>(data);
  GtkTreePath* path = nullptr;
  GtkTreeViewColumn* column = nullptr;
  gint cell_x = 0;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->x),
                                     static_cast<gint>(event->y), &path, &column, &cell_x, nullptr))
    return FALSE;
  if (path == nullptr) return TRUE;
  bool is_list = view == w->listView;
  /* A tap anywhere on a feed row opens or folds it: the tree's own arrow is
   * far too small a target for a finger (the arrow keeps its own tap). */
  if (!is_list && gtk_tree_path_get_depth(path) == 1) {
    gint arrow = 0, separator = 0;
    gtk_widget_style_get(view, "expander-size", &arrow, "horizontal-separator", &separator,
                         nullptr);
    // With an expander size of 10 and a separator of 2, a tap at x 13 in the expander column
    // counts as the arrow and one at x 14 does not. Without this test GTK would toggle the row
    // again after the code below did, and it would end up as it began.
    bool on_arrow = column == gtk_tree_view_get_expander_column(GTK_TREE_VIEW(view)) &&
                    cell_x < arrow + separator * 2;
    if (!on_arrow) {
      if (gtk_tree_view_row_expanded(GTK_TREE_VIEW(view), path))
        gtk_tree_view_collapse_row(GTK_TREE_VIEW(view), path);
      else
        gtk_tree_view_expand_row(GTK_TREE_VIEW(view), path, FALSE);
    }
    gtk_tree_path_free(path);
    return FALSE;
  }
  GtkTreeModel* model = is_list ? w->listModel : w->treeModel;
  GtkTreeIter it;
  gint program = -1;
  // If the row cannot be found program stays -1, and the branches below then find no record and do
  // nothing.
  if (gtk_tree_model_get_iter(model, &it, path))
    gtk_tree_model_get(
        model, &it,
        is_list ? static_cast<gint>(VOD_LIST_PROGRAM) : static_cast<gint>(VOD_COL_PROGRAM),
        &program, -1);
  gtk_tree_path_free(path);

  // One button serves all states, so the order of the tests picks the action: stream, play,
  // cancel, resume, and otherwise download. The operations update p->status in place, and that
  // result is written to the rows afterwards.
  if (column == w->progress_column || column == w->pane_progress_column) {
    program_data_t* p = read_program(program);
    if (p == nullptr) return FALSE;
    if (p->status & ITEM_STREAMABLE)
      vod_play_content(p, TRUE);
    else if (p->status & ITEM_DOWNLOADED)
      vod_play_content(p, FALSE);
    else if (p->status & ITEM_PROGRESS)
      vod_cancel_item(w, p);
    else if (p->status & ITEM_RESUMED)
      vod_resume_item(w, p);
    else
      vod_download_item(w, p);
    GtkTreeIter list_it, tree_it;
    gboolean in_list = FALSE, in_tree = FALSE;
    // The rows are looked up by program id after the operation, not through the iterator from
    // before it. The operation may have run a dialog or refreshed the pane, and an older iterator
    // could be stale by then.
    find_rows(p->programID, &list_it, &tree_it, &in_list, &in_tree);
    gint status = static_cast<gint>(p->status);
    if (in_list)
      gtk_list_store_set(GTK_LIST_STORE(w->listModel), &list_it, VOD_LIST_STATUS, status, -1);
    if (in_tree) {
      GtkTreeStore* store = GTK_TREE_STORE(w->treeModel);
      gtk_tree_store_set(store, &tree_it, VOD_COL_STATUS, status, -1);
      // While a download is in progress the button cell keeps the 0 written when it started. In
      // other cases it is worked out again: after a confirmed cancel the progress bit is gone, so
      // the button is recomputed.
      if (!(p->status & ITEM_PROGRESS) || (p->status & (ITEM_DOWNLOADED | ITEM_STREAMABLE))) {
        GdkPixbuf* stream = nullptr;
        gint button = vod_button_value(p->status, &stream);
        if (p->status & ITEM_DOWNLOADED)
          gtk_tree_store_set(store, &tree_it, VOD_COL_BUTTON, button, VOD_COL_STREAM, nullptr, -1);
        else if (p->status & ITEM_STREAMABLE)
          gtk_tree_store_set(store, &tree_it, VOD_COL_BUTTON, button, -1);
        else
          gtk_tree_store_set(store, &tree_it, VOD_COL_BUTTON, button, VOD_COL_STREAM, stream, -1);
        // The store takes its own reference to the pixbuf, so the one handed out by
        // vod_button_value is released here.
        if (stream != nullptr) g_object_unref(stream);
      }
    }
    mm_free_program_data(p);
    return FALSE;
  }
  if (column == w->stream_column || column == w->pane_stream_column) {
    program_data_t* p = read_program(program);
    if (p == nullptr) return FALSE;
    // A video that is already downloaded has nothing to stream, so the tap is ignored.
    if (!(p->status & ITEM_DOWNLOADED)) vod_play_content(p, TRUE);
    mm_free_program_data(p);
    return FALSE;
  }
  if (!is_list) {
    // The first tap on a video remembers its id and a second tap on the same one opens the
    // details. Using the iterator is valid here because a positive id can only have come from a
    // row that was found.
    if (program > 0 && program == last_selected_program_id) {
      open_details(w, &it);
    } else {
      last_selected_program_id = program;
    }
  }
  return FALSE;
}

/* ---- downloads ---- */

namespace {

// Only a missing memory card is explained to the user; other errors pass without a banner. A null
// error matches nothing, so it is accepted too.
void tell_download_refused(const GError* error) {
  if (g_error_matches(error, CNR_ENGINE_ERROR, CNR_ENGINE_ERROR_MEMORY_NOT_PRESENT))
    banner(_("qtn_cinerra_info_memory_card_not_present"));
}

}  // namespace

// Shows the item as in progress before asking the engine, then puts the old status and the
// download button back if the engine refuses. The caller's record ends up in the same state as the
// rows.
void vod_download_item(vod_widgets_t*, program_data_t* p) {
  g_return_if_fail(p != nullptr);
  guint old = p->status;
  p->status |= ITEM_PROGRESS;
  write_rows(p->programID, static_cast<gint>(p->status), 0);
  GError* error = nullptr;
  if (!UIC_download_start(-1, -1, static_cast<gint>(p->programID), TRUE,
                          cnr_download_status_callback, nullptr, &error)) {
    tell_download_refused(error);
    g_clear_error(&error);
    p->status = old;
    write_rows(p->programID, static_cast<gint>(old), PPROGRESS_DOWNLOAD);
  }
}

// Unlike vod_download_item, p->status gains the progress bit only once the engine accepts. On
// refusal the untouched status can therefore be written back together with the resume button.
void vod_resume_item(vod_widgets_t*, program_data_t* p) {
  g_return_if_fail(p != nullptr);
  write_rows(p->programID, static_cast<gint>(p->status | ITEM_PROGRESS), 0);
  GError* error = nullptr;
  if (UIC_download_start(-1, -1, static_cast<gint>(p->programID), TRUE,
                         cnr_download_status_callback, nullptr, &error)) {
    p->status |= ITEM_PROGRESS;
  } else {
    tell_download_refused(error);
    g_clear_error(&error);
    write_rows(p->programID, static_cast<gint>(p->status), PPROGRESS_RESUME);
  }
}

// Asks first and changes nothing unless the user agrees and the engine accepts the cancel. The
// caller keeps ownership of p and sees its download bits cleared on success.
void vod_cancel_item(vod_widgets_t*, program_data_t* p) {
  g_return_if_fail(p != nullptr);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_cancel_download_title"), GTK_WINDOW(appdata.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("qtn_cinerra_yes_button"), GTK_RESPONSE_OK, _("qtn_cinerra_no_button"), GTK_RESPONSE_CANCEL,
      nullptr);
  GtkWidget* label = gtk_label_new(_("qtn_cinerra_cancel_download"));
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), label, TRUE, TRUE, 4);
  gtk_widget_show_all(dialog);
  talvik_log_message("note", _("qtn_cinerra_cancel_download"));
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    // gtk_dialog_run keeps the main loop going, so the download may have finished while the
    // question was open. The status is read again, and a program that is now downloaded, or can no
    // longer be read, is not cancelled.
    program_data_t* again = read_program(static_cast<gint>(p->programID));
    GError* error = nullptr;
    if (again != nullptr && !(again->status & ITEM_DOWNLOADED) &&
        UIC_download_cancel(-1, -1, static_cast<gint>(p->programID), &error)) {
      clear_download_bits(p);
      mm_update_program_details(p, 0, 0, 0);
      vod_refresh_pane_data();
      banner(_("qtn_cinerra_info_download_cancelled"));
    }
    g_clear_error(&error);
    mm_free_program_data(again);
  }
  gtk_widget_destroy(dialog);
}

/* ---- playing ---- */

guint vod_play_content(program_data_t* p, gboolean stream) {
  g_return_val_if_fail(p != nullptr, 1);
  gchar* uri = nullptr;
  if (stream) {
    if (p->programURI != nullptr && g_str_has_prefix(p->programURI, "http://")) {
      channel_data_t* cd = nullptr;
      GError* error = nullptr;
      if (UIC_get_channel_details(p->serviceRef, p->channelRef, &cd, &error)) {
        // The text "(NULL)" in either field counts as no value, just like a null pointer. The feed
        // is treated as protected only when both a name and a password are present.
        bool protect = cd->username != nullptr && cd->password != nullptr &&
                       g_ascii_strcasecmp(cd->username, "(NULL)") != 0 &&
                       g_ascii_strcasecmp(cd->password, "(NULL)") != 0;
        UIC_free_channel_data(cd);
        if (protect) {
          banner("Unable to stream password protected video");
          return 1;
        }
      } else {
        g_clear_error(&error);
      }
    }
    uri = g_strdup(p->programURI);
  } else {
    mv_item_t* item = nullptr;
    mv_return_t r = mv_get_video_details(p->mmcID, static_cast<gint>(p->videoID), &item);
    // This comes before the test for a missing file: with the card out the file cannot be found
    // either, and its download bits would be cleared although the video is still on the card.
    if (r == MYVIDEOS_MANAGER_MMC_NOT_PRESENT) {
      mv_item_free(item);
      banner("Memory card not present");
      return 1;
    }
    if (r == MYVIDEOS_MANAGER_OK && item != nullptr)
      uri = g_strconcat(item->path, "/", item->filename, nullptr);
    mv_item_free(item);
    if (uri == nullptr || !g_file_test(uri, G_FILE_TEST_EXISTS)) {
      banner(_("qtn_cinerra_info_file_not_exist"));
      // The file is gone, so the stored record must stop claiming a download, which lets the item
      // be downloaded again.
      clear_download_bits(p);
      mm_update_program_details(p, 0, 0, 0);
      g_free(uri);
      return 1;
    }
  }
  /* A player that did not start has not shown the video. */
  gboolean started = vod_play_uri(uri);
  g_free(uri);
  if (!started) return 1;
  p->status |= ITEM_PLAYED;
  UIC_modify_program(p, nullptr);
  return 0;
}

gboolean vod_play_uri(const gchar* uri) {
  g_return_val_if_fail(uri != nullptr, FALSE);
  /* Feed addresses reach players only with the schemes players stream. */
  if (!vod_uri_scheme_allowed(uri, FALSE)) {
    banner(_("qtn_cinerra_info_problem_playing_video"));
    return FALSE;
  }
  iptv_application_config_t* config = appdata.config;
  // Player type 0, or no configuration at all, hands the URI to the platform's default
  // application. Any other type runs the configured command.
  if (config == nullptr || config->player_type == 0) {
    if (mv_invoke_application(uri) != MYVIDEOS_MANAGER_OK) {
      banner(_("qtn_cinerra_info_problem_playing_video"));
      return FALSE;
    }
    return TRUE;
  }
  const gchar* command = config->player_cmd != nullptr ? config->player_cmd : "";
  GPtrArray* argv = player_argv(command, uri);
  // The closing null counts in len, so a length above 1 means there is at least a program word. An
  // empty command falls back to an empty name for the banner.
  const gchar* program = argv->len > 1 ? static_cast<const gchar*>(argv->pdata[0]) : "";
  // The first word is tested as a file and the spawn flags ask for no PATH search, so the command
  // must give the program's path and not just its name.
  if (argv->len < 2 || !g_file_test(program, G_FILE_TEST_EXISTS)) {
    gchar* text = g_strdup_printf(tr("qtn_cinerra_info_command_not_found"), program);
    banner(text);
    g_free(text);
    g_ptr_array_free(argv, TRUE);
    return FALSE;
  }
  banner(_("qtn_cinerra_info_starting_external_player"));
  GError* error = nullptr;
  /* GLib reaps the child, so no zombie is left behind. */
  gboolean ok = g_spawn_async(nullptr, reinterpret_cast<gchar**>(argv->pdata), nullptr,
                              G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  if (!ok) g_error_free(error);
  g_ptr_array_free(argv, TRUE);
  return TRUE;
}

void vod_mark_as_watched(gint program_id, gint video_id) {
  program_data_t* p = read_program(program_id);
  if (p == nullptr) return;
  // The ids must agree because a program may have got another video since: a report about video 7
  // is ignored when the program now refers to video 8.
  if (static_cast<gint>(p->videoID) == video_id) {
    p->status |= ITEM_PLAYED;
    mm_update_program_status(p, static_cast<gint>(p->status));
    // The stored status is updated even when the view does not exist. The test protects
    // write_status, which reads through vodcast.
    if (vodcast != nullptr) write_status(p->programID, static_cast<gint>(p->status));
  }
  mm_free_program_data(p);
}

void vod_reset_download_status(guint program_id, gint video_id) {
  if (vodcast == nullptr) return;
  program_data_t* p = read_program(static_cast<gint>(program_id));
  if (p == nullptr) return;
  // Clears the download only if the program still refers to this video, so a report about an
  // earlier file leaves a newer download alone.
  if (static_cast<gint>(p->videoID) == video_id) {
    clear_download_bits(p);
    mm_update_program_details(p, 0, 0, 0);
    write_rows(p->programID, static_cast<gint>(p->status), PPROGRESS_DOWNLOAD);
  }
  mm_free_program_data(p);
}

namespace {

/* The composer's answer decides the banner. On the main loop, without the
 * GDK lock. */
void email_answered(gint result, gpointer) {
  gdk_threads_enter();
  banner(result == 0 ? "Opening e-mail application..." : "Sending feed details via e-mail failed");
  gdk_threads_leave();
}

}  // namespace

// A result of 0 means the request was handed over, not that the composer opened; email_answered
// reports that later. Without an application context it returns -1 at once.
int send_item_via_email(const gchar* description, const gchar* uri) {
  g_return_val_if_fail(uri != nullptr, -1);
  if (appdata.kesto_context == nullptr) return -1;
  // Markup characters are escaped, so "a=1&b=2" in an address goes out as "a=1&amp;b=2".
  gchar* escaped = g_markup_escape_text(uri, -1);
  // A null description ends the argument list early, leaving the address and two line breaks,
  // which g_strstrip then removes in place.
  gchar* text = g_strconcat(escaped, "\n\n", description, nullptr);
  g_strstrip(text);
  int result = kesto_email_url_email_full(appdata.kesto_context, text, email_answered, nullptr);
  g_free(text);
  g_free(escaped);
  return result;
}
