/* talvik: hands a file or address to the application the desktop associates
 * with it. */
#ifndef TALVIK_MIME_H
#define TALVIK_MIME_H

#include <glib.h>

G_BEGIN_DECLS

/* connection is the application's bus connection (unused on a desktop);
 * file is a path or a URI. 0 when a handler was started. */
gint talvik_mime_open_file(gpointer connection, const gchar* file);

G_END_DECLS

#endif
