// Guide refresh speed: a generated XMLTV guide (120 channels x 14 days,
// about 50,000 programmes) refreshed into a guide service through the
// plug-in host, the XMLTV plug-in and the guide store, beside the raw limit
// measured in the same process: one xmlTextReader pass over the same file
// plus prepared-statement inserts of the same rows in one transaction.
//
//   bench_guide_refresh [channels days]     (default 120 14)
#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine_epg.h"
#include "metadata_internal.h"
#include "metadata_schema.h"
#include "plugin.h"

namespace {

using cnrbench::BenchHome;
using cnrbench::Clock;
using cnrbench::guide_prepared_inserts;
using cnrbench::GuideRow;
using cnrbench::median;
using cnrbench::ms_since;
using cnrbench::parse_pass;
using cnrbench::parser_of;
using cnrbench::reader_pass;
using cnrbench::reset_peak_rss;
using cnrbench::status_kb;
using cnrbench::stored_guide_rows;

// Programmes of 48 minutes: 30 a day per channel.
std::string make_guide(int channels, int days) {
  // All channels come first, then the programmes grouped by channel. The defaults give 120 x 14 x
  // 30 = 50,400 programmes.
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
      // 86,400 seconds divided by 30 is 2,880, so each programme starts when the one before it
      // stops: number 1 runs from 00:48 to 01:36.
      time_t start = t0 + i * 2880, stop = start + 2880;
      // gmtime matches the fixed +0000 in the format; local time here would shift the guide by the
      // machine's zone.
      strftime(a, sizeof a, "%Y%m%d%H%M%S +0000", gmtime(&start));
      strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", gmtime(&stop));
      // Titles repeat after 50 programmes while the sub-title keeps counting: number 53 is
      // "Programme 3", "Part 53".
      g += std::string("<programme start=\"") + a + "\" stop=\"" + b + "\" channel=\"ch" +
           std::to_string(c) + ".bench\"><title lang=\"en\">Programme " + std::to_string(i % 50) +
           "</title><sub-title>Part " + std::to_string(i) + "</sub-title><desc lang=\"en\">About " +
           std::to_string(i) + ": " + filler + "</desc><category>Bench</category></programme>\n";
    }
  }
  return g + "</tv>\n";
}

// The XMLTV plug-in's parse alone, with callbacks that store nothing.
double plugin_pass(const std::string& file) {
  static plugin_parse_file_fn parse = parser_of(CNR_BENCH_PLUGINDIR "/libxmltv_parser.so");
  return parse != nullptr ? parse_pass(parse, file) : -1;
}

// Figures of one repetition: refresh_ms is the first import and again_ms the second one of the
// same file. limit_ms is reader_ms plus the prepared inserts.
struct Result {
  double refresh_ms, limit_ms, reader_ms, plugin_ms, again_ms;
  long peak_kb;
  size_t rows;
};

// Refreshes a guide service twice from one file, then closes the store and measures the limit with
// the rows the first refresh left. Any failed refresh ends the process.
Result run_once(const std::string& file, const std::string& dir) {
  if (!init_metadata_manager(nullptr, TRUE)) std::exit(1);
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://tv.bench/guide.xml");
  s.s_type = SERVICE_TYPE_PROGRAM_GUIDE;
  mm_add_service(&s, &d);
  // The record ties the guide to the service, so serviceID is taken only after mm_add_service().
  // The link borrows a string literal and must not be freed.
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
  if (rc != METADATA_MANAGER_OK) std::exit(1);
  // Read between the two timed sections, so it counts in neither. These rows feed the limit and
  // also give the count the second refresh is checked against.
  std::vector<GuideRow> rows = stored_guide_rows();
  // The same file again, as an automatic refresh of an unchanged guide.
  auto t1 = Clock::now();
  rc = epg_update_channels_and_programs(const_cast<gchar*>(file.c_str()), c.link, ids,
                                        static_cast<gint>(s.serviceID), &c);
  double again_ms = ms_since(t1);
  g_array_free(ids, TRUE);
  // Refreshing an unchanged guide must neither duplicate nor lose programmes: 50,400 rows have to
  // stay 50,400. Only the count is compared, not the contents. The store must still be open here.
  if (rc != METADATA_MANAGER_OK || stored_guide_rows().size() != rows.size()) std::exit(1);
  de_init_metadata_manager();
  double reader = reader_pass(file);
  double limit = reader + guide_prepared_inserts(rows, dir + "/limit.db");
  return {refresh_ms, limit, reader, plugin_pass(file), again_ms, peak, rows.size()};
}

}  // namespace

int main(int argc, char** argv) {
  BenchHome home;
  xmlInitParser();
  if (!init_plugins_from(CNR_BENCH_PLUGINDIR)) return 1;
  // Channels and days are taken only as a pair; with a single argument both defaults apply.
  int channels = argc > 2 ? std::atoi(argv[1]) : 120;
  int days = argc > 2 ? std::atoi(argv[2]) : 14;
  std::string file = home.path() + "/guide.xml";
  std::string text = make_guide(channels, days);
  g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
  // Kept for the megabytes in the report, since the text itself is released before the runs.
  size_t size = text.size();
  text.clear();
  text.shrink_to_fit();
  // Medians of several runs, and the spread of the ratio: the goal is a
  // steady one.
  std::vector<double> refresh, limit, reader, plugin, ratio, again, again_ratio;
  long peak = 0;
  size_t rows = 0;
  for (int rep = 0; rep < 7; ++rep) {
    Result r = run_once(file, home.path());
    refresh.push_back(r.refresh_ms);
    limit.push_back(r.limit_ms);
    reader.push_back(r.reader_ms);
    plugin.push_back(r.plugin_ms);
    // The ratio is taken within each repetition, so a slow spell of the machine that hits both
    // halves largely cancels out. The median of these ratios need not equal the ratio of the two
    // medians printed beside it.
    ratio.push_back(r.refresh_ms / r.limit_ms);
    again.push_back(r.again_ms);
    again_ratio.push_back(r.again_ms / r.refresh_ms);
    // Memory is reported as the worst repetition, not as a median like the times.
    peak = std::max(peak, r.peak_kb);
    rows = r.rows;
  }
  // Dereferencing the smallest and largest element needs non-empty vectors, which the fixed seven
  // repetitions ensure.
  std::printf(
      "%d channels x %d days: %zu programmes (%.1f MB): refresh %.1f ms, raw limit %.1f ms "
      "(ratio %.2f, from %.2f to %.2f over %zu runs; goal <= 1.30); resident set grew by %ld KB "
      "during the refresh\n",
      channels, days, rows, size / 1e6, median(refresh), median(limit), median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
      ratio.size(), peak);
  std::printf("        of which: reader pass %.1f ms, plug-in parse without storing %.1f ms\n",
              median(reader), median(plugin));
  // This ratio is against the first refresh, not the raw limit: 30 ms after 120 ms gives 0.25. As
  // with the other goal, missing it does not change the exit status.
  std::printf(
      "        the same guide refreshed again: %.1f ms (%.2f x the first refresh, from %.2f to "
      "%.2f; goal <= 1.00)\n",
      median(again), median(again_ratio), *std::min_element(again_ratio.begin(), again_ratio.end()),
      *std::max_element(again_ratio.begin(), again_ratio.end()));
  return 0;
}
