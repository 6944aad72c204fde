/* Entry of cnrsd, the schedule daemon started on demand by the session bus. */
#include <gst/gst.h>

#include <csignal>

#include "cnrsd_object.h"
#include "dbus.h"
#include "globals.h"
#include "schedule_manager.h"

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  globals_debug_set_flags(0xff);
  signal(SIGINT, globals_system_signal_handler);
  signal(SIGQUIT, globals_system_signal_handler);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  CNRSDObject* object = cnrsd_object_new();
  object->pMain_loop = loop;
  dbus_create_connection(object);

  g_main_loop_run(loop);

  scm_deinitialize();
  g_object_unref(object);
  g_main_loop_unref(loop);
  return 0;
}
