/* Program-guide store: a refresh replaces all channels and programs of a
 * guide service with those of the new file, keeps favourite channels and
 * carries reminders over to the new program rows.
 *
 * The schedule lives in another file, so the two cannot share a
 * transaction. The moves are planned during the parse; the new rows are
 * committed beside the old (marked) ones; the schedule store then takes the
 * moves in one transaction of its own; only after that do the old rows go.
 * When the schedule store refuses, the new rows are removed and the marks
 * undone, so no schedule item ever points at a program that is gone. */
#include "engine_epg.h"

#include <string.h>

#include <unordered_set>
#include <vector>

#include "cnr_log.h"
#include "metadata_internal.h"
#include "password_crypt.h"
#include "plugin.h"

DBConnection* epg_db = nullptr;

namespace {

struct _EpgManagerPrivate {
  DBConnection* db;
  iptv_application_config_t* config;
} priv = {};

/* Set once at engine start, before any refresh runs. */
EpgEngineHooks hooks = {};

/* The refresh running on this thread; its callbacks queue the moves and
 * insert programs through one prepared statement, since a guide brings tens
 * of thousands of them. */
struct Refresh {
  epg_parse_data_t* ctx = nullptr;
  GList* moves = nullptr; /* EpgScheduleMove* */
  sqlite3_stmt* insert_program = nullptr;
  GArray* icon_programs = nullptr; /* ids of the new programs with an icon */
  /* Whether the service had programs before: the first guide of a service
   * leaves no old rows to look for. */
  bool had_programs = true;
  bool had_channels = true;
  /* A refresh of a known guide: a programme or channel that is there
   * already, unchanged, keeps its row (and the marks on it) at the cost of
   * a look-up; only new and changed ones are written, and only the rows
   * they replace are marked. */
  sqlite3_stmt* find_program = nullptr;
  sqlite3_stmt* find_channel = nullptr;
  std::unordered_set<gint64> taken; /* rows kept or added by this refresh */
  std::vector<gint64> new_programs, new_channels;
};
thread_local Refresh* current = nullptr;

/* A failed insert aborts the import rather than attach rows to a stale id. */
void fail(epg_parse_data_t* ctx, const char* what) {
  if (ctx->error == 0)
    g_warning("guide import: %s failed: %s", what, db_ask_last_error_msg(epg_db));
  ctx->error = 1;
}

/* A password that cannot be protected (no key) fails the import: it would
 * otherwise be dropped without a word. */
void fail_without_key(epg_parse_data_t* ctx) {
  if (ctx->error == 0) g_warning("guide import: the password cannot be stored: no password key");
  ctx->error = 1;
}

constexpr const char* kInsertProgram =
    "INSERT INTO program VALUES(NULL, ?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?9, NULL, ?10, ?11, ?12, "
    "NULL, ?13, NULL, NULL, NULL, ?14, 0)";

/* Text as printf's "%q" stores it: a missing value becomes "(NULL)". */
void bind_text(sqlite3_stmt* st, int i, const gchar* text) {
  sqlite3_bind_text(st, i, text != nullptr ? text : "(NULL)", -1, SQLITE_STATIC);
}

bool insert_program_row(sqlite3_stmt* st, const epg_parse_data_t* ctx, const program_data_t* p,
                        long long now) {
  db_lock_connection();
  sqlite3_bind_int(st, 1, ctx->last_serviceID);
  sqlite3_bind_int(st, 2, ctx->last_channelID);
  bind_text(st, 3, p->programLocalID);
  bind_text(st, 4, p->title);
  bind_text(st, 5, p->description);
  bind_text(st, 6, p->programURI);
  sqlite3_bind_int64(st, 7, mm_time(p->pubDate));
  sqlite3_bind_int64(st, 8, mm_time(p->startTime));
  sqlite3_bind_int64(st, 9, mm_time(p->endTime));
  bind_text(st, 10, p->iconURI);
  bind_text(st, 11, p->contentLocation);
  bind_text(st, 12, p->link);
  sqlite3_bind_int(st, 13, ITEM_NEW);
  sqlite3_bind_int64(st, 14, now);
  int rc = sqlite3_step(st);
  epg_db->rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  if (rc == SQLITE_DONE)
    epg_db->last_insert_rowid = static_cast<guint>(sqlite3_last_insert_rowid(epg_db->db));
  /* Every parameter is bound again for the next row: no clearing. */
  sqlite3_reset(st);
  db_unlock_connection();
  return rc == SQLITE_DONE;
}

bool insert_program(epg_parse_data_t* ctx, const program_data_t* p, long long now) {
  if (current != nullptr && current->ctx == ctx && current->insert_program != nullptr)
    return insert_program_row(current->insert_program, ctx, p, now);
  return query_db(
      epg_db,
      "INSERT INTO program VALUES(NULL, %d, %d, '%q', '%q', '%q', NULL, '%q', %lld, %lld, "
      "%lld, NULL, '%q', '%q','%q', NULL, %d, NULL, NULL, NULL, %lld, %d)",
      ctx->last_serviceID, ctx->last_channelID, p->programLocalID, p->title, p->description,
      p->programURI, mm_time(p->pubDate), mm_time(p->startTime), mm_time(p->endTime), p->iconURI,
      p->contentLocation, p->link, ITEM_NEW, now, 0);
}

/* "+serviceRef": the look-up goes by the channel and start index, not
 * through every programme of the service. */
constexpr const char* kFindProgram =
    "SELECT programID, endTime, pubDate, programLocalID, title, description, programURI, iconURI, "
    "contentLocation, link FROM program WHERE channelRef = ?1 AND startTime = ?2 AND old = 0 AND "
    "+serviceRef = ?3";

constexpr const char* kFindChannel =
    "SELECT channelID FROM channel WHERE serviceRef = ?1 AND status = 1 AND channelLocalID = ?2 AND "
    "channelNumber = ?3 AND title = ?4 AND description = ?5 AND channelURI = ?6 AND iconURI = ?7 "
    "AND link = ?8 AND copyright = ?9 AND lastBuildDate = ?10 AND ttl = ?11 AND username = ?12 AND "
    "password = ?13";

bool same_text(sqlite3_stmt* st, int column, const gchar* text) {
  const auto* stored = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
  return stored != nullptr && strcmp(stored, text != nullptr ? text : "(NULL)") == 0;
}

/* The old row that already holds this programme as the import would write
 * it, 0 when there is none. */
gint64 unchanged_program(Refresh* r, const epg_parse_data_t* ctx, const program_data_t* p) {
  sqlite3_stmt* st = r->find_program;
  if (st == nullptr || !r->had_programs) return 0;
  db_lock_connection();
  sqlite3_bind_int(st, 1, ctx->last_channelID);
  sqlite3_bind_int64(st, 2, mm_time(p->startTime));
  sqlite3_bind_int(st, 3, ctx->last_serviceID);
  gint64 found = 0;
  while (found == 0 && sqlite3_step(st) == SQLITE_ROW) {
    gint64 id = sqlite3_column_int64(st, 0);
    if (r->taken.count(id) != 0 || sqlite3_column_int64(st, 1) != mm_time(p->endTime) ||
        (p->pubDate != 0 && sqlite3_column_int64(st, 2) != mm_time(p->pubDate)))
      continue;
    if (same_text(st, 3, p->programLocalID) && same_text(st, 4, p->title) &&
        same_text(st, 5, p->description) && same_text(st, 6, p->programURI) &&
        same_text(st, 7, p->iconURI) && same_text(st, 8, p->contentLocation) &&
        same_text(st, 9, p->link))
      found = id;
  }
  sqlite3_reset(st);
  db_unlock_connection();
  return found;
}

/* The old channel row that is this channel as the import would write it
 * (then no longer marked as old), 0 when there is none. */
gint64 unchanged_channel(Refresh* r, const epg_parse_data_t* ctx, const channel_data_t* c,
                         guint number, const gchar* password) {
  sqlite3_stmt* st = r->find_channel;
  if (st == nullptr || !r->had_channels) return 0;
  auto text = [](const gchar* t) { return t != nullptr ? t : "(NULL)"; };
  db_lock_connection();
  sqlite3_bind_int(st, 1, ctx->last_serviceID);
  sqlite3_bind_text(st, 2, text(c->channelLocalID), -1, SQLITE_STATIC);
  sqlite3_bind_int(st, 3, static_cast<int>(number));
  sqlite3_bind_text(st, 4, text(c->title), -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 5, text(c->description), -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 6, text(c->channelURI), -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 7, text(c->iconURI), -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 8, text(ctx->URI), -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 9, text(c->copyright), -1, SQLITE_STATIC);
  sqlite3_bind_int64(st, 10, mm_time(c->lastBuildDate));
  sqlite3_bind_int(st, 11, static_cast<int>(c->ttl));
  sqlite3_bind_text(st, 12, text(ctx->username), -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 13, text(password), -1, SQLITE_STATIC);
  gint64 found = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_reset(st);
  db_unlock_connection();
  if (found != 0 && !query_db(epg_db, "UPDATE channel SET status = 0 WHERE channelID = %lld",
                              static_cast<long long>(found)))
    return -1;
  return found;
}

bool has_programs(gint serviceId) {
  db_lock_connection();
  sqlite3_stmt* st = nullptr;
  bool any = true;
  if (sqlite3_prepare_v2(epg_db->db, "SELECT 1 FROM program WHERE serviceRef = ?1 LIMIT 1", -1, &st,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_int(st, 1, serviceId);
    any = sqlite3_step(st) != SQLITE_DONE;
  }
  sqlite3_finalize(st);
  db_unlock_connection();
  return any;
}

/* Before the commit: the old rows no programme of the new guide kept are
 * marked, to go once the schedule follows. */
bool mark_replaced_programs(gint serviceId, Refresh* r) {
  if (!r->had_programs) return true;
  std::vector<gint64> replaced;
  db_lock_connection();
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(epg_db->db,
                               "SELECT programID FROM program WHERE serviceRef = ?1 AND old = 0",
                               -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int(st, 1, serviceId);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      gint64 id = sqlite3_column_int64(st, 0);
      if (r->taken.count(id) == 0) replaced.push_back(id);
    }
    ok = rc == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  st = nullptr;
  ok = ok && sqlite3_prepare_v2(epg_db->db, "UPDATE program SET old = 1 WHERE programID = ?1", -1,
                                &st, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < replaced.size(); ++i) {
    sqlite3_bind_int64(st, 1, replaced[i]);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  db_unlock_connection();
  return ok;
}

void queue_moves(epg_parse_data_t* ctx, guint ch_id, const program_data_t* program) {
  if (current == nullptr || current->ctx != ctx || ctx->channel_names == nullptr) return;
  auto* name = static_cast<const gchar*>(
      g_hash_table_lookup(ctx->channel_names, GUINT_TO_POINTER(ch_id)));
  if (name == nullptr) return;
  for (GList* l = ctx->schedule; l != nullptr; l = l->next) {
    auto* item = static_cast<ScheduleItem*>(l->data);
    /* Reminders of other guides with the same channel name stay theirs. */
    if (item->service_id != ctx->last_serviceID || item->channel_name == nullptr ||
        g_ascii_strcasecmp(item->channel_name, name) != 0 || item->start_time != program->startTime)
      continue;
    auto* m = g_new0(EpgScheduleMove, 1);
    m->item = item;
    m->new_program_id = static_cast<gint>(program->programID);
    current->moves = g_list_append(current->moves, m);
  }
}

void restore_favourites(gint service_id, GList* favourites) {
  for (GList* l = favourites; l != nullptr; l = l->next) {
    auto* c = static_cast<channel_data_t*>(l->data);
    /* A guide channel's status is a favourite rank, outside channel_status. */
    gint rank = 0;
    memcpy(&rank, &c->status, sizeof rank);
    query_db(epg_db,
             "UPDATE channel SET status = %d WHERE serviceRef = %d AND channelURI = '%q' AND "
             "title = '%q'",
             rank, service_id, c->channelURI, c->title);
  }
}

/* The icons of the new channels and of their programs. A guide has tens of
 * thousands of programs and few icons, so the programs with an icon are
 * noted while they are inserted instead of reading every program again. */
void download_new_channels_icons(epg_parse_data_t* ctx, GArray* icon_programs) {
  GHashTable* channels = g_hash_table_new_full(
      g_direct_hash, g_direct_equal, nullptr,
      reinterpret_cast<GDestroyNotify>(mm_free_channel_data));
  GHashTableIter it;
  gpointer value = nullptr;
  g_hash_table_iter_init(&it, ctx->added_channels);
  while (g_hash_table_iter_next(&it, nullptr, &value)) {
    channel_data_t* channel = nullptr;
    if (mm_get_channel_details(GPOINTER_TO_INT(value), &channel) != METADATA_MANAGER_OK) continue;
    if (hooks.fetch_channel_icon != nullptr)
      hooks.fetch_channel_icon(static_cast<gint>(channel->channelID));
    g_hash_table_insert(channels, GINT_TO_POINTER(channel->channelID), channel);
  }
  for (guint i = 0; i < icon_programs->len; i++) {
    program_data_t* program = nullptr;
    if (mm_get_program_by_id(g_array_index(icon_programs, guint, i), &program) !=
        METADATA_MANAGER_OK)
      continue;
    auto* channel = static_cast<channel_data_t*>(
        g_hash_table_lookup(channels, GINT_TO_POINTER(program->channelRef)));
    if (channel != nullptr && hooks.fetch_program_icon != nullptr)
      hooks.fetch_program_icon(program, channel);
    else
      mm_free_program_data(program);
  }
  g_hash_table_destroy(channels);
}

/* Inside the first transaction (which holds the connection): marks the
 * service's rows as old and parses the new guide beside them. */
bool add_new_guide(gchar* xml_file, epg_parse_data_t* ctx, gint serviceId, Refresh* refresh) {
  refresh->had_programs = has_programs(serviceId);
  if (!query_db(epg_db, "UPDATE channel SET status = %d WHERE serviceRef = %d ", 1, serviceId))
    return false;
  refresh->had_channels = sqlite3_changes(epg_db->db) > 0;
  ctx->type = PARSE_TYPE_CHANNEL | PARSE_TYPE_PROGRAM;
  GError* error = nullptr;
  if (!parse_file(xml_file, ctx, SERVICE_TYPE_PROGRAM_GUIDE, &error)) {
    CNR_LOG_DEBUG("guide refresh of service %d failed: %s", serviceId, error ? error->message : "");
    mm_note_import(serviceId, error);
    g_clear_error(&error);
    return false;
  }
  if (!mark_replaced_programs(serviceId, refresh)) return false;
  mm_note_import(serviceId, nullptr);
  return true;
}

/* First step: the new guide committed beside the old one. */
bool commit_new_guide(gchar* xml_file, epg_parse_data_t* ctx, gint serviceId, Refresh* refresh) {
  if (epg_db == nullptr || !db_begin_transaction(epg_db)) return false;
  db_lock_connection();
  if (sqlite3_prepare_v2(epg_db->db, kInsertProgram, -1, &refresh->insert_program, nullptr) !=
      SQLITE_OK)
    refresh->insert_program = nullptr;
  if (sqlite3_prepare_v2(epg_db->db, kFindProgram, -1, &refresh->find_program, nullptr) !=
      SQLITE_OK)
    refresh->find_program = nullptr;
  if (sqlite3_prepare_v2(epg_db->db, kFindChannel, -1, &refresh->find_channel, nullptr) !=
      SQLITE_OK)
    refresh->find_channel = nullptr;
  db_unlock_connection();
  bool ok = add_new_guide(xml_file, ctx, serviceId, refresh);
  db_lock_connection();
  sqlite3_finalize(refresh->insert_program);
  sqlite3_finalize(refresh->find_program);
  sqlite3_finalize(refresh->find_channel);
  refresh->insert_program = refresh->find_program = refresh->find_channel = nullptr;
  db_unlock_connection();
  if (!ok) {
    db_rollback_transaction(epg_db);
    return false;
  }
  return db_commit_transaction(epg_db);
}

/* Last step once the schedule follows the new rows: the old ones go and the
 * favourites return (after the delete: a favourite's rank may be the mark). */
bool drop_old_guide(gint serviceId, GList* favourites, const Refresh& refresh) {
  /* A service's first guide leaves nothing behind: no second commit. */
  if (!refresh.had_programs && !refresh.had_channels && favourites == nullptr) return true;
  bool had_programs = refresh.had_programs;
  if (!db_begin_transaction(epg_db)) return false;
  bool ok = (!had_programs || query_db(epg_db,
                                       "DELETE FROM program WHERE old = %d AND "
                                       "serviceRef = %d",
                                       1, serviceId)) &&
            query_db(epg_db, "DELETE FROM channel WHERE status = %d AND serviceRef = %d", 1,
                     serviceId);
  if (ok) restore_favourites(serviceId, favourites);
  if (!ok) {
    db_rollback_transaction(epg_db);
    return false;
  }
  return db_commit_transaction(epg_db);
}

/* Undoes the first step when the schedule could not follow: the new rows go
 * and the old ones are what they were, favourite ranks included. */
void drop_new_guide(gint serviceId, GList* favourites, const Refresh& refresh) {
  if (!db_begin_transaction(epg_db)) return;
  bool ok = true;
  if (!refresh.had_programs)
    ok = query_db(epg_db, "DELETE FROM program WHERE serviceRef = %d", serviceId);
  for (size_t i = 0; ok && refresh.had_programs && i < refresh.new_programs.size(); ++i)
    ok = query_db(epg_db, "DELETE FROM program WHERE programID = %lld",
                  static_cast<long long>(refresh.new_programs[i]));
  for (size_t i = 0; ok && i < refresh.new_channels.size(); ++i)
    ok = query_db(epg_db, "DELETE FROM channel WHERE channelID = %lld",
                  static_cast<long long>(refresh.new_channels[i]));
  ok = ok && query_db(epg_db, "UPDATE program SET old = 0 WHERE serviceRef = %d", serviceId) &&
       query_db(epg_db, "UPDATE channel SET status = 0 WHERE serviceRef = %d", serviceId);
  for (GList* l = favourites; ok && l != nullptr; l = l->next) {
    auto* c = static_cast<channel_data_t*>(l->data);
    gint rank = 0;
    memcpy(&rank, &c->status, sizeof rank);
    ok = query_db(epg_db, "UPDATE channel SET status = %d WHERE channelID = %d", rank,
                  static_cast<gint>(c->channelID));
  }
  if (ok) {
    db_commit_transaction(epg_db);
  } else {
    g_warning("guide refresh of service %d: the new guide could not be taken back", serviceId);
    db_rollback_transaction(epg_db);
  }
}

}  // namespace

gboolean init_epg_manager(iptv_application_config_t* config, gint*) {
  priv.db = vod_db;
  priv.config = config;
  epg_db = vod_db;
  return TRUE;
}

void de_init_epg_manager(void) {}

void epg_set_engine_hooks(const EpgEngineHooks* new_hooks) {
  hooks = new_hooks != nullptr ? *new_hooks : EpgEngineHooks{};
}

mm_return_t epg_update_channels_and_programs(gchar* xml_file, gchar* URI, GArray* addedIds,
                                             gint serviceId, channel_data_t* channel) {
  g_assert(xml_file != nullptr && addedIds != nullptr);
  epg_parse_data_t ctx = {};
  ctx.service_ids = addedIds;
  ctx.last_serviceID = serviceId;
  ctx.URI = URI;
  if (channel != nullptr) {
    ctx.username = channel->username;
    ctx.password = channel->password;
  }
  ctx.channelNumber = 1;
  ctx.added_channels = g_hash_table_new(g_direct_hash, g_direct_equal);
  ctx.channel_names = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_free);
  ctx.schedule = scm_get_items_atfer(0);
  GList* favourites = nullptr;
  epg_get_all_channels_list(serviceId, TRUE, &favourites);

  Refresh refresh;
  refresh.ctx = &ctx;
  refresh.icon_programs = g_array_new(FALSE, FALSE, sizeof(guint));
  current = &refresh;
  bool committed = commit_new_guide(xml_file, &ctx, serviceId, &refresh);
  current = nullptr;
  mm_return_t result = METADATA_MANAGER_SERVICE_NOT_FOUND;
  if (committed) {
    bool carried = refresh.moves == nullptr || hooks.carry_schedule_over == nullptr ||
                   hooks.carry_schedule_over(serviceId, refresh.moves);
    if (!carried) {
      g_warning("guide refresh of service %d: the schedule could not follow, guide kept",
                serviceId);
      drop_new_guide(serviceId, favourites, refresh);
    } else if (drop_old_guide(serviceId, favourites, refresh)) {
      result = METADATA_MANAGER_OK;
    } else {
      /* The schedule points at the new rows; the marked old ones go with the
       * next refresh, which marks and deletes again. */
      g_warning("guide refresh of service %d: old rows not removed: %s", serviceId,
                db_ask_last_error_msg(epg_db));
      result = METADATA_MANAGER_OK;
    }
  }
  /* Icons are fetched once the rows they belong to are committed. */
  if (result == METADATA_MANAGER_OK) download_new_channels_icons(&ctx, refresh.icon_programs);
  g_array_free(refresh.icon_programs, TRUE);

  g_list_free_full(refresh.moves, g_free);
  g_list_free_full(favourites, reinterpret_cast<GDestroyNotify>(mm_free_channel_data));
  scm_free_schedule_list(ctx.schedule);
  g_hash_table_destroy(ctx.added_channels);
  g_hash_table_destroy(ctx.channel_names);
  return result;
}

mm_return_t epg_get_program_running_at(gint serviceId, gint channelId, time_t time, GList** list) {
  g_return_val_if_fail(list != nullptr, METADATA_MANAGER_INVALID_PARAMETER);
  long long t = mm_time(time);
  bool ok =
      channelId > 0
          ? get_results_list_db(epg_db,
                                "Select * FROM program WHERE serviceRef=%d AND channelRef=%d AND "
                                "startTime <= %lld AND endTime >= %lld ORDER BY startTime DESC;",
                                mm_read_program_row, list, serviceId, channelId, t, t)
          : get_results_list_db(epg_db,
                                "Select * FROM program WHERE serviceRef=%d AND startTime <= %lld "
                                "AND endTime >= %lld ORDER BY startTime DESC;",
                                mm_read_program_row, list, serviceId, t, t);
  return ok ? METADATA_MANAGER_OK : METADATA_MANAGER_PROGRAM_NOT_FOUND;
}

mm_return_t epg_get_all_channels_list(gint service_id, gboolean favorite, GList** list) {
  g_return_val_if_fail(list != nullptr, METADATA_MANAGER_INVALID_PARAMETER);
  bool ok = favorite
                ? get_results_list_db(epg_db,
                                      "Select * FROM channel WHERE status <> 0 AND serviceRef = %d "
                                      "ORDER BY status DESC",
                                      mm_read_channel_row, list, service_id)
                : get_results_list_db(epg_db,
                                      "Select * FROM channel WHERE serviceRef = %d ORDER BY "
                                      "channelNumber ASC",
                                      mm_read_channel_row, list, service_id);
  return ok ? METADATA_MANAGER_OK : METADATA_MANAGER_SERVICE_NOT_FOUND;
}

mm_return_t epg_update_program_details(program_data_t* program, guint32 video, gint mmc,
                                       gint downloadID) {
  g_return_val_if_fail(program != nullptr, METADATA_MANAGER_INVALID_PARAMETER);
  return query_db(
             epg_db,
             "UPDATE program SET videoID = %d, mmcID = %d, downloadID = %d WHERE programID = %d",
             static_cast<gint>(video), mmc, downloadID, static_cast<gint>(program->programID))
             ? METADATA_MANAGER_OK
             : METADATA_MANAGER_UPDATE_SERVICE_FAILED;
}

void epg_add_service_cb(guint, action_type, service_data_t* pdata, gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if ((ctx->type & PARSE_TYPE_SERVICE) == 0 || ctx->error != 0) return;
  mm_parse_store_service(ctx, epg_db, "guide import", pdata, 0);
}

void epg_add_service_details_cb(guint, action_type, service_details_t* pdata,
                                gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if ((ctx->type & PARSE_TYPE_SERVICE) == 0 || ctx->error != 0) return;
  mm_parse_store_service_details(ctx, epg_db, "guide import", pdata);
}

namespace {

/* A channel the plug-in made from an id alone (its programmes came first)
 * gets the details of its late declaration. */
void update_added_channel(epg_parse_data_t* ctx, guint ch_id, const channel_data_t* pdata) {
  gint row = ctx->added_channels != nullptr ? GPOINTER_TO_INT(g_hash_table_lookup(
                                                  ctx->added_channels, GUINT_TO_POINTER(ch_id)))
                                            : 0;
  if (row == 0) return;
  if (!query_db(epg_db,
                "UPDATE channel SET channelLocalID = '%q', title = '%q', description = '%q', "
                "channelURI = '%q', iconURI = '%q' WHERE channelID = %d",
                pdata->channelLocalID, pdata->title, pdata->description, pdata->channelURI,
                pdata->iconURI, row)) {
    fail(ctx, "channel update");
    return;
  }
  if (ctx->channel_names != nullptr)
    g_hash_table_replace(ctx->channel_names, GUINT_TO_POINTER(ch_id), g_strdup(pdata->title));
}

}  // namespace

void epg_add_channel_cb(guint, guint ch_id, action_type action, channel_data_t* pdata,
                        gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if ((ctx->type & PARSE_TYPE_CHANNEL) == 0 || ctx->error != 0) return;
  if (action == ACTION_UPDATE) return update_added_channel(ctx, ch_id, pdata);
  guint number = ctx->channelNumber++;
  long long now = mm_time(time(nullptr));
  gchar* protected_password = nullptr;
  if (!cnr_password_protect_for_save(ctx->password, &protected_password)) {
    fail_without_key(ctx);
    return;
  }
  OwnedText password(protected_password);
  Refresh* r = current != nullptr && current->ctx == ctx ? current : nullptr;
  gint64 kept = r != nullptr ? unchanged_channel(r, ctx, pdata, number, password.get()) : 0;
  if (kept < 0) {
    fail(ctx, "channel update");
    return;
  }
  if (kept > 0) {
    pdata->channelID = static_cast<guint>(kept);
  } else if (
      !query_db(
          epg_db,
          "INSERT INTO channel VALUES(NULL, %d, '%q', %d, '%q', '%q', '%q','%q', '%q', '%q', %lld, "
          "%d, '%q','%q', %d, '%q', %lld)",
          ctx->last_serviceID, pdata->channelLocalID, number, pdata->title, pdata->description,
          pdata->channelURI, pdata->iconURI, ctx->URI, pdata->copyright,
          mm_time(pdata->lastBuildDate), pdata->ttl, ctx->username, password.get(), 0,
          static_cast<const gchar*>(nullptr), now)) {
    pdata->channelID = 0;
    fail(ctx, "channel insert");
    return;
  } else {
    pdata->channelID = epg_db->last_insert_rowid;
    if (r != nullptr) r->new_channels.push_back(pdata->channelID);
  }
  ctx->last_channelID = static_cast<gint>(pdata->channelID);
  mm_parse_append_id(ctx, ctx->last_channelID);
  if (ctx->added_channels != nullptr)
    g_hash_table_replace(ctx->added_channels, GUINT_TO_POINTER(ch_id),
                         GINT_TO_POINTER(ctx->last_channelID));
  if (ctx->channel_names != nullptr)
    g_hash_table_replace(ctx->channel_names, GUINT_TO_POINTER(ch_id), g_strdup(pdata->title));
}

void epg_add_program_cb(guint, guint ch_id, guint, action_type, program_data_t* pdata,
                        gconstpointer user_data) {
  g_assert(pdata != nullptr);
  epg_parse_data_t* ctx = mm_parse_context(user_data);
  if ((ctx->type & (PARSE_TYPE_CHANNEL | PARSE_TYPE_PROGRAM)) == 0 || ctx->error != 0) return;
  ctx->last_channelID = ctx->added_channels != nullptr
                            ? GPOINTER_TO_INT(
                                  g_hash_table_lookup(ctx->added_channels, GUINT_TO_POINTER(ch_id)))
                            : 0;
  if ((ctx->type & PARSE_TYPE_UPDATE) != 0) return;
  /* A program without a channel row would never be shown nor cleaned. */
  if (ctx->last_channelID == 0) {
    g_message("guide import: a program of unknown channel %u left out", ch_id);
    return;
  }
  Refresh* r = current != nullptr && current->ctx == ctx ? current : nullptr;
  gint64 kept = r != nullptr ? unchanged_program(r, ctx, pdata) : 0;
  if (kept != 0) {
    /* Its row, marks and icon stay as they are. */
    r->taken.insert(kept);
    pdata->programID = static_cast<guint>(kept);
    pdata->channelRef = static_cast<guint>(ctx->last_channelID);
    queue_moves(ctx, ch_id, pdata);
    return;
  }
  long long now = mm_time(time(nullptr));
  if (pdata->pubDate == 0) pdata->pubDate = static_cast<time_t>(now);
  if (!insert_program(ctx, pdata, now)) {
    pdata->programID = 0;
    fail(ctx, "program insert");
    return;
  }
  pdata->programID = epg_db->last_insert_rowid;
  pdata->channelRef = static_cast<guint>(ctx->last_channelID);
  if (r != nullptr && r->had_programs) {
    r->taken.insert(pdata->programID);
    r->new_programs.push_back(pdata->programID);
  }
  if (current != nullptr && current->ctx == ctx && pdata->iconURI != nullptr &&
      *pdata->iconURI != '\0' && g_ascii_strcasecmp(pdata->iconURI, "(NULL)") != 0)
    g_array_append_val(current->icon_programs, pdata->programID);
  queue_moves(ctx, ch_id, pdata);
}
