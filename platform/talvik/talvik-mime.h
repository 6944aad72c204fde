/* talvik: hands files and URIs to the application the desktop associates
 * with them. */
#ifndef TALVIK_MIME_H
#define TALVIK_MIME_H

#include <gio/gio.h>

G_BEGIN_DECLS

/* file is a local file name or a URI. The connection is the application's
 * bus connection (may be NULL). Each returns at once; 0 on success, -1 when
 * no application could be started. */
gint talvik_mime_open_file(GDBusConnection* connection, const gchar* file);
gint talvik_mime_open_file_with_mime_type(GDBusConnection* connection, const gchar* file,
                                          const gchar* mime_type);
/* files: GSList of file names or URIs, all given to the handler of the first. */
gint talvik_mime_open_file_list(GDBusConnection* connection, GSList* files);

G_END_DECLS

#endif
