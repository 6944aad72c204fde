/* The objects of primary.db. The column order is the stored format: rows are
 * read back by position. */
#include "metadata_schema.h"

namespace {

gchar* entries[MM_SCHEMA_ENTRIES][2] = {
    {const_cast<gchar*>("service"),
     const_cast<gchar*>(
         "CREATE TABLE service (serviceID INTEGER PRIMARY KEY, serviceURI TEXT, type INTEGER, "
         "p_type INTEGER, c_type INTEGER, iconURI TEXT, username TEXT, password TEXT, "
         "serviceAccountURI TEXT, IAP TEXT, status INTEGER, timeEnter DATETIME);")},
    {const_cast<gchar*>("channel"),
     const_cast<gchar*>(
         "CREATE TABLE channel (channelID INTEGER PRIMARY KEY, serviceRef INTEGER, "
         "channelLocalID TEXT, channelNumber INTEGER, title TEXT, description TEXT, "
         "channelURI TEXT, iconURI TEXT, link TEXT, copyright TEXT, lastBuildDate DATETIME, "
         "ttl INTEGER, username TEXT, password TEXT, status INTEGER, etag TEXT, "
         "timeEnter DATETIME);")},
    {const_cast<gchar*>("program"),
     const_cast<gchar*>(
         "CREATE TABLE program (programID INTEGER PRIMARY KEY, serviceRef INTEGER, "
         "channelRef INTEGER, programLocalID TEXT, title TEXT, description TEXT, genre TEXT, "
         "programURI TEXT, pubDate INTEGER, startTime DATETIME, endTime DATETIME, length TEXT, "
         "iconURI TEXT, contentLocation TEXT, link TEXT, parentalRating INTEGER, "
         "status INTEGER, downloadID INTEGER, videoID INTEGER, mmcID INTEGER, "
         "timeEnter DATETIME, old INTEGER);")},
    {const_cast<gchar*>("service_detail"),
     const_cast<gchar*>(
         "CREATE TABLE service_detail (serviceDetailsID INTEGER PRIMARY KEY, "
         "serviceRef INTEGER, serviceLanguage TEXT, title TEXT, description TEXT);")},
    {const_cast<gchar*>("control"),
     const_cast<gchar*>("CREATE TABLE control (controlID INTEGER PRIMARY KEY, serviceRef INTEGER, "
                        "init INTEGER, status INTEGER, lastUpdated INTEGER);")},
    {const_cast<gchar*>("channelNumber_idx"),
     const_cast<gchar*>("CREATE INDEX channelNumber_idx ON channel(channelNumber);")},
};

gchar** list[MM_SCHEMA_ENTRIES] = {entries[0], entries[1], entries[2],
                                   entries[3], entries[4], entries[5]};

/* Which statements use which index is listed in ARCHITECTURE.md. */
const gchar* const indexes[] = {
    /* The guide view: one channel's programmes of a day (startTime below the
     * day's end, so the rows of later days are not read), and the start and
     * end of the guide's data. Made before the others: where an index below
     * serves a statement just as well, SQLite takes the one made last. */
    "CREATE INDEX IF NOT EXISTS program_channel_start_idx ON program(channelRef, startTime);",
    /* On the expressions startTime + 0 and endTime + 0, which only the
     * time-span read names, so that no statement on the columns themselves
     * is drawn to them. */
    "CREATE INDEX IF NOT EXISTS program_service_start_idx ON program(serviceRef, startTime + 0);",
    "CREATE INDEX IF NOT EXISTS program_service_end_idx ON program(serviceRef, endTime + 0);",
    /* A channel's programs, newest last: the panes, the views, icon fetches,
     * marking and deleting a feed's old rows. */
    "CREATE INDEX IF NOT EXISTS program_channel_idx ON program(channelRef, pubDate);",
    /* A service's programs: the import's look-up table, a guide's programs,
     * marking and deleting a guide's old rows, deletes. Row order within a
     * service, so that a guide's programmes, which come channel by channel,
     * are added at its end instead of all over it. */
    "CREATE INDEX IF NOT EXISTS program_service_idx ON program(serviceRef);",
    /* The newest videos of the Internet videos pane. Guide programmes have
     * no publication date and stay out of it. */
    "CREATE INDEX IF NOT EXISTS program_pubdate_idx ON program(pubDate) WHERE pubDate > 0;",
    /* Downloads that were running when the program last stopped (status bit
     * ITEM_PROGRESS, 4), turned into resumable ones at every start: only
     * those rows are in it, so the start reads no other. */
    "CREATE INDEX IF NOT EXISTS program_resume_idx ON program(status) WHERE (status & 4) <> 0;",
    "CREATE INDEX IF NOT EXISTS channel_service_idx ON channel(serviceRef);",
    "CREATE INDEX IF NOT EXISTS service_detail_service_idx ON service_detail(serviceRef);",
    nullptr,
};

}  // namespace

gchar*** mm_schema(void) { return list; }

const gchar* const* mm_schema_indexes(void) { return indexes; }

gboolean mm_schema_add_indexes(DBConnection* db) {
  for (const gchar* const* i = indexes; *i != nullptr; ++i)
    if (!query_db(db, "%s", *i)) return FALSE;
  return TRUE;
}
