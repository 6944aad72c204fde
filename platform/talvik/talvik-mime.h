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

/* The handler of last resort: when the desktop has no application for a
 * file or URI given to talvik_mime_open_file or _file_list, it is offered
 * to fallback with its URI and its content type (from the file, or guessed
 * from the name; NULL when unknown). TRUE means it took it. Called with the
 * caller's locks (the GDK lock for the application). NULL removes it. */
typedef gboolean (*TalvikMimeFallback)(const gchar* uri, const gchar* content_type, gpointer data);
void talvik_mime_set_fallback(TalvikMimeFallback fallback, gpointer data);

G_END_DECLS

#endif
