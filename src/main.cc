/* Entry point of cinerra: prepares the process, starts the platform services
 * and the engine, runs the user interface and shuts everything down in
 * order, one syslog line per step. */
#include <getopt.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cnr_log.h"
#include "cnr_paths.h"
#include "dbus.h"
#include "engine_if.h"
#include "iptv_config.h"
#include "kesto.h"
#include "startup.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"

/* A file name on the command line is taken relative to where we were
 * started; addresses with a scheme stay as they are. */
static gchar* catalogue_argument(const gchar* given) {
  gchar* scheme = g_uri_parse_scheme(given);
  gchar* full = scheme != nullptr ? g_strdup(given) : g_canonicalize_filename(given, nullptr);
  g_free(scheme);
  return full;
}

int main(int argc, char** argv) {
  cnr_startup_set_locale(CNR_LOCALEDIR);
  cnr_startup_apply_locale();
  gtk_disable_setlocale(); /* done above, category by category */
  bindtextdomain("cinerra", CNR_LOCALEDIR);
  bind_textdomain_codeset("cinerra", "UTF-8");
  textdomain("cinerra");

  if (cnr_startup_is_root_name(g_get_user_name())) {
    printf("Cinerra can not be executed as root.\n");
    exit(1);
  }

  gboolean create_db = FALSE;
  static const struct option long_options[] = {
      {"close-after-startup", no_argument, nullptr, 'q'},
      {nullptr, 0, nullptr, 0},
  };
  int option;
  while ((option = getopt_long(argc, argv, "c", long_options, nullptr)) != -1) {
    if (option == 'c') {
      create_db = TRUE;
      CNR_LOG_DEBUG("%s:%d: Option: Create database selected", __func__, __LINE__);
    } else if (option == 'q') {
      ui_set_close_after_startup(TRUE);
    }
  }

  cnr_startup_create_home_dirs();

  openlog(CNR_LOG_IDENT, LOG_PID | LOG_NDELAY, LOG_USER);
  CNR_LOG_DEBUG("Starting log writing");

  /* "cinerra CATALOGUE", as the desktop's file opener starts us: a running
   * cinerra takes the catalogue and this start ends; else it is added once
   * the window is up. */
  gchar* catalogue = optind < argc ? catalogue_argument(argv[optind]) : nullptr;
  if (catalogue != nullptr && dbus_hand_over_catalogue(catalogue)) {
    CNR_LOG_DEBUG("Catalogue handed to the running cinerra");
    g_free(catalogue);
    return 0;
  }

  gdk_threads_init();

  kesto_context_t* context = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
  appdata.kesto_context = context;
  if (context == nullptr) {
    CNR_LOG_ERR("kesto init failed");
    exit(1);
  }
  gint r = kesto_rpc_set_default_cb_f(context, dbus_callback, context);
  if (r != 0) {
    CNR_LOG_ERR("kesto_rpc_set_cb_f failed:%d.", r);
    exit(1);
  }

  /* The file system layer is GIO, which needs no start. */

  iptv_application_config_t* config = iptv_get_application_config(context);
  appdata.config = config;
  if (config == nullptr) {
    CNR_LOG_ERR("fetching application config failed");
    kesto_deinitialize(context);
    exit(1);
  }

  int lock_fd = cnr_startup_open_lock_file(config->cnr_lock_file);
  (void)lock_fd; /* stays open for the life of the process */

  GError* error = nullptr;
  if (!UIC_init_engine(config, context, create_db, &error)) {
    if (error != nullptr) {
      printf("Error: %s\n", error->message);
      g_error_free(error);
    }
    fflush(stdout);
    kesto_deinitialize(context);
    exit(1);
  }

  if (catalogue != nullptr) dbus_open_catalogue_when_running(catalogue);
  g_free(catalogue);
  int result = ui_startup(argc, argv, config);

  CNR_LOG_DEBUG("Shutting down engine");
  UIC_shutdown_engine();
  CNR_LOG_DEBUG("Freeing graphics cache");
  ui_graphics_cache_free();
  CNR_LOG_DEBUG("Releaseing dbus callback");
  kesto_rpc_unset_default_cb_f(context, dbus_callback, context);
  CNR_LOG_DEBUG("Unlinking lock file");
  unlink(config->cnr_lock_file);
  CNR_LOG_DEBUG("Freeing config");
  iptv_free_config(config);
  appdata.config = nullptr;
  uiconfig = nullptr;
  CNR_LOG_DEBUG("Shutting down VFS");
  CNR_LOG_DEBUG("Deinitializing kesto");
  kesto_deinitialize(context);
  appdata.kesto_context = nullptr;
  closelog();
  return result;
}
