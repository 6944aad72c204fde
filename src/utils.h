/* Helpers shared by the engine and the views: dates, icon cache names,
 * temporary files. */
#ifndef CNR_UTILS_H
#define CNR_UTILS_H

#include <glib.h>

G_BEGIN_DECLS

/* A new string with the local time of *secs in one of the views' formats. */
gchar* secs_to_dates(gint* secs, guint format);
/* The icon cache file of an icon address (new string), NULL for NULL. */
gchar* get_icon_path(const gchar* url);
/* The name of a new empty file in the temporary directory, or NULL. */
gchar* unique_temp_file_name(void);
gboolean write_icon_file(guint8* data, gint icon_length, gchar* icon_name);

G_END_DECLS

#endif
