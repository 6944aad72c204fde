/* The loader of the content list: reads one listing of a remote service on
 * a thread of its own (the server may take its time) and prepares every
 * row there (its own copy of the entry, the thumbnail from the cache or the
 * server, the local size), then hands the rows to the main loop in batches.
 * Cancelling stops it after the step it is in; nothing of a cancelled load
 * reaches the main loop. The loader never takes the GDK lock. */
#ifndef CNR_VR_CONTENT_LOADER_H
#define CNR_VR_CONTENT_LOADER_H

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ci_plugin.h"
#include "iptv_config.h"

/* One listing entry, ready to be shown. */
struct VrLoadedEntry {
  VrLoadedEntry() = default;
  VrLoadedEntry(const VrLoadedEntry&) = delete;
  VrLoadedEntry& operator=(const VrLoadedEntry&) = delete;
  ~VrLoadedEntry();
  CIFileDetails* details = nullptr; /* the loader's copy, owned */
  bool is_place = false;            /* a folder or place: a place row */
  GdkPixbuf* thumbnail = nullptr;   /* the small image, owned, or NULL */
  std::string title, subtitle;
  gint64 size = 0;      /* the local copy's size, else the server's */
  bool partial = false; /* a hidden partial download file exists */
};

using VrLoadedBatch = std::vector<std::unique_ptr<VrLoadedEntry>>;

struct VrLoadRequest {
  gint service_id = 0;
  std::string path;
  bool refresh = false;
  const iptv_application_config_t* config = nullptr; /* outlives the loader */
};

class VrContentLoader {
 public:
  /* rows: on the main loop, with the GDK lock, for each batch in order;
   * done: once at the end (ok FALSE: the listing failed). */
  using RowsFn = std::function<void(VrLoadedBatch&&)>;
  using DoneFn = std::function<void(bool ok)>;
  VrContentLoader(VrLoadRequest request, RowsFn rows, DoneFn done);
  ~VrContentLoader(); /* cancels */
  VrContentLoader(const VrContentLoader&) = delete;
  VrContentLoader& operator=(const VrContentLoader&) = delete;

  void start();
  /* Stops the thread and waits for it; call without the GDK lock. */
  void cancel();
  bool running() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  GThread* thread_ = nullptr;
};

/* Prepares one entry as the loader does (thumbnail included), without the
 * thread: the thumbnail comes from the cache or, when fetch, the server. */
std::unique_ptr<VrLoadedEntry> vr_content_loader_prepare(const VrLoadRequest& request,
                                                         const CIFileDetails* entry, bool fetch);

#endif
