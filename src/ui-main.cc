#include "ui-main.h"

#include <glib/gi18n.h>
#include <unistd.h>

#include "engine_if.h"
#include "main_view.h"
#include "myv.h"
#include "player_window.h"
#include "store_repair.h"
#include "talvik-note.h"
#include "ui-graphics-cache.h"
#include "ui_vr_controller.h"
#include "vr_download_manager.h"

AppData appdata = {};
iptv_application_config_t* uiconfig = nullptr;
GtkWidget* mainview = nullptr;

/* A store file found broken was set aside and made anew: the user hears of
 * it once, in a note that does not hold up the start. */
static gboolean show_repair_note(gpointer data) {
  auto* text = static_cast<gchar*>(data);
  if (appdata.window != nullptr) {
    GtkWidget* note = talvik_note_new_confirmation_add_buttons(
        GTK_WINDOW(appdata.window), text, _("qtn_cinerra_ok_button"), GTK_RESPONSE_OK, nullptr);
    g_signal_connect(note, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(note);
  }
  g_free(text);
  return FALSE;
}

static void on_store_repaired(const gchar*, const gchar* set_aside_as, gpointer) {
  gdk_threads_add_idle(show_repair_note, g_strconcat(_("qtn_cinerra_ni_database_set_aside"), "\n",
                                                     set_aside_as, nullptr));
}

/* A finished remote download is a new video of My Videos (delivered on the
 * main loop with the GDK lock held). */
static void on_remote_download_done(VRDownloadManager*, gpointer, gpointer) {
  myv_refresh_pane_data(nullptr);
  myv_refresh_full_data(nullptr);
}

static gboolean _finalize_program_cb(GtkWidget*, GdkEvent*, gpointer) {
  ui_shutdown();
  return FALSE;
}

static gboolean close_after_startup = FALSE;

void ui_set_close_after_startup(gboolean close) { close_after_startup = close; }

/* Runs at the lowest priority, so only after every redraw, resize and other
 * source that was ready. After a round trip to the X server every expose it
 * owes the window is in the queue; the loop is idle when none is left. */
static gboolean _quit_when_idle_cb(gpointer) {
  gdk_display_sync(gdk_display_get_default());
  if (gdk_events_pending()) return TRUE;
  ui_shutdown();
  return FALSE;
}

static gboolean _window_mapped_cb(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(_window_mapped_cb),
                                       nullptr);
  gdk_threads_add_idle_full(G_PRIORITY_LOW, _quit_when_idle_cb, nullptr, nullptr);
  return FALSE;
}

int ui_startup(int argc, char** argv, iptv_application_config_t* iptv_config) {
  uiconfig = iptv_config;
  gdk_threads_init();
  gdk_threads_enter();
  gtk_init(&argc, &argv);

  appdata.program = talvik_program_get_instance();
  talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
  g_set_application_name(_("qtn_cinerra_title"));
  appdata.window = TALVIK_WINDOW(talvik_window_new());
  talvik_program_add_window(appdata.program, appdata.window);
  appdata.fullscreen = FALSE;
  g_signal_connect(appdata.window, "delete-event", G_CALLBACK(_finalize_program_cb), nullptr);

  mainview = main_view_new();
  /* The window's destruction on close takes the main view with it. */
  g_object_add_weak_pointer(G_OBJECT(mainview), reinterpret_cast<gpointer*>(&mainview));
  gtk_container_add(GTK_CONTAINER(appdata.window), mainview);
  main_view_add_myvideos(MAIN_VIEW(mainview));
  main_view_add_internetvideos(MAIN_VIEW(mainview));
  g_signal_connect(appdata.window, "key_press_event", G_CALLBACK(main_view_key_press_cb), mainview);

  if (uic_vr_init()) {
    VRDownloadManager* downloads = vr_download_manager_get_instace();
    g_signal_connect(downloads, "download-done", G_CALLBACK(on_remote_download_done), nullptr);
    g_object_unref(downloads);
  }
  /* Videos the desktop has no player for play in our own window. */
  player_window_install();
  if (!ui_main_add_services(mainview)) {
    gdk_threads_leave();
    return 1;
  }

  if (close_after_startup)
    g_signal_connect(appdata.window, "map-event", G_CALLBACK(_window_mapped_cb), nullptr);
  gtk_widget_show_all(GTK_WIDGET(appdata.window));
  store_repair_set_listener(on_store_repaired, nullptr);
  gtk_main();
  store_repair_set_listener(nullptr, nullptr);

  player_window_close();
  gint current = mainview != nullptr ? main_view_get_current_view_id(MAIN_VIEW(mainview)) : -1;
  if (current >= 0) {
    main_view_close_view(MAIN_VIEW(mainview), static_cast<guint>(current));
    g_usleep(1000);
  }
  gdk_threads_leave();
  return 0;
}

gboolean ui_main_add_services(GtkWidget* main_view) {
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(guint));
  GError* error = nullptr;
  if (!UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, &error)) {
    g_clear_error(&error);
    g_array_free(ids, TRUE);
    return FALSE;
  }
  GList* services = nullptr;
  GList* details = nullptr;
  for (guint i = 0; i < ids->len; i++) {
    auto* service = g_new0(service_data_t, 1);
    auto* detail = g_new0(service_details_t, 1);
    if (!UIC_get_service_details(static_cast<gint>(g_array_index(ids, guint, i)), &service, &detail,
                                 &error)) {
      g_clear_error(&error);
      mm_free_service_data(service);
      mm_free_service_details_data(detail);
      continue;
    }
    services = g_list_append(services, service);
    details = g_list_append(details, detail);
  }
  g_array_free(ids, TRUE);
  uic_vr_configure_services_strt(&services, &details);
  main_view_add_services(MAIN_VIEW(main_view), services, details);
  return TRUE;
}

void ui_shutdown(void) { gtk_main_quit(); }

GtkWidget* ui_get_main_view(void) { return mainview; }

gboolean ui_is_fullscreen(void) { return appdata.fullscreen; }

void ui_toggle_fullscreen(void) {
  if (appdata.window == nullptr) return;
  if (appdata.fullscreen)
    gtk_window_unfullscreen(GTK_WINDOW(appdata.window));
  else
    gtk_window_fullscreen(GTK_WINDOW(appdata.window));
  appdata.fullscreen = !appdata.fullscreen;
}
