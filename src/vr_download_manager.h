/* Remote download manager: copies files of a remote media server (through
 * the service plug-in's download capability) or local files into the
 * device's memory, in 64 KiB chunks on a pool of two worker threads, into a
 * hidden partial file beside the target (".name.avi.part" for "name.avi").
 * A finished file takes the target name (a unique one when that name is
 * taken meanwhile) and is registered in My Videos. Downloads pause when the
 * network goes (and go on by themselves when it is back), and when the
 * memory card holding the target is unmounted; when the memory runs short
 * the oldest unprotected video is deleted.
 *
 * Threads: every function is called on the main loop (or with the GDK lock
 * held); get_item_by_file and update_item_cb may also come from a thread
 * holding the GDK lock. Listeners and signals run on the main loop with the
 * GDK lock held. The workers make no GTK call and never call a listener.
 *
 * Items: the manager owns every item from its creation until its final
 * report (DONE, ERROR, CANCELLED, or PAUSED other than after a network loss)
 * has been delivered; the item is freed right after that listener call. An
 * item pointer is only used while its download is live: a listener that
 * hears the final report must forget it. */
#ifndef CNR_VR_DOWNLOAD_MANAGER_H
#define CNR_VR_DOWNLOAD_MANAGER_H

#include <glib-object.h>

#include "ci_plugin.h"

G_BEGIN_DECLS

typedef enum {
  VR_DOWNLOAD_STATUS_STARTED = 0,
  VR_DOWNLOAD_STATUS_DONE = 1,
  VR_DOWNLOAD_STATUS_PAUSED = 2,
  VR_DOWNLOAD_STATUS_CANCELLED = 3,
  VR_DOWNLOAD_STATUS_RUNNING = 4,
  VR_DOWNLOAD_STATUS_ERROR = 5,
  VR_DOWNLOAD_STATUS_OUTPUT_EXISTS = 6,
  VR_DOWNLOAD_STATUS_VOID = 7
} VRDownloadStatus;

typedef struct _VRDownloadItem VRDownloadItem;

/* The one listener of an item: progress in percent (-1 unknown), and the
 * status of the report. STARTED comes at once from start, then RUNNING
 * reports, then one final report. PAUSED after a network loss is not final:
 * the item stays, and STARTED and RUNNING follow once the network is back. */
typedef void (*VRDownloadUpdatedCB)(VRDownloadItem* item, gint progress, VRDownloadStatus status,
                                    gpointer user_data);

#define VR_TYPE_DOWNLOAD_MANAGER (vr_download_manager_get_type())
G_DECLARE_FINAL_TYPE(VRDownloadManager, vr_download_manager, VR, DOWNLOAD_MANAGER, GObject)

/* Signals: "download-updated" (guint progress, gpointer item),
 * "download-done" (gpointer item; after its registration in My Videos),
 * "download-paused" (gpointer item; not emitted), "download-error"
 * (gpointer item). */

/* The process-wide manager (made on first call); a new reference each time. */
VRDownloadManager* vr_download_manager_get_instace(void);
/* Ends the manager: every download stops where it is (partial files stay,
 * so that a later add continues them), the workers end, the reports still
 * queued are delivered, and the instance is forgotten. */
void vr_download_manager_destroy(void);

/* A new download of filename (the plug-in's file name, or without module a
 * local path or URI) into outfile, or the live item of the same module and
 * filename, which then takes the new listener. NULL when the target exists
 * or the partial file or the source cannot be opened ("download-error" is
 * emitted and destroy_data_func is called on data). A partial file left by
 * an earlier download is continued where the plug-in can seek, else
 * rewritten from the start. The module is referenced while the item lives. */
VRDownloadItem* vr_download_manager_add_item(CapDownload* module, guint service_id,
                                             const gchar* filename, const gchar* outfile,
                                             VRDownloadUpdatedCB cb, gpointer data,
                                             GDestroyNotify destroy_data_func);
/* STARTED (also for a started item: nothing happens then), or ERROR for an
 * item that is not the manager's. A download paused by a network loss
 * waits for the connection. */
VRDownloadStatus vr_download_manager_start_item(VRDownloadItem* item);
/* Stop the download at its next chunk (an item not handed to a worker yet
 * ends at once): PAUSED keeps the partial file, CANCELLED deletes it. ERROR
 * for an item that is not the manager's. */
VRDownloadStatus vr_download_manager_pause_item(VRDownloadItem* item);
VRDownloadStatus vr_download_manager_cancel_item(VRDownloadItem* item);
/* Replaces the listener; the old listener's data is released with its
 * destroy function (unless it is the same data). cb NULL detaches. */
void vr_download_manager_update_item_cb(VRDownloadItem* item, VRDownloadUpdatedCB cb, gpointer data,
                                        GDestroyNotify destroy);
/* The live item of module (NULL: local files) and filename, or NULL. */
VRDownloadItem* vr_download_manager_get_item_by_file(CapDownload* module, const gchar* filename);

/* The item's source name and target name (the item's strings). After DONE,
 * the output name is the name the file was finished under. */
const gchar* vr_download_item_get_source_name(VRDownloadItem* item);
const gchar* vr_download_item_get_output_name(VRDownloadItem* item);
/* The progress of the report being delivered (or last delivered). */
gint vr_download_item_get_progress(VRDownloadItem* item);
guint vr_download_item_get_service_id(VRDownloadItem* item);

/* The hidden partial file of a target ("dir/.name.part"); a new string. */
gchar* vr_download_partial_name(const gchar* outfile);

G_END_DECLS

#endif
