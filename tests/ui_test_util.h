// Shared set-up of the user-interface tests: GTK on the test's Xvfb, the
// installed texts and theme, and helpers that let real X events arrive.
#pragma once

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <locale.h>
#include <pthread.h>

#include <cerrno>

#include <functional>
#include <string>
#include <vector>

#include "cnr_paths.h"
#include "harness.h"
#include "test_env.h"
#include "startup.h"

namespace cnrtest {

// The GDK lock of the tests: the program's plain mutex, but one that says
// so at once when a thread takes it twice or frees it without holding it,
// where the program would hang or go wrong later.
inline pthread_mutex_t& gdk_test_mutex() {
  static pthread_mutex_t m = [] {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t made;
    pthread_mutex_init(&made, &a);
    pthread_mutexattr_destroy(&a);
    return made;
  }();
  return m;
}
inline void gdk_lock_checked() {
  if (pthread_mutex_lock(&gdk_test_mutex()) == EDEADLK)
    g_error("the GDK lock was taken again by the thread that holds it");
}
inline void gdk_unlock_checked() {
  if (pthread_mutex_unlock(&gdk_test_mutex()) == EPERM)
    g_error("the GDK lock was released by a thread that does not hold it");
}

// Starts GTK once per test program, with the program's text domain and the
// GDK lock as the program has it: threads on, and the lock held by the main
// thread from here on (the main loop lets go of it while it waits, as
// gtk_main does), so a thread that takes it, or code that takes it twice,
// shows here as it would in use.
inline bool ui_init() {
  static bool done = false;
  if (done) return true;
  if (env().display().empty()) return false;
  g_setenv("LC_MESSAGES", "en_GB", TRUE);
  cnr_startup_set_locale(CNR_LOCALEDIR);
  cnr_startup_apply_locale();
  gtk_disable_setlocale();
  bindtextdomain("cinerra", CNR_LOCALEDIR);
  bind_textdomain_codeset("cinerra", "UTF-8");
  textdomain("cinerra");
  int argc = 0;
  char** argv = nullptr;
  gdk_threads_set_lock_functions(gdk_lock_checked, gdk_unlock_checked);
  gdk_threads_init();
  gdk_threads_enter();
  if (!gtk_init_check(&argc, &argv)) {
    gdk_threads_leave();
    return false;
  }
  done = true;
  return true;
}

// Runs the main loop until nothing is pending and the X server has answered.
// Like gtk_main it leaves the GDK lock while the loop runs: event handlers
// and gdk_threads_add_* jobs take it themselves, other sources run without.
inline void pump(int ms = 60) {
  gdk_flush();
  gdk_threads_leave();
  gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  for (int n = 0; n < 1000 && g_main_context_iteration(nullptr, FALSE); ++n) {
  }
  gdk_threads_enter();
}

// Runs the main loop (as pump does) until done() holds or timeout_ms passed.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 15000) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  while (!done() && g_get_monotonic_time() < end) pump(20);
  return done();
}

// Warnings and criticals GTK logs while one lives: each is a misuse of a
// widget that GTK skipped, so the tests that keep one fail on any.
struct GtkComplaints {
  std::vector<std::string> seen;
  guint handler = 0;
  GtkComplaints() {
    handler = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
          static_cast<GtkComplaints*>(self)->seen.push_back(message);
        },
        this);
  }
  GtkComplaints(const GtkComplaints&) = delete;
  GtkComplaints& operator=(const GtkComplaints&) = delete;
  ~GtkComplaints() { g_log_remove_handler("Gtk", handler); }
};

// Sends a real key press and release to the top-level window. The events
// put the pointer at (x, y) in the window, by default its middle; menus pick
// the row under the pointer, so keypad walks through menus put it aside.
inline void press_key(GtkWidget* window, guint keyval, gint x = -1, gint y = -1) {
  gdk_test_simulate_key(window->window, x, y, keyval, static_cast<GdkModifierType>(0),
                        GDK_KEY_PRESS);
  gdk_test_simulate_key(window->window, x, y, keyval, static_cast<GdkModifierType>(0),
                        GDK_KEY_RELEASE);
  pump();
}

// The path of a window test's screenshot: in $CNR_SCREENSHOT_DIR, by default
// a folder that outlives the tests' own temporary ones.
inline std::string screenshot_path(const std::string& name) {
  const char* chosen = g_getenv("CNR_SCREENSHOT_DIR");
  std::string dir = chosen != nullptr ? chosen : "/tmp/cinerra-screenshots";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir + "/" + name;
}

// Saves what the screen shows over the window now (banners included).
inline bool save_screenshot(GtkWidget* window, const std::string& path) {
  pump(200);
  gint x, y, w, h;
  gdk_window_get_origin(window->window, &x, &y);
  gdk_drawable_get_size(window->window, &w, &h);
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(), nullptr, x,
                                                 y, 0, 0, w, h);
  if (shot == nullptr) return false;
  bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

// The colour (0xRRGGBB) of one pixel of a drawable.
inline guint32 pixel_at(GdkDrawable* drawable, int x, int y) {
  GdkPixbuf* p = gdk_pixbuf_get_from_drawable(nullptr, drawable, nullptr, x, y, 0, 0, 1, 1);
  if (p == nullptr) return 0xffffffffu;
  const guchar* px = gdk_pixbuf_get_pixels(p);
  guint32 rgb = (px[0] << 16) | (px[1] << 8) | px[2];
  g_object_unref(p);
  return rgb;
}

// The lines of a text file (a message log), without their line ends.
inline std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  auto text = read_file(path);
  if (!text) return out;
  size_t start = 0;
  while (start < text->size()) {
    size_t nl = text->find('\n', start);
    if (nl == std::string::npos) nl = text->size();
    out.push_back(text->substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Answers the next modal dialog that shows with act(dialog).
inline void when_dialog(std::function<void(GtkDialog*)> act) {
  auto* f = new std::function<void(GtkDialog*)>(std::move(act));
  gdk_threads_add_timeout(
      50,
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void(GtkDialog*)>*>(data);
        GList* tops = gtk_window_list_toplevels();
        GtkDialog* found = nullptr;
        for (GList* l = tops; l != nullptr; l = l->next)
          if (GTK_IS_DIALOG(l->data) && GTK_WIDGET_MAPPED(GTK_WIDGET(l->data)) &&
              gtk_window_get_modal(GTK_WINDOW(l->data)))
            found = GTK_DIALOG(l->data);
        g_list_free(tops);
        if (found == nullptr) return TRUE;
        (*fn)(found);
        delete fn;
        return FALSE;
      },
      f);
}

}  // namespace cnrtest
