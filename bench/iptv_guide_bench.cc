// IPTV guide refresh speed: a generated 7-day XMLTV guide for 100 channels
// (and its M3U channel list) served by nginx on loopback, fetched and turned
// into the import document by the installed IPTV plug-in, then imported by
// the engine's guide import, beside the guide benchmark's raw limit for the
// same guide measured in the same run: one xmlTextReader pass over the
// provider's file plus prepared-statement inserts of the same rows in one
// transaction. Needs the staged installation (ctest -R stage_install).
//   bench_iptv_guide [channels days]      (default 100 7)
// Prints medians of nine runs (a loaded machine varies a lot from one run
// to the next) and the ratio; goal: 1.3 x the limit.
#include <curl/curl.h>
#include <glib/gstdio.h>
#include <libxml/xmlreader.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ci_module.h"
#include "ci_plugin.h"
#include "cnr_paths.h"
#include "engine_epg.h"
#include "harness.h"
#include "metadata_internal.h"
#include "metadata_schema.h"
#include "plugin.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string stamp(time_t t) {
  char b[32];
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", &tm);
  return b;
}

// The guide benchmark's programmes: 48 minutes, 30 a day per channel.
std::string make_guide(int channels, int days, time_t t0) {
  std::string g =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
  for (int c = 0; c < channels; ++c)
    g += "<channel id=\"ch" + std::to_string(c) + ".bench\"><display-name>Channel " +
         std::to_string(c) + "</display-name></channel>\n";
  std::string filler(330, 'x');
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < days * 30; ++i) {
      time_t start = t0 + i * 2880;
      g += "<programme start=\"" + stamp(start) + "\" stop=\"" + stamp(start + 2880) +
           "\" channel=\"ch" + std::to_string(c) + ".bench\"><title lang=\"en\">Programme " +
           std::to_string(i % 50) + "</title><sub-title>Part " + std::to_string(i) +
           "</sub-title><desc lang=\"en\">About " + std::to_string(i) + ": " + filler +
           "</desc><category>Bench</category></programme>\n";
    }
  return g + "</tv>\n";
}

std::string make_list(int channels) {
  std::string l = "#EXTM3U\n";
  for (int c = 0; c < channels; ++c)
    l += "#EXTINF:-1 tvg-id=\"ch" + std::to_string(c) + ".bench\" tvg-logo=\"https://tv.bench/" +
         std::to_string(c) + ".png\",Channel " + std::to_string(c) + "\nhttps://tv.bench/" +
         std::to_string(c) + ".ts\n";
  return l;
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

size_t drop(char*, size_t size, size_t n, void*) { return size * n; }

double fetch_pass(const std::string& url) {
  auto t0 = Clock::now();
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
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
        auto s = [](const char* t) { return std::string(t != nullptr ? t : ""); };
        out->push_back({{s(v[0]), s(v[1]), s(v[2]), s(v[3]), s(v[4]), s(v[5]), s(v[6])},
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
  double total_ms, plugin_ms, import_ms, limit_ms, fetch_ms;
  size_t rows;
};

Result run_once(CIPlugin* plugin, const std::string& guide, const std::string& guide_url,
                const std::string& dir, time_t from, time_t to) {
  std::string out = dir + "/import.xml";
  if (!init_metadata_manager(nullptr, TRUE)) std::exit(1);
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://tv.bench/list.m3u");
  s.s_type = SERVICE_TYPE_VIDEOREMOTE;
  mm_add_service(&s, &d);
  channel_data_t c = {};
  c.serviceRef = s.serviceID;
  gchar* link = g_strconcat("file://", out.c_str(), nullptr);
  c.link = link;
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  auto t0 = Clock::now();
  if (!cap_epg_browsing_get_all(CI_CAP_EPG_BROWSING(plugin), from, to, out.c_str())) std::exit(1);
  double plugin_ms = ms_since(t0);
  auto t1 = Clock::now();
  mm_return_t rc = epg_update_channels_and_programs(const_cast<gchar*>(out.c_str()), c.link, ids,
                                                    static_cast<gint>(s.serviceID), &c);
  double import_ms = ms_since(t1);
  g_array_free(ids, TRUE);
  g_free(link);
  if (rc != METADATA_MANAGER_OK) std::exit(1);
  std::vector<Row> rows = stored_rows();
  de_init_metadata_manager();
  double limit = reader_pass(guide) + prepared_inserts(rows, dir + "/limit.db");
  return {plugin_ms + import_ms, plugin_ms, import_ms, limit, fetch_pass(guide_url), rows.size()};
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
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!init_plugins()) return 1;
  int channels = argc > 2 ? std::atoi(argv[1]) : 100;
  int days = argc > 2 ? std::atoi(argv[2]) : 7;
  // The span the engine's refresh asks for: from yesterday for a week.
  time_t from = time(nullptr) / 86400 * 86400 - 86400;
  time_t to = from + 86400 + 604800;
  std::string dir = home;
  std::string guide = dir + "/www/guide.xml";
  std::string text = make_guide(channels, days, from);
  size_t size = text.size();
  cnrtest::write_file(guide, text);
  text.clear();
  text.shrink_to_fit();
  cnrtest::write_file(dir + "/www/list.m3u", make_list(channels));
  cnrtest::HttpServer http;
  if (!http.start(dir + "/www")) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::string path = std::string(CNR_CI_PLUGINDIR) + "/libcnriptv.so";
  GTypeModule* module = ci_module_new(path.c_str());
  if (module == nullptr || !g_type_module_use(module)) {
    std::fprintf(stderr, "no IPTV plug-in at %s (ctest -R stage_install)\n", path.c_str());
    return 1;
  }
  auto* plugin = CI_PLUGIN(ci_module_new_object(module, "cnriptv"));
  g_object_set(plugin, "playlist_url", http.url("/list.m3u").c_str(), "guide_url",
               http.url("/guide.xml").c_str(), nullptr);
  ci_plugin_load(plugin);
  std::vector<double> total, plug, import, limit, fetch, ratio;
  size_t rows = 0;
  for (int rep = 0; rep < 9; ++rep) {
    Result r = run_once(plugin, guide, http.url("/guide.xml"), dir, from, to);
    total.push_back(r.total_ms);
    plug.push_back(r.plugin_ms);
    import.push_back(r.import_ms);
    limit.push_back(r.limit_ms);
    fetch.push_back(r.fetch_ms);
    ratio.push_back(r.total_ms / r.limit_ms);
    rows = r.rows;
  }
  std::printf(
      "%d channels x %d days: %zu programmes (%.1f MB): fetch and import %.1f ms, raw limit "
      "%.1f ms (ratio %.2f, from %.2f to %.2f over %zu runs; goal <= 1.30)\n",
      channels, days, rows, size / 1e6, median(total), median(limit), median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
      ratio.size());
  std::printf(
      "        of which: plug-in (fetch from nginx, match, write) %.1f ms, engine import %.1f ms; "
      "the guide's bare transfer with libcurl %.1f ms\n",
      median(plug), median(import), median(fetch));
  g_object_unref(plugin);
  http.stop();
  gchar* cmd = g_strdup_printf("rm -rf '%s'", home);
  if (std::system(cmd) != 0) std::fprintf(stderr, "cannot remove %s\n", home);
  g_free(cmd);
  g_free(home);
  return 0;
}
