/*
 * A worker thread lists a remote folder, turns each entry into a row and queues it, and an idle
 * callback hands the queued rows to the main loop. Thread, idle callback and VrContentLoader each
 * hold a shared pointer to one Shared record, so a late callback still finds it after the loader
 * is gone. A mutex guards the queue and the end-of-load flags, while cancellation is an atomic
 * flag checked between steps. The flag is never reset, so one loader serves one load.
 */
#include "vr_content_loader.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>

#include "cnr_log.h"
#include "ui_vr_controller.h"
#include "vr_content_files.h"

namespace {

// Small images get exactly this size whatever their proportions, so a 120 by 120 picture is
// squeezed to 63 by 42. Files already cached keep their old size if these change, as the lookup
// does not check it.
constexpr gint kThumbWidth = 63;
constexpr gint kThumbHeight = 42;

/* Written beside the target and renamed over it, so that a half-written
 * file (a load cancelled, a full disk) is never taken for a cached image. */
bool save_png(GdkPixbuf* image, const gchar* path) {
  gchar* dir = g_path_get_dirname(path);
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  gchar* tmp = g_strconcat(path, ".tmp", nullptr);
  // The temporary file sits in the target's own directory, so the rename stays on one file system
  // and replaces the old file in one step.
  bool ok = gdk_pixbuf_save(image, tmp, "png", nullptr, nullptr) && g_rename(tmp, path) == 0;
  if (!ok) g_unlink(tmp);
  g_free(tmp);
  return ok;
}

GdkPixbuf* decode(const guchar* data, guint len) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* image = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, data, len, nullptr);
  // The loader must be closed before it is released, even after a failed write, and closing also
  // reports truncated data. The image belongs to the loader, hence the extra reference taken
  // below.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) image = gdk_pixbuf_loader_get_pixbuf(loader);
  if (image != nullptr) g_object_ref(image);
  g_object_unref(loader);
  return image;
}

/* The small thumbnail from the server, written to the cache; NULL when the
 * server has none or it does not decode (then nothing is cached). */
GdkPixbuf* fetch_thumbnail(gint service_id, const CIFileDetails* entry) {
  guchar* data = nullptr;
  guint len = 0;
  if (uic_vr_content_browsing_get_thumbnail(service_id, entry, &data, &len) != UI_CONTROLLER_OK ||
      len == 0) {
    g_free(data);
    return nullptr;
  }
  GdkPixbuf* full = decode(data, len);
  g_free(data);
  if (full == nullptr) return nullptr;
  gchar* full_path = vr_content_thumbnail_path(service_id, entry->name);
  // The result is not checked: a failed save costs only the cached copy, and the row still gets
  // its image.
  save_png(full, full_path);
  g_free(full_path);
  GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kThumbWidth, kThumbHeight, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  if (small == nullptr) return nullptr;
  gchar* small_path = vr_content_small_thumbnail_path(service_id, entry->name);
  save_png(small, small_path);
  g_free(small_path);
  return small;
}

// An unreadable cache file gives NULL just like an absent one, so the caller can fetch the image
// again and overwrite it.
GdkPixbuf* cached_thumbnail(gint service_id, const CIFileDetails* entry) {
  gchar* path = vr_content_small_thumbnail_path(service_id, entry->name);
  GdkPixbuf* image = nullptr;
  if (g_file_test(path, G_FILE_TEST_IS_REGULAR)) image = gdk_pixbuf_new_from_file(path, nullptr);
  g_free(path);
  return image;
}

std::string owned(gchar* text) {
  std::string s = text != nullptr ? text : "";
  g_free(text);
  return s;
}

}  // namespace

VrLoadedEntry::~VrLoadedEntry() {
  ci_file_details_free(details);
  if (thumbnail != nullptr) g_object_unref(thumbnail);
}

std::unique_ptr<VrLoadedEntry> vr_content_loader_prepare(const VrLoadRequest& request,
                                                         const CIFileDetails* entry, bool fetch) {
  if (entry == nullptr) return nullptr;
  auto row = std::make_unique<VrLoadedEntry>();
  row->details = ci_file_details_copy(entry);
  switch (entry->type) {
    case CI_FILE_TYPE_DIR:
    case CI_FILE_TYPE_PLACE:
      row->is_place = true;
      row->title = entry->title != nullptr && *entry->title ? entry->title
                                                            : (entry->name ? entry->name : "");
      return row;
    case CI_FILE_TYPE_AUDIO:
    case CI_FILE_TYPE_VIDEO:
    case CI_FILE_TYPE_UNKNOWN:
      break;
    default:
      // Other types give no row, and load_body skips them; the copy made above is freed with row.
      return nullptr;
  }
  row->title = entry->title != nullptr && *entry->title ? entry->title
                                                        : (entry->name ? entry->name : "");
  row->size = vr_content_local_size(request.config, entry->uri);
  // A local size of 0 counts as no local copy, so the server's figure is shown instead.
  if (row->size == 0) row->size = static_cast<gint64>(entry->size);
  // The inner strings are temporaries that live until the whole expression ends, so their c_str()
  // pointers hold while the text is formatted.
  row->subtitle = owned(
      g_strdup_printf("%s (%s)", owned(ci_plugin_util_format_duration(entry->duration)).c_str(),
                      owned(ci_plugin_util_format_size(row->size)).c_str()));
  row->partial = vr_content_partial_exists(request.config, entry->uri);
  row->thumbnail = cached_thumbnail(request.service_id, entry);
  if (row->thumbnail == nullptr && fetch)
    row->thumbnail = fetch_thumbnail(request.service_id, entry);
  return row;
}

// The request and both callbacks are set before the thread starts and not changed afterwards, so
// they are read without the lock.
struct VrContentLoader::Shared {
  VrLoadRequest request;
  RowsFn rows;
  DoneFn done;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> running{false};
  std::mutex mutex; /* guards what follows */
  VrLoadedBatch queue;
  bool finished = false;
  bool ok = false;
  bool idle_pending = false;
};

namespace {

using SharedPtr = std::shared_ptr<VrContentLoader::Shared>;

gboolean deliver(gpointer data) {
  SharedPtr s = *static_cast<SharedPtr*>(data);
  VrLoadedBatch batch;
  bool finished = false, ok = false;
  {
    // Rows and the finished flag are taken under one lock, so finished means this batch holds the
    // last rows. The lock is released before the callbacks run, because a rows handler may call
    // cancel(), which takes it too.
    std::lock_guard<std::mutex> lock(s->mutex);
    batch.swap(s->queue);
    finished = s->finished;
    ok = s->ok;
    s->idle_pending = false;
  }
  if (s->cancelled) return G_SOURCE_REMOVE;
  if (!batch.empty()) s->rows(std::move(batch));
  /* The rows handler may have cancelled this load (a new one started). */
  if (finished && !s->cancelled) {
    s->cancelled = true; /* delivered once */
    s->done(ok);
  }
  return G_SOURCE_REMOVE;
}

void schedule(const SharedPtr& s) {
  /* Called with s->mutex held. */
  if (s->idle_pending) return;
  // One pending callback serves many rows: three pushed before it runs arrive as one batch of
  // three. deliver clears the flag as it empties the queue, so a later row schedules a new
  // callback.
  s->idle_pending = true;
  gdk_threads_add_idle_full(G_PRIORITY_DEFAULT_IDLE, deliver, new SharedPtr(s),
                            [](gpointer p) { delete static_cast<SharedPtr*>(p); });
}

void push(const SharedPtr& s, std::unique_ptr<VrLoadedEntry> row) {
  std::lock_guard<std::mutex> lock(s->mutex);
  s->queue.push_back(std::move(row));
  schedule(s);
}

// Schedules a delivery even with an empty queue, so an empty or failed listing still reaches the
// done callback.
void finish(const SharedPtr& s, bool ok) {
  std::lock_guard<std::mutex> lock(s->mutex);
  s->finished = true;
  s->ok = ok;
  schedule(s);
}

gpointer load_body(gpointer data) {
  SharedPtr s = *static_cast<SharedPtr*>(data);
  delete static_cast<SharedPtr*>(data);
  const VrLoadRequest& r = s->request;
  GList* list = nullptr;
  // This call is not interrupted by cancelling; the flag is next looked at when it returns.
  bool ok = uic_vr_content_browsing_ls(r.service_id, r.path.c_str(), &list, r.refresh) ==
            UI_CONTROLLER_OK;
  if (!ok)
    CNR_LOG_ERR("[%s] Retrieved NULL list of recorded data from database", "_load_files_from_uri");
  for (GList* l = list; l != nullptr && !s->cancelled; l = l->next) {
    auto row = vr_content_loader_prepare(r, static_cast<CIFileDetails*>(l->data), !s->cancelled);
    if (row != nullptr && !s->cancelled) push(s, std::move(row));
  }
  ci_file_details_list_free(list);
  if (!s->cancelled) finish(s, ok);
  s->running = false;
  return nullptr;
}

}  // namespace

VrContentLoader::VrContentLoader(VrLoadRequest request, RowsFn rows, DoneFn done)
    : shared_(std::make_shared<Shared>()) {
  shared_->request = std::move(request);
  shared_->rows = std::move(rows);
  shared_->done = std::move(done);
}

VrContentLoader::~VrContentLoader() { cancel(); }

void VrContentLoader::start() {
  if (thread_ != nullptr) return;
  // Set before the thread exists, so that the thread's own reset to false at its end cannot be
  // overwritten.
  shared_->running = true;
  thread_ = g_thread_new("vr-content-loader", load_body, new SharedPtr(shared_));
}

void VrContentLoader::cancel() {
  // The flag is raised before the join so the thread stops early, and the queue is cleared after
  // it, when nothing can push any more. A callback still pending then finds the flag and delivers
  // nothing. Calling this twice is harmless, as the destructor may do.
  shared_->cancelled = true;
  if (thread_ != nullptr) {
    g_thread_join(thread_);
    thread_ = nullptr;
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->queue.clear();
}

// Turns false when the thread ends, which can be before the main loop has received the last batch.
bool VrContentLoader::running() const { return shared_->running && !shared_->cancelled; }
