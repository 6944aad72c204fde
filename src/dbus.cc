/* Method calls from other processes. Runs on the main loop without the GDK
 * lock; every GTK call takes it. Only our own interface is served: any peer
 * on the session bus can call us. */
#include "dbus.h"

#include <gtk/gtk.h>

#include "ui-main.h"

static void present_window() {
  gdk_threads_enter();
  if (appdata.window != nullptr) gtk_window_present(GTK_WINDOW(appdata.window));
  gdk_threads_leave();
}

gint dbus_callback(const gchar* interface, const gchar* method, GArray*, gpointer,
                   kesto_rpc_t*) {
  if (g_strcmp0(interface, CNR_DBUS_INTERFACE) != 0 || method == nullptr) return 0;
  if (g_strcmp0(method, "top_application") == 0) {
    present_window();
  } else if (g_strcmp0(method, "resume_play_action") == 0) {
    gdk_threads_enter();
    gdk_threads_leave();
  }
  return 0;
}
