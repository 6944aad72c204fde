/* talvik: hands a file or address to the application the desktop associates
 * with it. */
#ifndef TALVIK_MIME_H
#define TALVIK_MIME_H

#include <glib.h>

G_BEGIN_DECLS

/* connection is the application's bus connection (unused on a desktop);
 * file is a path or a URI. 0 when a handler was started. */
gint talvik_mime_open_file(gpointer connection, const gchar* file);
/* With the handler of mime_type instead of the file's own. */
gint talvik_mime_open_file_with_mime_type(gpointer connection, const gchar* file,
                                          const gchar* mime_type);
/* files: GSList of paths or URIs, all handed to the handler of the first. */
gint talvik_mime_open_file_list(gpointer connection, GSList* files);

G_END_DECLS

#endif
