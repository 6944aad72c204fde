// Feed import speed: a generated RSS feed imported through the plug-in host,
// the RSS plug-in and the store, beside the raw limit measured in the same
// process: one xmlTextReader pass over the same bytes plus prepared-statement
// inserts of the same rows in one transaction.
//
//   bench_feed_import [items...]     (default 5000 20000)
#include <glib/gstdio.h>
#include <libxml/xmlreader.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "metadata_internal.h"
#include "metadata_schema.h"
#include "plugin.h"

namespace {

using cnrbench::BenchHome;
using cnrbench::Clock;
using cnrbench::ms_since;
using cnrbench::parse_pass;
using cnrbench::parser_of;
using cnrbench::reader_pass;
using cnrbench::reset_peak_rss;
using cnrbench::status_kb;

// Builds the whole feed in memory, at roughly 1.2 KB per item, of which 760 bytes are filler. The
// item number goes into the title, link, guid, description, enclosure and thumbnail, so no two
// items share an identity, while the publication date is the same throughout.
std::string make_feed(int items) {
  std::string f =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
      "xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\n<channel>\n"
      "<title>Bench feed</title><link>https://bench.example.org/</link>"
      "<description>Generated</description><ttl>60</ttl>\n";
  std::string filler(760, 'x');
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    f += "<item><title>Episode " + n +
         " of the bench feed</title>"
         "<link>https://bench.example.org/episodes/" +
         n +
         "</link>"
         "<guid isPermaLink=\"false\">bench-" +
         n +
         "</guid>"
         "<pubDate>Tue, 15 Dec 2026 20:00:00 +0100</pubDate>"
         "<description><![CDATA[<p>Episode " +
         n + ": " + filler +
         "</p>]]></description>"
         "<enclosure url=\"https://cdn.bench.example.org/v/" +
         n +
         ".mp4\" length=\"12345678\" "
         "type=\"video/mp4\"/>"
         "<media:thumbnail url=\"https://cdn.bench.example.org/t/" +
         n +
         ".jpg\"/>"
         "<itunes:duration>12:34</itunes:duration></item>\n";
  }
  f += "</channel>\n</rss>\n";
  return f;
}

// The RSS plug-in's parse alone, with callbacks that store nothing.
double plugin_pass(const std::string& file) {
  // The static keeps the parser found by the first call, so later repetitions time the parse
  // without looking it up again. A result of -1 means that no parser was found, not a time.
  static plugin_parse_file_fn parse = parser_of(CNR_BENCH_PLUGINDIR "/librss_parser.so");
  return parse != nullptr ? parse_pass(parse, file) : -1;
}

// One stored programme, in the order stored_rows() selects it. prepared_inserts() picks the texts
// by index, so a change to the column list must be made in both places.
struct Row {
  std::vector<std::string> text;  // localID, title, description, URI, icon, link
  long long pub;
  long long length;
};

// The program rows the import stored, to insert them again by hand.
std::vector<Row> stored_rows() {
  std::vector<Row> rows;
  // The callback runs once per row and copies the column texts, which SQLite keeps valid only
  // during the callback. Returning 0 lets the query go on; another value would abort it.
  sqlite3_exec(
      vod_db->db,
      "SELECT programLocalID, title, description, programURI, iconURI, link, pubDate, length "
      "FROM program",
      [](void* arg, int, char** v, char**) {
        auto* out = static_cast<std::vector<Row>*>(arg);
        out->push_back({{v[0], v[1], v[2], v[3], v[4], v[5]}, atoll(v[6]), atoll(v[7])});
        return 0;
      },
      &rows, nullptr);
  return rows;
}

// Measures the database half of the raw limit. The clock runs from BEGIN to COMMIT, so preparing
// the statement and writing the transaction out count, while creating the tables and indexes and
// closing the database do not.
double prepared_inserts(const std::vector<Row>& rows, const std::string& db_file) {
  // Each repetition uses the same path, so the previous database has to go first or its rows would
  // still be in the tables.
  g_unlink(db_file.c_str());
  DBConnection* db = init_db(const_cast<gchar*>(db_file.c_str()), MM_SCHEMA_ENTRIES, mm_schema());
  // The same tables as the store's, indexes included: every insert keeps them.
  mm_schema_add_indexes(db);
  auto t0 = Clock::now();
  sqlite3_exec(db->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // The INSERT names no columns, so it depends on the number and order of columns in the program
  // table. The nine placeholders are numbered from left to right: 5 and 9 both take the
  // publication date, and the icon and link come after the length, as 7 and 8.
  sqlite3_prepare_v2(db->db,
                     "INSERT INTO program VALUES(NULL, 1, 1, ?, ?, ?, NULL, ?, ?, NULL, NULL, ?, "
                     "?, '(NULL)', ?, NULL, 0, NULL, NULL, NULL, ?, 0)",
                     -1, &st, nullptr);
  for (const Row& r : rows) {
    // SQLITE_STATIC makes SQLite use the strings in place without copying them. That holds because
    // rows outlives every step of the statement.
    sqlite3_bind_text(st, 1, r.text[0].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, r.text[1].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r.text[2].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, r.text[3].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 5, r.pub);
    sqlite3_bind_int64(st, 6, r.length);
    sqlite3_bind_text(st, 7, r.text[4].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 8, r.text[5].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 9, r.pub);
    sqlite3_step(st);
    // A statement must be reset before it can be bound and stepped again. Old bindings survive a
    // reset, but all nine are replaced for the next row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db->db, "COMMIT", nullptr, nullptr, nullptr);
  double ms = ms_since(t0);
  close_db(db);
  return ms;
}

// Times of one repetition. limit_ms already contains reader_ms, whereas plugin_ms comes from a
// separate pass and is not a share subtracted from import_ms.
struct Result {
  double import_ms, update_ms, limit_ms, reader_ms, plugin_ms;
  long import_peak_kb;  // growth of the resident set during the import
};

// Runs one repetition: import into a service just added, import the same file again into the
// channel this created, then measure the limit with the rows that were stored. A failed start or
// first import ends the process, so no figures are printed for it.
Result run_once(const std::string& feed_file, const std::string& dir) {
  if (!init_metadata_manager(nullptr, TRUE)) std::exit(1);
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://bench.example.org/feed.rss");
  s.s_type = SERVICE_TYPE_VODCAST;
  mm_add_service(&s, &d);
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  channel_data_t c = {};
  long rss_before = status_kb("VmRSS:");
  // The high water mark has to be reset right before the import, or an earlier peak would be
  // counted. With 40,000 KB resident before and a peak of 65,000 KB, the growth is 25,000 KB.
  reset_peak_rss();
  auto t0 = Clock::now();
  mm_return_t rc = mm_add_channels_and_programs(const_cast<gchar*>(feed_file.c_str()), s.serviceURI,
                                                ids, s.serviceID, &c);
  double import_ms = ms_since(t0);
  long import_peak = status_kb("VmHWM:") - rss_before;
  // The generated feed holds a single channel, so exactly one id is expected, and the update below
  // relies on it.
  if (rc != METADATA_MANAGER_OK || ids->len != 1) std::exit(1);
  gint channel = g_array_index(ids, gint, 0);
  g_array_free(ids, TRUE);
  channel_data_t* stored = nullptr;
  mm_get_channel_details(channel, &stored);
  t0 = Clock::now();
  mm_add_programs(const_cast<gchar*>(feed_file.c_str()), channel, stored);
  double update_ms = ms_since(t0);
  mm_free_channel_data(stored);
  // The rows must be read while the store is open, as stored_rows() goes through vod_db.
  std::vector<Row> rows = stored_rows();
  de_init_metadata_manager();
  double reader = reader_pass(feed_file);
  double limit = reader + prepared_inserts(rows, dir + "/limit.db");
  return {import_ms, update_ms, limit, reader, plugin_pass(feed_file), import_peak};
}

}  // namespace

int main(int argc, char** argv) {
  BenchHome home;
  xmlInitParser();
  if (!init_plugins_from(CNR_BENCH_PLUGINDIR)) return 1;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {5000, 20000};
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  for (int items : sizes) {
    std::string file = home.path() + "/feed.rss";
    std::string text = make_feed(items);
    g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
    // The text is on disk by now. Dropping it here keeps megabytes of generated feed from staying
    // allocated during the runs.
    text.clear();
    text.shrink_to_fit();
    // The times start far above any real one so that the first repetition replaces them. Each
    // field keeps its own minimum, so the printed ratio may pair the import of one repetition with
    // the limit of another. The memory figure keeps the maximum instead.
    Result best = {1e12, 1e12, 1e12, 1e12, 1e12, 0};
    for (int rep = 0; rep < 5; ++rep) {
      Result r = run_once(file, home.path());
      best.import_ms = std::min(best.import_ms, r.import_ms);
      best.update_ms = std::min(best.update_ms, r.update_ms);
      best.limit_ms = std::min(best.limit_ms, r.limit_ms);
      best.reader_ms = std::min(best.reader_ms, r.reader_ms);
      best.plugin_ms = std::min(best.plugin_ms, r.plugin_ms);
      best.import_peak_kb = std::max(best.import_peak_kb, r.import_peak_kb);
    }
    struct stat st;
    g_stat(file.c_str(), &st);
    std::printf(
        "%6d items (%.1f MB): import %.1f ms, raw limit %.1f ms (ratio %.2f); update of the same "
        "file %.1f ms; resident set grew by %ld KB during the import\n",
        items, st.st_size / 1e6, best.import_ms, best.limit_ms, best.import_ms / best.limit_ms,
        best.update_ms, best.import_peak_kb);
    std::printf("        of which: reader pass %.1f ms, plug-in parse without storing %.1f ms\n",
                best.reader_ms, best.plugin_ms);
    // The goals are only printed; the exit status stays 0 when they are missed. An update of 90 ms
    // after a first import of 100 ms shows as 0.90.
    std::printf(
        "        update / first import %.2f (goal <= 1.00), first import / raw limit %.2f (goal <= 1.30)\n",
        best.update_ms / best.import_ms, best.import_ms / best.limit_ms);
  }
  return 0;
}
