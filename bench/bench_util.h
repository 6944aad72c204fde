// What the store and guide benchmarks share: timing and memory figures, a
// temporary home, a private X display, and the raw limit's parts (one
// reader pass over an XML file, a plug-in's parse alone, and the guide rows
// the store kept inserted again by hand with prepared statements).
#ifndef CNR_BENCH_UTIL_H
#define CNR_BENCH_UTIL_H

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugin.h"

namespace cnrbench {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0);
// The middle value; with an even count, the mean of the two middle ones.
double median(std::vector<double> v);

// A field of /proc/self/status in KB ("VmRSS:", "VmHWM:"), -1 when unread.
long status_kb(const char* field);
// Starts a new peak of the resident set (VmHWM) at its present size.
void reset_peak_rss();

// A temporary folder made HOME for the process, removed with everything in
// it at the end.
class BenchHome {
 public:
  BenchHome();
  ~BenchHome();
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A private Xvfb on :number when there is no display, stopped at the end.
class BenchDisplay {
 public:
  explicit BenchDisplay(int number);
  ~BenchDisplay();
  BenchDisplay(const BenchDisplay&) = delete;
  BenchDisplay& operator=(const BenchDisplay&) = delete;

 private:
  pid_t pid_ = 0;
};

// Until every queued change is drawn and the X server has done it.
void drawn();
// Local midnight of today.
time_t local_midnight();

// One xmlTextReader pass over the file touching every node's value, in ms.
double reader_pass(const std::string& file);
// The parse entry of the plug-in library at that path, or nullptr.
plugin_parse_file_fn parser_of(const std::string& library);
// That parse alone over the file with callbacks that store nothing, in ms.
double parse_pass(plugin_parse_file_fn parse, const std::string& file);

// A program row of the guide store, as the raw limit inserts it again.
struct GuideRow {
  std::vector<std::string> text;  // localID, title, description, URI, icon, location, link
  long long channel, pub, start, end;
};

// The program rows of the open store.
std::vector<GuideRow> stored_guide_rows();
// The rows inserted into a new store file with the store's tables and
// indexes, by one prepared statement in one transaction; in ms.
double guide_prepared_inserts(const std::vector<GuideRow>& rows, const std::string& db_file);

}  // namespace cnrbench

#endif
