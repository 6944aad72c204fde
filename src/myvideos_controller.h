/* My Videos controller: the views' calls into the My Videos store with the
 * store's results mapped to the controller's. */
#ifndef CNR_MYVIDEOS_CONTROLLER_H
#define CNR_MYVIDEOS_CONTROLLER_H

#include <glib.h>

#include "myvideos_manager.h"

G_BEGIN_DECLS

typedef enum {
  MVC_OK = 0,
  MVC_UNKNOWN = 1,
  MVC_UNABLE_TO_PROTECT_VIDEO = 2,
  MVC_MMC_NOT_PRESENT = 3,
  MVC_WRONG_MMC = 4,
  MVC_FOLDER_NOT_EXIST = 5,
  MVC_FOLDER_ALREADY_EXIST = 6,
  MVC_OPERATION_FAILED = 7,
  MVC_FILE_NOT_EXIST = 8,
  MVC_FILE_ALREADY_EXIST = 9,
  MVC_VIDEO_NOT_FOUND = 10,
  MVC_NO_MEMORY = 11,
  MVC_CANNOT_MOVE_INTO_ITSELF = 12
} mvc_return_t;

typedef enum { MVC_MEM_TYPE_LOCAL = 0, MVC_MEM_TYPE_MMC = 1, MVC_MEM_TYPE_BOTH = 2 } mvc_mem_type_t;

/* The views' way into the My Videos store: each call is the store's call of
 * the same job (myvideos_manager.h) with its result mapped to mvc_return_t
 * (a result without a match is MVC_UNKNOWN). Ownership is the store's:
 * items, folders and lists handed out are new and the caller's
 * (mv_item_free, mv_folder_free, g_list_free_full with mv_item_free);
 * arguments stay the caller's. */

/* Protects (read-only) or unprotects a video file. */
mvc_return_t mvc_set_video_protected(gchar* fullname, gboolean is_protected);
/* mv_create_folder. */
mvc_return_t mvc_new_folder(guint32 mmc_id, const gchar* parent_folder_fullname, const gchar* name);
/* mv_rename_folder. */
mvc_return_t mvc_rename_folder(guint32 mmc_id, const gchar* old_fullname, const gchar* new_name);
/* mv_remove_folder. */
mvc_return_t mvc_delete_folder(guint32 mmc_id, const gchar* folder_fullname);
/* mv_move_folder. */
mvc_return_t mvc_move_folder(guint32 source_mmc_id, guint32 target_mmc_id,
                             const gchar* old_fullname, const gchar* new_parent_folder_fullname);
/* mv_rename_video: the title of a stored video, or the name of a file. */
mvc_return_t mvc_rename_video(guint32 mmc_id, gint video_id, const gchar* fullname,
                              const gchar* new_name);
/* mv_remove_video, telling the video-removed listener. */
mvc_return_t mvc_delete_video(guint32 mmc_id, gint video_id, const gchar* fullname);
/* mv_move_file. */
mvc_return_t mvc_move_video(guint32 source_mmc_id, guint32 target_mmc_id, gint video_id,
                            const gchar* file_fullname, const gchar* folder_fullname);
/* Up to max_items newest videos of both memories, appended to *items;
 * always MVC_OK. */
mvc_return_t mvc_get_video_list_sorted_by_time(GList** items, gint max_items);
/* The folder tree of the device memory or the card (not both) into *root. */
mvc_return_t mvc_get_video_list_full(mvc_mem_type_t memory, mv_folder_t** root,
                                     gboolean include_files);
/* The folder's videos and other files as a new list in *mv_items (NULL for
 * a folder that is not there); always MVC_OK. */
mvc_return_t mvc_get_items_for_folder(guint32 mmc_id, GList** mv_items,
                                      const gchar* folder_fullname);
/* Free share of a memory, or of both, in percent. */
gint mvc_get_available_memory_percentage(mvc_mem_type_t memory);
/* Free bytes of the memory of mmc_id (0: the device memory), cut to guint. */
guint mvc_get_available_memory(guint32 mmc_id);
/* A new copy of the video that a low-space deletion would take next, or
 * NULL. */
mv_item_t* mvc_get_next_potentially_deleted_video(guint32 mmc_id);

G_END_DECLS

#endif
