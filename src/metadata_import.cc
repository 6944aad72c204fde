/* Import of parsed feed and catalogue files into the metadata store: the
 * three import operations and the four callbacks the plug-ins call.
 *
 * Every insert is checked. The first failure marks the context; the
 * callbacks then store nothing more and the plug-in host rolls the whole
 * parse back, so no row is ever attached to a stale row id. */
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cnr_log.h"
#include "metadata_internal.h"
#include "metadata_manager.h"
#include "password_crypt.h"
#include "plugin.h"

namespace {

/* The statements run once per program of a feed are prepared once and bound
 * with the same values "%q" and "%d" would write (a NULL text as "(NULL)"),
 * so the stored rows are the same as with printf-built statements. */
struct Statement {
  const char* sql;
  sqlite3_stmt* stmt;
};

Statement insert_program = {
    "INSERT OR REPLACE INTO program VALUES(NULL, ?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, NULL, NULL, "
    "?8, ?9, ?10, ?11, NULL, ?12, NULL, NULL, NULL, ?13, 0)",
    nullptr};
Statement drop_program = {"DELETE FROM program WHERE programID = ?1", nullptr};
Statement set_program_icon = {"UPDATE program SET iconURI = ?2 WHERE programID = ?1", nullptr};

/* Holds the connection layer's lock for a statement of our own. */
class ConnectionLock {
 public:
  ConnectionLock() { db_lock_connection(); }
  ~ConnectionLock() { db_unlock_connection(); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;
};

sqlite3_stmt* prepared(Statement* s) {
  if (s->stmt == nullptr && sqlite3_prepare_v3(vod_db->db, s->sql, -1, SQLITE_PREPARE_PERSISTENT,
                                               &s->stmt, nullptr) != SQLITE_OK) {
    vod_db->rc = sqlite3_errcode(vod_db->db);
    s->stmt = nullptr;
  }
  return s->stmt;
}

void bind_text(sqlite3_stmt* st, int i, const gchar* text) {
  sqlite3_bind_text(st, i, text != nullptr ? text : "(NULL)", -1, SQLITE_STATIC);
}

/* Steps a bound statement under the lock; records the result as query_db does. */
bool step(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  vod_db->rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  if (rc == SQLITE_DONE)
    vod_db->last_insert_rowid = static_cast<guint>(sqlite3_last_insert_rowid(vod_db->db));
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE;
}

bool store_program(const epg_parse_data_t* ctx, const program_data_t* p, const gchar* title,
                   const gchar* link, guint status, long long now) {
  ConnectionLock lock;
  sqlite3_stmt* st = prepared(&insert_program);
  if (st == nullptr) return false;
  sqlite3_bind_int(st, 1, ctx->last_serviceID);
  sqlite3_bind_int(st, 2, ctx->last_channelID);
  bind_text(st, 3, p->programLocalID);
  bind_text(st, 4, title);
  bind_text(st, 5, p->description);
  bind_text(st, 6, p->programURI);
  sqlite3_bind_int64(st, 7, mm_time(p->pubDate));
  sqlite3_bind_int64(st, 8, p->length);
  bind_text(st, 9, p->iconURI);
  bind_text(st, 10, p->contentLocation);
  bind_text(st, 11, link);
  sqlite3_bind_int64(st, 12, status);
  sqlite3_bind_int64(st, 13, now);
  return step(st);
}

bool store_program_icon(guint id, const gchar* icon) {
  ConnectionLock lock;
  sqlite3_stmt* st = prepared(&set_program_icon);
  if (st == nullptr) return false;
  sqlite3_bind_int64(st, 1, id);
  bind_text(st, 2, icon);
  return step(st);
}

bool drop_stored_program(guint id) {
  ConnectionLock lock;
  sqlite3_stmt* st = prepared(&drop_program);
  if (st == nullptr) return false;
  sqlite3_bind_int64(st, 1, id);
  return step(st);
}

/* Records a failed statement; the host sees it after the parse. */
void fail(epg_parse_data_t* ctx, const char* what) {
  if (ctx->error == 0) g_warning("feed import: %s failed: %s", what, db_ask_last_error_msg(vod_db));
  ctx->error = 1;
}

/* A password that cannot be protected (no key) fails the import: it would
 * otherwise be dropped without a word. */
void fail_without_key(epg_parse_data_t* ctx) {
  if (ctx->error == 0) g_warning("feed import: the password cannot be stored: no password key");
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

/* The identity of a program as the update's look-up compares it: exact
 * title, address and local id, with NULL written as "%q" writes it. */
std::string identity(const gchar* title, const gchar* uri, const gchar* local_id) {
  std::string key;
  for (const gchar* part : {title, uri, local_id}) {
    const gchar* text = part != nullptr ? part : "(NULL)";
    key += std::to_string(std::strlen(text));
    key += ':';
    key += text;
  }
  return key;
}

/* The programs of the service being updated, read once before its parse so
 * that each item is found without a scan of the whole program table, and the
 * stored programs of the channel, of which those the file still holds are
 * crossed off: an unchanged item costs a look-up and writes nothing, and
 * only the rest are deleted after the parse. Kept per thread: a parse runs
 * its callbacks on the thread that started it. */
struct UpdateIndex {
  const epg_parse_data_t* ctx;
  std::unordered_map<std::string, guint> ids;
  std::unordered_set<guint> unseen;
  std::unordered_map<guint, std::string> icons; /* stored icon address by row id */
};
thread_local UpdateIndex* update_index = nullptr;

int index_row(void* arg, int argc, char** argv, char**) {
  if (argc < 4 || argv[0] == nullptr || argv[1] == nullptr || argv[2] == nullptr ||
      argv[3] == nullptr)
    return 0;  // SQL NULL never equals anything
  auto* index = static_cast<UpdateIndex*>(arg);
  auto id = static_cast<guint>(g_ascii_strtoull(argv[0], nullptr, 10));
  index->ids.emplace(identity(argv[1], argv[2], argv[3]), id);
  if (argc > 4 && argv[4] != nullptr) index->icons.emplace(id, argv[4]);
  return 0;
}

int unseen_row(void* arg, int argc, char** argv, char**) {
  if (argc > 0 && argv[0] != nullptr)
    static_cast<UpdateIndex*>(arg)->unseen.insert(
        static_cast<guint>(g_ascii_strtoull(argv[0], nullptr, 10)));
  return 0;
}

bool load_index(UpdateIndex* index, gint service, gint channel) {
  /* The list argument is only handed on to the row reader. */
  return get_results_list_db(
             vod_db,
             "SELECT programID, title, programURI, programLocalID, iconURI FROM program "
             "WHERE serviceRef = %d ORDER BY programID",
             index_row, reinterpret_cast<GList**>(index), service) &&
         get_results_list_db(vod_db, "SELECT programID FROM program WHERE channelRef = %d",
                             unseen_row, reinterpret_cast<GList**>(index), channel);
}

/* The channel's stored programs that the file no longer holds go. */
bool drop_unseen(const UpdateIndex& index) {
  for (guint id : index.unseen)
    if (!drop_stored_program(id)) return false;
  return true;
}

/* Row id of the same program stored for the service, or 0. */
bool find_program(epg_parse_data_t* ctx, const gchar* title, const program_data_t* p, guint* id) {
  if (update_index != nullptr && update_index->ctx == ctx) {
    auto it = update_index->ids.find(identity(title, p->programURI, p->programLocalID));
    *id = it != update_index->ids.end() ? it->second : 0;
    return true;
  }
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

/* The validators of the file being imported, written in the import's
 * transaction: a crash leaves the old items with the old validators or the
 * new with the new, never validators that claim a file whose items were not
 * stored (the next refresh would be answered "not modified" and the update
 * lost). Validators equal to those held are not written again. */
bool store_validators(gint channel_id, const gchar* held, const gchar* validators) {
  if (validators == nullptr || channel_id == 0 || g_strcmp0(held, validators) == 0) return true;
  return query_db(vod_db, "UPDATE channel SET etag = '%q' WHERE channelID = %d;", validators,
                  channel_id);
}

/* A failed parse was rolled back: the ids it handed out name no rows. */
void forget_rolled_back(GArray* ids, guint known) {
  if (ids != nullptr && ids->len > known) g_array_set_size(ids, known);
}

/* What the last import of each service's file left for the engine and the
 * views: why it failed, and what the feed asks of its refreshes. */
struct ImportNote {
  std::string error;
  bool has_hints = false;
  mm_feed_hints_t hints = {};
};
GMutex notes_lock;
std::unordered_map<gint, ImportNote> notes;

void note_hints(gint service_id, const channel_data_t* c) {
  g_mutex_lock(&notes_lock);
  ImportNote& n = notes[service_id];
  n.has_hints = true;
  n.hints.ttl = c->ttl;
  n.hints.skip_hours = c->skipHours & 0xffffffu;
  n.hints.skip_days = c->skipDays & 0x7fu;
  g_mutex_unlock(&notes_lock);
}

void note_start(gint service_id) {
  g_mutex_lock(&notes_lock);
  notes[service_id] = ImportNote{};
  g_mutex_unlock(&notes_lock);
}

guint program_status(const gchar* uri) {
  bool streamable = g_ascii_strncasecmp(uri, "rtsp://", 7) == 0 || g_str_has_suffix(uri, ".swf");
  return streamable ? ITEM_STREAMABLE : ITEM_HAS_NO_STATE;
}

}  // namespace

void mm_parse_store_service(epg_parse_data_t* ctx, DBConnection* db, const char* import,
                            service_data_t* pdata, gint status) {
  long long now = mm_time(time(nullptr));
  gchar* protected_password = nullptr;
  if (!cnr_password_protect_for_save(pdata->password, &protected_password)) {
    if (ctx->error == 0) g_warning("%s: the password cannot be stored: no password key", import);
    ctx->error = 1;
    return;
  }
  OwnedText password(protected_password);
  if (!query_db(db,
                "INSERT INTO service VALUES(NULL, '%q', %d, %d, %d, '%q', '%q','%q', '%q','%q',%d, "
                "%lld)",
                pdata->serviceURI, pdata->s_type, pdata->p_type, 0, pdata->iconURI, pdata->username,
                password.get(), pdata->serviceAccountURI, pdata->IAP, status, now)) {
    pdata->serviceID = 0;
    if (ctx->error == 0)
      g_warning("%s: service insert failed: %s", import, db_ask_last_error_msg(db));
    ctx->error = 1;
    return;
  }
  pdata->serviceID = db->last_insert_rowid;
  pdata->timeEnter = static_cast<time_t>(now);
  mm_parse_append_id(ctx, static_cast<gint>(pdata->serviceID));
  ctx->last_serviceID = static_cast<gint>(pdata->serviceID);
}

void mm_parse_store_service_details(epg_parse_data_t* ctx, DBConnection* db, const char* import,
                                    service_details_t* pdata) {
  if (ctx->last_serviceID <= 0) return;  // details of a service that was not added
  if (!query_db(db, "INSERT INTO service_detail VALUES(NULL, %d, '%q', '%q', '%q')",
                ctx->last_serviceID, pdata->serviceLanguage, pdata->title, pdata->description)) {
    pdata->serviceDetailsID = 0;
    if (ctx->error == 0)
      g_warning("%s: service details insert failed: %s", import, db_ask_last_error_msg(db));
    ctx->error = 1;
    return;
  }
  pdata->serviceDetailsID = db->last_insert_rowid;
  pdata->serviceRef = static_cast<guint>(ctx->last_serviceID);
}

void mm_add_service_cb(guint, action_type, service_data_t* pdata, gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if ((ctx->type & PARSE_TYPE_SERVICE) == 0 || ctx->error != 0) return;
  if (pdata->s_type == SERVICE_TYPE_VOD) pdata->s_type = SERVICE_TYPE_VODCAST;
  bool known = false;
  if (!service_known(ctx, pdata->serviceURI, &known)) return;
  if (known) {
    mm_parse_append_id(ctx, -1);
    /* The details that follow belong to the skipped service. */
    ctx->last_serviceID = 0;
    return;
  }
  mm_parse_store_service(ctx, vod_db, "feed import", pdata, 1);
}

void mm_add_service_details_cb(guint, action_type, service_details_t* pdata,
                               gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if ((ctx->type & PARSE_TYPE_SERVICE) == 0 || ctx->error != 0) return;
  mm_parse_store_service_details(ctx, vod_db, "feed import", pdata);
}

void mm_add_channel_cb(guint, guint ch_id, action_type, channel_data_t* pdata,
                       gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if (ctx->first_channel == 1) return;  // only the first channel of a file counts
  ctx->first_channel = 1;
  if (ctx->error != 0) return;
  note_hints(ctx->last_serviceID, pdata);
  if ((ctx->type & PARSE_TYPE_CHANNEL) != 0) {
    long long now = mm_time(time(nullptr));
    if (pdata->lastBuildDate == 0) pdata->lastBuildDate = static_cast<time_t>(now);
    gchar* protected_password = nullptr;
    if (!cnr_password_protect_for_save(ctx->password, &protected_password)) {
      fail_without_key(ctx);
      return;
    }
    OwnedText password(protected_password);
    if (!query_db(vod_db,
                  "INSERT OR REPLACE INTO channel VALUES(NULL, %d, '%q', NULL, '%q', '%q', "
                  "'%q','%q', '%q', '%q', %lld, %u, '%q','%q', %d, '%q', %lld)",
                  ctx->last_serviceID, pdata->channelLocalID, pdata->title, pdata->description,
                  pdata->link, pdata->iconURI, ctx->URI, pdata->copyright,
                  mm_time(pdata->lastBuildDate), pdata->ttl, ctx->username, password.get(),
                  CH_STATE_UNKNOWN, ctx->validators, now)) {
      pdata->channelID = 0;
      fail(ctx, "channel insert");
      return;
    }
    pdata->channelID = vod_db->last_insert_rowid;
    ctx->last_channelID = static_cast<gint>(pdata->channelID);
    mm_parse_append_id(ctx, ctx->last_channelID);
  } else if ((ctx->type & PARSE_TYPE_PROGRAM) != 0 && (ctx->type & PARSE_TYPE_UPDATE) != 0) {
    if (pdata->title == nullptr || ctx->title == nullptr ||
        g_ascii_strcasecmp(pdata->title, ctx->title) != 0)
      return;
    ctx->ch_id = ch_id;
    if (!query_db(vod_db, "UPDATE channel SET iconURI = '%q' WHERE channelID = %d", pdata->iconURI,
                  ctx->last_channelID))
      fail(ctx, "channel icon update");
  }
}

void mm_add_program_cb(guint, guint, guint, action_type, program_data_t* pdata,
                       gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if (pdata->programURI == nullptr) {
    /* Every row of a feed is a video to stream or fetch; an item with only
     * a web page is left out, and said so. */
    g_message("feed import: item '%s' has no video address and is left out (link %s)",
              pdata->title != nullptr ? pdata->title : "",
              pdata->link != nullptr ? pdata->link : "none");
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
      pdata->programID = known;
      if (update_index == nullptr || update_index->ctx != ctx) return;
      update_index->unseen.erase(known);
      /* The item stays as stored, but a new icon address is taken, so that
       * its icon is fetched. */
      auto icon = update_index->icons.find(known);
      const gchar* now_icon = pdata->iconURI != nullptr ? pdata->iconURI : "(NULL)";
      bool changed = icon == update_index->icons.end() ? pdata->iconURI != nullptr
                                                       : icon->second != now_icon;
      if (changed && !store_program_icon(known, pdata->iconURI)) fail(ctx, "program icon update");
      return;
    }
  }
  long long now = mm_time(time(nullptr));
  guint status = program_status(pdata->programURI);
  if (pdata->pubDate == 0) pdata->pubDate = static_cast<time_t>(now);
  const gchar* link = pdata->link != nullptr ? pdata->link : "";
  if (!store_program(ctx, pdata, title, link, status, now)) {
    pdata->programID = 0;
    fail(ctx, "program insert");
    return;
  }
  pdata->programID = vod_db->last_insert_rowid;
  if ((ctx->type & PARSE_TYPE_UPDATE) != 0 && update_index != nullptr && update_index->ctx == ctx)
    update_index->ids.emplace(identity(title, pdata->programURI, pdata->programLocalID),
                              pdata->programID);
}

mm_return_t mm_add_service_provider(gchar* xml_file, GArray* ids) {
  epg_parse_data_t ctx = {};
  ctx.type = PARSE_TYPE_SERVICE;
  ctx.service_ids = ids;
  guint known = ids != nullptr ? ids->len : 0;
  GError* error = nullptr;
  note_start(0);
  if (!parse_file(xml_file, &ctx, SERVICE_TYPE_SPF, &error)) {
    mm_note_import(0, error);
    g_clear_error(&error);
    forget_rolled_back(ids, known);
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  return METADATA_MANAGER_OK;
}

mm_return_t mm_add_channels_and_programs(gchar* xml_file, gchar* URI, GArray* addedIds,
                                         gint serviceId, channel_data_t* channel) {
  return mm_add_channels_and_programs_with_validators(xml_file, URI, addedIds, serviceId, channel,
                                                      nullptr);
}

mm_return_t mm_add_channels_and_programs_with_validators(gchar* xml_file, gchar* URI,
                                                         GArray* addedIds, gint serviceId,
                                                         channel_data_t* channel,
                                                         const gchar* validators) {
  epg_parse_data_t ctx = {};
  ctx.validators = validators;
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
  note_start(serviceId);
  if (!parse_file(xml_file, &ctx, SERVICE_TYPE_VODCAST, &error)) {
    mm_note_import(serviceId, error);
    g_clear_error(&error);
    forget_rolled_back(addedIds, known);
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  return METADATA_MANAGER_OK;
}

mm_return_t mm_add_programs(gchar* xml_file, gint channelId, channel_data_t* channel) {
  return mm_add_programs_with_validators(xml_file, channelId, channel, nullptr);
}

mm_return_t mm_add_programs_with_validators(gchar* xml_file, gint channelId,
                                            channel_data_t* channel, const gchar* validators) {
  g_assert(channel != nullptr);
  /* Parsing and deleting what the file no longer holds are one transaction:
   * a failed parse rolls back and the channel keeps every program. */
  if (vod_db == nullptr || !db_begin_transaction(vod_db))
    return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  epg_parse_data_t ctx = {};
  ctx.type = PARSE_TYPE_PROGRAM | PARSE_TYPE_UPDATE;
  ctx.last_serviceID = static_cast<gint>(channel->serviceRef);
  ctx.last_channelID = channelId;
  ctx.title = channel->title;
  ctx.channelNumber = 1;
  UpdateIndex index{&ctx, {}, {}, {}};
  if (!load_index(&index, ctx.last_serviceID, channelId)) {
    db_rollback_transaction(vod_db);
    return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  }
  update_index = &index;
  GError* error = nullptr;
  note_start(ctx.last_serviceID);
  gboolean parsed = parse_file(xml_file, &ctx, SERVICE_TYPE_VODCAST, &error);
  update_index = nullptr;
  if (!parsed) {
    mm_note_import(ctx.last_serviceID, error);
    g_clear_error(&error);
    db_rollback_transaction(vod_db);
    return METADATA_MANAGER_SERVICE_NOT_FOUND;
  }
  if (!drop_unseen(index) || !store_validators(channelId, channel->etag, validators)) {
    db_rollback_transaction(vod_db);
    return METADATA_MANAGER_UPDATE_SERVICE_FAILED;
  }
  return db_commit_transaction(vod_db) ? METADATA_MANAGER_OK
                                       : METADATA_MANAGER_UPDATE_SERVICE_FAILED;
}

void mm_note_import(gint service_id, const GError* error) {
  g_mutex_lock(&notes_lock);
  ImportNote& n = notes[service_id];
  n.error = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) n.has_hints = false;
  g_mutex_unlock(&notes_lock);
}

gchar* mm_get_import_error(gint service_id) {
  g_mutex_lock(&notes_lock);
  auto it = notes.find(service_id);
  gchar* text = it != notes.end() && !it->second.error.empty() ? g_strdup(it->second.error.c_str())
                                                               : nullptr;
  g_mutex_unlock(&notes_lock);
  return text;
}

gboolean mm_get_feed_hints(gint service_id, mm_feed_hints_t* hints) {
  g_return_val_if_fail(hints != nullptr, FALSE);
  g_mutex_lock(&notes_lock);
  auto it = notes.find(service_id);
  bool found = it != notes.end() && it->second.has_hints;
  if (found) *hints = it->second.hints;
  g_mutex_unlock(&notes_lock);
  return found;
}

void mm_import_finalize_statements(void) {
  ConnectionLock lock;
  for (Statement* s : {&insert_program, &drop_program, &set_program_icon}) {
    sqlite3_finalize(s->stmt);
    s->stmt = nullptr;
  }
}
