/* Each store call maps only the results the controller names for it; every
 * other store value becomes MVC_UNKNOWN. */
#include "myvideos_controller.h"

#include <initializer_list>
#include <utility>

namespace {

using Map = std::initializer_list<std::pair<mv_return_t, mvc_return_t>>;

// Scans the table in order and returns the partner of the first pair whose store value equals r.
// The initializer_list only refers to an array that lives until the end of the calling expression,
// so table must not be kept beyond the call.
mvc_return_t map(mv_return_t r, Map table) {
  for (const auto& [from, to] : table)
    if (from == r) return to;
  // A store result that the caller left out of its table ends here, so adding a new outcome to a
  // store call also means adding its pair to that call's table.
  return MVC_UNKNOWN;
}

// These pairs are shared by the tables below, so a change to one alters every call that lists it.
constexpr std::pair<mv_return_t, mvc_return_t> kOk{MYVIDEOS_MANAGER_OK, MVC_OK};
constexpr std::pair<mv_return_t, mvc_return_t> kNoCard{MYVIDEOS_MANAGER_MMC_NOT_PRESENT,
                                                       MVC_MMC_NOT_PRESENT};
constexpr std::pair<mv_return_t, mvc_return_t> kWrongCard{MYVIDEOS_MANAGER_WRONG_MMC,
                                                          MVC_WRONG_MMC};
constexpr std::pair<mv_return_t, mvc_return_t> kNoFolder{MYVIDEOS_MANAGER_FOLDER_NOT_EXIST,
                                                         MVC_FOLDER_NOT_EXIST};
constexpr std::pair<mv_return_t, mvc_return_t> kFolderExists{MYVIDEOS_MANAGER_FOLDER_ALREADY_EXIST,
                                                             MVC_FOLDER_ALREADY_EXIST};
constexpr std::pair<mv_return_t, mvc_return_t> kFileOp{MYVIDEOS_MANAGER_FILE_OPERATION_FAILED,
                                                       MVC_OPERATION_FAILED};
// Gives the same controller value as kFileOp, so a view cannot tell a database failure from a file
// failure where a table lists both.
constexpr std::pair<mv_return_t, mvc_return_t> kDbOp{MYVIDEOS_MANAGER_DATABASE_OPERATION_FAILED,
                                                     MVC_OPERATION_FAILED};
constexpr std::pair<mv_return_t, mvc_return_t> kNoFile{MYVIDEOS_MANAGER_FILE_NOT_EXIST,
                                                       MVC_FILE_NOT_EXIST};
constexpr std::pair<mv_return_t, mvc_return_t> kFileExists{MYVIDEOS_MANAGER_FILE_ALREADY_EXIST,
                                                           MVC_FILE_ALREADY_EXIST};
constexpr std::pair<mv_return_t, mvc_return_t> kNoVideo{MYVIDEOS_MANAGER_NO_VIDEO_FOR_ID,
                                                        MVC_VIDEO_NOT_FOUND};

}  // namespace

mvc_return_t mvc_set_video_protected(gchar* fullname, gboolean is_protected) {
  // Every failure becomes the one protect error, whatever its cause, so this call never yields
  // MVC_UNKNOWN.
  return mv_set_video_protected(fullname, is_protected) == MYVIDEOS_MANAGER_OK
             ? MVC_OK
             : MVC_UNABLE_TO_PROTECT_VIDEO;
}

mvc_return_t mvc_new_folder(guint32 mmc_id, const gchar* parent_folder_fullname,
                            const gchar* name) {
  // kDbOp is not in this table, though it is in the one for renaming: a database failure reported
  // here would come out as MVC_UNKNOWN, not MVC_OPERATION_FAILED.
  return map(mv_create_folder(mmc_id, parent_folder_fullname, name),
             {kOk, kNoFolder, kNoCard, kWrongCard, kFolderExists, kFileOp});
}

mvc_return_t mvc_rename_folder(guint32 mmc_id, const gchar* old_fullname, const gchar* new_name) {
  return map(mv_rename_folder(mmc_id, old_fullname, new_name),
             {kOk, kNoFolder, kNoCard, kWrongCard, kFolderExists, kFileOp, kDbOp});
}

mvc_return_t mvc_delete_folder(guint32 mmc_id, const gchar* folder_fullname) {
  return map(mv_remove_folder(mmc_id, folder_fullname),
             {kOk, kNoCard, kWrongCard, kNoFolder, kDbOp});
}

mvc_return_t mvc_move_folder(guint32 source_mmc_id, guint32 target_mmc_id,
                             const gchar* old_fullname, const gchar* new_parent_folder_fullname) {
  // The pair for moving a folder into itself is written inline because no other call lists that
  // result.
  return map(mv_move_folder(source_mmc_id, target_mmc_id, old_fullname, new_parent_folder_fullname),
             {kOk,
              kNoFolder,
              kNoCard,
              kWrongCard,
              kFolderExists,
              {MYVIDEOS_MANAGER_CANNOT_MOVE_INTO_ITSELF, MVC_CANNOT_MOVE_INTO_ITSELF}});
}

mvc_return_t mvc_rename_video(guint32 mmc_id, gint video_id, const gchar* fullname,
                              const gchar* new_name) {
  return map(mv_rename_video(mmc_id, video_id, fullname, new_name),
             {kOk, kNoCard, kWrongCard, kDbOp, kNoFile, kFileExists, kNoVideo});
}

mvc_return_t mvc_delete_video(guint32 mmc_id, gint video_id, const gchar* fullname) {
  return map(mv_remove_video(mmc_id, video_id, fullname, TRUE),
             {kOk, kNoCard, kWrongCard, kDbOp, kNoFile});
}

mvc_return_t mvc_move_video(guint32 source_mmc_id, guint32 target_mmc_id, gint video_id,
                            const gchar* file_fullname, const gchar* folder_fullname) {
  return map(mv_move_file(source_mmc_id, target_mmc_id, video_id, file_fullname, folder_fullname),
             {kOk, kNoCard, kFileOp, kDbOp, kWrongCard, kNoVideo, kNoFile, kFileExists, kNoFolder});
}

mvc_return_t mvc_get_video_list_sorted_by_time(GList** items, gint max_items) {
  // Nothing from the store reaches the return value, so a caller has to look at the list itself to
  // see whether videos were found.
  mv_get_video_list_sorted_by_time(items, max_items);
  return MVC_OK;
}

mvc_return_t mvc_get_video_list_full(mvc_mem_type_t memory, mv_folder_t** root,
                                     gboolean include_files) {
  // MVC_MEM_TYPE_BOTH has to be stopped here, since the conditional below would treat it as the
  // card. On rejection GLib logs a critical message and *root is left untouched.
  g_return_val_if_fail(memory == MVC_MEM_TYPE_LOCAL || memory == MVC_MEM_TYPE_MMC, MVC_UNKNOWN);
  mv_memory_t m = memory == MVC_MEM_TYPE_LOCAL ? MYVIDEOS_MEMORY_DEVICE : MYVIDEOS_MEMORY_MMC;
  // Works the other way round from map(): only the two listed results are errors, and any other
  // store value counts as MVC_OK.
  switch (mv_get_video_list(m, root, include_files)) {
    case MYVIDEOS_MANAGER_MMC_NOT_PRESENT:
      return MVC_MMC_NOT_PRESENT;
    case MYVIDEOS_MANAGER_FOLDER_ERROR:
      return MVC_OPERATION_FAILED;
    default:
      return MVC_OK;
  }
}

mvc_return_t mvc_get_items_for_folder(guint32 mmc_id, GList** mv_items,
                                      const gchar* folder_fullname) {
  // The pointer is written through next. The old value of *mv_items is overwritten, not freed or
  // appended to, so the caller must release an earlier list first.
  g_return_val_if_fail(mv_items != nullptr, MVC_UNKNOWN);
  *mv_items = mv_get_items_for_folder(static_cast<gint>(mmc_id), folder_fullname);
  // An empty GList is NULL, so a folder without items and a missing folder look alike to the
  // caller.
  return MVC_OK;
}

gint mvc_get_available_memory_percentage(mvc_mem_type_t memory) {
  switch (memory) {
    case MVC_MEM_TYPE_LOCAL:
      return mv_get_free_space_percentage(MYVIDEOS_MEMORY_DEVICE, FALSE);
    case MVC_MEM_TYPE_MMC:
      return mv_get_free_space_percentage(MYVIDEOS_MEMORY_MMC, FALSE);
    case MVC_MEM_TYPE_BOTH:
      // TRUE asks for the combined share, while the two single-memory cases pass FALSE.
      return mv_get_free_space_percentage(MYVIDEOS_MEMORY_DEVICE, TRUE);
  }
  // Reached only by a value outside the enum, and reads to the caller as no free space.
  return 0;
}

guint mvc_get_available_memory(guint32 mmc_id) {
  // Any nonzero id selects the card; the id itself is not passed on, so it is not checked against
  // the inserted card.
  return static_cast<guint>(
      mv_get_free_space(mmc_id != 0 ? MYVIDEOS_MEMORY_MMC : MYVIDEOS_MEMORY_DEVICE));
}

mv_item_t* mvc_get_next_potentially_deleted_video(guint32 mmc_id) {
  return mv_get_oldest_unprotected_video(mmc_id);
}
