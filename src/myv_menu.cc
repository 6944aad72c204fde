/*
 * Builds the popup menu of the My Videos view and runs its commands on the selected folder row or
 * video rows. A command reads the selection into a small row record, asks the user through a modal
 * dialog or note where needed, calls the store functions named mvc_ and then has the view reloaded
 * or refreshed. The shared state is the myv_widgets_t passed to the handlers: active_view decides
 * between folder and video commands, and last_active_folder holds the path of the folder last
 * created, renamed or used as a target. Moves run on a worker thread while a progress note keeps
 * the main loop turning. myvideos_create_menu has to run before the menu is attached to the
 * window, and opening the File or Edit submenu sets anew which commands can be used.
 */
#include "myv_menu.h"

#include <glib/gi18n.h>
#include <string.h>

#include <initializer_list>
#include <unistd.h>

#include "cnr_dlg_details.h"
#include "cnr_log.h"
#include "myvideos_controller.h"
#include "talvik-controls.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_menus.h"
#include "utils.h"
#include "vod.h"

namespace {

// Parent for the dialogs and notes. It is null while there is no main window, and they then open
// without a parent.
GtkWindow* window() { return appdata.window != nullptr ? GTK_WINDOW(appdata.window) : nullptr; }

void banner(const gchar* text) {
  talvik_banner_show_information(appdata.window != nullptr ? GTK_WIDGET(appdata.window) : nullptr,
                                 nullptr, text);
}

/* A card pulled out while a command waited for the user is said as such. */
void failed(mvc_return_t rc, const gchar* text) {
  // For these two codes the text argument is not used, so protect() may pass null once it has
  // checked for them; with other codes the text is shown and has to be a real message.
  if (rc == MVC_MMC_NOT_PRESENT || rc == MVC_WRONG_MMC)
    banner(_("qtn_cinerra_info_memory_card_not_present"));
  else
    banner(text);
}

// Whatever is not the video list counts as the folder side, so a null active_view also selects the
// folder commands.
gboolean folders_active(myv_widgets_t* w) { return w->active_view != w->videos; }

// Returns newly allocated paths that the caller gives to free_rows. An empty selection gives null,
// which is also the empty GList, so g_list_length on it is 0. video_row looks these paths up in
// videoModel, so the view has to show that model directly, with no sorting or filtering model
// between.
GList* selected_video_rows(myv_widgets_t* w) {
  return gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->videos)),
                                              nullptr);
}

void free_rows(GList* rows) {
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

// Copy of one row of the folder tree. ok stays FALSE when nothing was selected, and root marks the
// top row of a memory, which the commands refuse to rename, delete or move. The destructor frees
// both strings, so pass the record by pointer or reference: a plain copy would free them twice.
struct FolderRow {
  gboolean ok = FALSE;
  gboolean root = FALSE;
  gchar* name = nullptr;
  gchar* path = nullptr;
  gint mmc_id = 0;
  GtkTreeIter iter{};
  ~FolderRow() {
    g_free(name);
    g_free(path);
  }
};

// Fills the record from the folder tree's selection, or leaves its defaults when there is none, so
// callers test ok first. GTK allows this query only on a tree that selects at most one row.
void selected_folder(myv_widgets_t* w, FolderRow* row) {
  GtkTreeModel* model;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->folders)),
                                       &model, &row->iter))
    return;
  row->ok = TRUE;
  // A depth of 0 means the row has no parent, which makes it the root of the device or of the
  // card.
  row->root = gtk_tree_store_iter_depth(GTK_TREE_STORE(model), &row->iter) == 0;
  gtk_tree_model_get(model, &row->iter, MYV_FOLDER_NAME, &row->name, MYV_FOLDER_PATH, &row->path,
                     MYV_FOLDER_MMC_ID, &row->mmc_id, -1);
}

// Copy of one row of the video list. The ids start at -1, which on_details takes as "no such
// record". Reading a pixbuf column hands out a reference, so the destructor drops the one on mark
// along with the two strings; the record must not be copied for that reason.
struct VideoRow {
  gint video_id = -1, mmc_id = 0, program_id = -1, size = 0;
  gchar* title = nullptr;
  gchar* file = nullptr;
  GdkPixbuf* mark = nullptr;
  GtkTreeIter iter{};
  ~VideoRow() {
    g_free(title);
    g_free(file);
    if (mark != nullptr) g_object_unref(mark);
  }
};

// Returns FALSE for a path that no longer leads to a row and leaves the record at its defaults,
// with file null. The iterator stays in the record so that the caller can write back to the same
// row.
gboolean video_row(myv_widgets_t* w, GtkTreePath* path, VideoRow* row) {
  GtkTreeModel* model = GTK_TREE_MODEL(w->videoModel);
  if (!gtk_tree_model_get_iter(model, &row->iter, path)) return FALSE;
  gtk_tree_model_get(model, &row->iter, MYV_VIDEO_ID, &row->video_id, MYV_VIDEO_MMC_ID,
                     &row->mmc_id, MYV_VIDEO_PROGRAM_ID, &row->program_id, MYV_VIDEO_SIZE,
                     &row->size, MYV_VIDEO_TITLE, &row->title, MYV_VIDEO_FILE, &row->file,
                     MYV_VIDEO_MARK, &row->mark, -1);
  return TRUE;
}

gchar* parent_of(const gchar* path) { return g_path_get_dirname(path); }

// Chooses the name and icon shown for a folder. A root row with memory id 0 is the device and a
// root with another id is the card; other rows use their own name. That name is borrowed from the
// record, which therefore has to outlive its use.
void location_of(const FolderRow& row, const gchar** name, const gchar** icon) {
  if (row.root && row.mmc_id == 0) {
    *name = _("qtn_cinerra_my_videos_device");
    *icon = "qgn_list_filesys_divc_cls";
  } else if (row.root) {
    *name = _("qtn_cinerra_my_videos_mmc");
    *icon = "qgn_list_filesys_mmc_root";
  } else {
    *name = row.name;
    *icon = "qgn_list_filesys_common_fldr";
  }
}

// Common frame of the new folder and rename dialogs: one captioned entry with OK and Cancel. The
// dialog is returned unshown so that the caller can add to it; the caller also runs and destroys
// it. The entry belongs to the dialog, so its text has to be copied out before the dialog is
// destroyed.
GtkWidget* name_dialog(const gchar* title, gint width, gint height, const gchar* caption,
                       const gchar* text, GtkWidget** entry) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title, window(), GTK_DIALOG_MODAL, _("qtn_cinerra_ok_button"), GTK_RESPONSE_OK,
      _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), width, height);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  *entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(*entry), 254);
  gtk_entry_set_text(GTK_ENTRY(*entry), text);
  // With OK as the default response, Enter in the entry accepts the dialog.
  gtk_entry_set_activates_default(GTK_ENTRY(*entry), TRUE);
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox),
                     talvik_caption_new(group, caption, *entry, nullptr, 0), FALSE, FALSE, 4);
  // The dialog takes over the size group's first reference and drops it when it is finalized, so
  // no caller has to release the group.
  g_object_set_data_full(G_OBJECT(dialog), "group", group, g_object_unref);
  // The whole text starts out selected, so typing replaces the proposed name.
  gtk_editable_select_region(GTK_EDITABLE(*entry), 0, -1);
  return dialog;
}

/* --- commands --- */

void on_play(GtkAction*, gpointer data) { myv_play_selected(static_cast<myv_widgets_t*>(data)); }

// Sets or removes the protection of each selected video and keeps going after a failure. Each
// failure of a known kind gets its own banner; the success banner appears only if at least one row
// was tried and none failed. With three videos of which one fails, two locks change and no success
// text is shown.
void protect(myv_widgets_t* w, gboolean on) {
  GList* rows = selected_video_rows(w);
  if (rows == nullptr) {
    banner(_("qtn_cinerra_info_no_video_selected"));
    return;
  }
  gboolean all_ok = TRUE;
  guint n = 0;
  // Removing protection writes a null pixbuf, which clears the lock from the row.
  GdkPixbuf* mark = on ? ui_graphics_cache_get_pixbuf("qgn_list_restricted_access") : nullptr;
  for (GList* r = rows; r != nullptr; r = r->next) {
    VideoRow row;
    // Rows without a file are passed over and not counted, so n can be smaller than the selection
    // and decides between the singular and the plural text.
    if (!video_row(w, static_cast<GtkTreePath*>(r->data), &row) || row.file == nullptr) continue;
    ++n;
    mvc_return_t rc = mvc_set_video_protected(row.file, on);
    if (rc == MVC_OK) {
      // The mark is not one of the columns the Sort dialog offers, so writing it does not reorder
      // a list sorted there, and the remaining paths in rows still point at their videos.
      gtk_list_store_set(w->videoModel, &row.iter, MYV_VIDEO_MARK, mark, -1);
    } else {
      all_ok = FALSE;
      if (rc == MVC_FILE_NOT_EXIST) banner(_("qtn_cinerra_info_file_not_exist"));
      if (rc == MVC_MMC_NOT_PRESENT || rc == MVC_WRONG_MMC) failed(rc, nullptr);
    }
  }
  // The list store keeps its own reference to the pixbuf in each row it was set on; this drops the
  // one taken from the cache.
  if (mark != nullptr) g_object_unref(mark);
  free_rows(rows);
  if (all_ok && n > 0) {
    if (on)
      banner(n == 1 ? _("qtn_cinerra_info_video_protected")
                    : _("qtn_cinerra_multiple_videos_protected"));
    else
      banner(n == 1 ? _("qtn_cinerra_info_protection_removed")
                    : _("qtn_cinerra_info_multiple_protection_removed"));
  }
  myv_reload(w);
}

void on_protect(GtkAction*, gpointer data) { protect(static_cast<myv_widgets_t*>(data), TRUE); }
void on_unprotect(GtkAction*, gpointer data) { protect(static_cast<myv_widgets_t*>(data), FALSE); }

// Creates a folder inside the selected one, which may be a root row. The new path becomes
// last_active_folder before the full view is refreshed. For a parent "/v/a" and the name "b" that
// path is "/v/a/b".
void on_newfolder(GtkAction*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  FolderRow parent;
  selected_folder(w, &parent);
  /* With no folder row there is no place to create it in. */
  if (!parent.ok || parent.path == nullptr) {
    banner(_("qtn_cinerra_no_folder_selected"));
    return;
  }
  const gchar *loc, *icon_name;
  location_of(parent, &loc, &icon_name);
  GdkPixbuf* px = ui_graphics_cache_get_pixbuf(icon_name);
  GtkWidget* icon = gtk_image_new_from_pixbuf(px);
  // The image widget holds its own reference to the pixbuf.
  g_object_unref(px);
  gchar* name = nullptr;
  /* The dialog takes the icon and destroys it with itself, whatever the
   * answer. */
  if (myv_show_new_folder_dialog(&name, loc, icon)) {
    mvc_new_folder(static_cast<guint32>(parent.mmc_id), parent.path, name);
    g_free(w->last_active_folder);
    w->last_active_folder = g_build_filename(parent.path, name, nullptr);
    myv_refresh_full_data(w);
  }
  g_free(name);
}

// Renames the one selected video or the selected folder, depending on the active side. With
// several videos selected no dialog opens, as a single new name cannot serve them all.
void on_rename(GtkAction*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  if (!folders_active(w)) {
    GList* rows = selected_video_rows(w);
    guint n = g_list_length(rows);
    if (n == 0) banner(_("qtn_cinerra_info_no_video_selected"));
    if (n == 1) {
      // Declared inside the n == 1 block, so its strings live until the dialog and the rename are
      // over; the rename dialog is given row.title without a copy.
      VideoRow row;
      video_row(w, static_cast<GtkTreePath*>(rows->data), &row);
      gchar* new_name = nullptr;
      // The file is checked before the user is asked, so nobody types a name for a video that has
      // already gone.
      if (row.file == nullptr || !g_file_test(row.file, G_FILE_TEST_EXISTS)) {
        banner(_("qtn_cinerra_info_file_not_exist"));
      } else if (myv_show_rename_dialog(&new_name, row.title,
                                        _("qtn_cinerra_my_videos_rename_video"))) {
        mvc_return_t rc = mvc_rename_video(static_cast<guint32>(row.mmc_id), row.video_id, row.file,
                                           new_name);
        if (rc == MVC_OK)
          gtk_list_store_set(w->videoModel, &row.iter, MYV_VIDEO_TITLE, new_name, -1);
        else
          failed(rc, _("qtn_cinerra_my_videos_rename_video_failed"));
      }
      // Still null if the dialog was cancelled or not opened; g_free accepts that.
      g_free(new_name);
    }
    free_rows(rows);
  } else {
    FolderRow row;
    selected_folder(w, &row);
    gchar* new_name = nullptr;
    if (!row.ok) {
      banner(_("qtn_cinerra_no_folder_selected"));
    } else if (row.root) {
      // The translated text is a format that takes the folder's name, hence the printf step before
      // the banner.
      gchar* text = g_strdup_printf(tr("qtn_cinerra_my_videos_unable_rename"), row.name);
      banner(text);
      g_free(text);
    } else if (myv_show_rename_dialog(&new_name, row.name,
                                      _("qtn_cinerra_my_videos_rename_folder"))) {
      mvc_return_t rc = mvc_rename_folder(static_cast<guint32>(row.mmc_id), row.path, new_name);
      if (rc == MVC_OK) {
        // The new path is the old parent plus the new name: "/v/old" renamed to "new" gives the
        // parent "/v" and the path "/v/new". Both the tree row and last_active_folder get it, so
        // neither goes on naming the old path.
        gchar* parent = parent_of(row.path);
        gchar* path = g_build_filename(parent, new_name, nullptr);
        g_free(w->last_active_folder);
        w->last_active_folder = g_strdup(path);
        gtk_tree_store_set(w->folderModel, &row.iter, MYV_FOLDER_NAME, new_name, MYV_FOLDER_PATH,
                           path, -1);
        g_free(parent);
        g_free(path);
      } else {
        failed(rc, _("qtn_cinerra_my_videos_rename_folder_failed"));
      }
    }
    g_free(new_name);
  }
  myv_reload(w);
}

// Asks with OK and Cancel and returns the raw response. Closing the note in another way gives a
// different value, such as GTK_RESPONSE_DELETE_EVENT, so callers go ahead on GTK_RESPONSE_OK
// alone.
gint confirm(const gchar* text) {
  GtkWidget* note = talvik_note_new_confirmation_add_buttons(
      window(), text, _("qtn_cinerra_ok_button"), GTK_RESPONSE_OK, _("qtn_cinerra_cancel_button"),
      GTK_RESPONSE_CANCEL, nullptr);
  gint response = gtk_dialog_run(GTK_DIALOG(note));
  gtk_widget_destroy(note);
  return response;
}

// Deletes the selected folder with its contents, or the selected videos, after a confirmation.
// Root rows are refused because they stand for a whole memory.
void on_delete(GtkAction*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  if (folders_active(w)) {
    FolderRow row;
    selected_folder(w, &row);
    if (!row.ok) return;
    if (row.root) {
      gchar* text = g_strdup_printf(tr("qtn_cinerra_my_videos_unable_delete_folder"), row.name);
      banner(text);
      g_free(text);
      return;
    }
    gchar* text = g_strdup_printf(tr("qtn_cinerra_my_videos_delete_folder_and_contents"), row.name);
    gint response = confirm(text);
    g_free(text);
    if (response == GTK_RESPONSE_OK) {
      mvc_return_t rc = mvc_delete_folder(static_cast<guint32>(row.mmc_id), row.path);
      if (rc == MVC_OK) {
        g_free(w->last_active_folder);
        // The deleted path can no longer be opened, so its parent is remembered. parent_of returns
        // a new string, which the view now owns.
        w->last_active_folder = parent_of(row.path);
        myv_refresh_full_data(w);
      } else {
        failed(rc, _("qtn_cinerra_my_videos_folder_deletion_failed"));
      }
    } else if (response != GTK_RESPONSE_CANCEL && response != GTK_RESPONSE_DELETE_EVENT) {
      g_warning("%s:invalid response:%d", G_STRFUNC, response);
    }
    return;
  }
  GList* rows = selected_video_rows(w);
  if (rows == nullptr) {
    banner(_("qtn_cinerra_info_no_video_selected"));
    return;
  }
  gboolean any_protected = FALSE;
  gchar* first_title = nullptr;
  // First pass: look at every selected video before asking or deleting. One missing file ends the
  // whole command with a banner and a reload, so at this point nothing has been deleted yet.
  for (GList* r = rows; r != nullptr; r = r->next) {
    VideoRow row;
    video_row(w, static_cast<GtkTreePath*>(r->data), &row);
    if (row.file == nullptr || !g_file_test(row.file, G_FILE_TEST_EXISTS)) {
      banner(_("qtn_cinerra_info_file_not_exist"));
      g_free(first_title);
      free_rows(rows);
      myv_reload(w);
      return;
    }
    // Protection is judged from write access to the file and not from the lock shown in the list.
    // One such file among many is enough to switch the question to the wording for protected
    // videos.
    if (access(row.file, W_OK) != 0) any_protected = TRUE;
    // Only the question for a single video uses the title, so the first one is enough.
    if (first_title == nullptr) first_title = g_strdup(row.title);
  }
  guint n = g_list_length(rows);
  gchar* text;
  if (n == 1)
    text = g_strdup_printf(tr(any_protected ? "qtn_cinerra_my_videos_delete_protected_file"
                                            : "qtn_cinerra_my_videos_delete_file"),
                           first_title);
  else
    text = g_strdup(any_protected ? _("qtn_cinerra_my_videos_delete_protected_files")
                                  : _("qtn_cinerra_my_videos_delete_files"));
  gint response = confirm(text);
  g_free(text);
  g_free(first_title);
  if (response == GTK_RESPONSE_OK) {
    // Holds the latest failure, not the gravest: with results failure A, success, failure B it
    // ends as B. A failure does not stop the loop, so the other videos are still deleted.
    mvc_return_t worst = MVC_OK;
    for (GList* r = rows; r != nullptr; r = r->next) {
      VideoRow row;
      if (!video_row(w, static_cast<GtkTreePath*>(r->data), &row)) continue;
      /* The store tells the Internet videos view, which forgets the download. */
      mvc_return_t rc = mvc_delete_video(static_cast<guint32>(row.mmc_id), row.video_id, row.file);
      if (rc != MVC_OK) worst = rc;
    }
    /* A failed deletion must not look like a deleted video. */
    if (worst != MVC_OK) failed(worst, _("qtn_cinerra_my_videos_video_deletion_failed"));
    myv_reload(w);
  }
  free_rows(rows);
}

// Shows title, size, description and icon of exactly one video. The stored program record is
// preferred; the video's own record is looked up only if there is no such program. If neither is
// found, a banner takes the place of the dialog.
void on_details(GtkAction*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  GList* rows = selected_video_rows(w);
  guint n = g_list_length(rows);
  if (n == 0) banner(_("qtn_cinerra_info_no_video_selected"));
  if (n != 1) {
    free_rows(rows);
    return;
  }
  VideoRow row;
  video_row(w, static_cast<GtkTreePath*>(rows->data), &row);
  // The row holds its own copies, so the paths can go before the dialog runs.
  free_rows(rows);
  program_data_t* program = nullptr;
  mv_item_t* item = nullptr;
  if (row.program_id >= 0 &&
      mm_get_program_by_id(static_cast<guint>(row.program_id), &program) != METADATA_MANAGER_OK)
    program = nullptr;
  if (program == nullptr &&
      (row.video_id < 0 || mv_get_video_details(static_cast<guint32>(row.mmc_id), row.video_id,
                                                &item) != MYVIDEOS_MANAGER_OK))
    item = nullptr;
  if (program == nullptr && item == nullptr) {
    banner(_("qtn_cinerra_info_no_video_details"));
    return;
  }
  // These three point into program or item, so both records are freed only at the very end, after
  // the dialog has been destroyed.
  const gchar* title = program != nullptr ? program->title : item->title;
  const gchar* description = program != nullptr ? program->description : item->description;
  const gchar* icon_url = program != nullptr ? program->iconURI : item->icon_url;
  GtkWidget* dialog = cnr_dlg_details_new(window(), _("qtn_cinerra_video_details_dialog_title"));
  gtk_window_set_default_size(GTK_WINDOW(dialog), 600, 340);
  gchar* icon_path = icon_url != nullptr ? get_icon_path(icon_url) : nullptr;
  if (icon_path != nullptr && g_file_test(icon_path, G_FILE_TEST_IS_REGULAR)) {
    // The icon is fitted into 160 by 100 with its proportions kept: a picture of 320 by 100
    // becomes 160 by 50. An unreadable image gives null and the dialog simply has no icon.
    GdkPixbuf* px = gdk_pixbuf_new_from_file_at_scale(icon_path, 160, 100, TRUE, nullptr);
    if (px != nullptr) {
      cnr_dlg_details_set_icon(CNR_DLG_DETAILS(dialog), px);
      g_object_unref(px);
    }
  }
  g_free(icon_path);
  gchar* size = myv_get_size(static_cast<guint>(row.size));
  // A record without a title falls back on the title shown in the list.
  cnr_dlg_details_add_field(CNR_DLG_DETAILS(dialog), _("qtn_cinerra_video_name"),
                            title != nullptr ? title : row.title, FALSE);
  cnr_dlg_details_add_field(CNR_DLG_DETAILS(dialog), _("qtn_cinerra_video_size"), size, FALSE);
  cnr_dlg_details_add_field(CNR_DLG_DETAILS(dialog), _("qtn_cinerra_video_description"),
                            description != nullptr ? description : "", TRUE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("qtn_cinerra_ok_button"), GTK_RESPONSE_OK);
  gtk_widget_show_all(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_free(size);
  if (program != nullptr) mm_free_program_data(program);
  if (item != nullptr) mv_item_free(item);
}

// Marking is nothing more than selecting: the commands work on the tree selection, so this makes
// them apply to the whole list.
void on_mark(GtkAction*, gpointer data) {
  gtk_tree_selection_select_all(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(static_cast<myv_widgets_t*>(data)->videos)));
}
void on_unmark(GtkAction*, gpointer data) {
  gtk_tree_selection_unselect_all(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(static_cast<myv_widgets_t*>(data)->videos)));
}

// State shared by the main loop and the worker during one move. It lives on the stack of
// on_moveto, so run_move joins the thread before it returns. The destructor clears only the lock
// and the condition; files, folder and target_folder stay with the caller.
struct MoveJob {
  GtkWidget* note = nullptr;
  GtkWidget* bar = nullptr;
  GList* files = nullptr; /* myv_move_file_data_t* */
  guint32 source = 0, target = 0;
  gchar* folder = nullptr;
  gchar* target_folder = nullptr;
  mvc_return_t result = MVC_OK;
  // Starts at 1 and is set to 0 by the worker as its last act on the job. It is read and written
  // atomically because the main loop polls it.
  volatile gint running = 1;
  /* The worker's progress text waits here until the main loop showed it. */
  GMutex text_lock;
  // Signalled when text has become null again, which means that the note shows it.
  GCond text_shown;
  gchar* text = nullptr;

  // The lock and the condition are initialised in place and must not be moved in memory, which is
  // why copying is disabled below.
  MoveJob() {
    g_mutex_init(&text_lock);
    g_cond_init(&text_shown);
  }
  ~MoveJob() {
    g_cond_clear(&text_shown);
    g_mutex_clear(&text_lock);
  }
  MoveJob(const MoveJob&) = delete;
  MoveJob& operator=(const MoveJob&) = delete;
};

// Runs once on the main loop, hands the waiting text to the note and frees it. Clearing text
// before the signal is what lets the worker's wait loop end.
gboolean show_text(gpointer data) {
  auto* job = static_cast<MoveJob*>(data);
  g_mutex_lock(&job->text_lock);
  g_object_set(job->note, "description", job->text, nullptr);
  g_clear_pointer(&job->text, g_free);
  g_cond_signal(&job->text_shown);
  g_mutex_unlock(&job->text_lock);
  return FALSE;
}

/* From the worker: the note is the main loop's, which runs it meanwhile. */
void set_note_text(MoveJob* job, gchar* text) {
  // The worker blocks until the main loop has shown the text, so at most one text is under way and
  // the job cannot vanish before the idle call has run. The wait releases the lock, which
  // show_text needs, and tests text again after each wake-up because a condition may wake without
  // a signal. The text passed in is owned by the job from here on.
  g_mutex_lock(&job->text_lock);
  job->text = text;
  gdk_threads_add_idle(show_text, job);
  while (job->text != nullptr) g_cond_wait(&job->text_shown, &job->text_lock);
  g_mutex_unlock(&job->text_lock);
}

/* The note's loop ends from its own timer once the worker is done, so a move
 * that ends before the note runs cannot answer a note nobody waits on. */
gboolean pulse(gpointer data) {
  // Called every 100 ms on the main loop. It returns TRUE even after the worker is done, so the
  // source still exists when run_move removes it, and a response given between two runs of the
  // note is simply given again.
  auto* job = static_cast<MoveJob*>(data);
  if (!g_atomic_int_get(&job->running)) {
    gtk_dialog_response(GTK_DIALOG(job->note), GTK_RESPONSE_NONE);
    return TRUE;
  }
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(job->bar));
  return TRUE;
}

// To be called after the last set_note_text: once running is 0 the main loop may stop turning, and
// a text posted later would wait for an idle call that does not come.
void end_note(MoveJob* job) { g_atomic_int_set(&job->running, 0); }

// Moves one folder as a whole. The result is written before end_note, and the main thread reads it
// after the join.
gpointer move_folder_worker(gpointer data) {
  auto* job = static_cast<MoveJob*>(data);
  job->result = mvc_move_folder(job->source, job->target, job->folder, job->target_folder);
  end_note(job);
  return nullptr;
}

// Moves the listed videos one after the other. result keeps the latest failure and a later success
// does not reset it, so if the second of three moves fails the whole job still reports a failure.
gpointer move_files_worker(gpointer data) {
  auto* job = static_cast<MoveJob*>(data);
  guint total = g_list_length(job->files), n = 0;
  for (GList* l = job->files; l != nullptr; l = l->next) {
    auto* f = static_cast<myv_move_file_data_t*>(l->data);
    ++n;
    // A single video keeps the note's opening text; for more, the count is shown before each move,
    // with n = 2 and total = 3 for the second of three.
    if (total > 1)
      set_note_text(job, g_strdup_printf(tr("qtn_cinerra_progress_video_moving_many"), n, total));
    mvc_return_t rc = mvc_move_video(f->source_mmc_id, f->target_mmc_id, f->video_id,
                                     f->file_fullname, f->folder_fullname);
    if (rc != MVC_OK) job->result = rc;
  }
  end_note(job);
  return nullptr;
}

// Runs the worker and returns once it has finished and the note is gone. The result is then in the
// job, whose files and folders the caller has to fill in beforehand.
void run_move(MoveJob* job, GThreadFunc worker) {
  job->bar = gtk_progress_bar_new();
  job->note = talvik_note_new_cancel_with_progress_bar(
      window(), _("qtn_cinerra_progress_video_moving"), GTK_PROGRESS_BAR(job->bar));
  // A worker has no way to stop halfway, so the note's buttons are hidden. The list from GTK is a
  // new one and is freed here, the buttons are not.
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(job->note)->action_area));
  for (GList* b = buttons; b != nullptr; b = b->next) gtk_widget_hide(GTK_WIDGET(b->data));
  g_list_free(buttons);
  // Has to exist before the note runs, since this timer is what ends the note's loop.
  guint timer = gdk_threads_add_timeout(100, pulse, job);
  GThread* thread = g_thread_new("myv-move", worker, job);
  while (g_atomic_int_get(&job->running)) gtk_dialog_run(GTK_DIALOG(job->note));
  // running is already 0, so the worker no longer waits for the main loop and the join cannot
  // block on it. After it, the timer and the note can go, as nothing else uses them.
  g_thread_join(thread);
  g_source_remove(timer);
  gtk_widget_destroy(job->note);
}

// Moves the selected folder or the selected videos to a folder picked in the move dialog. The
// dialog writes target only on OK, so leaving early on a cancel has nothing to free there. After a
// move, failed or not, the full view is refreshed.
void on_moveto(GtkAction*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  gchar* target = nullptr;
  guint32 target_mmc = 0;
  if (folders_active(w)) {
    FolderRow row;
    selected_folder(w, &row);
    if (!row.ok) {
      banner(_("qtn_cinerra_info_no_video_selected"));
      return;
    }
    if (row.root) {
      gchar* text = g_strdup_printf(tr("qtn_cinerra_info_video_unable_to_move"), row.name);
      banner(text);
      g_free(text);
      return;
    }
    if (!myv_show_moveto_dialog(row.path, &target, &target_mmc, w)) return;
    MoveJob job;
    job.source = static_cast<guint32>(row.mmc_id);
    job.target = target_mmc;
    // Borrowed from row, which is declared before the job and so outlives it.
    job.folder = row.path;
    job.target_folder = target;
    run_move(&job, move_folder_worker);
    if (job.result == MVC_OK) {
      gchar* base = g_path_get_basename(row.path);
      g_free(w->last_active_folder);
      // A moved folder keeps its own name under the target: "/v/a" moved to "/w" is remembered as
      // "/w/a".
      w->last_active_folder = g_build_filename(target, base, nullptr);
      g_free(base);
      banner(_("qtn_cinerra_info_folder_moved"));
    } else {
      failed(job.result, _("qtn_cinerra_info_folder_move_failed"));
    }
  } else {
    GList* rows = selected_video_rows(w);
    if (rows == nullptr) {
      banner(_("qtn_cinerra_info_no_video_selected"));
      return;
    }
    if (!myv_show_moveto_dialog(nullptr, &target, &target_mmc, w)) {
      free_rows(rows);
      return;
    }
    MoveJob job;
    for (GList* r = rows; r != nullptr; r = r->next) {
      VideoRow row;
      if (!video_row(w, static_cast<GtkTreePath*>(r->data), &row)) continue;
      // Each entry owns copies of its strings, so the worker does not touch the list model, which
      // belongs to the main loop. They are freed after run_move has joined the thread.
      auto* f = g_new0(myv_move_file_data_t, 1);
      f->source_mmc_id = static_cast<guint32>(row.mmc_id);
      f->target_mmc_id = target_mmc;
      f->video_id = row.video_id;
      f->file_fullname = g_strdup(row.file);
      f->folder_fullname = g_strdup(target);
      job.files = g_list_append(job.files, f);
    }
    free_rows(rows);
    run_move(&job, move_files_worker);
    for (GList* l = job.files; l != nullptr; l = l->next) {
      auto* f = static_cast<myv_move_file_data_t*>(l->data);
      g_free(f->file_fullname);
      g_free(f->folder_fullname);
      g_free(f);
    }
    g_list_free(job.files);
    /* Lost files are the one outcome a move must never hide. */
    if (job.result != MVC_OK) failed(job.result, _("qtn_cinerra_info_video_move_failed"));
    g_free(w->last_active_folder);
    w->last_active_folder = g_strdup(target);
  }
  g_free(target);
  myv_refresh_full_data(w);
}

// Sort column for each entry of the key box, in the order on_sort adds them: date, name, size,
// type. Sorting by type uses the file column. Adding an entry means changing both lists and the
// limit of 4 in on_sort.
const gint kSortColumns[] = {MYV_VIDEO_TIME, MYV_VIDEO_TITLE, MYV_VIDEO_SIZE, MYV_VIDEO_FILE};

// Proposes the usual direction when the user picks another key: name (1) and type (3) go
// ascending, date (0) and size (2) descending. The user can still change the order afterwards.
void sort_key_changed(GtkComboBox* key, gpointer order) {
  gint k = gtk_combo_box_get_active(key);
  gtk_combo_box_set_active(GTK_COMBO_BOX(order), (k == 1 || k == 3) ? 0 : 1);
}

// Lets the user pick a sort column and direction, starting from the list's present ones, and
// applies them to the model on OK.
void on_sort(GtkAction*, gpointer data) {
  auto* w = static_cast<myv_widgets_t*>(data);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_my_videos_sort"), window(), GTK_DIALOG_MODAL, _("qtn_cinerra_ok_button"),
      GTK_RESPONSE_OK, _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, nullptr);
  gtk_widget_set_name(dialog, "myv-sort");
  gtk_window_set_default_size(GTK_WINDOW(dialog), 300, 150);
  GtkWidget* key = gtk_combo_box_new_text();
  for (const gchar* id :
       {"qtn_cinerra_my_videos_sort_by_date", "qtn_cinerra_my_videos_sort_by_name",
        "qtn_cinerra_my_videos_sort_by_size", "qtn_cinerra_my_videos_sort_by_type"})
    gtk_combo_box_append_text(GTK_COMBO_BOX(key), _(id));
  GtkWidget* order = gtk_combo_box_new_text();
  gtk_combo_box_append_text(GTK_COMBO_BOX(order), _("qtn_cinerra_my_videos_sort_ascending"));
  gtk_combo_box_append_text(GTK_COMBO_BOX(order), _("qtn_cinerra_my_videos_sort_descending"));
  gint column = MYV_VIDEO_TITLE;
  GtkSortType type = GTK_SORT_ASCENDING;
  gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(w->videoModel), &column, &type);
  // If the list is sorted by a column outside the table, no key becomes active. k is then -1 on OK
  // and the check below leaves the sorting as it is.
  for (gint i = 0; i < 4; ++i)
    if (kSortColumns[i] == column) gtk_combo_box_set_active(GTK_COMBO_BOX(key), i);
  gtk_combo_box_set_active(GTK_COMBO_BOX(order), type == GTK_SORT_ASCENDING ? 0 : 1);
  // Connected only after both boxes have been set, or else the first choice of a key would
  // overwrite the direction the list really has.
  g_signal_connect(key, "changed", G_CALLBACK(sort_key_changed), order);
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  GtkBox* box = GTK_BOX(GTK_DIALOG(dialog)->vbox);
  gtk_box_pack_start(
      box, talvik_caption_new(group, _("qtn_cinerra_my_videos_sort_by_sort_by:"), key, nullptr, 0),
      FALSE, FALSE, 4);
  gtk_box_pack_start(
      box, talvik_caption_new(group, _("qtn_cinerra_my_videos_sort_order:"), order, nullptr, 0),
      FALSE, FALSE, 4);
  g_object_unref(group);
  g_object_set_data(G_OBJECT(dialog), "key", key);
  g_object_set_data(G_OBJECT(dialog), "order", order);
  gtk_widget_show_all(dialog);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    gint k = gtk_combo_box_get_active(GTK_COMBO_BOX(key));
    gint o = gtk_combo_box_get_active(GTK_COMBO_BOX(order));
    if (k >= 0 && k < 4)
      gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(w->videoModel), kSortColumns[k],
                                           o == 1 ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
  }
  gtk_widget_destroy(dialog);
}

void on_fullscreen(GtkAction*, gpointer) { ui_toggle_fullscreen(); }
void on_help(GtkAction*, gpointer) {
  talvik_help_show(appdata.kesto_context, "applications_cinerra_myvideosview", 0);
}
void on_close(GtkAction*, gpointer) { ui_shutdown(); }

// Handler of both the File and the Edit submenu. It fires when either opens, so the commands are
// enabled or dimmed for the selection of that moment.
void on_file_activated(GtkAction* action, gpointer data) {
  myvideo_menu_file_activated(action, static_cast<myv_widgets_t*>(data));
}

// Layout of the popup. Each action name here has to match one in the table of
// myvideos_create_menu, and the popup's own name is part of the path used there to fetch the menu.
const gchar* kUi =
    "<ui><popup name='MyVideosMenu' action='MyVideosMenu'>"
    "<menu action='FileMenu'><menuitem action='Play'/><menuitem action='Protect'/>"
    "<menuitem action='Unprotect'/><menuitem action='NewFolder'/><menuitem action='Rename'/>"
    "<separator/><menuitem action='Delete'/><separator/><menuitem action='Details'/></menu>"
    "<menu action='MyVideosEdit'><menu action='MyVideosSelect'><menuitem action='Mark'/>"
    "<menuitem action='Unmark'/></menu><separator/><menuitem action='Moveto'/></menu>"
    "<menu action='MyVideosView'><menuitem action='Sort'/><separator/><menuitem action='FullScreen'/></menu>"
    "<menuitem action='Help'/><separator/><menuitem action='Close'/>"
    "</popup></ui>";

}  // namespace

// Size as a new string that the caller frees. Units are powers of 1024 and the division rounds
// down: 1572864 bytes, one and a half megabytes, reads as 1 MB, and 1048575 bytes as 1023 KB.
// Sizes from 1 to 1023 bytes would come out as 0 KB and get the "not available" text.
gchar* myv_get_size(guint size) {
  if (size == 0) return g_strdup("n/a");
  if (size < 1048576u) {
    if (size / 1024 == 0) return g_strdup(_("qtn_cinerra_size_n_a"));
    return g_strdup_printf(tr("qtn_cinerra_size_kb"), static_cast<gint>(size / 1024));
  }
  if (size < 1073741824u)
    return g_strdup_printf(tr("qtn_cinerra_size_mb"), static_cast<gint>(size / 1048576));
  return g_strdup_printf(tr("qtn_cinerra_size_gb"), static_cast<gint>(size / 1073741824));
}

// Despite its name, dim is the sensitivity: TRUE enables the command and FALSE greys it out. An
// unknown action name, or a view whose menu does not exist yet, is ignored.
void myv_menu_show(myv_widgets_t* widgets, const gchar* item, gboolean dim) {
  if (widgets == nullptr || widgets->actionGroup == nullptr) return;
  GtkAction* action = gtk_action_group_get_action(widgets->actionGroup, item);
  if (action != nullptr) gtk_action_set_sensitive(action, dim);
}

// Sets which commands can be used. On the folder side the video commands are off, and a root row
// also loses rename, delete and move. On the video side new folder is off, and the two protection
// commands depend on the marks of the selected rows.
void myvideo_menu_file_activated(GtkAction*, myv_widgets_t* w) {
  if (folders_active(w)) {
    for (const gchar* a :
         {"Play", "Protect", "Unprotect", "Details", "Mark", "Unmark", "MyVideosSelect"})
      myv_menu_show(w, a, FALSE);
    for (const gchar* a : {"NewFolder", "Rename", "Delete", "Moveto"}) myv_menu_show(w, a, TRUE);
    FolderRow row;
    selected_folder(w, &row);
    // Comes after the general folder settings because it takes back some of them; in the other
    // order a root row would offer rename, delete and move.
    if (row.ok && row.root)
      for (const gchar* a : {"Rename", "Delete", "Details", "Moveto"}) myv_menu_show(w, a, FALSE);
    return;
  }
  gboolean unmarked = FALSE, marked = FALSE;
  GdkPixbuf* lock = ui_graphics_cache_get_pixbuf("qgn_list_restricted_access");
  GList* rows = selected_video_rows(w);
  for (GList* r = rows; r != nullptr; r = r->next) {
    VideoRow row;
    if (!video_row(w, static_cast<GtkTreePath*>(r->data), &row)) continue;
    /* The video marked for deletion next is the one most worth protecting. */
    if (row.mark != lock) unmarked = TRUE;
    if (row.mark != nullptr) marked = TRUE;
  }
  free_rows(rows);
  g_object_unref(lock);
  // A mixed selection enables both commands, as one row without the lock and one with a mark are
  // enough. With nothing selected both are off, while the rest stay on and answer with a banner.
  myv_menu_show(w, "Protect", unmarked);
  myv_menu_show(w, "Unprotect", marked);
  for (const gchar* a :
       {"Play", "Rename", "Details", "Delete", "Mark", "Unmark", "Moveto", "MyVideosSelect"})
    myv_menu_show(w, a, TRUE);
  myv_menu_show(w, "NewFolder", FALSE);
}

// Creates the actions, the menu manager and the popup and stores them in the view. The handlers
// receive w as their data, so it has to live as long as the action group.
void myvideos_create_menu(myv_widgets_t* w) {
  const GtkActionEntry entries[] = {
      {"MyVideosMenu", nullptr, "qtn_cinerra_menu_my_videos", nullptr, nullptr, nullptr},
      {"FileMenu", nullptr, "qtn_cinerra_menu_file", nullptr, nullptr,
       G_CALLBACK(on_file_activated)},
      {"Play", nullptr, "qtn_cinerra_menu_play", nullptr, nullptr, G_CALLBACK(on_play)},
      {"Protect", nullptr, "qtn_cinerra_menu_protect_video", nullptr, nullptr,
       G_CALLBACK(on_protect)},
      {"Unprotect", nullptr, "qtn_cinerra_menu_remove_protection", nullptr, nullptr,
       G_CALLBACK(on_unprotect)},
      {"NewFolder", nullptr, "qtn_cinerra_menu_new_folder", nullptr, nullptr,
       G_CALLBACK(on_newfolder)},
      {"Rename", nullptr, "qtn_cinerra_menu_rename", nullptr, nullptr, G_CALLBACK(on_rename)},
      {"Delete", nullptr, "qtn_cinerra_menu_delete", nullptr, nullptr, G_CALLBACK(on_delete)},
      {"Details", nullptr, "qtn_cinerra_menu_video_details", nullptr, nullptr,
       G_CALLBACK(on_details)},
      {"MyVideosEdit", nullptr, "qtn_cinerra_menu_edit", nullptr, nullptr,
       G_CALLBACK(on_file_activated)},
      {"MyVideosSelect", nullptr, "qtn_cinerra_menu_select", nullptr, nullptr, nullptr},
      {"Mark", nullptr, "qtn_cinerra_menu_mark_all", nullptr, nullptr, G_CALLBACK(on_mark)},
      {"Unmark", nullptr, "qtn_cinerra_menu_unmark_all", nullptr, nullptr, G_CALLBACK(on_unmark)},
      {"Moveto", nullptr, "qtn_cinerra_menu_move_to", nullptr, nullptr, G_CALLBACK(on_moveto)},
      {"MyVideosView", nullptr, "qtn_cinerra_menu_view", nullptr, nullptr, nullptr},
      {"Sort", nullptr, "qtn_cinerra_menu_sort", nullptr, nullptr, G_CALLBACK(on_sort)},
      {"FullScreen", nullptr, "qtn_cinerra_menu_full_screen", nullptr, nullptr,
       G_CALLBACK(on_fullscreen)},
      {"Help", nullptr, "qtn_cinerra_menu_help", nullptr, nullptr, G_CALLBACK(on_help)},
      {"Close", nullptr, "qtn_cinerra_menu_close", nullptr, nullptr, G_CALLBACK(on_close)},
  };
  w->actionGroup = gtk_action_group_new("MyvideosMenuActions");
  // GTK translates the labels while the actions are added, so the domain has to be set before
  // that; the entries hold message ids only.
  gtk_action_group_set_translation_domain(w->actionGroup, "cinerra");
  gtk_action_group_add_actions(w->actionGroup, entries, G_N_ELEMENTS(entries), w);
  w->menumanager = ui_menu_manager_new(w->actionGroup, kUi);
  w->menu = gtk_ui_manager_get_widget(w->menumanager, "/MyVideosMenu");
  // The view keeps its own reference to the popup, so w->menu stays valid when the window is given
  // another menu.
  g_object_ref_sink(w->menu);
}

void myvideos_activate_menu(myv_widgets_t* w) {
  if (appdata.window != nullptr) talvik_window_set_menu(appdata.window, GTK_MENU(w->menu));
}

// Takes the popup off the window without destroying it, so myvideos_activate_menu can attach the
// same one again.
void myvideos_deactivate_menu(myv_widgets_t*) {
  if (appdata.window != nullptr) talvik_window_set_menu(appdata.window, nullptr);
}

// Asks for the name of a new folder and shows where it will go. Returns TRUE on OK with a new
// string in name, which the caller frees; otherwise name is left untouched, so callers set it to
// null first.
gboolean myv_show_new_folder_dialog(gchar** name, const gchar* location_path,
                                    GtkWidget* location_icon) {
  GtkWidget* entry;
  GtkWidget* dialog = name_dialog(_("qtn_cinerra_my_videos_new_folder_title"), 300, 150,
                                  _("qtn_cinerra_my_videos_new_folder_name"),
                                  _("qtn_cinerra_my_videos_new_folder_default_name"), &entry);
  GtkWidget* row = gtk_hbox_new(FALSE, 4);
  if (location_icon != nullptr) gtk_box_pack_start(GTK_BOX(row), location_icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(location_path), FALSE, FALSE, 0);
  gtk_box_pack_start(
      GTK_BOX(GTK_DIALOG(dialog)->vbox),
      talvik_caption_new(nullptr, _("qtn_cinerra_my_videos_new_folder_location"), row, nullptr, 0),
      FALSE, FALSE, 4);
  gtk_widget_set_name(dialog, "myv-new-folder");
  gtk_widget_show_all(dialog);
  gboolean ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  // The entry dies with the dialog, so its text is copied first.
  if (ok) *name = g_strdup(gtk_entry_get_text(GTK_ENTRY(entry)));
  gtk_widget_destroy(dialog);
  return ok;
}

// Asks for a new name, starting from the old one, or from an empty entry if that is null. As in
// the new folder dialog, new_name is written only on OK and then belongs to the caller.
gboolean myv_show_rename_dialog(gchar** new_name, const gchar* old_name, const gchar* title) {
  GtkWidget* entry;
  GtkWidget* dialog = name_dialog(title, 210, 130, _("qtn_cinerra_my_videos_rename_name"),
                                  old_name != nullptr ? old_name : "", &entry);
  gtk_widget_set_name(dialog, "myv-rename");
  gtk_widget_show_all(dialog);
  gboolean ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (ok) *new_name = g_strdup(gtk_entry_get_text(GTK_ENTRY(entry)));
  gtk_widget_destroy(dialog);
  return ok;
}

// Lets the user pick a target folder from a tree of both memories, with a button that creates a
// folder on the way. Returns TRUE only on OK with a row selected, and then target_folder is a new
// string for the caller to free; on a cancel neither output is written. selected_fullname is the
// folder to select at first and may be null.
gboolean myv_show_moveto_dialog(gchar* selected_fullname, gchar** target_folder,
                                guint32* target_mmc, myv_widgets_t* w) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_menu_move_to"), window(), GTK_DIALOG_MODAL, _("qtn_cinerra_ok_button"),
      GTK_RESPONSE_OK, _("qtn_cinerra_menu_new_folder"), GTK_RESPONSE_APPLY,
      _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, nullptr);
  gtk_widget_set_name(dialog, "myv-moveto");
  gtk_window_set_default_size(GTK_WINDOW(dialog), 228, 326);
  // The column types follow the order of the MYV_FOLDER_ enum, which myv_add_folder is also handed
  // this store for; a change to the enum needs the same change here.
  GtkTreeStore* store = gtk_tree_store_new(MYV_FOLDER_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_INT, GDK_TYPE_PIXBUF,
                                           GDK_TYPE_PIXBUF);
  GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  /* The icon takes its own width only, so each name starts right beside
   * its icon. */
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  GtkTreeViewColumn* col = gtk_tree_view_column_new();
  gtk_tree_view_column_pack_start(col, icon, FALSE);
  gtk_tree_view_column_add_attribute(col, icon, "pixbuf", MYV_FOLDER_ICON);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(col, text, TRUE);
  gtk_tree_view_column_add_attribute(col, text, "text", MYV_FOLDER_NAME);
  gtk_tree_view_append_column(GTK_TREE_VIEW(tree), col);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroll), tree);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), scroll, TRUE, TRUE, 0);
  gchar* preselect = g_strdup(selected_fullname);
  gboolean result = FALSE;
  // Each turn rebuilds the tree and runs the same dialog again. New Folder therefore comes back
  // with the new folder in the tree, and OK without a selected row just asks again.
  for (;;) {
    gtk_tree_store_clear(store);
    struct {
      mvc_mem_type_t mem;
      const gchar* name;
    } roots[] = {{MVC_MEM_TYPE_LOCAL, "qtn_cinerra_my_videos_device"},
                 {MVC_MEM_TYPE_MMC, "qtn_cinerra_my_videos_mmc"}};
    for (auto& r : roots) {
      mv_folder_t* root = nullptr;
      // A memory that cannot be listed is left out of the tree, and the other one is still
      // offered.
      if (mvc_get_video_list_full(r.mem, &root, FALSE) == MVC_OK && root != nullptr) {
        // The root's own name gives way to the translated name of the memory. The new string
        // belongs to the folder and is freed along with it.
        g_free(root->name);
        root->name = g_strdup(_(r.name));
        myv_add_folder(nullptr, GTK_TREE_MODEL(store), root);
      }
      if (root != nullptr) mv_folder_free(root);
    }
    GtkTreeIter first;
    // An empty store has no first row, so there is nothing to search.
    if (preselect != nullptr && gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &first)) {
      /* The same search as the full view's tree, on this tree. */
      GtkTreeIter it = first;
      GList* stack = nullptr;
      GtkTreeIter* cur = g_new(GtkTreeIter, 1);
      *cur = it;
      stack = g_list_prepend(stack, cur);
      gboolean found = FALSE;
      // Depth-first search with a stack of row copies. Each row pushes its next sibling and then
      // its first child, so children come up first: with A holding A1 and followed by B, the order
      // is A, A1, B. Every row is reached once, as a sibling is pushed only by the one before it.
      while (stack != nullptr && !found) {
        auto* node = static_cast<GtkTreeIter*>(stack->data);
        stack = g_list_delete_link(stack, stack);
        gchar* p = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), node, MYV_FOLDER_PATH, &p, -1);
        // Paths are compared without regard to the case of ASCII letters. The path is expanded
        // before the selection, so the selected row is visible in the tree.
        if (p != nullptr && g_ascii_strcasecmp(p, preselect) == 0) {
          GtkTreePath* tp = gtk_tree_model_get_path(GTK_TREE_MODEL(store), node);
          gtk_tree_view_expand_to_path(GTK_TREE_VIEW(tree), tp);
          gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), tp);
          gtk_tree_path_free(tp);
          found = TRUE;
        } else {
          GtkTreeIter next = *node;
          if (gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &next)) {
            auto* n = g_new(GtkTreeIter, 1);
            *n = next;
            stack = g_list_prepend(stack, n);
          }
          GtkTreeIter child;
          if (gtk_tree_model_iter_children(GTK_TREE_MODEL(store), &child, node)) {
            auto* c = g_new(GtkTreeIter, 1);
            *c = child;
            stack = g_list_prepend(stack, c);
          }
        }
        g_free(p);
        // The row was unlinked from the stack when it was taken, so it is freed here; what is left
        // after a hit is freed with the stack.
        g_free(node);
      }
      g_list_free_full(stack, g_free);
    }
    gtk_widget_show_all(dialog);
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response != GTK_RESPONSE_OK && response != GTK_RESPONSE_APPLY) break;
    GtkTreeModel* model;
    GtkTreeIter iter;
    // Without a selected row there is neither a target nor a parent for a new folder.
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), &model,
                                         &iter))
      continue;
    gchar* path = nullptr;
    gint id = 0;
    gtk_tree_model_get(model, &iter, MYV_FOLDER_PATH, &path, MYV_FOLDER_MMC_ID, &id, -1);
    // The path goes to the caller, so this way out of the loop does not free it.
    if (response == GTK_RESPONSE_OK) {
      *target_folder = path;
      *target_mmc = static_cast<guint32>(id);
      result = TRUE;
      break;
    }
    // Only the fields that location_of reads are filled in. path stays null in the record, because
    // the string is held and freed separately below.
    FolderRow row;
    row.ok = TRUE;
    row.root = gtk_tree_store_iter_depth(store, &iter) == 0;
    row.mmc_id = id;
    gtk_tree_model_get(model, &iter, MYV_FOLDER_NAME, &row.name, -1);
    const gchar *loc, *icon_name;
    location_of(row, &loc, &icon_name);
    GdkPixbuf* px = ui_graphics_cache_get_pixbuf(icon_name);
    GtkWidget* image = gtk_image_new_from_pixbuf(px);
    g_object_unref(px);
    gchar* name = nullptr;
    if (myv_show_new_folder_dialog(&name, loc, image)) {
      mvc_new_folder(static_cast<guint32>(id), path, name);
      myv_refresh_full_data(w);
      g_free(preselect);
      // The next turn looks for this path, so the folder just created comes up selected and OK can
      // take it at once.
      preselect = g_build_filename(path, name, nullptr);
    } else {
      gtk_widget_destroy(image);
    }
    g_free(name);
    g_free(path);
  }
  g_free(preselect);
  gtk_widget_destroy(dialog);
  // The tree view had its own reference to the store; this drops the one from its creation.
  g_object_unref(store);
  return result;
}
