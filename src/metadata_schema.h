/* The objects of primary.db, in the order they are created. */
#ifndef CNR_METADATA_SCHEMA_H
#define CNR_METADATA_SCHEMA_H

#include <glib.h>

G_BEGIN_DECLS

/* Entries of { name, statement } for init_db. */
#define MM_SCHEMA_ENTRIES 6
gchar*** mm_schema(void);

G_END_DECLS

#endif
