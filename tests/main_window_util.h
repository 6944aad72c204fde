// The program's window as its start-up makes it, for tests of the views: a
// talvik window of the device's screen size holding a new main view that
// gets the window's keys, known to appdata, images from the graphics cache.
// The caller adds its views and shows it.
#pragma once

#include <gtk/gtk.h>

#include "main_view.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"

namespace cnrtest {

inline void open_main_window(GtkWidget** window, GtkWidget** mainview, MainView** mv) {
  appdata.program = talvik_program_get_instance();
  talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
  *window = talvik_window_new();
  gtk_window_set_default_size(GTK_WINDOW(*window), 800, 480);
  appdata.window = TALVIK_WINDOW(*window);
  *mainview = main_view_new();
  *mv = MAIN_VIEW(*mainview);
  gtk_container_add(GTK_CONTAINER(*window), *mainview);
  g_signal_connect(*window, "key_press_event", G_CALLBACK(main_view_key_press_cb), *mv);
}

}  // namespace cnrtest
