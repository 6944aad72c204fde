// Program guide view speed: on a generated guide (120 channels, 30
// programmes a day each, days starting today) the time from an action to
// the lists drawn: opening the full view, changing the channel group,
// changing the day, and a search over all programmes. Each is measured on a
// guide of 7 days and on one of 14 days in the same run, so the ratio shows
// whether the time grows with the days stored.
//
//   bench_epg_view [channels]      (default 120; needs a display or Xvfb)
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine_epg.h"
#include "epg.h"
#include "main_view.h"
#include "metadata_manager.h"
#include "plugin.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"

namespace {

using cnrbench::BenchDisplay;
using cnrbench::BenchHome;
using cnrbench::Clock;
using cnrbench::drawn;
using cnrbench::local_midnight;
using cnrbench::ms_since;

// Builds the guide in memory as XMLTV text, channels first and then each channel's programmes. A
// programme lasts 2880 s (48 minutes), so 30 fill 86400 s: number 30 starts exactly one day after
// number 0. 120 channels over 7 days give 25,200 programmes.
std::string make_guide(int channels, int days) {
  std::string g = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
  for (int c = 0; c < channels; ++c)
    g += "<channel id=\"ch" + std::to_string(c) + "\"><display-name>Channel " + std::to_string(c) +
         "</display-name><url>https://tv.bench/" + std::to_string(c) + "</url></channel>\n";
  std::string filler(200, 'x');
  time_t t0 = local_midnight();
  char a[32], b[32];
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < days * 30; ++i) {
      time_t start = t0 + i * 2880, stop = start + 2880;
      // gmtime returns a shared static buffer, so each time is formatted before the next call
      // overwrites it. The times are written in UTC, though the first one is local midnight.
      strftime(a, sizeof a, "%Y%m%d%H%M%S +0000", gmtime(&start));
      strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", gmtime(&stop));
      g += std::string("<programme start=\"") + a + "\" stop=\"" + b + "\" channel=\"ch" +
           std::to_string(c) + "\"><title>Programme " + std::to_string(i % 50) + "</title><desc>" +
           filler + "</desc></programme>\n";
    }
  return g + "</tv>\n";
}

// With an even count this takes the upper of the two middle values. The lists measured here have
// 7, 21, 7 and 5 entries, so the exact middle is taken each time.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians in milliseconds for one guide length; programmes is the number generated, not a count
// read back from the store.
struct Times {
  double open, group, day, search;
  size_t programmes;
};

// Runs one complete cycle: writes the guide, loads it into a new store, builds the window, times
// the actions and takes everything down again. HOME, the plug-ins and GTK must be ready
// beforehand. A store that does not open or a guide that does not load ends the program, since
// there would be nothing to measure.
Times measure(const std::string& home, int channels, int days) {
  std::string file = home + "/guide.xml";
  std::string text = make_guide(channels, days);
  g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
  if (!init_metadata_manager(nullptr, TRUE)) std::exit(1);
  service_data_t s = {};
  service_details_t d = {};
  s.serviceURI = const_cast<gchar*>("https://tv.bench/guide.xml");
  s.s_type = SERVICE_TYPE_PROGRAM_GUIDE;
  s.status = 1;
  d.title = const_cast<gchar*>("Bench TV");
  // Nothing here sets s.serviceID, and the channel, the import and the views below all read it, so
  // the service has to be added before them.
  mm_add_service(&s, &d);
  channel_data_t c = {};
  c.serviceRef = s.serviceID;
  c.link = s.serviceURI;
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  if (epg_update_channels_and_programs(const_cast<gchar*>(file.c_str()), c.link, ids,
                                       static_cast<gint>(s.serviceID), &c) != METADATA_MANAGER_OK)
    std::exit(1);
  g_array_free(ids, TRUE);

  GtkWidget* window = talvik_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
  // The application's global window pointer is set before the main view is built and cleared again
  // once the window is destroyed.
  appdata.window = TALVIK_WINDOW(window);
  GtkWidget* mainview = main_view_new();
  gtk_container_add(GTK_CONTAINER(window), mainview);
  main_view_add_service(MAIN_VIEW(mainview), &s, &d);
  gtk_widget_show_all(window);
  drawn();
  // Only one service was added to this new view, so the first full view in the list is the one
  // being measured.
  FullviewPage* page = static_cast<FullviewPage*>(MAIN_VIEW(mainview)->fullview_list->data);
  auto* w = static_cast<epg_widgets_t*>(page->user_data);

  std::vector<double> open, group, day, search;
  for (int rep = 0; rep < 7; ++rep) {
    auto t0 = Clock::now();
    main_view_open_view(MAIN_VIEW(mainview), s.serviceID);
    drawn();
    open.push_back(ms_since(t0));
    // Repetition 0 asks for groups 2, 3, 4 and repetition 1 for 3, 4, 5, so no request repeats the
    // one just before it.
    for (int g = 2; g <= 4; ++g) {
      t0 = Clock::now();
      // The click handler is called directly, with the group number packed into its data pointer,
      // so no input event has to be simulated.
      epg_ch_box_clicked(nullptr, nullptr, GINT_TO_POINTER(g + rep));
      drawn();
      group.push_back(ms_since(t0));
    }
    t0 = Clock::now();
    // Goes through rows 1 to 5 and then 1 and 2 again. GTK emits "changed" only when the active
    // row differs, so choosing the same row twice running would time nothing.
    gtk_combo_box_set_active(GTK_COMBO_BOX(w->header_combox), 1 + rep % 5);
    drawn();
    day.push_back(ms_since(t0));
    // Closing is not timed, but it lets the next repetition measure a real opening.
    main_view_close_view(MAIN_VIEW(mainview), s.serviceID);
    drawn();
  }
  // The results go to a store shown in a visible list, so the search times include filling and
  // drawing that list.
  GtkListStore* results = epg_search_store_new();
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(results));
  GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(
      "Name", gtk_cell_renderer_text_new(), "text", 2, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list), col);
  GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  gtk_container_add(GTK_CONTAINER(dialog), scroller);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  gtk_widget_show_all(dialog);
  drawn();
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    // Two texts take turns, so no search repeats the one just before it.
    epg_search_into(static_cast<gint>(s.serviceID), rep % 2 ? "Programme 4" : "Programme 17", FALSE,
                    results);
    drawn();
    search.push_back(ms_since(t0));
  }
  size_t programmes = static_cast<size_t>(channels) * days * 30;
  gtk_widget_destroy(dialog);
  // The tree view held its own reference to the model; this drops the one from creation.
  g_object_unref(results);
  gtk_widget_destroy(window);
  appdata.window = nullptr;
  drawn();
  de_init_metadata_manager();
  // The next call must start from an empty store, or the 14-day guide would be added to the 7-day
  // one. The file is removed only after the manager has shut down.
  g_unlink((home + "/cinerra/primary.db").c_str());
  return {median(open), median(group), median(day), median(search), programmes};
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that HOME is set before the store is opened and, as destructors run in
  // reverse, the folder is removed after the display has stopped.
  BenchHome home;
  BenchDisplay display(87);
  if (!gtk_init_check(&argc, &argv)) return 1;
  if (!init_plugins_from(CNR_BENCH_PLUGINDIR)) return 1;
  // Must be in place before measure() builds the first widgets that may look up images.
  talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
  int channels = argc > 1 ? std::atoi(argv[1]) : 120;
  Times week = measure(home.path(), channels, 7);
  Times fortnight = measure(home.path(), channels, 14);
  std::printf("%d channels: %zu and %zu programmes (7 and 14 days)\n", channels, week.programmes,
              fortnight.programmes);
  // a is the 7-day time and b the 14-day one. The goal is checked against b alone: 40 ms and 60 ms
  // give a ratio of 1.50 and still meet a goal of 100 ms. A missed goal is only printed; the exit
  // status stays 0.
  struct Line {
    const char* what;
    double a, b, goal;
  } lines[] = {{"open full view", week.open, fortnight.open, 100},
               {"change group", week.group, fortnight.group, 100},
               {"change day", week.day, fortnight.day, 100},
               {"search all programmes", week.search, fortnight.search, 150}};
  for (const Line& l : lines)
    std::printf("%-22s %7.1f ms (7 days) %7.1f ms (14 days)  14/7 ratio %.2f  goal %.0f ms: %s\n",
                l.what, l.a, l.b, l.b / l.a, l.goal, l.b <= l.goal ? "met" : "MISSED");
  return 0;
}
