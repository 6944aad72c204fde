/* Download manager: HTTP, FTP and local-file transfers with libcurl on three
 * worker thread pools (icons, metadata, program content), with progress and
 * completion callbacks, conditional requests, resume, stops, and free-space
 * watching of both memories while downloads run. */
#ifndef CNR_DOWNLOAD_MANAGER_H
#define CNR_DOWNLOAD_MANAGER_H

#include <glib.h>

G_BEGIN_DECLS

#define CNR_DOWNLOAD_ERROR cnr_download_error_quark()
GQuark cnr_download_error_quark(void);

/* mmc_id of a download that skips every memory check. */
#define CNR_DOWNLOAD_NO_MMC_CHECK 0xFFFFFFFFu

typedef struct _CNRDownloadInfo CNRDownloadInfo;

/* Called once at the end on a pool thread; error is NULL on success and is
 * handed over to the callee, which frees it. */
typedef void (*cnr_download_finished)(CNRDownloadInfo* info, GError* error);
/* Progress on a pool thread: bytes done and expected, counting bytes already
 * in the file of a resumed transfer. */
typedef void (*cnr_download_status)(CNRDownloadInfo* info, gint done, gint total);

/* The caller's description of one download. The caller allocates it (zeroed,
 * strings with g_malloc), keeps it alive until finish_func has run, and frees
 * it with cnr_download_free_info. Its address is the key of the download. */
struct _CNRDownloadInfo {
  gchar* source;      /* http, https or ftp address; file:// only with allow_local_file */
  gchar* destination; /* file to write, or NULL to write to file_descriptor */
  gint file_descriptor;
  gchar* proxy_address;   /* host:port, NULL or "" for none */
  gchar* proxy_usrpwd;    /* user:password, NULL or "" */
  gchar* httpauth_usrpwd; /* user:password, NULL or "" */
  guint32 mmc_id;         /* 0 device memory, card id, or CNR_DOWNLOAD_NO_MMC_CHECK */
  gchar* etag;            /* in: tag of the copy held (NULL or "(NULL)": none); out: the server's */
  cnr_download_finished finish_func;
  cnr_download_status status_func;
  gpointer user_data;
  /* out: the file name the server suggested (Content-Disposition, or the last
   * path component of a redirect), reduced to a safe base name, or NULL.
   * The file written is always destination (or file_descriptor). */
  gchar* suggested_name;
  /* in: TRUE lets a file:// source be read. Addresses taken from feed or
   * catalogue content must leave it FALSE, so that they cannot copy local
   * files; redirects never lead to file:// whatever it says. */
  gboolean allow_local_file;
  /* in: bounds of a metadata or icon download (0: none). More than
   * max_bytes of body (counted after any content decoding) fails with
   * CNR_DOWNLOAD_ERROR_TOO_LARGE; the whole transfer must end within
   * deadline_s; a transfer slower than min_speed bytes/s for
   * min_speed_time_s fails with CNR_DOWNLOAD_ERROR_TIMEOUT. */
  guint64 max_bytes;
  guint deadline_s;
  guint min_speed;
  guint min_speed_time_s;
  /* in: ask for a compressed transfer (Accept-Encoding); the file receives
   * the decoded body. Such a download restarts from byte 0 when cut short. */
  gboolean accept_encoding;
  /* out: until when the server called its answer fresh (Cache-Control
   * max-age, else Expires), in seconds since 1970; 0 when it did not say. */
  gint64 fresh_until;
  /* in: seconds since the epoch of the copy held, sent as If-Modified-Since
   * (0: none); an unchanged entity ends with CNR_DOWNLOAD_ERROR_NOT_MODIFIED. */
  gint64 if_modified_since;
  /* out: the server's Last-Modified, seconds since the epoch (0: none). */
  gint64 last_modified;
};

typedef enum {
  CNR_DOWNLOAD_TYPE_ICON = 0,
  CNR_DOWNLOAD_TYPE_METADATA = 1,
  CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT = 2
} CNRDownloadType;

typedef enum {
  CNR_DISK_SPACE_WARNING = 0,
  CNR_DISK_SPACE_EXCEEDED = 1,
  CNR_DELETION_WARNING = 2
} CNRDiskSpaceEvent;

typedef void cnr_disk_space_event(guint32 mmc_id, CNRDiskSpaceEvent event, gpointer user_data);

/* Error codes in CNR_DOWNLOAD_ERROR. */
typedef enum {
  CNR_DOWNLOAD_ERROR_UNKNOWN = 1,
  CNR_DOWNLOAD_ERROR_MMC_ID = 2,
  CNR_DOWNLOAD_ERROR_NO_HANDLE = 4,
  CNR_DOWNLOAD_ERROR_OPEN_DESTINATION = 5,
  CNR_DOWNLOAD_ERROR_NOT_INITIALIZED = 6,
  CNR_DOWNLOAD_ERROR_STOPPED = 7,
  CNR_DOWNLOAD_ERROR_UNSUPPORTED_PROTOCOL = 8,
  CNR_DOWNLOAD_ERROR_URL_MALFORMAT = 9,
  CNR_DOWNLOAD_ERROR_RESOLVE_PROXY = 10,
  CNR_DOWNLOAD_ERROR_RESOLVE_HOST = 11,
  CNR_DOWNLOAD_ERROR_CONNECT = 12, /* also "Download manager in shutdown mode" */
  CNR_DOWNLOAD_ERROR_HTTP_SERVER = 13,
  CNR_DOWNLOAD_ERROR_HTTP_AUTH = 14,
  CNR_DOWNLOAD_ERROR_HTTP_CLIENT = 15,
  CNR_DOWNLOAD_ERROR_HTTP_OTHER = 16,
  CNR_DOWNLOAD_ERROR_OUT_OF_MEMORY = 17,
  CNR_DOWNLOAD_ERROR_TIMEOUT = 18,
  CNR_DOWNLOAD_ERROR_SSL_CONNECT = 19,
  CNR_DOWNLOAD_ERROR_RESUME = 20,
  CNR_DOWNLOAD_ERROR_BAD_PASSWORD = 21,
  CNR_DOWNLOAD_ERROR_LOGIN_DENIED = 22,
  CNR_DOWNLOAD_ERROR_DISK_FULL = 23,
  CNR_DOWNLOAD_ERROR_INVALID_TYPE = 24,
  CNR_DOWNLOAD_ERROR_DISCONNECTED = 25,
  CNR_DOWNLOAD_ERROR_MMC_REMOVED = 26,
  CNR_DOWNLOAD_ERROR_NOT_MODIFIED = 27,
  CNR_DOWNLOAD_ERROR_TOO_LARGE = 28 /* "Download larger than %llu bytes" */
} CNRDownloadErrorCode;

/* Called once on the main thread at engine start (before any download). */
void cnr_download_initialize(void);
/* Interrupts every transfer and waits for the workers; downloads not yet
 * finished end without their finish callback. Call it without holding any
 * lock that finish or status callbacks take. */
void cnr_download_deinitialize(void);

gboolean cnr_download_start(CNRDownloadInfo* info, CNRDownloadType type, GError** error);
gboolean cnr_download_stop(CNRDownloadInfo* info, GError** error);

/* Low-space listeners; they are called on the main loop, without the GDK
 * lock. */
void cnr_download_register_listener(cnr_disk_space_event* cb, gpointer user_data);
void cnr_download_call_back(guint32 mmc_id, CNRDiskSpaceEvent event);
/* Where the free-space check finds the removable card and the device memory
 * (copied; NULL or "" is "/media/mmc1" and "/media/mmc2"). Kept until
 * cnr_download_deinitialize, which returns to those defaults. */
void cnr_download_set_memory_paths(const gchar* card_path, const gchar* device_path);
/* The free-space check; as a timeout callback (data not NULL) its result
 * says whether to run again. Runs on the main loop. */
gboolean cnr_check_disk_space(gpointer data);

void cnr_download_free_info(CNRDownloadInfo* info);

G_END_DECLS

#endif
