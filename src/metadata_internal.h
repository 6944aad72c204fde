/* What the modules of the metadata store share among themselves and with
 * the program-guide store and the plug-in host, which work on the same
 * connection: the connection, the parse context, the row readers and the
 * parser callbacks, and small helpers. Not for other modules. */
#ifndef CNR_METADATA_INTERNAL_H
#define CNR_METADATA_INTERNAL_H

#include <glib.h>

#include <memory>

#include "metadata_manager.h"

G_BEGIN_DECLS

/* What the parser callbacks of an import may do (bits). */
typedef enum {
  PARSE_TYPE_EMPTY = 0,
  PARSE_TYPE_SERVICE = 1,
  PARSE_TYPE_CHANNEL = 2,
  PARSE_TYPE_PROGRAM = 4,
  PARSE_TYPE_UPDATE = 8,
  PARSE_TYPE_SERVICE_ADD = 16
} epg_parse_e;

/* Parse context of one import, handed by the plug-in to every callback. */
typedef struct {
  gint type; /* epg_parse_e bits; read by the plug-in host, so it stays first */
  GArray* service_ids;
  gint last_serviceID;
  gint last_channelID;
  gchar* URI;
  /* Non-zero once a callback failed to store a row; the host then rolls the
   * whole parse back and the remaining callbacks store nothing. */
  gint error;
  gchar* username;
  gchar* password;
  gchar* title;
  guint ch_id;
  guint first_channel;
  guint channelNumber;
  GHashTable* added_channels;
  GList* schedule;
  GHashTable* channel_names;
  GHashTable* old_channels;
  /* What the feed's channel row keeps as its validators (etag column), or
   * NULL: written with the channel, in the import's own transaction. */
  const gchar* validators;
} epg_parse_data_t;

/* The open connection of primary.db, shared with the plug-in host and the
 * program-guide store. */
extern DBConnection* vod_db;
/* The same connection as the guide store holds it. */
extern DBConnection* epg_db;

/* Row readers for get_results_list_db: arg is a GList**. Service and channel
 * rows are appended, program rows put at the front. Shared with the
 * program-guide store. */
int mm_read_service_row(void* arg, int argc, char** argv, char** columns);
int mm_read_service_details_row(void* arg, int argc, char** argv, char** columns);
int mm_read_channel_row(void* arg, int argc, char** argv, char** columns);
int mm_read_program_row(void* arg, int argc, char** argv, char** columns);

/* Parser callbacks installed in the plug-in host for feeds and catalogues. */
void mm_add_service_cb(guint srv_id, action_type action, service_data_t* pdata,
                       gconstpointer user_data);
void mm_add_service_details_cb(guint srv_id, action_type action, service_details_t* pdata,
                               gconstpointer user_data);
void mm_add_channel_cb(guint srv_id, guint ch_id, action_type action, channel_data_t* pdata,
                       gconstpointer user_data);
void mm_add_program_cb(guint srv_id, guint ch_id, guint prg_id, action_type action,
                       program_data_t* pdata, gconstpointer user_data);

/* Parser callbacks installed in the plug-in host for program guides. */
void epg_add_service_cb(guint srv_id, action_type action, service_data_t* pdata,
                        gconstpointer user_data);
void epg_add_service_details_cb(guint srv_id, action_type action, service_details_t* pdata,
                                gconstpointer user_data);
void epg_add_channel_cb(guint srv_id, guint ch_id, action_type action, channel_data_t* pdata,
                        gconstpointer user_data);
void epg_add_program_cb(guint srv_id, guint ch_id, guint prg_id, action_type action,
                        program_data_t* pdata, gconstpointer user_data);

G_END_DECLS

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

/* Stores a parsed service into @db (the feed or the guide store) with the
 * given status, hands its id on and makes it the owner of the details and
 * channels that follow. A password is stored protected; one that cannot be
 * (no key) fails the import. @import names the import in warnings. */
void mm_parse_store_service(epg_parse_data_t* ctx, DBConnection* db, const char* import,
                            service_data_t* pdata, gint status);

/* Stores the details of the service last stored by mm_parse_store_service. */
void mm_parse_store_service_details(epg_parse_data_t* ctx, DBConnection* db, const char* import,
                                    service_details_t* pdata);

/* Times are written as whole seconds since 1970. */
inline long long mm_time(time_t t) { return static_cast<long long>(t); }

#endif
