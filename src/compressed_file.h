/* Compressed metadata files: guides (and feeds) served as gzip or xz, by
 * name (".xml.gz", ".xml.xz") or as a body of any name, are expanded before
 * their import, streaming, with the size cap applied to what they expand to. */
#ifndef CNR_COMPRESSED_FILE_H
#define CNR_COMPRESSED_FILE_H

#include <glib.h>

G_BEGIN_DECLS

#define CNR_COMPRESSED_FILE_ERROR cnr_compressed_file_error_quark()
GQuark cnr_compressed_file_error_quark(void);

typedef enum {
  CNR_COMPRESSED_FILE_ERROR_READ = 1,     /* the file or a temporary file failed */
  CNR_COMPRESSED_FILE_ERROR_CORRUPT = 2,  /* the compressed data is broken or cut short */
  CNR_COMPRESSED_FILE_ERROR_TOO_LARGE = 3 /* it expands to more than the cap */
} cnr_compressed_file_error_t;

/* When path holds gzip or xz data (told by its first bytes, whatever its
 * name), writes what it expands to into a new temporary file and returns
 * its name in *plain (the caller deletes it); *plain is NULL when the file
 * is not compressed. max_bytes (0: none) bounds the expanded size. On
 * failure nothing is left behind. */
gboolean cnr_expand_compressed(const gchar* path, guint64 max_bytes, gchar** plain, GError** error);

G_END_DECLS

#endif
