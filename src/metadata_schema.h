/* The objects of primary.db, in the order they are created. */
#ifndef CNR_METADATA_SCHEMA_H
#define CNR_METADATA_SCHEMA_H

#include <glib.h>

#include "db.h"

G_BEGIN_DECLS

/* Entries of { name, statement } for init_db. */
#define MM_SCHEMA_ENTRIES 6
gchar*** mm_schema(void);

/* The indexes the store's queries need, as CREATE INDEX IF NOT EXISTS
 * statements ending in NULL. They are made whenever the store is opened, so
 * that a file made by an earlier version gains them; rows do not change. */
const gchar* const* mm_schema_indexes(void);
/* Makes the indexes that are missing; FALSE when one could not be made. */
gboolean mm_schema_add_indexes(DBConnection* db);

G_END_DECLS

#endif
