/* Writes the template primary.db that a first start copies into the home
 * directory: the empty schema of the metadata store. */
#include <glib/gstdio.h>

#include <cstdio>

#include "db.h"
#include "metadata_schema.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  g_unlink(argv[1]);
  DBConnection* db = init_db(argv[1], MM_SCHEMA_ENTRIES, mm_schema());
  if (db == nullptr) {
    std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[1]);
    return 1;
  }
  if (!mm_schema_add_indexes(db)) {
    std::fprintf(stderr, "%s: cannot index %s\n", argv[0], argv[1]);
    close_db(db);
    return 1;
  }
  close_db(db);
  return 0;
}
