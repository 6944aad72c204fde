// A fresh primary.db in the test program's temporary home for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata_internal.h"

namespace cnrtest {

// Opens the metadata database before each test and closes it after, with static helpers that put
// rows in and read them back as text. add_feed stores the service through mm_add_service;
// channels, programs and queries go as SQL straight to the global vod_db. The helpers check with
// EXPECT, so a failed statement fails the test while the helper still runs on.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_metadata_manager(nullptr, TRUE)); }
  void TearDown() override { de_init_metadata_manager(); }

  static std::string db_path() { return std::string(g_get_home_dir()) + "/cinerra/primary.db"; }

  // One column of every row of a query, "<null>" for SQL NULL.
  static std::vector<std::string> column(const std::string& sql) {
    char** table = nullptr;
    int rows = 0, cols = 0;
    // Passed as the argument of "%s", so that a % inside the query is not read as a format.
    EXPECT_TRUE(get_results_db(vod_db, "%s", &table, &rows, &cols, sql.c_str())) << sql;
    std::vector<std::string> out;
    // Row 0 holds the column names, so data begins at r = 1; with two columns, row 3 starts at
    // table[6].
    for (int r = 1; r <= rows; ++r) out.push_back(table[r * cols] ? table[r * cols] : "<null>");
    free_results_db(table);
    return out;
  }
  static std::string value(const std::string& sql) {
    auto c = column(sql);
    return c.empty() ? "<none>" : c[0];
  }
  // Every row of the program table as text, to compare whole states.
  static std::vector<std::string> program_rows() {
    // In SQL, || gives NULL when either side is NULL: ifnull keeps a row without old readable,
    // while a NULL in another column turns the whole row into "<null>".
    return column(
        "SELECT programID||'|'||serviceRef||'|'||channelRef||'|'||title||'|'||programURI||'|'||"
        "status||'|'||ifnull(old,'') FROM program ORDER BY programID");
  }

  // A feed service with its channel; returns the channel id.
  static gint add_feed(gint* service_id, const char* uri = "https://video.example.org/feed.rss") {
    service_data_t s = {};
    service_details_t d = {};
    s.serviceURI = const_cast<gchar*>(uri);
    s.s_type = SERVICE_TYPE_VODCAST;
    s.p_type = PROTOCOL_TYPE_RSS20;
    d.title = const_cast<gchar*>("Feed");
    EXPECT_EQ(mm_add_service(&s, &d), METADATA_MANAGER_OK);
    *service_id = static_cast<gint>(s.serviceID);
    EXPECT_TRUE(query_db(vod_db,
                         "INSERT INTO channel (serviceRef, title, link, ttl, status) "
                         "VALUES (%d, 'Feed', '%q', 0, 0)",
                         *service_id, uri));
    return static_cast<gint>(vod_db->last_insert_rowid);
  }

  static guint add_program(gint service, gint channel, const char* title, long long pub_date,
                           guint status = 0, long long start = 0, long long end = 0) {
    EXPECT_TRUE(query_db(vod_db,
                         "INSERT INTO program (serviceRef, channelRef, title, programURI, pubDate, "
                         "startTime, endTime, status, old) VALUES (%d, %d, '%q', "
                         "'https://cdn.example.org/%q.mp4', %lld, %lld, %lld, %u, 0)",
                         service, channel, title, title, pub_date, start, end, status));
    return vod_db->last_insert_rowid;
  }

  // Uses up the list: the titles are copied out, then the list and its programs are freed.
  static std::vector<std::string> titles(GList* programs) {
    std::vector<std::string> out;
    for (GList* l = programs; l; l = l->next)
      out.push_back(static_cast<program_data_t*>(l->data)->title);
    g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(mm_free_program_data));
    return out;
  }
};

}  // namespace cnrtest
