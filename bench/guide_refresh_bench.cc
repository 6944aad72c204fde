// Guide refresh speed: a generated XMLTV guide (120 channels x 14 days,
// about 50,000 programmes) refreshed into a guide service through the
// plug-in host, the XMLTV plug-in and the guide store, beside the raw limit
// measured in the same process: one xmlTextReader pass over the same file
// plus prepared-statement inserts of the same rows in one transaction.
//
//   bench_guide_refresh [channels days]     (default 120 14)
#include <glib/gstdio.h>
#include <libxml/xmlreader.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_epg.h"
#include "metadata_internal.h"
#include "metadata_schema.h"
#include "plugin.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long status_kb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n + 1);
  std::fclose(f);
  return kb;
}

void reset_peak_rss() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Programmes of 48 minutes: 30 a day per channel.
std::string make_guide(int channels, int days) {
  std::string g =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
  for (int c = 0; c < channels; ++c)
    g += "<channel id=\"ch" + std::to_string(c) + ".bench\"><display-name>Channel " +
         std::to_string(c) + "</display-name><icon src=\"https://tv.bench/icons/" +
         std::to_string(c) + ".png\"/><url>https://tv.bench/" + std::to_string(c) +
         "</url></channel>\n";
  std::string filler(330, 'x');
  time_t t0 = 1798761600;  // 2027-01-01 00:00 UTC
  char a[32], b[32];
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < days * 30; ++i) {
      time_t start = t0 + i * 2880, stop = start + 2880;
      strftime(a, sizeof a, "%Y%m%d%H%M%S +0000", gmtime(&start));
      strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", gmtime(&stop));
      g += std::string("<programme start=\"") + a + "\" stop=\"" + b + "\" channel=\"ch" +
           std::to_string(c) + ".bench\"><title lang=\"en\">Programme " + std::to_string(i % 50) +
           "</title><sub-title>Part " + std::to_string(i) + "</sub-title><desc lang=\"en\">About " +
           std::to_string(i) + ": " + filler + "</desc><category>Bench</category></programme>\n";
    }
  }
  return g + "</tv>\n";
}

double reader_pass(const std::string& file) {
  auto t0 = Clock::now();
  xmlTextReaderPtr r = xmlReaderForFile(file.c_str(), nullptr, XML_PARSE_NONET);
  size_t bytes = 0;
  while (xmlTextReaderRead(r) == 1) {
    const xmlChar* v = xmlTextReaderConstValue(r);
    if (v != nullptr) bytes += static_cast<size_t>(xmlStrlen(v));
  }
  xmlFreeTextReader(r);
  if (bytes == 0) std::fprintf(stderr, "reader read nothing\n");
  return ms_since(t0);
}

void ignore_service(guint, action_type, service_data_t_v1*, gconstpointer) {}
void ignore_details(guint, action_type, service_details_t_v1*, gconstpointer) {}
void ignore_channel(guint, guint, action_type, channel_data_t_v1*, gconstpointer) {}
void ignore_program(guint, guint, guint, action_type, program_data_t_v1*, gconstpointer) {}

// The XMLTV plug-in's parse alone, with callbacks that store nothing.
double plugin_pass(const std::string& file) {
  static plugin_parse_file_fn parse = nullptr;
  if (parse == nullptr) {
    gchar* path = g_build_filename(CNR_BENCH_PLUGINDIR, "libxmltv_parser.so", nullptr);
    GModule* m = g_module_open(path, G_MODULE_BIND_LAZY);
    g_free(path);
    gpointer p = nullptr;
    if (m == nullptr || !g_module_symbol(m, PLUGIN_PARSE_FILE_SYMBOL, &p)) return -1;
    parse = reinterpret_cast<plugin_parse_file_fn>(p);
  }
  auto t0 = Clock::now();
  parse(file.c_str(), plugin_fn_cast<GFunc>(&ignore_service),
        plugin_fn_cast<GFunc>(&ignore_details), plugin_fn_cast<GFunc>(&ignore_channel),
        plugin_fn_cast<GFunc>(&ignore_program), nullptr, FALSE, nullptr, nullptr);
  return ms_since(t0);
}

struct Row {
  std::vector<std::string> text;  // localID, title, description, URI, icon, location, link
  long long channel, pub, start, end;
};

std::vector<Row> stored_rows() {
  std::vector<Row> rows;
  sqlite3_exec(
      vod_db->db,
      "SELECT programLocalID, title, description, programURI, iconURI, contentLocation, link, "
      "channelRef, pubDate, startTime, endTime FROM program",
      [](void* arg, int, char** v, char**) {
        auto* out = static_cast<std::vector<Row>*>(arg);
        out->push_back({{v[0], v[1], v[2], v[3], v[4], v[5], v[6]},
                        atoll(v[7]),
                        atoll(v[8]),
                        atoll(v[9]),
                        atoll(v[10])});
        return 0;
      },
      &rows, nullptr);
  return rows;
}

double prepared_inserts(const std::vector<Row>& rows, const std::string& db_file) {
  g_unlink(db_file.c_str());
  DBConnection* db = init_db(const_cast<gchar*>(db_file.c_str()), MM_SCHEMA_ENTRIES, mm_schema());
  // The same tables as the store's, indexes included: every insert keeps them.
  mm_schema_add_indexes(db);
  auto t0 = Clock::now();
  sqlite3_exec(db->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db->db,
      "INSERT INTO program VALUES(NULL, 1, ?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8, NULL, ?9, ?10, "
      "?11, NULL, 64, NULL, NULL, NULL, ?6, 0)",
      -1, &st, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_int64(st, 1, r.channel);
    for (int i = 0; i < 4; ++i) sqlite3_bind_text(st, 2 + i, r.text[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 6, r.pub);
    sqlite3_bind_int64(st, 7, r.start);
    sqlite3_bind_int64(st, 8, r.end);
    for (int i = 4; i < 7; ++i) sqlite3_bind_text(st, 5 + i, r.text[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db->db, "COMMIT", nullptr, nullptr, nullptr);
  double ms = ms_since(t0);
  close_db(db);
  return ms;
}

struct Result {
  double refresh_ms, limit_ms, reader_ms, plugin_ms;
  long peak_kb;
  size_t rows;
};

Result run_once(const std::string& file, const std::string& dir) {
  if (!init_metadata_manager(nullptr, TRUE)) std::exit(1);
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://tv.bench/guide.xml");
  s.s_type = SERVICE_TYPE_PROGRAM_GUIDE;
  mm_add_service(&s, &d);
  channel_data_t c = {};
  c.serviceRef = s.serviceID;
  c.link = s.serviceURI;
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  long rss_before = status_kb("VmRSS:");
  reset_peak_rss();
  auto t0 = Clock::now();
  mm_return_t rc = epg_update_channels_and_programs(const_cast<gchar*>(file.c_str()), c.link, ids,
                                                    static_cast<gint>(s.serviceID), &c);
  double refresh_ms = ms_since(t0);
  long peak = status_kb("VmHWM:") - rss_before;
  g_array_free(ids, TRUE);
  if (rc != METADATA_MANAGER_OK) std::exit(1);
  std::vector<Row> rows = stored_rows();
  de_init_metadata_manager();
  double reader = reader_pass(file);
  double limit = reader + prepared_inserts(rows, dir + "/limit.db");
  return {refresh_ms, limit, reader, plugin_pass(file), peak, rows.size()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  gchar* home = g_dir_make_tmp("cnrbench-XXXXXX", nullptr);
  g_setenv("HOME", home, TRUE);
  xmlInitParser();
  if (!init_plugins_from(CNR_BENCH_PLUGINDIR)) return 1;
  int channels = argc > 2 ? std::atoi(argv[1]) : 120;
  int days = argc > 2 ? std::atoi(argv[2]) : 14;
  std::string file = std::string(home) + "/guide.xml";
  std::string text = make_guide(channels, days);
  g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
  size_t size = text.size();
  text.clear();
  text.shrink_to_fit();
  // Medians of several runs, and the spread of the ratio: the goal is a
  // steady one.
  std::vector<double> refresh, limit, reader, plugin, ratio;
  long peak = 0;
  size_t rows = 0;
  for (int rep = 0; rep < 7; ++rep) {
    Result r = run_once(file, home);
    refresh.push_back(r.refresh_ms);
    limit.push_back(r.limit_ms);
    reader.push_back(r.reader_ms);
    plugin.push_back(r.plugin_ms);
    ratio.push_back(r.refresh_ms / r.limit_ms);
    peak = std::max(peak, r.peak_kb);
    rows = r.rows;
  }
  std::printf(
      "%d channels x %d days: %zu programmes (%.1f MB): refresh %.1f ms, raw limit %.1f ms "
      "(ratio %.2f, from %.2f to %.2f over %zu runs; goal <= 1.30); resident set grew by %ld KB "
      "during the refresh\n",
      channels, days, rows, size / 1e6, median(refresh), median(limit), median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
      ratio.size(), peak);
  std::printf("        of which: reader pass %.1f ms, plug-in parse without storing %.1f ms\n",
              median(reader), median(plugin));
  gchar* cmd = g_strdup_printf("rm -rf '%s'", home);
  if (std::system(cmd) != 0) std::fprintf(stderr, "cannot remove %s\n", home);
  g_free(cmd);
  g_free(home);
  return 0;
}
