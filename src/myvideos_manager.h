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

/* Ownership, for every function below: items, folders, lists and strings
 * handed out are new and the caller's (mv_item_free, mv_folder_free,
 * g_list_free_full(list, (GDestroyNotify)mv_item_free), g_free). Arguments
 * stay the caller's; nothing keeps a pointer to them. mmc_id 0 is the
 * device memory, else the identity of the card (cnr_mmc_get_id()); a memory
 * that is not there gives MYVIDEOS_MANAGER_MMC_NOT_PRESENT. Any thread may
 * call; the store's lock is never held while it calls out. */

/* Free an item with its strings / a folder with its items and subfolders
 * (NULL accepted). */
void mv_item_free(mv_item_t* item);
void mv_folder_free(mv_folder_t* folder);

/* Opens the device memory's store (and the card's when one is in), makes the
 * download folders, drops rows whose files are gone and follows card events.
 * Counted: every call needs its mv_deinitialize, and only the first one
 * reads config, which is kept, not copied, and must outlive the store. */
mv_return_t mv_initialize(iptv_application_config_t* config);
/* Closes both stores after the last mv_initialize's pair. */
void mv_deinitialize(void);

/* The folder tree of one memory into *root (NULL on failure), its videos
 * included when include_files; a card without a videos folder gets one. */
mv_return_t mv_get_video_list(mv_memory_t memory_type, mv_folder_t** root, gboolean include_files);
/* The videos of one folder, newest first, then the files there that the
 * store has no row for; rows whose files are gone are removed on the way.
 * NULL for a folder that is not there. */
GList* mv_get_items_for_folder(gint mmc_id, const gchar* folder_fullname);
/* Up to max_items of the newest videos of both memories, newest first,
 * appended to *items. */
mv_return_t mv_get_video_list_sorted_by_time(GList** items, gint max_items);
/* One video by id / by the address it was downloaded from, as a new item in
 * *item. */
mv_return_t mv_get_video_details(guint32 mmc_id, gint video_id, mv_item_t** item);
mv_return_t mv_get_video_details_by_video_url(guint32 mmc_id, const gchar* url, mv_item_t** item);
/* TRUE when the item's file is there; when it is not and
 * remove_if_not_exist, its row goes too (the removed-video listener hears). */
gboolean mv_item_file_exist(const mv_item_t* item, gboolean remove_if_not_exist);

/* Rewrites the item's row (in the store of item->mmc_id) from the item. */
gboolean mv_update_item(mv_item_t* item);
/* Inserts a row for the item and writes its new id into item->video_id;
 * returns that id, or -1. */
gint mv_add_video_item(guint32 mmc_id, mv_item_t* item);
/* mv_add_video_item without the result. */
void mv_insert_video_item_at_db(guint32 mmc_id, mv_item_t* item);

/* Where a download of program goes: the program's own partial file when
 * program->videoID still names it (a resume), else a new row and a new
 * hidden file name in the chosen memory's download folder. Writes the
 * video id, the memory's id and the file name (new string, the caller's)
 * into the caller's variables. final_url is not used. */
mv_return_t mv_prepare_download(program_data_t* program, gchar* final_url, mv_memory_t memory_type,
                                gint* video_id, guint32* mmc_id, gchar** filename);
/* Renames the finished download to the last component of final_name (its
 * leading dot dropped), never over another file (a unique name instead),
 * and marks the row downloaded with its size and time. */
mv_return_t mv_download_finished(guint32 mmc_id, gint video_id, const gchar* final_name);
/* fullname when no file has that name, else "name(n).ext" with the first
 * free n; a new string. */
gchar* mv_get_unique_filename(const gchar* fullname);

/* Makes folder name (one valid component) in the parent folder. */
mv_return_t mv_create_folder(guint32 mmc_id, const gchar* parent_folder_fullname,
                             const gchar* name);
/* Deletes a folder with what is in it, and the rows of what was deleted. */
mv_return_t mv_remove_folder(guint32 mmc_id, const gchar* folder_fullname);
/* Renames a folder to new_name (one valid component, not taken) and moves
 * the rows of the videos under it. */
mv_return_t mv_rename_folder(guint32 mmc_id, const gchar* old_fullname, const gchar* new_name);
/* Moves a folder with its videos under new_parent_fullname, also to the
 * other memory when it has room; files that could not move stay with their
 * rows, and only folders emptied by the move are removed. */
mv_return_t mv_move_folder(guint32 source_mmc_id, guint32 target_mmc_id,
                           const gchar* folder_fullname, const gchar* new_parent_fullname);
/* Moves one video (video_id >= 0, with its row) or a file the store has no
 * row for (video_id < 0, file_fullname) into folder_fullname, never over a
 * file of the same name. */
mv_return_t mv_move_file(guint32 source_mmc_id, guint32 target_mmc_id, gint video_id,
                         const gchar* file_fullname, const gchar* folder_fullname);
/* With video_id >= 0 sets the video's title to new_name (any valid UTF-8);
 * with video_id < 0 renames the file old_fullname to new_name (one valid
 * component, not taken). */
mv_return_t mv_rename_video(guint32 mmc_id, gint video_id, const gchar* old_fullname,
                            const gchar* new_name);
/* Deletes a video's file and row (video_id >= 0), or only the file fullname
 * (video_id < 0). With notify_vod, the video-removed listener hears of the
 * deletion, after the store's lock is released. */
mv_return_t mv_remove_video(guint32 mmc_id, gint video_id, const gchar* fullname,
                            gboolean notify_vod);

/* Told that the video video_id downloaded for program_id left the store
 * (deleted by the user, for space, or as a cancelled download). It runs on
 * the thread that removed it, which may be any thread and may hold the GDK
 * lock; it must not block. */
typedef void (*mv_video_removed_func)(guint program_id, gint video_id, gpointer user_data);
/* One listener; NULL removes it. user_data stays the caller's. */
void mv_set_video_removed_listener(mv_video_removed_func func, gpointer user_data);
/* Opens the video (by id, or the file fullname when video_id < 0) with the
 * default application for its type and marks a stored video watched. */
mv_return_t mv_play_video(guint32 mmc_id, gint video_id, const gchar* fullname);
/* Makes the file read-only (protected, 0400) or writable again (0600). */
mv_return_t mv_set_video_protected(gchar* fullname, gboolean protect);

/* Free bytes of one memory (0 when unknown or closed). */
guint64 mv_get_free_space(mv_memory_t memory);
/* Free share of one memory, or of both together, in percent. */
gint mv_get_free_space_percentage(mv_memory_t memory, gboolean both);
/* A new copy of the oldest video of the memory that is not protected, or
 * NULL. */
mv_item_t* mv_get_oldest_unprotected_video(guint32 mmc_id);
/* While the memory has at most 35 MiB free, deletes its oldest unprotected
 * video; 1 when one was deleted, else 0 (also when a deletion already runs).
 * Callers repeat while space is short. */
gint mv_delete_oldest_video(guint32 mmc_id);

/* Opens file_name (a URI or path) with the default application for it, or
 * for mime_type; MYVIDEOS_MANAGER_NO_APPLICATION_ASSOCIATED when none. */
mv_return_t mv_invoke_application(const gchar* file_name);
mv_return_t mv_invoke_application_mime(const gchar* file_name, const gchar* mime_type);

G_END_DECLS

#endif
