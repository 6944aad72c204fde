// The IPTV plug-in's real parts for tests: a folder served by nginx with
// channel lists, XMLTV guides (plain, gzip, xz) and logos, and live streams
// (tests/harness/live_streams.h) for the channels.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <string>
#include <vector>

#include "harness.h"
#include "live_streams.h"

namespace iptvtest {

struct GuideChannel {
  std::string id;      // the guide's channel id
  std::string name;    // its display name
  std::string prefix;  // programme titles are prefix + " " + number
};

// Local midnight of today, as the engine's refresh computes it.
inline time_t local_midnight() {
  GDateTime* now = g_date_time_new_now_local();
  GDateTime* m = g_date_time_new_local(g_date_time_get_year(now), g_date_time_get_month(now),
                                       g_date_time_get_day_of_month(now), 0, 0, 0);
  time_t t = static_cast<time_t>(g_date_time_to_unix(m));
  g_date_time_unref(m);
  g_date_time_unref(now);
  return t;
}

inline std::string xmltv_time(time_t t) {
  char b[32];
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", &tm);
  return b;
}

// An XMLTV guide: the channels, then `count` programmes of `minutes` each
// per channel from `from`.
inline std::string make_guide(const std::vector<GuideChannel>& channels, time_t from, int count,
                              int minutes = 60) {
  std::string g = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n";
  for (const auto& c : channels)
    g += "<channel id=\"" + c.id + "\"><display-name lang=\"en\">" + c.name +
         "</display-name></channel>\n";
  for (const auto& c : channels)
    for (int i = 0; i < count; ++i) {
      time_t s = from + static_cast<time_t>(i) * minutes * 60;
      g += "<programme start=\"" + xmltv_time(s) + "\" stop=\"" + xmltv_time(s + minutes * 60) +
           "\" channel=\"" + c.id + "\"><title lang=\"en\">" + c.prefix + " " + std::to_string(i) +
           "</title><desc>About " + c.prefix + " &amp; more</desc>" +
           "<category>Test</category></programme>\n";
    }
  return g + "</tv>\n";
}

// A programme on one channel, for guides made by hand.
inline std::string programme(const std::string& channel, time_t start, time_t stop,
                             const std::string& title) {
  return "<programme start=\"" + xmltv_time(start) + "\" stop=\"" + xmltv_time(stop) +
         "\" channel=\"" + channel + "\"><title>" + title + "</title></programme>\n";
}

// A solid w x h PNG of one colour.
inline bool write_logo(const std::string& path, guint32 rgba, int w = 64, int h = 48) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(p, rgba);
  bool ok = gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(p);
  return ok;
}

// gzip or xz of a file, beside it (name + ".gz" / ".xz").
inline bool pack(const std::string& path, const std::string& tool) {
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  return cnrtest::run({tool, "-k", "-f", path}, o).status == 0;
}

// One #EXTINF entry.
inline std::string entry(const std::string& attributes, const std::string& title,
                         const std::string& url) {
  return "#EXTINF:-1 " + attributes + "," + title + "\n" + url + "\n";
}

}  // namespace iptvtest
