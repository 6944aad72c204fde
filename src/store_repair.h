/* Store files found broken at open: set aside, made afresh, and kept until
 * the window can tell the user. The stores report; the window layer listens
 * and shows one note per file. */
#ifndef CNR_STORE_REPAIR_H
#define CNR_STORE_REPAIR_H

#include <glib.h>

#include "db.h"

G_BEGIN_DECLS

/* Called on the thread that opened the store; the listener marshals to its
 * main loop itself. */
typedef void (*StoreRepairListener)(const gchar* file, const gchar* set_aside_as,
                                    gpointer user_data);

/* Installs the one listener (NULL removes it). Reports made before it was
 * installed are handed to it at once, each exactly once. */
void store_repair_set_listener(StoreRepairListener listener, gpointer user_data);

/* Opens a store file that already exists, checked against the argc schema
 * entries: a broken one (damaged, or a schema object missing, as in an empty
 * file) is set aside with a time stamp, made anew by fresh(file) (for
 * example a copy of a template; NULL leaves a new empty file), opened and
 * reported. With create_schema the missing objects of the new file are
 * created. NULL when the file cannot be opened at all. A file that is as
 * store_close_clean left it only has its schema objects looked for. */
DBConnection* store_open_checked(const gchar* file, int argc, gchar*** schema,
                                 gboolean create_schema, void (*fresh)(const gchar* file));

/* Closes a store opened by store_open_checked and notes that file was closed
 * cleanly, so that the next open, finding it unchanged, skips the page scan.
 * The note is taken away at every open. */
void store_close_clean(DBConnection* db, const gchar* file);

G_END_DECLS

#endif
