// Shared pieces of the player tests (GTK and the main loop as the other
// user-interface tests have them, ui_test_util.h): a recorder of the
// player's signals and a check for the colour bars of the test media.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include <functional>
#include <string>
#include <vector>

#include "cnr_paths.h"
#include "cnr_player.h"
#include "harness.h"
#include "startup.h"
#include "test_env.h"
#include "ui_test_util.h"

namespace cnrtest {

// Everything a player said, in order.
struct PlayerRecorder {
  std::vector<int> states;
  std::vector<long> ticks;
  std::vector<long> durations;
  std::vector<std::string> errors;
  std::vector<int> buffering;
  int eos = 0;
  int width = 0, height = 0;
  std::vector<std::string> titles;
  CnrPlayer* player = nullptr;
  std::vector<gulong> handlers;

  void attach(CnrPlayer* p) {
    player = p;
    handlers.push_back(g_signal_connect(p, "state-changed",
                                        G_CALLBACK(+[](CnrPlayer*, gint s, gpointer d) {
                                          static_cast<PlayerRecorder*>(d)->states.push_back(s);
                                        }),
                                        this));
    handlers.push_back(g_signal_connect(p, "tick", G_CALLBACK(+[](CnrPlayer*, glong t, gpointer d) {
                                          static_cast<PlayerRecorder*>(d)->ticks.push_back(t);
                                        }),
                                        this));
    handlers.push_back(g_signal_connect(p, "duration-changed",
                                        G_CALLBACK(+[](CnrPlayer*, glong t, gpointer d) {
                                          static_cast<PlayerRecorder*>(d)->durations.push_back(t);
                                        }),
                                        this));
    handlers.push_back(g_signal_connect(p, "error",
                                        G_CALLBACK(+[](CnrPlayer*, const gchar* m, gpointer d) {
                                          static_cast<PlayerRecorder*>(d)->errors.push_back(m);
                                        }),
                                        this));
    handlers.push_back(g_signal_connect(p, "buffering",
                                        G_CALLBACK(+[](CnrPlayer*, gint b, gpointer d) {
                                          static_cast<PlayerRecorder*>(d)->buffering.push_back(b);
                                        }),
                                        this));
    handlers.push_back(g_signal_connect(
        p, "eos",
        G_CALLBACK(+[](CnrPlayer*, gpointer d) { ++static_cast<PlayerRecorder*>(d)->eos; }), this));
    handlers.push_back(
        g_signal_connect(p, "metadata-retrieved",
                         G_CALLBACK(+[](CnrPlayer*, guint field, gpointer value, gpointer d) {
                           auto* r = static_cast<PlayerRecorder*>(d);
                           auto* v = static_cast<GValue*>(value);
                           if (field == CNR_PLAYER_METADATA_VIDEO_WIDTH)
                             r->width = g_value_get_int(v);
                           if (field == CNR_PLAYER_METADATA_VIDEO_HEIGHT)
                             r->height = g_value_get_int(v);
                           if (field == CNR_PLAYER_METADATA_TITLE)
                             r->titles.push_back(g_value_get_string(v));
                         }),
                         this));
  }
  void detach() {
    for (gulong h : handlers) g_signal_handler_disconnect(player, h);
    handlers.clear();
  }
  bool saw_state(int s) const {
    for (int x : states)
      if (x == s) return true;
    return false;
  }
};

// Shares of the screen area (x, y, w, h) painted in the colour bars'
// yellow, cyan and blue: each is a seventh of the upper part of the
// pattern, so each shows on a few per cent of the area or more wherever
// the video is drawn.
struct BarShares {
  double yellow = 0, cyan = 0, blue = 0;
  bool all_present() const { return yellow > 0.03 && cyan > 0.03 && blue > 0.03; }
};

inline BarShares bar_shares(GdkPixbuf* shot) {
  BarShares s;
  int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  long yellow = 0, cyan = 0, blue = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      bool r = p[0] > 150, g = p[1] > 150, b = p[2] > 150;
      bool r0 = p[0] < 80, g0 = p[1] < 80, b0 = p[2] < 80;
      if (r && g && b0) ++yellow;
      if (r0 && g && b) ++cyan;
      if (r0 && g0 && b) ++blue;
    }
  double all = static_cast<double>(w) * h;
  s.yellow = yellow / all;
  s.cyan = cyan / all;
  s.blue = blue / all;
  return s;
}

// What the screen shows over widget now, saved to path when given.
inline GdkPixbuf* grab(GtkWidget* widget, const std::string& path = "") {
  gdk_flush();
  gint x, y, w, h;
  gdk_window_get_origin(widget->window, &x, &y);
  gdk_drawable_get_size(widget->window, &w, &h);
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(), nullptr, x,
                                                 y, 0, 0, w, h);
  if (shot != nullptr && !path.empty())
    gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  return shot;
}

}  // namespace cnrtest
