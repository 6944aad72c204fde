/* Helpers shared by the modules of the metadata store. */
#ifndef CNR_METADATA_INTERNAL_H
#define CNR_METADATA_INTERNAL_H

#include <glib.h>

#include <memory>

#include "metadata_manager.h"

/* Moves a freshly read record into a caller's record, replacing its strings. */
void mm_replace_service(service_data_t* into, service_data_t* from);
void mm_replace_service_details(service_details_t* into, service_details_t* from);
void mm_replace_channel(channel_data_t* into, channel_data_t* from);
void mm_replace_program(program_data_t* into, program_data_t* from);

/* Records the result of an import for mm_get_import_error (error NULL:
 * success). */
void mm_note_import(gint service_id, const GError* error);

/* Drops the import's prepared statements; before the connection closes. */
void mm_import_finalize_statements(void);

/* Owns a newly allocated string (g_free). */
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<gchar, GFreeDeleter>;

/* The parse context that the parser callbacks of both imports receive. */
inline epg_parse_data_t* mm_parse_context(gconstpointer user_data) {
  g_assert(user_data != nullptr);
  return static_cast<epg_parse_data_t*>(const_cast<gpointer>(user_data));
}

/* Hands a new service's id to the caller, when it asked for the ids. */
inline void mm_parse_append_id(epg_parse_data_t* ctx, gint id) {
  if (ctx->service_ids != nullptr) g_array_append_val(ctx->service_ids, id);
}

/* Times are written as whole seconds since 1970. */
inline long long mm_time(time_t t) { return static_cast<long long>(t); }

#endif
