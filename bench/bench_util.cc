/*
 * Times work and builds the surroundings a benchmark needs. BenchHome must be constructed before
 * anything reads HOME, and BenchDisplay before GTK is initialised, because both work by changing
 * the process environment. A timed screen action ends with drawn(), so that its figure includes
 * the painting. For the raw limit, parser_of() supplies the function that parse_pass() times, and
 * stored_guide_rows() reads through the global vod_db, which must be open, to supply the rows that
 * guide_prepared_inserts() writes to a separate database file.
 */
#include "bench_util.h"

#include <glib/gstdio.h>
#include <gmodule.h>
#include <gtk/gtk.h>
#include <libxml/xmlreader.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "metadata_internal.h"
#include "metadata_schema.h"

namespace cnrbench {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's order is kept. The vector must not be empty. For example {4,
// 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long status_kb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  // The field name must include its colon: for "VmRSS:" n is 6, so line + 7 is past the tab, and
  // atol skips the padding and stops before " kB".
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n + 1);
  std::fclose(f);
  return kb;
}

void reset_peak_rss() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    // On Linux, writing 5 here resets VmHWM to the current resident size. When the file cannot be
    // opened, the earlier peak simply stays.
    std::fputs("5", f);
    std::fclose(f);
  }
}

BenchHome::BenchHome() {
  gchar* home = g_dir_make_tmp("cnrbench-XXXXXX", nullptr);
  path_ = home;
  g_free(home);
  g_setenv("HOME", path_.c_str(), TRUE);
}

BenchHome::~BenchHome() {
  // The error_code overload reports a failure instead of throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

BenchDisplay::BenchDisplay(int number) {
  // An existing display is used as it is; pid_ stays 0, so the destructor stops nothing.
  if (g_getenv("DISPLAY") != nullptr) return;
  std::string display = ":" + std::to_string(number);
  pid_ = fork();
  if (pid_ == 0) {
    execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "800x480x24", "-nolisten", "tcp",
           nullptr);
    // Reached only when exec fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the parent.
    _exit(127);
  }
  g_setenv("DISPLAY", display.c_str(), TRUE);
  std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  // Xvfb accepts clients once its socket exists. The wait is at most 100 * 50 ms = 5 s and then
  // goes on regardless.
  for (int i = 0; i < 100 && !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS); ++i) g_usleep(50000);
}

BenchDisplay::~BenchDisplay() {
  // Covers both no child (0) and a failed fork (-1); kill() would take those values as a whole
  // process group or nearly every process.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void drawn() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // Pending events come first because handling them can queue more redrawing; the final sync is a
  // round trip that returns once the server has handled the requests.
  gdk_window_process_all_updates();
  gdk_display_sync(gdk_display_get_default());
}

time_t local_midnight() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  // Lets mktime work out whether summer time applies at midnight, which can differ from now on a
  // changeover day.
  t.tm_isdst = -1;
  return mktime(&t);
}

double reader_pass(const std::string& file) {
  auto t0 = Clock::now();
  xmlTextReaderPtr r = xmlReaderForFile(file.c_str(), nullptr, XML_PARSE_NONET);
  size_t bytes = 0;
  while (xmlTextReaderRead(r) == 1) {
    const xmlChar* v = xmlTextReaderConstValue(r);
    // Taking the length walks through each value, and the sum shows afterwards whether anything
    // was read.
    if (v != nullptr) bytes += static_cast<size_t>(xmlStrlen(v));
  }
  xmlFreeTextReader(r);
  double ms = ms_since(t0);
  if (bytes == 0) std::fprintf(stderr, "reader read nothing\n");
  return ms;
}

namespace {

void ignore_service(guint, action_type, service_data_t_v1*, gconstpointer) {}
void ignore_details(guint, action_type, service_details_t_v1*, gconstpointer) {}
void ignore_channel(guint, guint, action_type, channel_data_t_v1*, gconstpointer) {}
void ignore_program(guint, guint, guint, action_type, program_data_t_v1*, gconstpointer) {}

}  // namespace

plugin_parse_file_fn parser_of(const std::string& library) {
  // The module is left open, so the returned function pointer stays valid.
  GModule* m = g_module_open(library.c_str(), G_MODULE_BIND_LAZY);
  gpointer p = nullptr;
  if (m == nullptr || !g_module_symbol(m, PLUGIN_PARSE_FILE_SYMBOL, &p)) return nullptr;
  return reinterpret_cast<plugin_parse_file_fn>(p);
}

double parse_pass(plugin_parse_file_fn parse, const std::string& file) {
  auto t0 = Clock::now();
  parse(file.c_str(), plugin_fn_cast<GFunc>(&ignore_service),
        plugin_fn_cast<GFunc>(&ignore_details), plugin_fn_cast<GFunc>(&ignore_channel),
        plugin_fn_cast<GFunc>(&ignore_program), nullptr, FALSE, nullptr, nullptr);
  return ms_since(t0);
}

std::vector<GuideRow> stored_guide_rows() {
  std::vector<GuideRow> rows;
  sqlite3_exec(
      vod_db->db,
      "SELECT programLocalID, title, description, programURI, iconURI, contentLocation, link, "
      "channelRef, pubDate, startTime, endTime FROM program",
      [](void* arg, int, char** v, char**) {
        auto* out = static_cast<std::vector<GuideRow>*>(arg);
        // SQL NULL arrives as a null pointer and becomes "", so such a column is inserted again as
        // empty text.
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

double guide_prepared_inserts(const std::vector<GuideRow>& rows, const std::string& db_file) {
  g_unlink(db_file.c_str());
  DBConnection* db = init_db(const_cast<gchar*>(db_file.c_str()), MM_SCHEMA_ENTRIES, mm_schema());
  // The same tables as the store's, indexes included: every insert keeps them.
  mm_schema_add_indexes(db);
  // The clock starts after the tables and indexes are made and stops after COMMIT but before
  // closing, so only the inserts and their commit count.
  auto t0 = Clock::now();
  sqlite3_exec(db->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // ?6, the publication date, fills two columns. The text fields go to ?2 to ?5 and ?9 to ?11,
  // which is why the two binding loops below use different offsets.
  sqlite3_prepare_v2(
      db->db,
      "INSERT INTO program VALUES(NULL, 1, ?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8, NULL, ?9, ?10, "
      "?11, NULL, 64, NULL, NULL, NULL, ?6, 0)",
      -1, &st, nullptr);
  for (const GuideRow& r : rows) {
    sqlite3_bind_int64(st, 1, r.channel);
    // SQLITE_STATIC makes SQLite keep the pointer without copying; the strings belong to rows,
    // which outlives every step.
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

}  // namespace cnrbench
