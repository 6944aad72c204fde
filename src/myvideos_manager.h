/* My Videos store: the video library on the device memory and the removable
 * card, one SQLite table per memory for the videos the system downloaded. */
#ifndef CNR_MYVIDEOS_MANAGER_H
#define CNR_MYVIDEOS_MANAGER_H

#include <glib.h>
#include <time.h>

#include "iptv_config.h"
#include "metadata_manager.h"

G_BEGIN_DECLS

typedef enum { MYVIDEOS_MEMORY_DEVICE = 0, MYVIDEOS_MEMORY_MMC = 1 } mv_memory_t;

typedef enum {
  MYVIDEOS_MANAGER_OK = 0,
  MYVIDEOS_MANAGER_INIT_FAILED = 1,
  MYVIDEOS_MANAGER_NOT_INITIALIZED = 2,
  MYVIDEOS_MANAGER_FOLDER_NOT_EMPTY = 3,
  MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST = 4,
  MYVIDEOS_MANAGER_FOLDER_NOT_EXIST = 5,
  MYVIDEOS_MANAGER_FILE_ALREADY_EXIST = 6,
  MYVIDEOS_MANAGER_FILE_NOT_EXIST = 7,
  MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID = 8,
  MYVIDEOS_MANAGER_WRONG_MMC = 9,
  MYVIDEOS_MANAGER_MMC_NOT_PRESENT = 10,
  MYVIDEOS_MANAGER_FOLDER_ERROR = 11,
  MYVIDEOS_MANAGER_NO_APPLICATION_ASSOCIATED = 12,
  MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED = 13,
  MYVIDEOS_MANAGER_FILE_OPERATION_FAILED = 14,
  MYVIDEOS_MANAGER_UNABLE_TO_CONNECT_DBUS = 15,
  MYVIDEOS_MANAGER_INVALID_MIME_TYPE = 16,
  MYVIDEOS_MANAGER_CANNOT_PROTECT = 17,
  MYVIDEOS_MANAGER_CANNOT_MOVE_INTO_ITSELF = 18,
  MYVIDEOS_MANAGER_NO_MEMORY = 19
} mv_return_t;

/* One video. `is_protected` is the column "protected" (a C++ keyword). */
typedef struct {
  gint video_id; /* -1: a file without a row */
  gint mmc_id;
  gchar* icon_url;
  gchar* title;
  gchar* description;
  gchar* path; /* folder, without a trailing "/" */
  gchar* filename;
  gchar* video_url;
  gint size;
  gboolean downloaded;
  gboolean played;
  gboolean is_protected;
  time_t time_added;
  time_t time_finished;
  gint program_id;
} mv_item_t;

typedef struct {
  guint32 mmc_id;
  gchar* name;
  gchar* fullname;
  GList* items;      /* mv_item_t* */
  GList* subfolders; /* mv_folder_t* */
} mv_folder_t;

void mv_item_free(mv_item_t* item);
void mv_folder_free(mv_folder_t* folder);

mv_return_t mv_initialize(iptv_application_config_t* config);
void mv_deinitialize(void);

mv_return_t mv_get_video_list(mv_memory_t memory_type, mv_folder_t** root, gboolean include_files);
GList* mv_get_items_for_folder(gint mmc_id, const gchar* folder_fullname);
mv_return_t mv_get_video_list_sorted_by_time(GList** items, gint max_items);
mv_return_t mv_get_video_details(guint32 mmc_id, gint video_id, mv_item_t** item);
mv_return_t mv_get_video_details_by_video_url(guint32 mmc_id, const gchar* url, mv_item_t** item);
gboolean mv_item_file_exist(const mv_item_t* item, gboolean remove_if_not_exist);

gboolean mv_update_item(mv_item_t* item);
gint mv_add_video_item(guint32 mmc_id, mv_item_t* item);
void mv_insert_video_item_at_db(guint32 mmc_id, mv_item_t* item);

mv_return_t mv_prepare_download(program_data_t* program, gchar* final_url, mv_memory_t memory_type,
                                gint* video_id, guint32* mmc_id, gchar** filename);
mv_return_t mv_download_finished(guint32 mmc_id, gint video_id, const gchar* final_name);
gchar* mv_get_unique_filename(const gchar* fullname);

mv_return_t mv_create_folder(guint32 mmc_id, const gchar* parent_folder_fullname, const gchar* name);
mv_return_t mv_remove_folder(guint32 mmc_id, const gchar* folder_fullname);
mv_return_t mv_rename_folder(guint32 mmc_id, const gchar* old_fullname, const gchar* new_name);
mv_return_t mv_move_folder(guint32 source_mmc_id, guint32 target_mmc_id,
                           const gchar* folder_fullname, const gchar* new_parent_fullname);
mv_return_t mv_move_file(guint32 source_mmc_id, guint32 target_mmc_id, gint video_id,
                         const gchar* file_fullname, const gchar* folder_fullname);
mv_return_t mv_rename_video(guint32 mmc_id, gint video_id, const gchar* old_fullname,
                            const gchar* new_name);
/* With notify_vod, the video-removed listener hears of the deletion. */
mv_return_t mv_remove_video(guint32 mmc_id, gint video_id, const gchar* fullname,
                            gboolean notify_vod);

/* Told that the video video_id downloaded for program_id left the store
 * (deleted by the user, for space, or as a cancelled download). It runs on
 * the thread that removed it, which may be any thread and may hold the GDK
 * lock; it must not block. */
typedef void (*mv_video_removed_func)(guint program_id, gint video_id, gpointer user_data);
/* One listener; NULL removes it. */
void mv_set_video_removed_listener(mv_video_removed_func func, gpointer user_data);
mv_return_t mv_play_video(guint32 mmc_id, gint video_id, const gchar* fullname);
mv_return_t mv_set_video_protected(gchar* fullname, gboolean protect);

guint64 mv_get_free_space(mv_memory_t memory);
gint mv_get_free_space_percentage(mv_memory_t memory, gboolean both);
mv_item_t* mv_get_oldest_unprotected_video(guint32 mmc_id);
gint mv_delete_oldest_video(guint32 mmc_id);

mv_return_t mv_invoke_application(const gchar* file_name);
mv_return_t mv_invoke_application_mime(const gchar* file_name, const gchar* mime_type);

G_END_DECLS

#endif
