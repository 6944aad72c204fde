// Program guide grid speed: 100 channels over one day with 30 programmes
// each (3,000 cells), in an 800 x 480 window on a real X server. Filling is
// emptying the grid, adding every row and drawing it; a key move is one
// hardware-key step of the selection drawn to the screen (the X server has
// answered). Each figure is printed beside its limit, 50 ms and 5 ms.
//
//   bench_epg_widget [channels]      (default 100; needs a display or Xvfb)
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cnr_epg_widget.h"
#include "metadata_manager.h"
#include "talvik.h"
#include "ui-graphics-cache.h"

namespace {

using cnrbench::BenchDisplay;
using cnrbench::Clock;
using cnrbench::drawn;
using cnrbench::local_midnight;
using cnrbench::ms_since;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

void fill(CnrEpgWidget* grid, int channels, time_t day) {
  const int per_day = 30, length = 86400 / per_day;
  cnr_epg_widget_cleanup(grid);
  cnr_epg_widget_set_timespan(grid, day, day + 86400);
  for (int c = 0; c < channels; ++c) {
    GList* list = nullptr;
    for (int i = 0; i < per_day; ++i) {
      auto* p = g_new0(program_data_t, 1);
      p->programID = c * 100 + i + 1;
      p->channelRef = c + 1;
      p->startTime = day + i * length + (c % 3) * 600;
      p->endTime = p->startTime + length;
      p->title = g_strdup_printf("Programme %d on %d", i, c);
      list = g_list_prepend(list, p);
    }
    auto* ch = g_new0(channel_data_t, 1);
    ch->channelID = c + 1;
    ch->title = g_strdup_printf("Channel %d", c + 1);
    cnr_epg_widget_add_programs(grid, ch, list);
  }
  cnr_epg_widget_set_selected_by_channel_and_time(grid, 1, day + 12 * 3600, FALSE, TRUE);
  cnr_epg_widget_set_selected_time(grid, day + 12 * 3600, 0.5);
  cnr_epg_widget_set_current_time(grid, day + 12 * 3600, -1.0);
}

}  // namespace

int main(int argc, char** argv) {
  BenchDisplay display(88);
  if (!gtk_init_check(&argc, &argv)) return 1;
  talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
  cnr_epg_widget_class_set_ext_channel_data_free_callback(mm_free_channel_data);
  cnr_epg_widget_class_set_ext_program_data_free_callback(mm_free_program_data);
  int channels = argc > 1 ? std::atoi(argv[1]) : 100;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
  auto* grid = CNR_EPG_WIDGET(cnr_epg_widget_new(nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(grid));
  gtk_widget_show_all(window);
  time_t day = local_midnight();
  fill(grid, channels, day);
  drawn();
  g_usleep(300000);
  drawn();

  std::vector<double> fills;
  for (int run = 0; run < 15; ++run) {
    auto t0 = Clock::now();
    fill(grid, channels, day);
    drawn();
    fills.push_back(ms_since(t0));
  }

  // Right along the row, down through the rows, back left and up: moves
  // within the view and moves that scroll it.
  std::vector<double> moves;
  const guint pattern[] = {CNR_EPG_KEY_RIGHT, CNR_EPG_KEY_RIGHT, CNR_EPG_KEY_DOWN,
                           CNR_EPG_KEY_DOWN,  CNR_EPG_KEY_DOWN,  CNR_EPG_KEY_LEFT};
  for (int i = 0; i < 300; ++i) {
    auto t0 = Clock::now();
    cnr_epg_widget_handle_hw_key(grid, pattern[i % 6]);
    drawn();
    moves.push_back(ms_since(t0));
  }
  double fill_ms = median(fills), move_ms = median(moves), move_p95 = percentile(moves, 0.95);
  std::printf("grid of %d channels, %d programmes, one day\n", channels, channels * 30);
  std::printf("  %-22s %8.2f ms   limit %5.1f ms   ratio %.2f\n", "filling (median)", fill_ms, 50.0,
              fill_ms / 50.0);
  std::printf("  %-22s %8.2f ms   limit %5.1f ms   ratio %.2f\n", "key move (median)", move_ms, 5.0,
              move_ms / 5.0);
  std::printf("  %-22s %8.2f ms   limit %5.1f ms   ratio %.2f\n", "key move (95th pct.)", move_p95,
              5.0, move_p95 / 5.0);
  gtk_widget_destroy(window);
  return fill_ms <= 50.0 && move_ms <= 5.0 ? 0 : 1;
}
