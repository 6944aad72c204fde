/* The My Videos view: a pane with the latest downloads of both memories and
 * a full view with the folder tree of each memory and the folder's videos. */
#ifndef CNR_MYV_H
#define CNR_MYV_H

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "download-manager.h"
#include "main_view.h"
#include "mmc.h"
#include "myvideos_manager.h"

G_BEGIN_DECLS

typedef struct _myv_widgets_t myv_widgets_t;

typedef struct {
  gchar* fullname;
  gint videoID;
  guint32 mmcID;
  myv_widgets_t* widgets;
} myv_monitor_data_t;

enum {
  MYV_PANE_ICON = 0,
  MYV_PANE_VIDEO_ID,
  MYV_PANE_MMC_ID,
  MYV_PANE_PROGRAM_ID,
  MYV_PANE_TITLE,
  MYV_PANE_FILE,
  MYV_PANE_UNUSED,
  MYV_PANE_COLUMNS
};
enum {
  MYV_FOLDER_ICON = 0,
  MYV_FOLDER_NAME,
  MYV_FOLDER_PATH,
  MYV_FOLDER_MMC_ID,
  MYV_FOLDER_ICON_CLOSED,
  MYV_FOLDER_ICON_OPEN,
  MYV_FOLDER_COLUMNS
};
enum {
  MYV_VIDEO_ICON = 0,
  MYV_VIDEO_TITLE,
  MYV_VIDEO_ID,
  MYV_VIDEO_MMC_ID,
  MYV_VIDEO_PROGRAM_ID,
  MYV_VIDEO_FILE,
  MYV_VIDEO_MARK,
  MYV_VIDEO_PLAYED,
  MYV_VIDEO_TIME,
  MYV_VIDEO_SIZE,
  MYV_VIDEO_COLUMNS
};

struct _myv_widgets_t {
  GList* videoIcons;
  GtkWidget* scroller;
  GtkWidget* scroller2;
  GtkWidget* preview_widget;
  GtkWidget* fixed_full;
  GtkWidget* header_center;
  GtkWidget* menu;
  GtkUIManager* menumanager;
  GtkActionGroup* actionGroup;
  GtkWidget* hobo;
  GtkWidget* vsep;
  GtkWidget* preview;
  GtkWidget* preview_list;
  GtkWidget* videos;
  GtkWidget* folders;
  GtkTreeStore* folderModel;
  GtkListStore* previewModel;
  GtkListStore* videoModel;
  gboolean status;
  gboolean active;
  GtkWidget* active_view;
  gboolean mmcActive;
  gchar* title;
  gchar* last_active_folder;
  gint cur_folder_video_count;
  GtkWidget* no_files;
  GtkWidget* no_videos;
  MainView* mainview;
  myv_monitor_data_t* monitor_data;
  GFileMonitor* gvfs_monitor;
  gboolean full_built;
  GtkWidget* video_slot; /* holds either the video list's scroller or no_files */
  gboolean gone;         /* the pane was destroyed; listeners ignore the view */
};

FullviewPage* myv_initialize(MainView* mainview);
gboolean myv_activate(FullviewPage* fullview);
gboolean myv_deactivate(FullviewPage* fullview);
gboolean myv_hardkey_cb(guint keyval, gpointer user_data);
void myv_refresh_pane_data(myv_widgets_t* user_data);
void myv_refresh_full_data(myv_widgets_t* user_data);
void myv_refresh_video_list(const gchar* folder, guint mmc_id, myv_widgets_t* widgets);
gboolean myv_select_folder(const gchar* folder_fullpath, GtkTreeIter* Xiter,
                           myv_widgets_t* widgets);
void myv_add_folder(GtkTreeIter* parent, GtkTreeModel* model, mv_folder_t* folder);
gboolean myv_add_video(GtkTreeIter* iter, mv_item_t* vitem, gboolean delete_flag,
                       myv_widgets_t* widgets);
gboolean myv_header_center_render(GtkWidget* widget, GdkEventExpose* event, gpointer user_data);
/* Breaks after every len bytes, moved back to the start of a character. */
gchar* _wrap_text(const gchar* txt, guint len, guint max_lines);
void mmc_listener_func(guint32 mmc_id, cnr_mmc_event_t event, gpointer user_data);
void myv_free_memory_cb(guint32 mmc_id, CNRDiskSpaceEvent event, gpointer user_data);
/* The free-memory text of the title bar as it is drawn now. */
gchar* myv_free_memory_text(myv_widgets_t* widgets);
/* Plays the selected rows of the video list (row activation and Play). */
void myv_play_selected(myv_widgets_t* widgets);
/* The memory of a folder path: the card's identity under the card's mount
 * point, else 0. */
guint32 myv_mmc_id_of_path(const gchar* path);
void myv_reload(myv_widgets_t* widgets);

G_END_DECLS

#endif
