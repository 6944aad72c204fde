/* Import of parsed feed and catalogue files into the metadata store: the
 * three import operations and the four callbacks the plug-ins call.
 *
 * Every insert is checked. The first failure marks the context; the
 * callbacks then store nothing more and the plug-in host rolls the whole
 * parse back, so no row is ever attached to a stale row id. */
#include <cstring>

#include "cnr_log.h"
#include "metadata_internal.h"
#include "metadata_manager.h"
#include "password_crypt.h"
#include "plugin.h"

namespace {

epg_parse_data_t* context_of(gconstpointer user_data) {
  g_assert(user_data != nullptr);
  return static_cast<epg_parse_data_t*>(const_cast<gpointer>(user_data));
}

void append_id(epg_parse_data_t* ctx, gint id) {
  if (ctx->service_ids != nullptr) g_array_append_val(ctx->service_ids, id);
}

/* Records a failed statement; the host sees it after the parse. */
void fail(epg_parse_data_t* ctx, const char* what) {
  if (ctx->error == 0) g_warning("feed import: %s failed: %s", what, db_ask_last_error_msg(vod_db));
  ctx->error = 1;
}

bool service_known(epg_parse_data_t* ctx, const gchar* uri, bool* known) {
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  bool ok = get_results_db(vod_db, "Select * FROM service WHERE serviceURI='%q'", &table, &rows,
                           &cols, uri);
  free_results_db(table);
  if (!ok) fail(ctx, "service look-up");
  *known = rows > 0;
  return ok;
}

/* Row id of the same program stored for the service, or 0. */
bool find_program(epg_parse_data_t* ctx, const gchar* title, const program_data_t* p, guint* id) {
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  bool ok = get_results_db(vod_db,
                           "Select * FROM program WHERE title='%q' AND programURI='%q' AND "
                           "programLocalID = '%q' AND serviceRef = %d",
                           &table, &rows, &cols, title, p->programURI, p->programLocalID,
                           static_cast<gint>(p->serviceRef));
  *id = ok && rows > 0 && table[cols] != nullptr
            ? static_cast<guint>(g_ascii_strtoull(table[cols], nullptr, 10))
            : 0;
  free_results_db(table);
  if (!ok) fail(ctx, "program look-up");
  return ok;
}

/* A failed parse was rolled back: the ids it handed out name no rows. */
void forget_rolled_back(GArray* ids, guint known) {
  if (ids != nullptr && ids->len > known) g_array_set_size(ids, known);
}

guint program_status(const gchar* uri) {
  bool streamable = g_ascii_strncasecmp(uri, "rtsp://", 7) == 0 || g_str_has_suffix(uri, ".swf");
  return streamable ? ITEM_STREAMABLE : ITEM_HAS_NO_STATE;
}

}  // namespace

void mm_add_service_cb(guint, action_type, service_data_t* pdata, gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = context_of(user_data);
  if ((ctx->type & PARSE_TYPE_SERVICE) == 0 || ctx->error != 0) return;
  if (pdata->s_type == SERVICE_TYPE_VOD) pdata->s_type = SERVICE_TYPE_VODCAST;
  bool known = false;
  if (!service_known(ctx, pdata->serviceURI, &known)) return;
  if (known) {
    append_id(ctx, -1);
    /* The details that follow belong to the skipped service. */
    ctx->last_serviceID = 0;
    return;
  }
  long long now = mm_time(time(nullptr));
  OwnedText password(cnr_password_protect(pdata->password));
  if (!query_db(vod_db,
                "INSERT INTO service VALUES(NULL, '%q', %d, %d, %d, '%q', '%q','%q', '%q','%q',%d, "
                "%lld)",
                pdata->serviceURI, pdata->s_type, pdata->p_type, 0, pdata->iconURI,
                pdata->username, password.get(), pdata->serviceAccountURI, pdata->IAP, 1, now)) {
    pdata->serviceID = 0;
    fail(ctx, "service insert");
    return;
  }
  pdata->serviceID = vod_db->last_insert_rowid;
  pdata->timeEnter = static_cast<time_t>(now);
  append_id(ctx, static_cast<gint>(pdata->serviceID));
  ctx->last_serviceID = static_cast<gint>(pdata->serviceID);
}

void mm_add_service_details_cb(guint, action_type, service_details_t* pdata,
                               gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = context_of(user_data);
  if ((ctx->type & PARSE_TYPE_SERVICE) == 0 || ctx->error != 0) return;
  if (ctx->last_serviceID <= 0) return;  // details of a service that was not added
  if (!query_db(vod_db, "INSERT INTO service_detail VALUES(NULL, %d, '%q', '%q', '%q')",
                ctx->last_serviceID, pdata->serviceLanguage, pdata->title, pdata->description)) {
    pdata->serviceDetailsID = 0;
    fail(ctx, "service details insert");
    return;
  }
  pdata->serviceDetailsID = vod_db->last_insert_rowid;
  pdata->serviceRef = static_cast<guint>(ctx->last_serviceID);
}

void mm_add_channel_cb(guint, guint ch_id, action_type, channel_data_t* pdata,
                       gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = context_of(user_data);
  if (ctx->first_channel == 1) return;  // only the first channel of a file counts
  ctx->first_channel = 1;
  if (ctx->error != 0) return;
  if ((ctx->type & PARSE_TYPE_CHANNEL) != 0) {
    long long now = mm_time(time(nullptr));
    if (pdata->lastBuildDate == 0) pdata->lastBuildDate = static_cast<time_t>(now);
    OwnedText password(cnr_password_protect(ctx->password));
    if (!query_db(vod_db,
                  "INSERT OR REPLACE INTO channel VALUES(NULL, %d, '%q', NULL, '%q', '%q', "
                  "'%q','%q', '%q', '%q', %lld, %u, '%q','%q', %d, '%q', %lld)",
                  ctx->last_serviceID, pdata->channelLocalID, pdata->title, pdata->description,
                  pdata->link, pdata->iconURI, ctx->URI, pdata->copyright,
                  mm_time(pdata->lastBuildDate), pdata->ttl, ctx->username, password.get(),
                  CH_STATE_UNKNOWN, static_cast<const gchar*>(nullptr), now)) {
      pdata->channelID = 0;
      fail(ctx, "channel insert");
      return;
    }
    pdata->channelID = vod_db->last_insert_rowid;
    ctx->last_channelID = static_cast<gint>(pdata->channelID);
    append_id(ctx, ctx->last_channelID);
  } else if ((ctx->type & PARSE_TYPE_PROGRAM) != 0 && (ctx->type & PARSE_TYPE_UPDATE) != 0) {
    if (pdata->title == nullptr || ctx->title == nullptr ||
        g_ascii_strcasecmp(pdata->title, ctx->title) != 0)
      return;
    ctx->ch_id = ch_id;
    if (!query_db(vod_db, "UPDATE channel SET iconURI = '%q' WHERE channelID = %d",
                  pdata->iconURI, ctx->last_channelID))
      fail(ctx, "channel icon update");
  }
}

void mm_add_program_cb(guint, guint, guint, action_type, program_data_t* pdata,
                       gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = context_of(user_data);
  if (pdata->programURI == nullptr) {
    g_warning("pdata->programURI != NULL");
    return;
  }
  if (ctx->first_channel != 1 || ctx->error != 0) return;
  if ((ctx->type & (PARSE_TYPE_CHANNEL | PARSE_TYPE_PROGRAM)) == 0) return;
  /* The default title is given before the look-up, so that an untitled item
   * is found again on the next update instead of being re-created. */
  const gchar* title = pdata->title != nullptr ? pdata->title : "n/a";
  if ((ctx->type & PARSE_TYPE_UPDATE) != 0) {
    pdata->serviceRef = static_cast<guint>(ctx->last_serviceID);
    guint known = 0;
    if (!find_program(ctx, title, pdata, &known)) return;
    if (known != 0) {
      if (!query_db(vod_db, "UPDATE program SET old = 0 WHERE programID = %d",
                    static_cast<gint>(known)))
        fail(ctx, "program keep");
      pdata->programID = known;
      return;
    }
  }
  long long now = mm_time(time(nullptr));
  guint status = program_status(pdata->programURI);
  if (pdata->pubDate == 0) pdata->pubDate = static_cast<time_t>(now);
  const gchar* link = pdata->link != nullptr ? pdata->link : "";
  if (!query_db(vod_db,
                "INSERT OR REPLACE INTO program VALUES(NULL, %d, %d, '%q', '%q', '%q', NULL, "
                "'%q', %lld, NULL, NULL, %u, '%q', '%q', '%q', NULL, %u, NULL, NULL, NULL, %lld, "
                "%d)",
                ctx->last_serviceID, ctx->last_channelID, pdata->programLocalID, title,
                pdata->description, pdata->programURI, mm_time(pdata->pubDate), pdata->length,
                pdata->iconURI, pdata->contentLocation, link, status, now, 0)) {
    pdata->programID = 0;
    fail(ctx, "program insert");
    return;
  }
  pdata->programID = vod_db->last_insert_rowid;
}

mm_return_t mm_add_service_provider(gchar* xml_file, GArray* ids) {
  epg_parse_data_t ctx = {};
  ctx.type = PARSE_TYPE_SERVICE;
  ctx.service_ids = ids;
  guint known = ids != nullptr ? ids->len : 0;
  GError* error = nullptr;
  if (!parse_file(xml_file, &ctx, -1, &error)) {
    g_clear_error(&error);
    forget_rolled_back(ids, known);
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  return METADATA_MANAGER_OK;
}

mm_return_t mm_add_channels_and_programs(gchar* xml_file, gchar* URI, GArray* addedIds,
                                         gint serviceId, channel_data_t* channel) {
  epg_parse_data_t ctx = {};
  ctx.type = PARSE_TYPE_CHANNEL | PARSE_TYPE_PROGRAM;
  ctx.service_ids = addedIds;
  ctx.last_serviceID = serviceId;
  ctx.URI = URI;
  if (channel != nullptr) {
    ctx.username = channel->username;
    ctx.password = channel->password;
  }
  ctx.channelNumber = 1;
  CNR_LOG_DEBUG("XML FILE: %s", xml_file);
  guint known = addedIds != nullptr ? addedIds->len : 0;
  GError* error = nullptr;
  if (!parse_file(xml_file, &ctx, -1, &error)) {
    g_clear_error(&error);
    forget_rolled_back(addedIds, known);
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  return METADATA_MANAGER_OK;
}

mm_return_t mm_add_programs(gchar* xml_file, gint channelId, channel_data_t* channel) {
  g_assert(channel != nullptr);
  /* Marking, parsing and deleting are one transaction: a failed parse rolls
   * the marks back and the channel keeps every program. */
  if (vod_db == nullptr || !db_begin_transaction(vod_db)) return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  if (!query_db(vod_db, "UPDATE program SET old = %d WHERE channelRef = %d", 1, channelId)) {
    db_rollback_transaction(vod_db);
    return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  }
  epg_parse_data_t ctx = {};
  ctx.type = PARSE_TYPE_PROGRAM | PARSE_TYPE_UPDATE;
  ctx.last_serviceID = static_cast<gint>(channel->serviceRef);
  ctx.last_channelID = channelId;
  ctx.title = channel->title;
  ctx.channelNumber = 1;
  GError* error = nullptr;
  if (!parse_file(xml_file, &ctx, -1, &error)) {
    g_clear_error(&error);
    db_rollback_transaction(vod_db);
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  if (!query_db(vod_db, "DELETE FROM program WHERE old = %d AND channelRef = %d", 1, channelId)) {
    db_rollback_transaction(vod_db);
    return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  }
  return db_commit_transaction(vod_db) ? METADATA_MANAGER_OK
                                       : METADATA_MANAGER_UPDATE_SERVICE_FAILED;
}
