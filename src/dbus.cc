/* Method calls from other processes: the schedule daemon brings the window to
 * front, pauses the player around a reminder note and switches to the
 * reminded channel; the file opener hands over service catalogues.
 *
 * Runs on the main loop without the GDK lock; every GTK call takes it. Any
 * peer on the session bus can call us, so only our own interface is served
 * and every call's arguments are checked before they are read: a call that
 * does not match is ignored with one log line. */
#include "dbus.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include "cnr_log.h"
#include "cnr_player.h"
#include "dbus_private.h"
#include "engine_if.h"
#include "main_view.h"
#include "talvik.h"
#include "ui-main.h"
#include "video_remote_view.h"

namespace {

constexpr gint kWatchResponse = 2; /* the reminder note's "Watch" */
constexpr guint kPulseMs = 100;
/* A catalogue whose services are all stored already yields no result; the
 * note then goes by itself after this long. */
constexpr guint kCatalogueWaitMs = 120000;

/* Catalogue state, guarded by the GDK lock (mime_cb runs on engine
 * threads). The progress note is owned by this module alone: results only
 * ask it to end through a response. */
gboolean service_setup_ongoing = FALSE;
GtkWidget* banner = nullptr; /* the progress note; weak pointer */
guint pulse_id = 0;
guint wait_id = 0;
guint catalogue_wait_ms = kCatalogueWaitMs;

CnrLiveTvTuner live_tv_tuner = nullptr;

const kesto_rpc_t& arg(GArray* args, guint i) { return g_array_index(args, kesto_rpc_t, i); }

/* signature: one letter per argument, 'i' int, 's' string; the first
 * `required` must be there, the rest may be left off by older senders. */
bool args_match(const gchar* method, GArray* args, const char* signature, guint required) {
  guint count = args != nullptr ? args->len : 0;
  guint most = static_cast<guint>(strlen(signature));
  bool ok = count >= required && count <= most;
  for (guint i = 0; ok && i < count; ++i) {
    kesto_rpc_type_t want = signature[i] == 'i' ? KESTO_TYPE_INT : KESTO_TYPE_STRING;
    ok = arg(args, i).type == want &&
         (want != KESTO_TYPE_STRING || arg(args, i).value.s != nullptr);
  }
  if (!ok) CNR_LOG_ERR("D-Bus: malformed call of %s (%u arguments) ignored", method, count);
  return ok;
}

void present_window_locked() {
  if (appdata.window != nullptr) gtk_window_present(GTK_WINDOW(appdata.window));
}

void present_window() {
  gdk_threads_enter();
  present_window_locked();
  gdk_threads_leave();
}

void with_player(void (*action)(CnrPlayer*)) {
  CnrPlayer* player = cnr_player_get_instance();
  if (player == nullptr) return;
  action(player);
  g_object_unref(player);
}

FullviewPage* find_page(MainView* mv, guint service_id) {
  for (GList* l = mv->fullview_list; l != nullptr; l = l->next) {
    auto* page = static_cast<FullviewPage*>(l->data);
    if (page->service_id == service_id) return page;
  }
  return nullptr;
}

/* Opens the service's view tuned to the channel; under the GDK lock. */
void watch_channel(gint service_id, gint channel_id) {
  present_window_locked();
  GtkWidget* widget = ui_get_main_view();
  if (widget == nullptr || service_id <= 0) return;
  MainView* mv = MAIN_VIEW(widget);
  gint current = main_view_get_current_view_id(mv);
  if (current >= 0) main_view_close_view(mv, static_cast<guint>(current));
  main_view_open_view(mv, static_cast<guint>(service_id));
  if (main_view_get_current_view_id(mv) != service_id) return;
  FullviewPage* page = find_page(mv, static_cast<guint>(service_id));
  bool media_view = page != nullptr && (page->service_type == SERVICE_TYPE_VIDEOREMOTE ||
                                        page->service_type == SERVICE_TYPE_LIVETV);
  CnrLiveTvTuner tuner = live_tv_tuner != nullptr ? live_tv_tuner : video_remote_tune_live_tv;
  bool tuned = media_view && tuner(page, channel_id);
  if (!tuned)
    g_log(nullptr, G_LOG_LEVEL_WARNING, "VideoRemote View is NULL. Could not find Livetv view");
}

/* A Watch that came while the program was still starting (the daemon starts
 * us for it) waits until the window is up with its views. */
struct PendingWatch {
  gint service_id;
  gint channel_id;
  guint tries;
};
constexpr guint kWatchRetryMs = 200;
constexpr guint kWatchTries = 150;

bool window_up() {
  return appdata.window != nullptr && GTK_WIDGET_MAPPED(GTK_WIDGET(appdata.window)) &&
         ui_get_main_view() != nullptr;
}

gboolean retry_watch(gpointer data) {
  auto* pending = static_cast<PendingWatch*>(data);
  if (!window_up() && ++pending->tries < kWatchTries) return G_SOURCE_CONTINUE;
  if (window_up()) watch_channel(pending->service_id, pending->channel_id);
  delete pending;
  return G_SOURCE_REMOVE;
}

/* A reminder answered with Watch: the service's view, tuned to the channel. */
void alarm_action(GArray* args) {
  if (!args_match("alarm_action", args, "iiiiiss", 4)) return;
  if (arg(args, 0).value.i != kWatchResponse) return;
  gint channel_id = arg(args, 2).value.i;
  gint service_id = arg(args, 3).value.i;
  gdk_threads_enter();
  if (window_up() || appdata.window == nullptr)
    watch_channel(service_id, channel_id);
  else
    gdk_threads_add_timeout(kWatchRetryMs, retry_watch,
                            new PendingWatch{service_id, channel_id, 0});
  gdk_threads_leave();
}

/* ---- "mime_open" ---- */

/* A catalogue comes from a local file or from the web; anything else (other
 * schemes, relative names, folders) is not ours to fetch. Returns the
 * address for the engine, or NULL. */
gchar* catalogue_address(const gchar* given) {
  if (g_path_is_absolute(given))
    return g_file_test(given, G_FILE_TEST_IS_REGULAR) ? g_filename_to_uri(given, nullptr, nullptr)
                                                      : nullptr;
  gchar* scheme = g_uri_parse_scheme(given);
  gchar* address = nullptr;
  if (g_ascii_strcasecmp(scheme != nullptr ? scheme : "", "http") == 0 ||
      g_ascii_strcasecmp(scheme != nullptr ? scheme : "", "https") == 0) {
    address = g_strdup(given);
  } else if (g_ascii_strcasecmp(scheme != nullptr ? scheme : "", "file") == 0) {
    gchar* path = g_filename_from_uri(given, nullptr, nullptr);
    if (path != nullptr && g_file_test(path, G_FILE_TEST_IS_REGULAR)) address = g_strdup(given);
    g_free(path);
  }
  g_free(scheme);
  return address;
}

void remove_source(guint* id) {
  if (*id != 0) g_source_remove(*id);
  *id = 0;
}

/* The one way the note ends (cancel, a result, the wait running out): the
 * timers go, the note goes, and a later "mime_open" is served again. */
void end_note() {
  remove_source(&pulse_id);
  remove_source(&wait_id);
  if (banner != nullptr) gtk_widget_destroy(banner);
  banner = nullptr;
  service_setup_ongoing = FALSE;
}

void on_note_response(GtkDialog*, gint, gpointer) { end_note(); }

gboolean pulse(gpointer bar) {
  if (banner == nullptr) {
    pulse_id = 0;
    return G_SOURCE_REMOVE;
  }
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
  return G_SOURCE_CONTINUE;
}

gboolean wait_over(gpointer) {
  wait_id = 0;
  CNR_LOG_DEBUG("D-Bus: no result for the catalogue; its note goes");
  if (banner != nullptr)
    gtk_dialog_response(GTK_DIALOG(banner), GTK_RESPONSE_CANCEL);
  else
    service_setup_ongoing = FALSE;
  return G_SOURCE_REMOVE;
}

/* The progress note: modal for the user, but no nested main loop here, so
 * the caller gets its answer at once and results arrive as they come. */
void display_progressbar() {
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.1);
  banner = talvik_note_new_cancel_with_progress_bar(
      GTK_WINDOW(appdata.window), "Adding new service....", GTK_PROGRESS_BAR(bar));
  g_object_add_weak_pointer(G_OBJECT(banner), reinterpret_cast<gpointer*>(&banner));
  gtk_window_set_modal(GTK_WINDOW(banner), TRUE);
  g_signal_connect(banner, "response", G_CALLBACK(on_note_response), nullptr);
  gtk_widget_show_all(banner);
  pulse_id = gdk_threads_add_timeout(kPulseMs, pulse, bar);
  wait_id = gdk_threads_add_timeout(catalogue_wait_ms, wait_over, nullptr);
}

const gchar* result_text(UIC_service_status_t status) {
  switch (status) {
    case UIC_SERVICE_OK:
      return "qtn_cinerra_service_successfully_added";
    case UIC_SERVICE_FILE_NOT_FOUND:
      return "qtn_cinerra_service_file_not_found";
    case UIC_SERVICE_AUTHENTICATION_FAILED:
      return "qtn_cinerra_info_feed_requires_authentication";
    case UIC_SERVICE_NO_CONNECTION:
      return "qtn_cinerra_connection_filed";
    case UIC_SERVICE_PARSING_FAILED:
      return "qtn_cinerra_badly_formed_xml_file";
    default:
      return "qtn_cinerra_service_adding_failed";
  }
}

/* Shows the new service's pane; FALSE when it cannot be read. */
bool add_pane(gint service_id) {
  service_data_t* service = nullptr;
  service_details_t* details = nullptr;
  bool read = UIC_get_service_details(service_id, &service, &details, nullptr) &&
              service != nullptr;
  if (read && ui_get_main_view() != nullptr)
    main_view_add_service(MAIN_VIEW(ui_get_main_view()), service, details);
  UIC_free_service(service, details);  // the strings; the records are ours too
  g_free(service);
  g_free(details);
  return read;
}

void open_catalogue(const gchar* given) {
  gchar* address = catalogue_address(given);
  if (address == nullptr) {
    CNR_LOG_ERR("D-Bus: mime_open of something that is neither a local file nor http(s) ignored");
    return;
  }
  gdk_threads_enter();
  present_window_locked();
  bool start = !service_setup_ongoing && appdata.window != nullptr;
  if (start) {
    service_setup_ongoing = TRUE;
    display_progressbar();
  }
  gdk_threads_leave();
  if (start) {
    /* Outside the lock: the engine may answer at once on this thread. */
    GError* error = nullptr;
    gboolean ok = UIC_add_service_from_file(SERVICE_TYPE_SPF, address, nullptr, nullptr, mime_cb,
                                            nullptr, nullptr, &error);
    if (!ok) {
      CNR_LOG_ERR("D-Bus: catalogue %s not started: %s", address,
                  error != nullptr ? error->message : "");
      g_clear_error(&error);
      gdk_threads_enter();
      end_note();
      gdk_threads_leave();
    }
  }
  g_free(address);
}

void mime_open(GArray* args) {
  if (!args_match("mime_open", args, "s", 1)) return;
  open_catalogue(arg(args, 0).value.s);
}

/* Waits for the window (start-up may run the loop before it exists), then
 * adds the catalogue; gives up after about half a minute. */
gboolean open_catalogue_when_window(gpointer given) {
  static guint tries = 0;
  if (appdata.window == nullptr && ++tries < 300) return G_SOURCE_CONTINUE;
  open_catalogue(static_cast<const gchar*>(given));
  return G_SOURCE_REMOVE;
}

}  // namespace

void dbus_open_catalogue_when_running(const gchar* given) {
  g_return_if_fail(given != nullptr);
  g_timeout_add_full(G_PRIORITY_LOW, 100, open_catalogue_when_window, g_strdup(given), g_free);
}

gboolean dbus_hand_over_catalogue(const gchar* given) {
  g_return_val_if_fail(given != nullptr, FALSE);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return FALSE;
  /* No auto-start: the service file would start this very program. */
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "com.corvane.cinerra", "/com/corvane/cinerra", CNR_DBUS_INTERFACE, "mime_open",
      g_variant_new("(s)", given), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
      nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return FALSE;
  g_variant_unref(reply);
  return TRUE;
}

void mime_cb(gint service_id, UIC_service_status_t status, gpointer) {
  gdk_threads_enter();
  bool show = status != UIC_SERVICE_OK || add_pane(service_id);
  if (show && appdata.window != nullptr)
    talvik_banner_show_information(GTK_WIDGET(appdata.window), nullptr,
                                   dgettext("cinerra", result_text(status)));
  if (banner != nullptr) gtk_dialog_response(GTK_DIALOG(banner), GTK_RESPONSE_ACCEPT);
  gdk_threads_leave();
}

void dbus_set_live_tv_tuner(CnrLiveTvTuner tuner) { live_tv_tuner = tuner; }

void dbus_set_catalogue_wait(guint ms) { catalogue_wait_ms = ms; }

gint dbus_callback(const gchar* interface, const gchar* method, GArray* args, gpointer,
                   kesto_rpc_t*) {
  if (g_strcmp0(interface, CNR_DBUS_INTERFACE) != 0 || method == nullptr) return 0;
  if (g_strcmp0(method, "top_application") == 0) {
    if (args_match(method, args, "", 0)) present_window();
  } else if (g_strcmp0(method, "alarm_pre_action") == 0) {
    if (args_match(method, args, "", 0)) with_player(cnr_player_suspend);
  } else if (g_strcmp0(method, "alarm_post_action") == 0) {
    if (args_match(method, args, "", 0)) with_player(cnr_player_resume);
  } else if (g_strcmp0(method, "alarm_action") == 0) {
    alarm_action(args);
  } else if (g_strcmp0(method, "resume_play_action") == 0) {
    if (args_match(method, args, "", 0)) {
      gdk_threads_enter();
      gdk_threads_leave();
    }
  } else if (g_strcmp0(method, "mime_open") == 0) {
    mime_open(args);
  }
  return 0;
}
