/* Remote download manager.
 *
 * Locks: conn_mutex is held by a worker for one chunk transfer, so the
 * chunks of two downloads never overlap; an item's mutex guards only its
 * status and the stop request (never held across a read or a write), so a
 * pause or cancel on the main loop never waits for the network. The item
 * list is changed on the main loop only, under items_lock (read by threads
 * holding the GDK lock). Listeners are called under the item's
 * listener_lock, which its replacement takes too. Order: GDK lock, then
 * conn_mutex, then an item's locks. Workers queue reports with no lock held;
 * the idle that delivers them runs under the GDK lock.
 *
 * Space: a worker that finds the memory short asks the main loop to delete
 * old videos (that deletion updates views) and waits, holding no lock, until
 * it has run. */
#include "vr_download_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "cnr_log.h"
#include "iptv_app.h"
#include "mmc.h"
#include "myvideos_manager.h"
#include "network.h"
#include "ui_vr_controller.h"

namespace {

// This is both the size of an item's buffer and the most that one hold of conn_mutex transfers, so
// it also sets how long a second download waits for its turn.
constexpr gsize kChunk = 65536;
// In bytes: 5 MiB, or 80 chunks. It is compared before each chunk, and old videos are deleted only
// until this much is free again.
constexpr guint64 kLowSpace = 5242880;
/* Progress goes to the main loop with the first chunk, then after ten more
 * and at least this long after the previous report: a fast link must not
 * flood the main loop. */
constexpr gint kChunksPerReport = 10;
// In microseconds: 0.1 s, so one download sends at most about ten progress reports a second.
constexpr gint64 kReportIntervalUs = 100000;

/* What the main loop asked a running download to do at its next chunk. */
enum Request { kNone = 0, kPark, kPause, kCancel };

}  // namespace

// From hand_to_worker until its last report is queued, the handles, buffer, offset and counters
// belong to the worker, which uses them without the item's mutex. Outside that time the main loop
// owns them. The fields marked "main loop" are not touched by the worker at all.
struct _VRDownloadItem {
  // The session number from cap_download_open, or -1 while none is open.
  gint id;
  guint service_id;
  gchar* filename;
  gchar* outfile;
  // The hidden name beside outfile that receives the data; outfile's name appears only when the
  // download is complete.
  gchar* partfile;
  gchar* final_name; /* set by the worker when it finished the file */
  int fd_out;
  GInputStream* handle_in;
  CapDownload* module; /* a reference, or NULL */
  VRDownloadUpdatedCB cb;
  gpointer cb_data;
  GDestroyNotify destroy_data_func;
  GRecMutex listener_lock;
  gchar* buffer;
  GMutex mutex;
  VRDownloadStatus status; /* mutex */
  gint request;            /* mutex */
  gboolean ended;          /* mutex: the final report is queued */
  gboolean started;        /* main loop: handed to a worker */
  gboolean parked;         /* main loop: paused by a network loss */
  gint cb_counter;
  // Bytes written since the source was opened. Only the progress of plain streams is worked out
  // from it, and those start again from zero at each opening.
  guint64 offset;
  guint64 size;
  // The last value given to the listener, which may be -1 when a download stopped without a
  // percentage.
  gint progress;
  gint64 last_report;
};

struct _VRDownloadManager {
  GObject parent;
  GAsyncQueue* signal_list;
  GMutex signal_lock; /* id_signal_loop */
  // 0 means that no delivery idle is queued, so the next report has to add one.
  guint id_signal_loop;
  GMutex items_lock;
  GList* items;
  GThreadPool* thread_pool;
  GMutex conn_mutex;
  // Read and written atomically. It is set while space_lock is held, so that a worker about to
  // wait for space cannot miss it.
  gint stopping;
  gboolean disposed;
  GVolumeMonitor* monitor;
  gulong pre_unmount_id;
  gulong removed_id;
  gboolean network_listening;
};

G_DEFINE_TYPE(VRDownloadManager, vr_download_manager, G_TYPE_OBJECT)

namespace {

enum { SIGNAL_UPDATED, SIGNAL_DONE, SIGNAL_PAUSED, SIGNAL_ERROR, N_SIGNALS };
guint signals[N_SIGNALS];

// The single instance. It owns the reference made at creation, which vr_download_manager_destroy
// drops.
VRDownloadManager* d_manager = nullptr;

// One queued report. It carries its own copy of status and progress, because the worker may have
// moved on by the time the main loop delivers it.
struct VRDownloadItemStatus {
  VRDownloadItem* item;
  VRDownloadStatus status;
  gint progress;
  bool parked;
};

/* Space freeing asked of the main loop; shared by the worker and the idle. */
GMutex space_lock;
// Shared by all requests, hence the broadcast: each woken worker checks the done flag of its own
// request again.
GCond space_cond;
struct SpaceRequest {
  gint refs;
  guint32 mmc_id;
  gchar* dir;
  gboolean done; /* space_lock */
};

// The worker may give up before the idle has run, so whichever of the two finishes last frees the
// request.
void space_request_unref(SpaceRequest* r) {
  if (!g_atomic_int_dec_and_test(&r->refs)) return;
  g_free(r->dir);
  g_free(r);
}

/* ---- files ---- */

bool under(const gchar* path, const gchar* dir) {
  // A match must end at a path separator: with dir "/media/card" (11 characters),
  // "/media/card/a.avi" has '/' at index 11 and matches, while "/media/card2/a.avi" has '2' there
  // and does not. A dir that itself ends in '/' needs no further separator.
  if (path == nullptr || dir == nullptr || *dir == '\0') return false;
  gsize n = strlen(dir);
  if (strncmp(path, dir, n) != 0) return false;
  return path[n] == '/' || dir[n - 1] == '/';
}

guint32 mmc_id_for(const gchar* outfile) {
  iptv_application_config_t* config = iptv_engine_config();
  if (config != nullptr && under(outfile, config->mmc_download_path)) return cnr_mmc_get_id();
  return 0;
}

// A failed query gives 0, which callers treat as a full memory. The cast comes before the
// multiplication so that the product is worked out in 64 bits.
guint64 free_space_of_dir(const gchar* dir) {
  struct statvfs s;
  if (statvfs(dir, &s) != 0) return 0;
  return static_cast<guint64>(s.f_bavail) * s.f_frsize;
}

guint64 free_space_of_fd(int fd) {
  struct statvfs s;
  if (fstatvfs(fd, &s) != 0) return 0;
  return static_cast<guint64>(s.f_bavail) * s.f_frsize;
}

// One write may take only part of the data, so the rest is offered again. A result of 0 counts as
// a failure, since retrying it could loop forever.
bool write_all(int fd, const gchar* data, gsize len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<gsize>(n);
  }
  return true;
}

/* Renames without ever replacing a file: 0, or the errno. */
int rename_no_replace(const gchar* from, const gchar* to) {
  // The kernel checks the target name and renames in one step, so no other file can take the name
  // in between.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // These two errors say that the flag or the call is not supported; any other one is a real
  // result, including EEXIST, on which finish_file picks another name.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  /* File systems without the flag. */
  if (link(from, to) == 0) return unlink(from) == 0 ? 0 : errno;
  if (errno == EEXIST) return EEXIST;
  // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
  struct stat st;
  if (g_lstat(to, &st) == 0) return EEXIST;
  return g_rename(from, to) == 0 ? 0 : errno;
}

/* Moves the finished partial file to the target name, or to a unique name
 * beside it when a file took that name meanwhile: a download never replaces
 * a file. The name used, or NULL. */
gchar* finish_file(const gchar* partfile, const gchar* outfile) {
  // Even a unique name can be taken before the rename, so each EEXIST picks a new one, up to 100
  // times. Any other error ends the attempts at once. The caller owns the returned name.
  gchar* name = g_strdup(outfile);
  int err = rename_no_replace(partfile, name);
  for (int tries = 0; err == EEXIST && tries < 100; ++tries) {
    gchar* unique = mv_get_unique_filename(name);
    g_free(name);
    name = unique;
    err = rename_no_replace(partfile, name);
  }
  if (err == 0) return name;
  g_free(name);
  return nullptr;
}

/* ---- items ---- */

bool has_item(VRDownloadManager* m, VRDownloadItem* item) {
  // Only the pointer value is compared and the item is not read, so this may be asked about an
  // item that was already freed.
  g_mutex_lock(&m->items_lock);
  bool found = g_list_find(m->items, item) != nullptr;
  g_mutex_unlock(&m->items_lock);
  return found;
}

// Each handle is reset once closed, so a second call does nothing. free_item relies on this after
// the worker has closed them.
void close_handles(VRDownloadItem* item) {
  if (item->module != nullptr && item->id >= 0) {
    cap_download_close(item->module, item->id);
    item->id = -1;
  }
  if (item->handle_in != nullptr) {
    g_input_stream_close(item->handle_in, nullptr, nullptr);
    g_clear_object(&item->handle_in);
  }
  if (item->fd_out >= 0) {
    close(item->fd_out);
    item->fd_out = -1;
  }
}

// The item must be off the list, or not yet on it, and no worker may hold it. The module's
// reference is dropped after close_handles, which still needs the module to end its session.
void free_item(VRDownloadItem* item) {
  close_handles(item);
  g_rec_mutex_lock(&item->listener_lock);
  if (item->destroy_data_func != nullptr && item->cb_data != nullptr)
    item->destroy_data_func(item->cb_data);
  item->cb = nullptr;
  item->cb_data = nullptr;
  g_rec_mutex_unlock(&item->listener_lock);
  if (item->module != nullptr) g_object_unref(item->module);
  g_free(item->filename);
  g_free(item->outfile);
  g_free(item->partfile);
  g_free(item->final_name);
  g_free(item->buffer);
  g_mutex_clear(&item->mutex);
  g_rec_mutex_clear(&item->listener_lock);
  g_free(item);
}

// All the values are read in one hold of the mutex, so they belong to the same moment. NULL skips
// a value the caller does not need.
VRDownloadStatus status_of(VRDownloadItem* item, gint* request, gboolean* ended) {
  g_mutex_lock(&item->mutex);
  VRDownloadStatus s = item->status;
  if (request != nullptr) *request = item->request;
  if (ended != nullptr) *ended = item->ended;
  g_mutex_unlock(&item->mutex);
  return s;
}

void set_status(VRDownloadItem* item, VRDownloadStatus status, gboolean ended) {
  g_mutex_lock(&item->mutex);
  item->status = status;
  item->ended = ended;
  g_mutex_unlock(&item->mutex);
}

// A negative result means the module gave no progress, and transfer_chunk treats that as a failed
// download. For streams, 1572864 of 6291456 bytes gives 25; an unknown size gives 0 instead of a
// division by zero.
gint item_progress(VRDownloadItem* item) {
  if (item->module != nullptr) {
    gint percent = -1;
    cap_download_get_progress(item->module, item->id, &percent);
    return percent;
  }
  if (item->size == 0) return 0;
  return static_cast<gint>(item->offset * 100 / item->size);
}

/* Opens the partial file (step "output"), the source, and finds where to
 * continue. NULL, or the failure's log text. */
const gchar* open_output(VRDownloadItem* item) {
  struct stat st;
  if (g_lstat(item->outfile, &st) == 0) return "VRDM downlaod manager could not open output file";
  int fd = open(item->partfile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // The name exists already, so this is the partial file of an earlier attempt. It is opened
  // without O_TRUNC, as find_resume_point needs its bytes.
  if (fd < 0 && errno == EEXIST) fd = open(item->partfile, O_RDWR | O_CLOEXEC);
  if (fd < 0) return "VRDM downlaod manager could not open output file";
  item->fd_out = fd;
  return nullptr;
}

const gchar* open_input(VRDownloadItem* item) {
  const gchar* failed = "VRDM download manager could not open download item";
  if (item->module != nullptr) {
    item->id = -1;
    if (cap_download_open(item->module, item->filename, &item->id) != CAP_DOWNLOAD_OK) {
      item->id = -1;
      return failed;
    }
    return nullptr;
  }
  gchar* scheme = g_uri_parse_scheme(item->filename);
  // A source with a scheme is taken as a URI, anything else as a local path.
  GFile* file = scheme != nullptr ? g_file_new_for_uri(item->filename)
                                  : g_file_new_for_path(item->filename);
  g_free(scheme);
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (in == nullptr) return failed;
  item->handle_in = G_INPUT_STREAM(in);
  // Without the size the download still works, as the end is found by reading; only its percentage
  // cannot be worked out.
  GFileInfo* info = g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr,
                                                   nullptr);
  if (info != nullptr) {
    item->size = static_cast<guint64>(g_file_info_get_size(info));
    g_object_unref(info);
  }
  return nullptr;
}

const gchar* find_resume_point(VRDownloadItem* item) {
  item->offset = 0;
  struct stat st;
  if (fstat(item->fd_out, &st) != 0 || st.st_size == 0) return nullptr;
  auto have = static_cast<guint64>(st.st_size);
  if (have > free_space_of_fd(item->fd_out)) return "VRDM: No device space";
  // Resuming needs a module that can seek, and both sides must move to the same byte: with 1000000
  // bytes kept, the next byte read and the next one written are both at offset 1000000. If a step
  // fails, or the source is a plain stream, the download starts over.
  if (item->module != nullptr &&
      cap_download_support_seek(item->module, item->id) == CAP_DOWNLOAD_OK &&
      cap_download_seek(item->module, item->id, have) == CAP_DOWNLOAD_OK &&
      lseek(item->fd_out, static_cast<off_t>(have), SEEK_SET) == static_cast<off_t>(have)) {
    return nullptr;
  }
  CNR_LOG_DEBUG("VRDM: Could not seek the remote file. Download will be restarted");
  // Truncating matters as well as rewinding: otherwise old bytes could remain beyond the end of a
  // shorter new file.
  if (ftruncate(item->fd_out, 0) != 0 || lseek(item->fd_out, 0, SEEK_SET) != 0)
    return "VRDM downlaod manager could not open output file";
  return nullptr;
}

/* The whole opening; on failure the handles are closed again. */
bool open_item(VRDownloadItem* item) {
  // The order counts: the resume point needs both the output file and the source open. After a
  // failure the partial file stays on disk, only its handles are closed.
  const gchar* failed = open_output(item);
  if (failed == nullptr) failed = open_input(item);
  if (failed == nullptr) failed = find_resume_point(item);
  if (failed == nullptr) return true;
  CNR_LOG_ERR("%s", failed);
  CNR_LOG_ERR("VRDM: Could not start file download");
  close_handles(item);
  return false;
}

/* ---- reports ---- */

gboolean signal_loop(gpointer data);

// May be called from any thread. The report is pushed before id_signal_loop is looked at, and
// signal_loop clears that id only after finding the queue empty under the same lock, so each
// report is either seen by the present idle or gets a new one. Once disposed no idle is added;
// dispose then delivers the queue itself.
void append_download_signal(VRDownloadManager* m, VRDownloadItem* item, VRDownloadStatus status,
                            gint progress, bool parked = false) {
  auto* r = g_new0(VRDownloadItemStatus, 1);
  r->item = item;
  r->status = status;
  r->progress = progress;
  r->parked = parked;
  g_async_queue_push(m->signal_list, r);
  g_mutex_lock(&m->signal_lock);
  if (m->id_signal_loop == 0 && !m->disposed)
    m->id_signal_loop = gdk_threads_add_idle(signal_loop, m);
  g_mutex_unlock(&m->signal_lock);
}

/* Ends an item that no worker holds: closes it, deletes a cancelled partial
 * file, and queues its final report. */
void finish_directly(VRDownloadManager* m, VRDownloadItem* item, VRDownloadStatus status) {
  // The item is not freed here but when its report is delivered. Setting ended first makes a
  // further pause or cancel return early instead of queuing a second final report.
  close_handles(item);
  if (status == VR_DOWNLOAD_STATUS_CANCELLED) g_unlink(item->partfile);
  item->parked = FALSE;
  set_status(item, status, TRUE);
  append_download_signal(m, item, status, -1);
}

// The lock is recursive so that a listener may replace itself through
// vr_download_manager_update_item_cb from inside its own call.
void call_listener(VRDownloadItem* item, gint progress, VRDownloadStatus status) {
  g_rec_mutex_lock(&item->listener_lock);
  item->progress = progress;
  if (item->cb != nullptr) item->cb(item, progress, status, item->cb_data);
  g_rec_mutex_unlock(&item->listener_lock);
}

// The item's handles must be open. Everything is set before the push, because a worker may take
// the item at once.
void hand_to_worker(VRDownloadManager* m, VRDownloadItem* item) {
  g_mutex_lock(&item->mutex);
  // A park request left from the previous run would otherwise stop the new one at its first chunk.
  item->request = kNone;
  item->status = VR_DOWNLOAD_STATUS_STARTED;
  g_mutex_unlock(&item->mutex);
  item->started = TRUE;
  item->parked = FALSE;
  call_listener(item, 0, VR_DOWNLOAD_STATUS_STARTED);
  g_thread_pool_push(m->thread_pool, item, nullptr);
}

/* A download paused by a network loss goes on from its partial file. */
void restart_parked(VRDownloadManager* m, VRDownloadItem* item) {
  // close_download closed the handles when the item was parked, so the whole opening runs again
  // and finds the resume point anew.
  if (!open_item(item)) {
    item->parked = FALSE;
    set_status(item, VR_DOWNLOAD_STATUS_ERROR, TRUE);
    append_download_signal(m, item, VR_DOWNLOAD_STATUS_ERROR, -1);
    return;
  }
  hand_to_worker(m, item);
}

void register_video(VRDownloadItem* item) {
  gchar* source = g_path_get_basename(item->filename);
  CIFileDetails* info = nullptr;
  // Looked up by the full base name, so this must come before the extension is cut off below.
  // Without details the row has no title and gets the general description.
  if (uic_vr_content_browsing_get_file_info(static_cast<gint>(item->service_id), source, &info) !=
      UI_CONTROLLER_OK) {
    info = nullptr;
  }
  // Only the last extension goes: "trip.day1.avi" gives the icon name "trip.day1.png".
  gchar* dot = strrchr(source, '.');
  if (dot != nullptr) *dot = '\0';
  gchar* icon = g_strdup_printf("%s.png", source);
  gchar* name = g_path_get_basename(item->outfile);
  gchar* dir = g_path_get_dirname(item->outfile);
  struct stat st;
  // Measured on disk, because item->size is not filled in for downloads through a module.
  gint64 size = g_stat(item->outfile, &st) == 0 ? st.st_size : 0;
  mv_item_t row{};
  row.title = info != nullptr ? info->title : nullptr;
  row.description = info != nullptr && info->description != nullptr
                        ? info->description
                        : const_cast<gchar*>(_("Video Remote"));
  row.icon_url = icon;
  row.downloaded = TRUE;
  // The row holds a gint, so a file of 3000000000 bytes is recorded as 2147483647 instead of a
  // negative size.
  row.size = static_cast<gint>(MIN(size, static_cast<gint64>(G_MAXINT)));
  guint32 mmc_id = mmc_id_for(item->outfile);
  row.mmc_id = static_cast<gint>(mmc_id);
  row.filename = name;
  row.path = dir;
  row.video_url = item->outfile;
  row.time_added = row.time_finished = time(nullptr);
  row.program_id = 0;
  // The row only borrows its strings, so they are freed after this call.
  mv_insert_video_item_at_db(mmc_id, &row);
  ci_file_details_free(info);
  g_free(icon);
  g_free(name);
  g_free(dir);
  g_free(source);
}

// A pause is final too: the item is freed, and resuming means adding the file again, which finds
// the partial file. Only a parked item outlives its pause.
bool is_final(VRDownloadStatus s) {
  return s == VR_DOWNLOAD_STATUS_DONE || s == VR_DOWNLOAD_STATUS_ERROR ||
         s == VR_DOWNLOAD_STATUS_PAUSED || s == VR_DOWNLOAD_STATUS_CANCELLED;
}

// Taken off the list before it is freed, so has_item cannot find a freed item.
void remove_and_free(VRDownloadManager* m, VRDownloadItem* item) {
  g_mutex_lock(&m->items_lock);
  m->items = g_list_remove(m->items, item);
  g_mutex_unlock(&m->items_lock);
  free_item(item);
}

void deliver(VRDownloadManager* m, VRDownloadItemStatus* r) {
  VRDownloadItem* item = r->item;
  // The item may have been freed since the report was queued, so it must not be read before this
  // check.
  if (!has_item(m, item)) return;
  VRDownloadStatus status = r->status;
  // While the manager stops, a pause by network loss becomes an ordinary final pause, as nothing
  // would restart the item.
  bool parked = r->parked && !g_atomic_int_get(&m->stopping);
  switch (status) {
    case VR_DOWNLOAD_STATUS_DONE:
      // The name is handed over here and not by the worker, because the main loop reads outfile
      // while the worker runs.
      if (item->final_name != nullptr) {
        g_free(item->outfile);
        item->outfile = item->final_name;
        item->final_name = nullptr;
      }
      if (g_file_test(item->outfile, G_FILE_TEST_EXISTS)) register_video(item);
      g_signal_emit(m, signals[SIGNAL_DONE], 0, item);
      break;
    case VR_DOWNLOAD_STATUS_ERROR:
      g_signal_emit(m, signals[SIGNAL_ERROR], 0, item);
      break;
    case VR_DOWNLOAD_STATUS_PAUSED:
    case VR_DOWNLOAD_STATUS_CANCELLED:
      break;
    default:
      g_signal_emit(m, signals[SIGNAL_UPDATED], 0, static_cast<guint>(r->progress), item);
      break;
  }
  if (parked) {
    // Set before the listener is called: if the listener pauses, cancels or starts the item, it
    // must be handled as one that no worker holds.
    item->started = FALSE;
    item->parked = TRUE;
  }
  call_listener(item, r->progress, status);
  if (is_final(status) && !parked) {
    remove_and_free(m, item);
    return;
  }
  // The listener may have restarted or ended the parked item, and both clear parked; nothing is
  // left to do then.
  if (!parked || !item->parked) return;
  /* A stop asked for while the worker was parking it, or the network back
   * already. */
  gint request = kNone;
  // Until this report was delivered started was still set, so a pause or cancel only left its
  // request here. It must be honoured before a restart, which would clear it.
  status_of(item, &request, nullptr);
  if (request == kPause || request == kCancel) {
    finish_directly(m, item,
                    request == kPause ? VR_DOWNLOAD_STATUS_PAUSED : VR_DOWNLOAD_STATUS_CANCELLED);
  } else if (network_connected()) {
    restart_parked(m, item);
  }
}

// Popping does not wait. Reports that a delivery queues itself, such as those from
// finish_directly, are delivered in the same run.
void deliver_all(VRDownloadManager* m) {
  while (auto* r = static_cast<VRDownloadItemStatus*>(g_async_queue_try_pop(m->signal_list))) {
    deliver(m, r);
    g_free(r);
  }
}

gboolean signal_loop(gpointer data) {
  auto* m = static_cast<VRDownloadManager*>(data);
  deliver_all(m);
  // The queue's length and the id are handled in one hold of the lock; otherwise a report pushed
  // in between would find an idle that is about to end.
  g_mutex_lock(&m->signal_lock);
  bool again = g_async_queue_length(m->signal_list) > 0;
  if (!again) m->id_signal_loop = 0;
  g_mutex_unlock(&m->signal_lock);
  return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

/* ---- the worker ---- */

gboolean free_space_idle(gpointer data) {
  auto* r = static_cast<SpaceRequest*>(data);
  g_mutex_lock(&space_lock);
  // done is already set when the worker gave up because the manager stops; no video is deleted
  // then.
  bool wanted = !r->done;
  g_mutex_unlock(&space_lock);
  if (wanted) {
    // Ends when enough space is free or when no further video could be deleted. Deleting may
    // therefore fall short, which is why transfer_chunk measures again.
    while (free_space_of_dir(r->dir) < kLowSpace && mv_delete_oldest_video(r->mmc_id) == 1) {
    }
  }
  g_mutex_lock(&space_lock);
  r->done = TRUE;
  g_cond_broadcast(&space_cond);
  g_mutex_unlock(&space_lock);
  space_request_unref(r);
  return G_SOURCE_REMOVE;
}

/* Has the main loop delete old videos of the target's memory; waits for it
 * unless the manager stops. */
void free_space_on_main_loop(VRDownloadManager* m, VRDownloadItem* item) {
  auto* r = g_new0(SpaceRequest, 1);
  // One reference for the idle and one for this worker.
  r->refs = 2;
  r->mmc_id = mmc_id_for(item->outfile);
  r->dir = g_path_get_dirname(item->outfile);
  gdk_threads_add_idle(free_space_idle, r);
  g_mutex_lock(&space_lock);
  while (!r->done && !g_atomic_int_get(&m->stopping)) g_cond_wait(&space_cond, &space_lock);
  r->done = TRUE; /* an idle that runs later does nothing */
  g_mutex_unlock(&space_lock);
  space_request_unref(r);
}

CapDownloadResult read_chunk(VRDownloadItem* item, guint64* got) {
  *got = 0;
  if (item->module != nullptr)
    return cap_download_read(item->module, item->id, item->buffer, kChunk, got);
  gsize n = 0;
  // This fills the whole buffer unless the stream ends, so only an empty read means the end:
  // 150000 bytes arrive as 65536, 65536 and 18928, and the next read gives 0.
  if (!g_input_stream_read_all(item->handle_in, item->buffer, kChunk, &n, nullptr, nullptr))
    return CAP_DOWNLOAD_ERROR;
  *got = n;
  return n == 0 ? CAP_DOWNLOAD_EOF : CAP_DOWNLOAD_OK;
}

/* One chunk, conn_mutex held. RUNNING to go on, else the final status. */
VRDownloadStatus transfer_chunk(VRDownloadManager* m, VRDownloadItem* item, gint* progress,
                                bool* report, bool* parked) {
  *progress = -1;
  *report = false;
  gint request = kNone;
  // Requests are looked at once per chunk, before reading, so a pause or cancel takes effect when
  // the chunk in progress is complete.
  status_of(item, &request, nullptr);
  if (request != kNone) {
    *parked = request == kPark;
    return request == kCancel ? VR_DOWNLOAD_STATUS_CANCELLED : VR_DOWNLOAD_STATUS_PAUSED;
  }
  if (g_atomic_int_get(&m->stopping)) return VR_DOWNLOAD_STATUS_PAUSED;
  if (free_space_of_fd(item->fd_out) < kLowSpace) {
    CNR_LOG_DEBUG("Disk clenup running....");
    // Waiting with conn_mutex held would also stop the other download for as long as the main loop
    // takes.
    g_mutex_unlock(&m->conn_mutex);
    free_space_on_main_loop(m, item);
    g_mutex_lock(&m->conn_mutex);
    if (g_atomic_int_get(&m->stopping)) return VR_DOWNLOAD_STATUS_PAUSED;
    if (free_space_of_fd(item->fd_out) < kLowSpace) {
      CNR_LOG_ERR("No such space on device");
      return VR_DOWNLOAD_STATUS_ERROR;
    }
  }
  guint64 got = 0;
  CapDownloadResult r = read_chunk(item, &got);
  if (r == CAP_DOWNLOAD_EOF) {
    // A module that reports no valid progress at the end is taken as failed, so the file is not
    // given its final name.
    if (item_progress(item) < 0) return VR_DOWNLOAD_STATUS_ERROR;
    *progress = 100;
    return VR_DOWNLOAD_STATUS_DONE;
  }
  if (r != CAP_DOWNLOAD_OK) return VR_DOWNLOAD_STATUS_ERROR;
  if (!write_all(item->fd_out, item->buffer, got)) {
    CNR_LOG_ERR("VRDM: Could not save the downloaded file");
    return VR_DOWNLOAD_STATUS_ERROR;
  }
  item->offset += got;
  gint64 now = g_get_monotonic_time();
  // The first chunk reports because download_read starts the counter at ten. The report resets it
  // to 0, chunks 2 to 11 raise it to ten again, and chunk 12 is the next that may report. If 0.1 s
  // has not passed by then, the first later chunk after that time does.
  if (item->cb_counter >= kChunksPerReport && now - item->last_report >= kReportIntervalUs) {
    // The value sent is held at 99, since 100 is kept for the end of the file.
    gint p = item_progress(item);
    if (p < 0) return VR_DOWNLOAD_STATUS_ERROR;
    *progress = MIN(p, 99);
    *report = true;
    item->cb_counter = 0;
    item->last_report = now;
  } else {
    item->cb_counter++;
  }
  return VR_DOWNLOAD_STATUS_RUNNING;
}

/* Closing, conn_mutex held: the partial file is finished, kept or deleted. */
VRDownloadStatus close_download(VRDownloadItem* item, VRDownloadStatus status, gint* progress,
                                bool* parked) {
  /* A read that failed because the network went keeps what it has. */
  if (status == VR_DOWNLOAD_STATUS_ERROR && !network_connected()) {
    // Parked, so the item stays on the list and goes on when the network returns, instead of
    // losing its partial file as an error would.
    status = VR_DOWNLOAD_STATUS_PAUSED;
    *parked = true;
  }
  // The data must reach the disk before the file gets its final name, or a power cut could leave a
  // complete-looking file with missing content. EINVAL only says that this kind of file cannot be
  // synced.
  if (status == VR_DOWNLOAD_STATUS_DONE && fdatasync(item->fd_out) != 0 && errno != EINVAL) {
    CNR_LOG_ERR("VRDM: Could not save the downloaded file");
    status = VR_DOWNLOAD_STATUS_ERROR;
  }
  close_handles(item);
  if (status == VR_DOWNLOAD_STATUS_DONE) {
    item->final_name = finish_file(item->partfile, item->outfile);
    if (item->final_name == nullptr) {
      CNR_LOG_ERR("VRDM: Could not save the downloaded file");
      status = VR_DOWNLOAD_STATUS_ERROR;
    }
  }
  // A pause is the one ending that leaves the partial file for a later resume.
  if (status == VR_DOWNLOAD_STATUS_CANCELLED || status == VR_DOWNLOAD_STATUS_ERROR)
    g_unlink(item->partfile);
  if (status != VR_DOWNLOAD_STATUS_DONE) *progress = -1;
  return status;
}

// One run of this function is one download, from hand_to_worker to its last report. Giving up
// conn_mutex after each chunk lets the other worker take its turn.
void download_read(gpointer data, gpointer user_data) {
  auto* item = static_cast<VRDownloadItem*>(data);
  auto* m = static_cast<VRDownloadManager*>(user_data);
  item->cb_counter = kChunksPerReport;
  item->last_report = 0;
  gint progress = -1;
  bool parked = false;
  for (;;) {
    bool report = false;
    g_mutex_lock(&m->conn_mutex);
    VRDownloadStatus status = transfer_chunk(m, item, &progress, &report, &parked);
    if (status != VR_DOWNLOAD_STATUS_RUNNING) {
      status = close_download(item, status, &progress, &parked);
      // Set before the report is queued: from here on a pause or cancel leaves a finished item
      // alone. A parked item is not ended, so such a request is still recorded and deliver acts on
      // it.
      set_status(item, status, !parked);
      g_mutex_unlock(&m->conn_mutex);
      /* The last use of the item on this thread. */
      append_download_signal(m, item, status, progress, parked);
      return;
    }
    set_status(item, status, FALSE);
    g_mutex_unlock(&m->conn_mutex);
    if (report) append_download_signal(m, item, VR_DOWNLOAD_STATUS_RUNNING, progress);
  }
}

/* ---- listeners ---- */

GList* live_items(VRDownloadManager* m) {
  // A copy of the list, so that the list may change while the caller walks it. It does not keep
  // the items alive; callers whose loop may free items check has_item before reading one.
  g_mutex_lock(&m->items_lock);
  GList* items = g_list_copy(m->items);
  g_mutex_unlock(&m->items_lock);
  return items;
}

/* Restarting calls listeners: under the GDK lock, as every delivery. */
gboolean restart_parked_idle(gpointer data) {
  auto* m = static_cast<VRDownloadManager*>(data);
  // The network may have gone again, or the manager been disposed, since this idle was queued.
  if (!m->disposed && network_connected()) {
    GList* items = live_items(m);
    for (GList* l = items; l != nullptr; l = l->next) {
      auto* item = static_cast<VRDownloadItem*>(l->data);
      if (has_item(m, item) && item->parked) restart_parked(m, item);
    }
    g_list_free(items);
  }
  // Drops the reference on_network took to keep the manager alive until this ran.
  g_object_unref(m);
  return G_SOURCE_REMOVE;
}

void on_network(gpointer data) {
  auto* m = static_cast<VRDownloadManager*>(data);
  if (network_connected()) {
    gdk_threads_add_idle(restart_parked_idle, g_object_ref(m));
    return;
  }
  GList* items = live_items(m);
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<VRDownloadItem*>(l->data);
    if (!item->started) continue;
    g_mutex_lock(&item->mutex);
    // Only an empty request is replaced, so a network loss does not turn the user's pause or
    // cancel into a park.
    if (item->request == kNone && !item->ended) item->request = kPark;
    g_mutex_unlock(&item->mutex);
  }
  g_list_free(items);
}

/* The memory holding targets goes: their downloads stop, partial files kept. */
void on_mount_going(GVolumeMonitor*, GMount* mount, gpointer data) {
  auto* m = static_cast<VRDownloadManager*>(data);
  GFile* root = g_mount_get_root(mount);
  gchar* path = g_file_get_path(root);
  g_object_unref(root);
  // A mount without a local path cannot hold a target.
  if (path == nullptr) return;
  GList* items = live_items(m);
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<VRDownloadItem*>(l->data);
    if (has_item(m, item) && under(item->outfile, path)) vr_download_manager_pause_item(item);
  }
  g_list_free(items);
  g_free(path);
}

/* ---- the type ---- */

void vr_download_manager_dispose(GObject* object) {
  auto* m = VR_DOWNLOAD_MANAGER(object);
  // Dispose runs more than once: vr_download_manager_destroy calls it directly, and dropping the
  // last reference runs it again.
  if (!m->disposed) {
    if (m->network_listening) network_unregister_callback(on_network, m);
    m->network_listening = FALSE;
    if (m->monitor != nullptr) {
      g_signal_handler_disconnect(m->monitor, m->pre_unmount_id);
      g_signal_handler_disconnect(m->monitor, m->removed_id);
      g_clear_object(&m->monitor);
    }
    /* Every download stops where it is; the workers end before anything
     * they use goes. */
    g_mutex_lock(&space_lock);
    g_atomic_int_set(&m->stopping, 1);
    g_cond_broadcast(&space_cond);
    g_mutex_unlock(&space_lock);
    GList* items = live_items(m);
    for (GList* l = items; l != nullptr; l = l->next)
      vr_download_manager_pause_item(static_cast<VRDownloadItem*>(l->data));
    g_list_free(items);
    // Queued items are not dropped (FALSE), and the call waits for them all (TRUE). Each still
    // reaches a worker, sees its pause request and queues a final report, so none is left without
    // an ending.
    g_thread_pool_free(m->thread_pool, FALSE, TRUE);
    m->thread_pool = nullptr;
    g_mutex_lock(&m->signal_lock);
    // The idle will not run any more, so the reports left in the queue are delivered directly
    // below.
    if (m->id_signal_loop != 0) g_source_remove(m->id_signal_loop);
    m->id_signal_loop = 0;
    m->disposed = TRUE;
    g_mutex_unlock(&m->signal_lock);
    deliver_all(m);
    /* Items that were parked while stopping end now. */
    while (m->items != nullptr) {
      auto* item = static_cast<VRDownloadItem*>(m->items->data);
      finish_directly(m, item, VR_DOWNLOAD_STATUS_PAUSED);
      // Delivering the final report takes the item off the list, which is what lets this loop end.
      deliver_all(m);
    }
  }
  G_OBJECT_CLASS(vr_download_manager_parent_class)->dispose(object);
}

void vr_download_manager_finalize(GObject* object) {
  // The mutexes last until here because others may still hold a reference after dispose, as a
  // queued restart_parked_idle does.
  auto* m = VR_DOWNLOAD_MANAGER(object);
  g_async_queue_unref(m->signal_list);
  g_list_free(m->items);
  g_mutex_clear(&m->conn_mutex);
  g_mutex_clear(&m->items_lock);
  g_mutex_clear(&m->signal_lock);
  G_OBJECT_CLASS(vr_download_manager_parent_class)->finalize(object);
}

}  // namespace

static void vr_download_manager_class_init(VRDownloadManagerClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = vr_download_manager_dispose;
  object_class->finalize = vr_download_manager_finalize;
  GType type = G_TYPE_FROM_CLASS(klass);
  // Handlers get the percentage and the item; the other signals pass the item alone. After
  // "download-done" and "download-error" the item is freed, so handlers must not keep the pointer.
  signals[SIGNAL_UPDATED] = g_signal_new("download-updated", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                         nullptr, nullptr, G_TYPE_NONE, 2, G_TYPE_UINT,
                                         G_TYPE_POINTER);
  signals[SIGNAL_DONE] = g_signal_new("download-done", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                      nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
  signals[SIGNAL_PAUSED] = g_signal_new("download-paused", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                        nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
  signals[SIGNAL_ERROR] = g_signal_new("download-error", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                       nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void vr_download_manager_init(VRDownloadManager* m) {
  m->signal_list = g_async_queue_new();
  g_mutex_init(&m->signal_lock);
  g_mutex_init(&m->items_lock);
  g_mutex_init(&m->conn_mutex);
  // Two workers at most: a third started download waits in the pool, with its status at STARTED,
  // until one of them ends.
  m->thread_pool = g_thread_pool_new(download_read, m, 2, FALSE, nullptr);
  m->monitor = g_volume_monitor_get();
  m->pre_unmount_id = g_signal_connect(m->monitor, "mount-pre-unmount", G_CALLBACK(on_mount_going),
                                       m);
  /* A card pulled out, or unmounted outside GIO, only gives this one. */
  m->removed_id = g_signal_connect(m->monitor, "mount-removed", G_CALLBACK(on_mount_going), m);
  network_register_callback(on_network, m);
  m->network_listening = TRUE;
}

// Each call returns a new reference that the caller must drop. The manager is created on the first
// call.
VRDownloadManager* vr_download_manager_get_instace(void) {
  if (d_manager == nullptr)
    d_manager = VR_DOWNLOAD_MANAGER(g_object_new(VR_TYPE_DOWNLOAD_MANAGER, nullptr));
  return VR_DOWNLOAD_MANAGER(g_object_ref(d_manager));
}

void vr_download_manager_destroy(void) {
  g_return_if_fail(d_manager != nullptr);
  VRDownloadManager* m = d_manager;
  // d_manager must still be set here: dispose pauses the items through stop_item, which does
  // nothing without it, and the workers would then see no pause request.
  g_object_run_dispose(G_OBJECT(m));
  d_manager = nullptr;
  g_object_unref(m);
}

VRDownloadItem* vr_download_manager_add_item(CapDownload* module, guint service_id,
                                             const gchar* filename, const gchar* outfile,
                                             VRDownloadUpdatedCB cb, gpointer data,
                                             GDestroyNotify destroy_data_func) {
  g_return_val_if_fail(d_manager != nullptr, nullptr);
  g_return_val_if_fail(filename != nullptr, nullptr);
  g_return_val_if_fail(outfile != nullptr, nullptr);
  VRDownloadManager* m = d_manager;
  // The same source from the same module is not downloaded twice. The existing item gets the new
  // listener but keeps its own output name and service id.
  VRDownloadItem* existing = vr_download_manager_get_item_by_file(module, filename);
  if (existing != nullptr) {
    CNR_LOG_DEBUG("VRDM: Item already on download");
    vr_download_manager_update_item_cb(existing, cb, data, destroy_data_func);
    return existing;
  }
  auto* item = g_new0(VRDownloadItem, 1);
  item->id = -1;
  item->fd_out = -1;
  item->service_id = service_id;
  item->module = module != nullptr ? CI_CAP_DOWNLOAD(g_object_ref(module)) : nullptr;
  item->filename = g_strdup(filename);
  item->outfile = g_strdup(outfile);
  item->partfile = vr_download_partial_name(outfile);
  item->buffer = static_cast<gchar*>(g_malloc(kChunk));
  g_mutex_init(&item->mutex);
  g_rec_mutex_init(&item->listener_lock);
  item->cb = cb;
  item->cb_data = data;
  item->destroy_data_func = destroy_data_func;
  item->status = VR_DOWNLOAD_STATUS_STARTED;
  item->progress = 0;
  // Opening happens here, before any worker is involved, so a bad source or target is known at
  // once. On failure free_item also releases the listener's data, so the caller must not free it
  // again after NULL.
  if (!open_item(item)) {
    g_signal_emit(m, signals[SIGNAL_ERROR], 0, item);
    free_item(item);
    return nullptr;
  }
  g_mutex_lock(&m->items_lock);
  m->items = g_list_append(m->items, item);
  g_mutex_unlock(&m->items_lock);
  return item;
}

VRDownloadStatus vr_download_manager_start_item(VRDownloadItem* item) {
  VRDownloadManager* m = d_manager;
  if (m == nullptr || item == nullptr || !has_item(m, item) || m->disposed)
    return VR_DOWNLOAD_STATUS_ERROR;
  gboolean ended = FALSE;
  status_of(item, nullptr, &ended);
  // Already with a worker, or waiting for its final report to be delivered: a second push would
  // put two workers on one item.
  if (item->started || ended) return VR_DOWNLOAD_STATUS_STARTED;
  if (item->parked) {
    // Without a network the item stays parked, and on_network restarts it later.
    if (network_connected()) restart_parked(m, item);
    return VR_DOWNLOAD_STATUS_STARTED;
  }
  hand_to_worker(m, item);
  return VR_DOWNLOAD_STATUS_STARTED;
}

namespace {

// The result says what was asked for, not what has happened: a running download stops at its next
// chunk, and the listener hears of it through the final report.
VRDownloadStatus stop_item(VRDownloadItem* item, Request request, VRDownloadStatus result) {
  VRDownloadManager* m = d_manager;
  if (m == nullptr || !has_item(m, item)) return VR_DOWNLOAD_STATUS_ERROR;
  gboolean ended = FALSE;
  status_of(item, nullptr, &ended);
  if (ended) return result;
  if (!item->started) {
    /* Not on a worker: added and never started, or parked. */
    finish_directly(m, item, result);
    return result;
  }
  g_mutex_lock(&item->mutex);
  // ended is checked again because the worker may have finished since the first look. A cancel
  // replaces a pause or a park, but a later pause cannot undo a cancel.
  if (!item->ended && item->request != kCancel) item->request = request;
  g_mutex_unlock(&item->mutex);
  return result;
}

}  // namespace

VRDownloadStatus vr_download_manager_pause_item(VRDownloadItem* item) {
  g_return_val_if_fail(item != nullptr, VR_DOWNLOAD_STATUS_ERROR);
  return stop_item(item, kPause, VR_DOWNLOAD_STATUS_PAUSED);
}

VRDownloadStatus vr_download_manager_cancel_item(VRDownloadItem* item) {
  g_return_val_if_fail(item != nullptr, VR_DOWNLOAD_STATUS_ERROR);
  return stop_item(item, kCancel, VR_DOWNLOAD_STATUS_CANCELLED);
}

void vr_download_manager_update_item_cb(VRDownloadItem* item, VRDownloadUpdatedCB cb, gpointer data,
                                        GDestroyNotify destroy) {
  g_return_if_fail(item != nullptr);
  // Waits for a listener call running on another thread, so the old data is not released while it
  // is in use.
  g_rec_mutex_lock(&item->listener_lock);
  gpointer old = item->cb_data;
  GDestroyNotify old_destroy = item->destroy_data_func;
  item->cb = cb;
  item->cb_data = data;
  item->destroy_data_func = destroy;
  /* The old listener's data is released whatever comes instead. */
  if (old != nullptr && old != data && old_destroy != nullptr) old_destroy(old);
  g_rec_mutex_unlock(&item->listener_lock);
}

VRDownloadItem* vr_download_manager_get_item_by_file(CapDownload* module, const gchar* filename) {
  VRDownloadManager* m = d_manager;
  if (m == nullptr || filename == nullptr) return nullptr;
  VRDownloadItem* found = nullptr;
  g_mutex_lock(&m->items_lock);
  for (GList* l = m->items; l != nullptr && found == nullptr; l = l->next) {
    auto* item = static_cast<VRDownloadItem*>(l->data);
    if (item->module != module || strcmp(item->filename, filename) != 0) continue;
    gboolean ended = FALSE;
    status_of(item, nullptr, &ended);
    // An ended item still waits on the list for its report. Skipping it lets the same source be
    // added again meanwhile.
    if (!ended) found = item;
  }
  g_mutex_unlock(&m->items_lock);
  return found;
}

const gchar* vr_download_item_get_source_name(VRDownloadItem* item) {
  g_return_val_if_fail(item != nullptr, nullptr);
  return item->filename;
}

// The string belongs to the item, and a finished download may replace it with the unique name it
// was saved under, so copy it to keep it.
const gchar* vr_download_item_get_output_name(VRDownloadItem* item) {
  g_return_val_if_fail(item != nullptr, nullptr);
  return item->outfile;
}

gint vr_download_item_get_progress(VRDownloadItem* item) {
  g_return_val_if_fail(item != nullptr, -1);
  return item->progress;
}

guint vr_download_item_get_service_id(VRDownloadItem* item) {
  g_return_val_if_fail(item != nullptr, 0);
  return item->service_id;
}

// "/media/clips/a.avi" gives "/media/clips/.a.avi.part". The same directory lets the finished file
// be moved by a rename, and the fixed pattern lets a later download find the partial file. The
// caller frees the result.
gchar* vr_download_partial_name(const gchar* outfile) {
  g_return_val_if_fail(outfile != nullptr, nullptr);
  gchar* dir = g_path_get_dirname(outfile);
  gchar* base = g_path_get_basename(outfile);
  gchar* part = g_strdup_printf("%s/.%s.part", dir, base);
  g_free(dir);
  g_free(base);
  return part;
}
