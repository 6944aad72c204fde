/* The live TV page: channel list, the embedded player in the video area,
 * controls, keys, menu and the pane's preview. */
#include "vr_livetv.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <initializer_list>

#include "cnr_channel_slider.h"
#include "cnr_log.h"
#include "cnr_player.h"
#include "engine_epg.h"
#include "engine_if.h"
#include "epg_clock.h"
#include "epg.h"
#include "network.h"
#include "preview_pane.h"
#include "schedule_manager.h"
#include "talvik.h"
#include "tarn_button.h"
#include "ui-graphics-cache.h"
#include "ui_vr_controller.h"
#include "utils.h"
#include "vr_livetv_private.h"
#include "vr_page_wrappers.h"
#include "vr_topmost.h"

namespace {

// Period in milliseconds at which keep_display_on runs while a stream is open, so 40 seconds.
constexpr guint kBlankingMs = 40000;
// Wait of five minutes before the preview is rebuilt when no running program gives an end time to
// wait for.
constexpr guint kPreviewRetryMs = 300000;
// Seconds added to the earliest program end, so that the timed refresh looks at the guide just
// after the change and not on the boundary itself.
constexpr gint kPreviewEndSlack = 5;
constexpr gint kChannelIconW = 50, kChannelIconH = 30;
constexpr gint kDetailsIcon = 64;
constexpr gint kPreviewIconW = 60, kPreviewIconH = 48;
constexpr gint kVolumeWidth = 250;
constexpr gint kVolumeStep = 5;

// Columns of the preview list; the type list in build_preview must keep this order. COL_TEXT holds
// Pango markup, and COL_PROGRAM is a bare pointer into preview_programs, which the model neither
// copies nor frees.
enum { COL_ICON, COL_REC, COL_TEXT, COL_TIME, COL_CHANNEL, COL_PROGRAM, N_COLS };

}  // namespace

// GObject hands this struct out filled with zeros, which the code relies on: a zero source or
// signal id means none is active, and a null pointer means not created yet.
struct _VrLiveTVPrivate {
  GtkWidget* video_area; /* black event box around the container */
  GtkWidget* video_window;
  GtkWidget* video_container;
  GtkWidget* video_details;
  GtkWidget* video_icon;
  GtkWidget* volumebar;
  GtkWidget* channels;
  GtkWidget* channels_scroll;
  GtkWidget* play_button;
  GtkWidget* info_button;
  GtkWidget* clock;
  GtkWidget* channel_box;
  GtkWidget* control_box;
  GtkWidget* buffer_banner;
  GtkWidget* buffer_bar;
  // The page's reference to the player, dropped in finalize. Its signals are connected while the
  // page is active or opens a stream.
  CnrPlayer* backend;
  gboolean mute;
  gboolean pressed;
  // Zero means not connected. That lets connect_player be called again without doubling a handler.
  gulong eos_signal_id, data_signal_id, error_signal_id, state_signal_id, buffer_signal_id;
  // Non-null is the page's test for "a stream is on": the play button, the keys, the expose
  // handler and the channel reload all decide by it.
  channel_data_t* playing_channel; /* our copy */
  // Frame size from the player's metadata, -1 until the value has arrived.
  gint video_h, video_w;
  guint blanking_id;
  // Volume from 0.0 to 1.0, a hundredth of the bar's level. It keeps its value while muted, so
  // that unmuting can restore it.
  gdouble volume_value;
  guint timeout_preview_refresh;
  // Held by a reference of the page's own, because the widget is shown in a container outside the
  // page.
  GtkWidget* preview;
  GtkWidget* preview_scroll;
  GtkWidget* preview_list;
  GtkWidget* preview_label;
  GtkListStore* preview_model;
  // Owns the programs that COL_PROGRAM of the preview rows points to, so the list and the rows
  // have to be replaced together.
  GList* preview_programs;
  // Share of the video area, from 0 to 1, that the picture takes in width and height; 0 while the
  // frame size is unknown.
  gdouble vpw, vph;
  // Owned here and replaced through set_program, which also keeps the menu item and the info
  // button in step.
  program_data_t* program; /* the current program of the details */
  // Ids of queued idle calls. The callbacks set them back to zero, so a non-zero id can still be
  // removed.
  guint idle_reselect;
  guint idle_unbuffer;
  guint topmost_watch;
  gboolean network_listening;
  gboolean in_menu_update; /* the view items are being set by the page */
  gboolean destroyed;
  gboolean video_started; /* the open stream reached playing once */
};

static void vr_livetv_page_iface_init(VrPageIface* iface);

G_DEFINE_TYPE_WITH_CODE(VrLiveTV, vr_livetv, VR_TYPE_PAGE_WIDGET,
                        G_ADD_PRIVATE(VrLiveTV)
                            G_IMPLEMENT_INTERFACE(VR_TYPE_PAGE, vr_livetv_page_iface_init))

namespace {

// Gives a reference that the caller has to drop.
GdkPixbuf* themed(const gchar* name) { return ui_graphics_cache_get_pixbuf(name); }

gint service_of(VrLiveTV* self) {
  return static_cast<gint>(vr_page_widget_get_service_id(VR_PAGE_WIDGET(self)));
}
guint type_of(VrLiveTV* self) { return vr_page_widget_get_service_type(VR_PAGE_WIDGET(self)); }

// Null when no view has been attached to the page under this key, so callers test the result
// before they read its fields.
VideoRemoteView* view_of(VrLiveTV* self) {
  return static_cast<VideoRemoteView*>(g_object_get_data(G_OBJECT(self), VR_PAGE_WIDGET_VIEW_KEY));
}

// Falls back to the global application data when the page was given none; the result is still null
// when there is no main window.
GtkWidget* window_widget(VrLiveTV* self) {
  AppData* app = vr_page_widget_get_app_data(VR_PAGE_WIDGET(self));
  if (app == nullptr) app = &appdata;
  return app->window != nullptr ? GTK_WIDGET(app->window) : nullptr;
}

CnrChannelSlider* slider(VrLiveTV* self) { return CNR_CHANNEL_SLIDER(self->priv->channels); }

// Counts a missing string, an empty one and the literal "(NULL)" in upper or lower case as no
// text, the last being what some printf implementations write for a null pointer.
bool is_null_text(const gchar* s) {
  return s == nullptr || *s == '\0' || g_ascii_strcasecmp(s, "(NULL)") == 0;
}

// Returns a new string that the caller frees. The helper wants the address of a gint, hence the
// local copy.
gchar* format_time(time_t t) {
  gint secs = static_cast<gint>(t);
  return secs_to_dates(&secs, 3);
}

/* The plug-in's own record of a media-server channel (by the decimal id in
 * the store's local id), or NULL. */
channel_data_t* plugin_channel(const channel_data_t* channel, guint service_id) {
  if (channel == nullptr || channel->channelLocalID == nullptr) return nullptr;
  gchar* end = nullptr;
  guint64 id = g_ascii_strtoull(channel->channelLocalID, &end, 10);
  // No digit was read, so the text is no number: "abc" is refused here, while "12ab" passes as 12.
  if (end == channel->channelLocalID) return nullptr;
  channel_data_t* found = nullptr;
  GError* error = nullptr;
  if (uic_vr_livetv_get_channel_details(static_cast<gint>(service_id), static_cast<guint>(id),
                                        &found, &error) != UI_CONTROLLER_OK) {
    // Whatever the failed call may have stored is released, so the caller sees either a complete
    // record, which it must free, or null.
    mm_free_channel_data(found);
    found = nullptr;
  }
  g_clear_error(&error);
  return found;
}

/* ---- programs ---- */

/* The programs of the service on the air at t (the caller's list). */
GList* running_at(gint service_id, time_t t) {
  GList* list = nullptr;
  if (epg_get_program_running_at(service_id, 0, t, &list) != METADATA_MANAGER_OK) {
    // On failure a partly filled list is freed, and the caller sees the same null as when nothing
    // is on the air.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(mm_free_program_data));
    return nullptr;
  }
  return list;
}

// The result still belongs to the list. Callers copy it, or take it out of the list, before they
// free the list.
program_data_t* first_of_channel(GList* programs, guint channel_id) {
  for (GList* l = programs; l != nullptr; l = l->next) {
    auto* p = static_cast<program_data_t*>(l->data);
    if (p->channelRef == channel_id) return p;
  }
  return nullptr;
}

void free_programs(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(mm_free_program_data));
}

/* ---- details ---- */

void set_program(VrLiveTV* self, program_data_t* program) {
  VrLiveTVPrivate* priv = self->priv;
  // Takes ownership of the program, which may be null. The old one is freed first, so the argument
  // must not be the pointer already stored here.
  mm_free_program_data(priv->program);
  priv->program = program;
  _vr_page_widget_menu_sensitive(VR_PAGE_WIDGET(self), "MENU_DETAILS", program != nullptr);
  gtk_widget_set_sensitive(priv->info_button, program != nullptr);
}

// Always a new string, so callers free it without asking whether the default was used.
gchar* title_or_default(const gchar* title) {
  return g_strdup(is_null_text(title) ? _("qtn_cinerra_no_title") : title);
}

// Rebuilds the icon and text over the video area from the selected row and the guide, then stores
// the current program for the details dialog. It is called again after each change of selection,
// as nothing here follows the slider by itself.
void fill_details(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  channel_data_t* channel = cnr_channel_slider_get_selected_channel(slider(self));
  GdkPixbuf* icon = nullptr;
  program_data_t* now = nullptr;
  program_data_t* next = nullptr;
  // The placeholder row carries the id -1 in an unsigned field; the cast makes it negative again,
  // and such a row gets neither icon nor guide lookup.
  if (channel != nullptr && static_cast<gint>(channel->channelID) >= 0) {
    GList* running = running_at(service_of(self), time(nullptr));
    program_data_t* found = first_of_channel(running, channel->channelID);
    // Copied because the list that holds the original is freed in the next step.
    now = found != nullptr ? mm_copy_program_data(found) : nullptr;
    free_programs(running);
    if (now != nullptr) {
      // The next program is the one on the air one second after this one ends: for an end at
      // 20:00:00 the guide is asked about 20:00:01. If there is a gap after the program, nothing
      // is found and the second line is left out.
      GList* after = running_at(service_of(self), now->endTime + 1);
      program_data_t* n = first_of_channel(after, channel->channelID);
      next = n != nullptr ? mm_copy_program_data(n) : nullptr;
      free_programs(after);
    }
    GdkPixbuf* small = vr_livetv_get_channel_pixbuf(
        channel, vr_page_widget_get_service_id(VR_PAGE_WIDGET(self)));
    // Stretched to a 64 by 64 square whatever the shape of the channel icon. Scaling makes a new
    // pixbuf, so the small one can go at once.
    icon = gdk_pixbuf_scale_simple(small, kDetailsIcon, kDetailsIcon, GDK_INTERP_BILINEAR);
    g_object_unref(small);
  }
  // A null pixbuf clears the image, which removes the icon of the previously selected channel. The
  // image takes its own reference, so ours is dropped afterwards.
  gtk_image_set_from_pixbuf(GTK_IMAGE(priv->video_icon), icon);
  if (icon != nullptr) g_object_unref(icon);
  gchar* text;
  if (now != nullptr) {
    gchar* title = title_or_default(now->title);
    gchar* start = format_time(now->startTime);
    gchar* end = format_time(now->endTime);
    text = g_strdup_printf("%s %s - %s", title, start, end);
    g_free(title);
    g_free(start);
    g_free(end);
    if (next != nullptr) {
      gchar* ntitle = title_or_default(next->title);
      gchar* nstart = format_time(next->startTime);
      gchar* nend = format_time(next->endTime);
      gchar* both = g_strdup_printf("%s\n%s %s %s - %s", text, _("qtn_cinerra_next"), ntitle,
                                    nstart, nend);
      g_free(text);
      text = both;
      g_free(ntitle);
      g_free(nstart);
      g_free(nend);
    }
  } else {
    text = g_strdup(_("qtn_cinerra_no_program"));
  }
  /* Plain text: titles come from servers and guide files. */
  gtk_label_set_text(GTK_LABEL(priv->video_details), text);
  g_free(text);
  mm_free_program_data(next);
  // The copy of the current program passes to the page here and must not be freed in this
  // function, unlike the next one.
  set_program(self, now);
}

/* ---- the buffering banner ---- */

void destroy_banner(VrLiveTV* self) {
  // Destroying the window also clears the banner pointer through its weak pointer. The bar is a
  // child without one, so both are set to null here to stop later use of a dead widget.
  if (self->priv->buffer_banner != nullptr) gtk_widget_destroy(self->priv->buffer_banner);
  self->priv->buffer_banner = nullptr;
  self->priv->buffer_bar = nullptr;
}

// The first report builds the popup, and later ones just move the bar until destroy_banner takes
// the popup away.
void show_buffering(VrLiveTV* self, gdouble fraction) {
  VrLiveTVPrivate* priv = self->priv;
  if (priv->buffer_banner == nullptr) {
    GtkWidget* top = window_widget(self);
    priv->buffer_banner = gtk_window_new(GTK_WINDOW_POPUP);
    if (top != nullptr)
      gtk_window_set_transient_for(GTK_WINDOW(priv->buffer_banner), GTK_WINDOW(top));
    GtkWidget* frame = gtk_frame_new(nullptr);
    GtkWidget* box = gtk_hbox_new(FALSE, 10);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(_("Buffering")), FALSE, FALSE, 0);
    priv->buffer_bar = gtk_progress_bar_new();
    gtk_widget_set_size_request(priv->buffer_bar, 200, -1);
    gtk_box_pack_start(GTK_BOX(box), priv->buffer_bar, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(frame), box);
    gtk_container_add(GTK_CONTAINER(priv->buffer_banner), frame);
    // If the popup is destroyed from elsewhere, this sets the pointer to null, and the next report
    // builds a fresh banner instead of touching the dead one.
    g_object_add_weak_pointer(G_OBJECT(priv->buffer_banner),
                              reinterpret_cast<gpointer*>(&priv->buffer_banner));
    gtk_widget_show_all(priv->buffer_banner);
    // An unrealized window has no GDK window to ask for its position, so the popup then stays
    // where the window manager or GTK puts it.
    if (top != nullptr && GTK_WIDGET_REALIZED(top)) {
      gint ox, oy, w, h;
      gdk_window_get_origin(top->window, &ox, &oy);
      gdk_drawable_get_size(top->window, &w, &h);
      GtkRequisition req;
      gtk_widget_size_request(priv->buffer_banner, &req);
      // Centred across the main window and 32 pixels below its top: with a window 800 wide at x 0
      // and a banner 300 wide, x becomes 250.
      gtk_window_move(GTK_WINDOW(priv->buffer_banner), ox + (w - req.width) / 2, oy + 32);
    }
    talvik_log_message("banner", _("Buffering"));
  }
  // The progress bar takes fractions from 0 to 1; a percentage out of range is cut to the nearest
  // end.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(priv->buffer_bar), CLAMP(fraction, 0.0, 1.0));
}

/* ---- controls ---- */

void set_play_images(VrLiveTV* self, gboolean playing) {
  const gchar* const play[3] = {"qgn_cnr_play_button_normal", "qgn_cnr_play_button_pressed",
                                "qgn_cnr_play_button_disabled"};
  const gchar* const stop[3] = {"qgn_cnr_stop_button_normal", "qgn_cnr_stop_button_pressed",
                                "qgn_cnr_stop_button_disabled"};
  // The button shows what a press would do: stop while a stream plays, play otherwise.
  const gchar* const* names = playing ? stop : play;
  GdkPixbuf* p[3];
  for (int i = 0; i < 3; ++i) p[i] = themed(names[i]);
  tarn_button_set_icons(TARN_BUTTON(self->priv->play_button), p[0], p[1], p[2]);
  // The references from the icon lookup are ours and are released once the button has been given
  // its icons.
  for (GdkPixbuf* px : p) g_object_unref(px);
}

// The scales say how much of the area the video window fills. The 0.5 alignments centre it, so
// black bars are equally wide on both sides.
void set_video_alignment(VrLiveTV* self, gfloat xscale, gfloat yscale) {
  gtk_alignment_set(GTK_ALIGNMENT(self->priv->video_container), 0.5f, 0.5f, xscale, yscale);
}

void stop_blanking_timer(VrLiveTV* self) {
  if (self->priv->blanking_id != 0) g_source_remove(self->priv->blanking_id);
  self->priv->blanking_id = 0;
}

// Brings the page back to its stopped look and forgets the playing channel. End of stream, an
// error, the closed state, closing and destroy all lead here, often twice for one stop, so each
// step has to be harmless when repeated.
void reset_controls(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  priv->vpw = priv->vph = 0;
  priv->video_started = FALSE;
  // A queued unbuffer_window would switch double buffering off again after the next lines have
  // turned it on, so it is cancelled first.
  if (priv->idle_unbuffer != 0) g_source_remove(priv->idle_unbuffer);
  priv->idle_unbuffer = 0;
  // GTK paints this window again from now on, which brings back the black ground, the text and the
  // icon.
  gtk_widget_set_double_buffered(priv->video_window, TRUE);
  gtk_widget_show(priv->video_details);
  gtk_widget_show(priv->video_icon);
  destroy_banner(self);
  gtk_widget_set_sensitive(priv->volumebar, FALSE);
  // Forgets the old frame size, so that the width of the next stream is not combined with the
  // height of this one.
  priv->video_w = priv->video_h = -1;
  mm_free_channel_data(priv->playing_channel);
  priv->playing_channel = nullptr;
  set_video_alignment(self, 1.0f, 1.0f);
  set_play_images(self, FALSE);
  stop_blanking_timer(self);
  gtk_widget_queue_draw(priv->video_window);
}

// Asks the system to put off display blanking. It runs once when a stream opens and then as a
// timer callback, which goes on until stop_blanking_timer removes it.
gboolean keep_display_on(gpointer data) {
  AppData* app = vr_page_widget_get_app_data(VR_PAGE_WIDGET(data));
  if (app == nullptr) app = &appdata;
  if (app->kesto_context != nullptr) kesto_display_blanking_pause(app->kesto_context);
  return G_SOURCE_CONTINUE;
}

/* The player takes 0.0 to 1.0: the bar's level as it is, so every step of
 * the bar is heard (ten times the level would reach the top at 10). */
gdouble player_volume(VrLiveTV* self) { return self->priv->volume_value; }

/* ---- player events ---- */

void on_eos(CnrPlayer*, gpointer data) { reset_controls(VR_LIVETV(data)); }

// Reacts to the playing and closed states and leaves any other untouched. The volume bar can be
// used from the first playing state until the controls are reset.
void on_state(CnrPlayer*, gint state, gpointer data) {
  auto* self = VR_LIVETV(data);
  if (state == CNR_PLAYER_STATE_PLAYING) {
    gtk_widget_set_sensitive(self->priv->volumebar, TRUE);
    set_play_images(self, TRUE);
  } else if (state == CNR_PLAYER_STATE_CLOSED) {
    reset_controls(self);
  }
}

void on_error(CnrPlayer* player, const gchar* message, gpointer data) {
  auto* self = VR_LIVETV(data);
  // The stream is closed before the controls are reset, so the page does not look stopped while
  // the player still holds it open.
  if (cnr_player_is_open(player)) cnr_player_close(player);
  reset_controls(self);
  talvik_banner_show_information(window_widget(self), nullptr, message != nullptr ? message : "");
}

// Runs once from the main loop after buffering has ended. The id is cleared first because the
// source is gone when this returns, and reset_controls must not try to remove it.
gboolean unbuffer_window(gpointer data) {
  auto* self = VR_LIVETV(data);
  self->priv->idle_unbuffer = 0;
  /* The video overlay draws here now; GTK must not paint over it. */
  gtk_widget_set_double_buffered(self->priv->video_window, FALSE);
  return G_SOURCE_REMOVE;
}

// Below 100 percent the banner is shown or updated; at 100 the page switches from the text and
// icon to the picture.
void on_buffering(CnrPlayer*, gint percent, gpointer data) {
  auto* self = VR_LIVETV(data);
  VrLiveTVPrivate* priv = self->priv;
  if (percent < 100) {
    /* A live stream plays on while its queue is refilled: reports after the
     * stream started would keep the banner over a picture that moves. */
    if (!priv->video_started) show_buffering(self, percent / 100.0);
    return;
  }
  // Stays set until the controls are reset or another stream is opened, which keeps later refill
  // reports from raising the banner again.
  priv->video_started = TRUE;
  // Both values are 0 if the frame size has not come yet. The alignment is then left alone, and
  // fit_video sets it when the metadata arrives.
  if (priv->vpw > 0 && priv->vph > 0)
    set_video_alignment(self, static_cast<gfloat>(priv->vpw), static_cast<gfloat>(priv->vph));
  destroy_banner(self);
  // Hiding the text is also the sign by which fit_video knows that the picture is on show and may
  // be scaled at once.
  gtk_widget_hide(priv->video_details);
  gtk_widget_hide(priv->video_icon);
  // Switched from an idle call, not here. The id test keeps repeated 100 percent reports from
  // queueing it more than once.
  if (priv->idle_unbuffer == 0) priv->idle_unbuffer = gdk_threads_add_idle(unbuffer_window, self);
}

// Works out which part of the video area keeps the proportions of the picture. The alignment
// changes now if the picture is showing, otherwise when buffering ends.
void fit_video(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  // Width and height come in separate reports, so after the first one the other is still -1 and
  // there is nothing to compute.
  if (priv->video_w <= 0 || priv->video_h <= 0) return;
  GtkAllocation a = priv->video_area->allocation;
  // GTK gives a widget 1 by 1 pixel until it is laid out, and proportions taken from that would be
  // meaningless.
  if (a.width <= 1 || a.height <= 1) return;
  gdouble container = static_cast<gdouble>(a.width) / a.height;
  gdouble video = static_cast<gdouble>(priv->video_w) / priv->video_h;
  // The picture is narrower than the area, so it gets the full height. A 640 by 480 picture in an
  // 800 by 480 area has the ratio 1.33 against 1.67, and vpw becomes 480 * 1.33 / 800 = 0.8.
  if (video < container) {
    priv->vpw = a.height * video / a.width;
    priv->vph = 1.0;
  } else if (video > container) {
    // The picture is wider, so it gets the full width. For 1280 by 720 in 800 by 480 the height is
    // 800 / 1.78 = 450 pixels, and vph becomes 450 / 480, about 0.94.
    priv->vpw = 1.0;
    priv->vph = a.width / video / a.height;
  } else {
    priv->vpw = priv->vph = 1.0;
  }
  /* Buffering that already ended waits for no second report. */
  if (!GTK_WIDGET_VISIBLE(priv->video_details))
    set_video_alignment(self, static_cast<gfloat>(priv->vpw), static_cast<gfloat>(priv->vph));
}

void on_metadata(CnrPlayer*, guint field, gpointer value, gpointer data) {
  auto* self = VR_LIVETV(data);
  auto* v = static_cast<GValue*>(value);
  // The signal carries a pointer to a GValue. The width and height handled here are integers, and
  // reading another type with the int getter would be an error.
  if (v == nullptr || !G_VALUE_HOLDS_INT(v)) return;
  if (field == CNR_PLAYER_METADATA_VIDEO_WIDTH)
    self->priv->video_w = g_value_get_int(v);
  else if (field == CNR_PLAYER_METADATA_VIDEO_HEIGHT)
    self->priv->video_h = g_value_get_int(v);
  else
    return;
  // Called for either dimension; the call that completes the pair is the first to have an effect.
  fit_video(self);
}

// May be called at any time: a handler that already has an id is not connected again. Both
// activation and opening a stream rely on that.
void connect_player(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  if (priv->eos_signal_id == 0)
    priv->eos_signal_id = g_signal_connect(priv->backend, "eos", G_CALLBACK(on_eos), self);
  if (priv->data_signal_id == 0)
    priv->data_signal_id = g_signal_connect(priv->backend, "metadata-retrieved",
                                            G_CALLBACK(on_metadata), self);
  if (priv->error_signal_id == 0)
    priv->error_signal_id = g_signal_connect(priv->backend, "error", G_CALLBACK(on_error), self);
  if (priv->state_signal_id == 0)
    priv->state_signal_id = g_signal_connect(priv->backend, "state-changed", G_CALLBACK(on_state),
                                             self);
  if (priv->buffer_signal_id == 0)
    priv->buffer_signal_id = g_signal_connect(priv->backend, "buffering", G_CALLBACK(on_buffering),
                                              self);
}

// After this no player event reaches the page, so a caller that then stops the player must reset
// the controls itself, as vr_livetv_close_stream and destroy do.
void disconnect_player(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  for (gulong* id : {&priv->eos_signal_id, &priv->data_signal_id, &priv->error_signal_id,
                     &priv->state_signal_id, &priv->buffer_signal_id}) {
    // Ids are cleared even without a player, which leaves connect_player free to connect again
    // later.
    if (*id != 0 && priv->backend != nullptr) g_signal_handler_disconnect(priv->backend, *id);
    *id = 0;
  }
}

/* ---- channel list ---- */

gboolean reselect_on_idle(gpointer data) {
  auto* self = VR_LIVETV(data);
  // The source ends with this call; a cleared id lets load_channels queue a new one.
  self->priv->idle_reselect = 0;
  gint selected = cnr_channel_slider_class_get_selected_channel_id();
  // A negative id means that no channel is remembered. The details are refreshed in either case.
  if (selected >= 0)
    cnr_channel_slider_select_channel_row_by_channel_id(slider(self), selected, TRUE);
  fill_details(self);
  return G_SOURCE_REMOVE;
}

// Gives an empty list one row that says there are no channels. Its id of -1 marks it as no real
// channel: tapping, opening and the guide lookup all refuse a negative id.
void add_placeholder_row(VrLiveTV* self) {
  channel_data_t* none = g_new0(channel_data_t, 1);
  none->channelID = static_cast<guint>(-1);
  none->title = g_strdup(_("qtn_cinerra_no_channels"));
  none->channelLocalID = g_strdup("0");
  none->serviceRef = vr_page_widget_get_service_id(VR_PAGE_WIDGET(self));
  // The slider takes over the record and frees it through the callback set in class_init, so it is
  // not freed here.
  cnr_channel_slider_add_channel(slider(self), none, nullptr);
  cnr_channel_slider_select_row_by_index(slider(self), 0);
}

// Refills the slider with the channels of the service, all or favourites according to the view. It
// keeps the selection where it can, and stops the stream when its channel is no longer listed.
void load_channels(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  VideoRemoteView* view = view_of(self);
  gboolean favourites = view != nullptr && view->favorite;
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  gboolean ok = UIC_get_channel_ids(service_of(self), favourites, ids, &error);
  g_clear_error(&error);
  // Read before the rows are removed, so that emptying the slider cannot influence which channel
  // is chosen afterwards.
  gint remembered = cnr_channel_slider_class_get_selected_channel_id();
  cnr_channel_slider_remove_all_rows(slider(self));
  // A failed query and an empty result are treated alike: a placeholder row is shown and a running
  // stream is closed.
  if (!ok || ids->len == 0) {
    add_placeholder_row(self);
    gtk_widget_show(priv->channels);
    g_array_free(ids, TRUE);
    fill_details(self);
    if (priv->playing_channel != nullptr) vr_livetv_close_stream(self);
    return;
  }
  gint first = -1;
  gboolean remembered_here = FALSE, playing_here = FALSE;
  for (guint i = 0; i < ids->len; ++i) {
    gint id = g_array_index(ids, gint, i);
    channel_data_t* channel = nullptr;
    if (!UIC_get_channel_details(service_of(self), id, &channel, &error)) {
      g_clear_error(&error);
      UIC_free_channel_data(channel);
      // The first record that cannot be read ends the loop; the rows added so far stay.
      break;
    }
    GdkPixbuf* icon = vr_livetv_get_channel_pixbuf(channel, static_cast<guint>(service_of(self)));
    if (first < 0) first = id;
    if (id == remembered) remembered_here = TRUE;
    if (priv->playing_channel != nullptr &&
        static_cast<guint>(id) == priv->playing_channel->channelID)
      playing_here = TRUE;
    // The record now belongs to the slider and must not be freed here, unlike the icon, whose
    // reference is dropped below.
    cnr_channel_slider_add_channel(slider(self), channel, icon);
    g_object_unref(icon);
  }
  g_array_free(ids, TRUE);
  cnr_channel_slider_select_channel_row_by_channel_id(slider(self), -1, FALSE);
  // With 7 remembered and the ids 3, 5 and 7 loaded, 7 is selected again; if the list holds just 3
  // and 5, the first one, 3, is taken.
  cnr_channel_slider_select_channel_row_by_channel_id(slider(self),
                                                      remembered_here ? remembered : first, TRUE);
  // Happens, for example, when the view changes to favourites and the playing channel is not among
  // them.
  if (priv->playing_channel != nullptr && !playing_here) vr_livetv_close_stream(self);
  gtk_widget_queue_draw(priv->channels);
  set_program(self, nullptr);
  fill_details(self);
  // The selection is made once more when the main loop is idle. The id test keeps several reloads
  // in a row from queueing more than one such call.
  if (priv->idle_reselect == 0) priv->idle_reselect = gdk_threads_add_idle(reselect_on_idle, self);
}

/* ---- streams ---- */

gboolean open_selected(VrLiveTV* self) {
  channel_data_t* channel = cnr_channel_slider_get_selected_channel(slider(self));
  // Covers both an empty selection and the placeholder row, whose id turns negative in the cast.
  if (channel == nullptr || static_cast<gint>(channel->channelID) < 0) {
    CNR_LOG_DEBUG("Error to retrieve selected channel");
    return FALSE;
  }
  // Passes the slider's own record, which is still the slider's afterwards. TRUE means that the
  // request was accepted, not that a picture is coming.
  return vr_livetv_open_stream(self, channel);
}

// A tap starts the channel even if it is the one already playing, since the old stream is closed
// first.
void on_channel_tapped(CnrChannelSlider*, channel_data_t* channel, gpointer data) {
  auto* self = VR_LIVETV(data);
  if (channel == nullptr || static_cast<gint>(channel->channelID) < 0) return;
  if (self->priv->playing_channel != nullptr) vr_livetv_close_stream(self);
  /* The slider may drop its rows while the stream opens: work on a copy. */
  channel_data_t* copy = mm_copy_channel_data(channel);
  vr_livetv_open_stream(self, copy);
  mm_free_channel_data(copy);
}

// One button for both directions; playing_channel decides, not the state of the player.
void on_play_clicked(TarnButton*, gpointer data) {
  auto* self = VR_LIVETV(data);
  if (self->priv->playing_channel == nullptr) {
    open_selected(self);
  } else {
    vr_livetv_close_stream(self);
  }
}

/* ---- volume ---- */

void on_level_changed(TalvikVolumebar* bar, gpointer data) {
  auto* self = VR_LIVETV(data);
  // The bar runs from 0 to 100: level 35 is stored as 0.35.
  self->priv->volume_value = talvik_volumebar_get_level(bar) / 100.0;
  // While muted the new level is just remembered. The player stays silent, and vr_livetv_set_mute
  // applies the level when sound returns.
  if (!talvik_volumebar_get_mute(bar) && self->priv->backend != nullptr)
    cnr_player_set_volume(self->priv->backend, player_volume(self));
}

// Also reached when vr_livetv_set_mute itself changes the bar; the equality test there ends the
// round trip.
void on_mute_toggled(TalvikVolumebar* bar, gpointer data) {
  vr_livetv_set_mute(VR_LIVETV(data), talvik_volumebar_get_mute(bar));
}

// Moves the bar and leaves the rest to its level handler, so that the bar, volume_value and the
// player do not drift apart.
void step_volume(VrLiveTV* self, gint step) {
  auto* bar = TALVIK_VOLUMEBAR(self->priv->volumebar);
  if (step > 0 && self->priv->volume_value >= 1.0) return;
  if (step < 0 && self->priv->volume_value <= 0.0) return;
  // Cut to the range of the bar: from 98 a step of 5 would give 103 and ends at 100.
  talvik_volumebar_set_level(bar, CLAMP(talvik_volumebar_get_level(bar) + step, 0, 100));
}

/* ---- menu ---- */

void show_details_dialog(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  if (priv->program == nullptr) return;
  // Recording is offered for a media server alone: enabled if the service can change schedules,
  // dimmed if it cannot or no view is known. For other services the button stays hidden.
  VrButtonFlag record = VR_BUTTON_FORCE_HIDDEN;
  if (type_of(self) == SERVICE_TYPE_VIDEOREMOTE) {
    VideoRemoteView* view = view_of(self);
    record = view != nullptr && (view->service_capabilities & CAP_SCHEDULE_MODIFICATION) != 0
                 ? VR_BUTTON_ENABLED
                 : VR_BUTTON_FORCE_DIMMED;
  }
  // Watching is dimmed while a stream is on.
  VrButtonFlag watch = priv->playing_channel != nullptr ? VR_BUTTON_FORCE_DIMMED
                                                        : VR_BUTTON_FORCE_ENABLED;
  GtkWidget* top = window_widget(self);
  // The dialog works on a copy, because set_program may free the stored program when the details
  // are refreshed.
  program_data_t* program = mm_copy_program_data(priv->program);
  vr_epg_show_details_dialog(top != nullptr ? GTK_WINDOW(top) : nullptr, program,
                             VR_BUTTON_FORCE_DIMMED, record, watch, view_of(self));
  mm_free_program_data(program);
  // A recording may have been scheduled or dropped in the dialog, and the preview shows a record
  // mark for such programs.
  vr_livetv_refresh_preview(self);
}

void menu_details(GtkMenuItem*, gpointer data) { show_details_dialog(VR_LIVETV(data)); }

// Does nothing when there is no view or the view has no guide page.
void refresh_guide_page(VrLiveTV* self) {
  VideoRemoteView* view = view_of(self);
  EpgPage* guide = view != nullptr ? video_remote_view_get_epg_page(view) : nullptr;
  if (guide != nullptr) vr_epg_refresh_data(guide, 0);
}

// Makes the two view items match the view's favourite flag. It is also used to undo a check mark
// the user set when the switch did not take place.
void set_view_items(VrLiveTV* self) {
  VideoRemoteView* view = view_of(self);
  gboolean favourites = view != nullptr && view->favorite;
  auto* page = VR_PAGE_WIDGET(self);
  // Changing a check item runs its handler just as a tap does; without this flag the handlers
  // would reload the channels from in here.
  self->priv->in_menu_update = TRUE;
  GtkWidget* all = _vr_page_widget_get_menu(page, "MENU_VIEW_ALL");
  GtkWidget* fav = _vr_page_widget_get_menu(page, "MENU_VIEW_FAVORITES");
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(all), !favourites);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(fav), favourites);
  // The item in force is made insensitive, so the user cannot uncheck it and leave the menu with
  // neither view chosen.
  gtk_widget_set_sensitive(all, favourites);
  gtk_widget_set_sensitive(fav, !favourites);
  // The menu lookup hands out a reference, which is released here.
  g_object_unref(all);
  g_object_unref(fav);
  self->priv->in_menu_update = FALSE;
}

void show_channels(VrLiveTV* self, gboolean favourites) {
  VideoRemoteView* view = view_of(self);
  // Set before anything is reloaded, because load_channels and the preview read the flag from the
  // view.
  if (view != nullptr) view->favorite = favourites;
  set_view_items(self);
  vr_livetv_refresh(self);
  refresh_guide_page(self);
}

void set_favourites(VrLiveTV* self) {
  // A positive result leads to the favourites view and zero to the full list. A negative one
  // leaves the view as it is and just puts the menu items right.
  gint result = epg_set_favorites(service_of(self));
  if (result > 0) {
    show_channels(self, TRUE);
  } else if (result == 0) {
    show_channels(self, FALSE);
  } else {
    set_view_items(self);
  }
}

void menu_all(GtkCheckMenuItem* item, gpointer data) {
  auto* self = VR_LIVETV(data);
  // Check items report being switched off as well. Only the item that was switched on, and by the
  // user, may change the view.
  if (self->priv->in_menu_update || !gtk_check_menu_item_get_active(item)) return;
  show_channels(self, FALSE);
}

void menu_favourites(GtkCheckMenuItem* item, gpointer data) {
  auto* self = VR_LIVETV(data);
  if (self->priv->in_menu_update || !gtk_check_menu_item_get_active(item)) return;
  // Favourites are counted before switching, so that an empty view is not opened; instead the user
  // is asked whether to choose some.
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  gboolean ok = UIC_get_channel_ids(service_of(self), TRUE, ids, &error);
  g_clear_error(&error);
  guint count = ids->len;
  g_array_free(ids, TRUE);
  if (ok && count > 0) {
    show_channels(self, TRUE);
    return;
  }
  GtkWidget* top = window_widget(self);
  GtkWidget* note = talvik_note_new_confirmation_add_buttons(
      top != nullptr ? GTK_WINDOW(top) : nullptr,
      _("qtn_cinerra_menu_no_favorite_channels_selected"), _("qtn_cinerra_ok_button"),
      GTK_RESPONSE_OK, _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, nullptr);
  gint response = gtk_dialog_run(GTK_DIALOG(note));
  gtk_widget_destroy(note);
  // The tap has already checked the favourites item although the view has not changed, so the
  // marks are put back before the choice is handled.
  set_view_items(self);
  if (response == GTK_RESPONSE_OK) set_favourites(self);
}

void menu_set_favourites(GtkMenuItem*, gpointer data) { set_favourites(VR_LIVETV(data)); }

// The work is done by the maximize and unmaximize methods of the class, which are reached through
// the page widget.
void toggle_maximize(VrLiveTV* self) {
  auto* page = VR_PAGE_WIDGET(self);
  if (vr_page_widget_is_maximized(page))
    vr_page_widget_unmaximize(page);
  else
    vr_page_widget_maximize(page);
}

void menu_full_screen(GtkMenuItem*, gpointer data) { toggle_maximize(VR_LIVETV(data)); }

void menu_search(GtkMenuItem*, gpointer data) {
  auto* self = VR_LIVETV(data);
  VideoRemoteView* view = view_of(self);
  if (epg_do_search(service_of(self), SERVICE_TYPE_LIVETV, view != nullptr && view->favorite))
    refresh_guide_page(self);
}

// With a guide page the view updates its data first; the channel list and the preview are reloaded
// either way.
void menu_refresh(GtkMenuItem*, gpointer data) {
  auto* self = VR_LIVETV(data);
  VideoRemoteView* view = view_of(self);
  if (view != nullptr && video_remote_view_get_epg_page(view) != nullptr)
    video_remote_view_update_data(view);
  else
    CNR_LOG_DEBUG("Epage null returned");
  vr_livetv_refresh(self);
}

// Runs for a tap and also when vr_livetv_set_mute updates the item. In the second case the new
// state is already stored, and the call returns at once.
void menu_mute(GtkCheckMenuItem* item, gpointer data) {
  vr_livetv_set_mute(VR_LIVETV(data), gtk_check_menu_item_get_active(item));
}

void menu_help(GtkMenuItem*, gpointer data) {
  auto* self = VR_LIVETV(data);
  AppData* app = vr_page_widget_get_app_data(VR_PAGE_WIDGET(self));
  talvik_help_show(app != nullptr ? app->kesto_context : nullptr,
                   type_of(self) == SERVICE_TYPE_LIVETV ? "applications_cinerra_internettv"
                                                        : "applications_cinerra_remotevideoview",
                   0);
}

// Leaves the main loop, so this ends the application and not just the page.
void menu_close(GtkMenuItem*, gpointer) { gtk_main_quit(); }

// The key strings are the handles by which set_program, set_view_items and vr_livetv_set_mute find
// the items again, so they have to stay the same in all these places.
void build_menu(VrLiveTV* self) {
  auto* page = VR_PAGE_WIDGET(self);
  _vr_page_widget_create_main_menu(page, "MENU_DETAILS", "qtn_cinerra_menu_details",
                                   G_CALLBACK(menu_details), self);
  GtkWidget* view = _vr_page_widget_create_sub_menu(page, "MENU_VIEW", nullptr,
                                                    "qtn_cinerra_menu_view");
  GtkWidget* all = _vr_page_widget_create_check_menu(page, "MENU_VIEW_ALL", view,
                                                     "qtn_cinerra_menu_all_channels", TRUE,
                                                     G_CALLBACK(menu_all), self);
  // The page starts with all channels shown: this item is checked and insensitive, which is the
  // state set_view_items produces for that view.
  gtk_widget_set_sensitive(all, FALSE);
  _vr_page_widget_create_check_menu(page, "MENU_VIEW_FAVORITES", view, "qtn_cinerra_menu_favorites",
                                    FALSE, G_CALLBACK(menu_favourites), self);
  _vr_page_widget_create_separator(page, view);
  _vr_page_widget_create_menu(page, "MENU_VIEW_SET_FAVORITES", view,
                              "qtn_cinerra_menu_set_favorites", G_CALLBACK(menu_set_favourites),
                              self);
  _vr_page_widget_create_separator(page, view);
  _vr_page_widget_create_menu(page, "MENU_VIEW_TOGGLE_FULL_SCREEN", view,
                              "qtn_cinerra_menu_full_screen", G_CALLBACK(menu_full_screen), self);
  GtkWidget* tools = _vr_page_widget_create_sub_menu(page, "MENU_TOOLS", nullptr,
                                                     "qtn_cinerra_menu_tools");
  _vr_page_widget_create_menu(page, "MENU_TOOLS_SEARCH", tools, "qtn_cinerra_menu_search",
                              G_CALLBACK(menu_search), self);
  _vr_page_widget_create_menu(page, "MENU_TOOLS_REFRESH", tools, "qtn_cinerra_menu_refresh_epg",
                              G_CALLBACK(menu_refresh), self);
  _vr_page_widget_create_check_menu(page, "MENU_TOOLS_MUTE", tools, "qtn_cinerra_menu_mute", FALSE,
                                    G_CALLBACK(menu_mute), self);
  _vr_page_widget_create_separator(page, tools);
  _vr_page_widget_create_menu(page, "MENU_TOOLS_HELP", tools, "qtn_cinerra_menu_help",
                              G_CALLBACK(menu_help), self);
  _vr_page_widget_create_main_menu(page, "MENU_CLOSE", "qtn_cinerra_menu_close",
                                   G_CALLBACK(menu_close), self);
}

/* ---- video area ---- */

gboolean video_pressed(GtkWidget*, GdkEventButton* event, gpointer data) {
  // GDK also sends separate double and triple click events, which do not count as a press here.
  if (event->type == GDK_BUTTON_PRESS) VR_LIVETV(data)->priv->pressed = TRUE;
  return TRUE;
}

gboolean video_released(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* self = VR_LIVETV(data);
  // A release counts only after a press on the video area, so a pointer that was pressed elsewhere
  // does not switch the view.
  if (!self->priv->pressed) return TRUE;
  self->priv->pressed = FALSE;
  toggle_maximize(self);
  return TRUE;
}

gboolean video_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  auto* self = VR_LIVETV(data);
  /* Black behind the video; while a stream plays the sink paints the rest. */
  if (self->priv->playing_channel == nullptr || GTK_WIDGET_DOUBLE_BUFFERED(widget))
    gdk_draw_rectangle(widget->window, widget->style->black_gc, TRUE, event->area.x, event->area.y,
                       event->area.width, event->area.height);
  // FALSE lets GTK go on and draw the children, the program text and the channel icon, over the
  // black.
  return FALSE;
}

/* ---- window, network ---- */

void on_topmost(gboolean topmost, gpointer data) {
  auto* self = VR_LIVETV(data);
  CnrPlayer* player = self->priv->backend;
  // Without a stream there is nothing to suspend or resume.
  if (player == nullptr || self->priv->playing_channel == nullptr) return;
  if (!topmost) {
    if (cnr_player_get_state(player) == CNR_PLAYER_STATE_PLAYING) {
      cnr_player_suspend(player);
      // The banner is a popup window of its own and would otherwise remain above whatever now
      // covers the application.
      destroy_banner(self);
    }
  } else if (cnr_player_get_state(player) == CNR_PLAYER_STATE_PLAYING) {
    cnr_player_resume(player);
  }
}

// Called on loading and on activation, since the main window may not exist at the first call. Once
// a watch is set, further calls do nothing.
void watch_window(VrLiveTV* self) {
  GtkWidget* top = window_widget(self);
  if (self->priv->topmost_watch == 0 && top != nullptr)
    self->priv->topmost_watch = vr_topmost_watch(GTK_WINDOW(top), on_topmost, self);
}

gboolean close_when_offline(gpointer data) {
  // Gives a strong reference, or null if the page has been finalized since the call was queued.
  // The page therefore stays alive until the unref below.
  auto* self = static_cast<VrLiveTV*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
  if (self != nullptr) {
    // The connection is checked again, because it may have come back between the callback and this
    // idle call.
    if (!network_connected() && self->priv->playing_channel != nullptr)
      vr_livetv_close_stream(self);
    g_object_unref(self);
  }
  return G_SOURCE_REMOVE;
}

// Run by GLib when the idle source goes away, whether or not the callback was ever called.
void free_weak_ref(gpointer data) {
  g_weak_ref_clear(static_cast<GWeakRef*>(data));
  g_free(data);
}

/* Any thread and any lock state: the check runs on the main loop. */
void on_network(gpointer data) {
  if (network_connected()) return;
  // The weak reference lives on the heap because it must outlast this call. It does not keep the
  // page alive, so a page closed in the meantime is simply not found.
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, data);
  gdk_threads_add_idle_full(G_PRIORITY_DEFAULT_IDLE, close_when_offline, ref, free_weak_ref);
}

/* ---- preview ---- */

void preview_row_activated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*,
                           gpointer data) {
  auto* self = VR_LIVETV(data);
  GtkTreeIter iter;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  if (!gtk_tree_model_get_iter(model, &iter, path)) return;
  program_data_t* program = nullptr;
  // A pointer column returns the bare pointer: the program still belongs to preview_programs and
  // must not be freed here.
  gtk_tree_model_get(model, &iter, COL_PROGRAM, &program, -1);
  // Rows of channels with nothing on the air have no program and open no dialog.
  if (program == nullptr) return;
  VrButtonFlag record = type_of(self) == SERVICE_TYPE_LIVETV ? VR_BUTTON_FORCE_HIDDEN
                                                             : VR_BUTTON_ENABLED;
  GtkWidget* top = window_widget(self);
  // Needed because a preview refresh, such as the one by the timer, frees the programs behind the
  // rows.
  program_data_t* copy = mm_copy_program_data(program);
  vr_epg_show_details_dialog(top != nullptr ? GTK_WINDOW(top) : nullptr, copy,
                             VR_BUTTON_FORCE_DIMMED, record, VR_BUTTON_FORCE_ENABLED,
                             view_of(self));
  mm_free_program_data(copy);
  vr_livetv_refresh_preview(self);
}

// Makes a single tap open the details. Handling the row ends with a preview refresh, which
// replaces the rows, so TRUE keeps the tree view from processing the press any further.
gboolean preview_tapped(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  GtkTreePath* path = nullptr;
  // The event type is tested first, so that no path is allocated for events that are refused.
  if (event->type != GDK_BUTTON_PRESS ||
      !gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), static_cast<gint>(event->x),
                                     static_cast<gint>(event->y), &path, nullptr, nullptr, nullptr))
    return FALSE;
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(widget), path, nullptr, FALSE);
  preview_row_activated(GTK_TREE_VIEW(widget), path, nullptr, data);
  gtk_tree_path_free(path);
  return TRUE;
}

void build_preview(VrLiveTV* self) {
  VrLiveTVPrivate* priv = self->priv;
  priv->preview = gtk_event_box_new();
  // Turns the floating reference into one of the page's own, so the preview survives being taken
  // out of its container. Destroy drops it.
  g_object_ref_sink(priv->preview);
  ui_graphics_cache_modify_widget_bg(priv->preview, CNR_PANE_BG);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(priv->preview), box);
  priv->preview_label = gtk_label_new(_("qtn_cinerra_no_channels"));
  gtk_box_pack_start(GTK_BOX(box), priv->preview_label, TRUE, TRUE, 0);
  // The page keeps the reference it gets here until finalize; the tree view takes another for
  // itself.
  priv->preview_model = gtk_list_store_new(N_COLS, GDK_TYPE_PIXBUF, GDK_TYPE_PIXBUF, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_INT, G_TYPE_POINTER);
  priv->preview_list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(priv->preview_model));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(priv->preview_list), FALSE);
  PangoFontDescription* font = pango_font_description_from_string(CNR_FONT_12);
  gtk_widget_modify_font(priv->preview_list, font);
  pango_font_description_free(font);
  GdkColor bg;
  gdk_color_parse(CNR_PANE_BG, &bg);
  gtk_widget_modify_base(priv->preview_list, GTK_STATE_NORMAL, &bg);
  GtkTreeViewColumn* icons = gtk_tree_view_column_new_with_attributes(
      "", gtk_cell_renderer_pixbuf_new(), "pixbuf", COL_ICON, nullptr);
  gtk_tree_view_column_set_sizing(icons, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(icons, kPreviewIconW);
  gtk_tree_view_append_column(GTK_TREE_VIEW(priv->preview_list), icons);
  GtkTreeViewColumn* main = gtk_tree_view_column_new();
  GtkCellRenderer* rec = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(main, rec, FALSE);
  gtk_tree_view_column_add_attribute(main, rec, "pixbuf", COL_REC);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(main, text, TRUE);
  // This column is parsed as markup, so whatever is stored in it has to be escaped, as
  // vr_livetv_refresh_preview does.
  gtk_tree_view_column_add_attribute(main, text, "markup", COL_TEXT);
  GtkCellRenderer* when = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(main, when, FALSE);
  gtk_tree_view_column_add_attribute(main, when, "text", COL_TIME);
  gtk_tree_view_column_set_expand(main, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(priv->preview_list), main);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(priv->preview_list)),
                              GTK_SELECTION_BROWSE);
  g_signal_connect(priv->preview_list, "button-press-event", G_CALLBACK(preview_tapped), self);
  priv->preview_scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(priv->preview_scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(priv->preview_scroll), priv->preview_list);
  gtk_box_pack_start(GTK_BOX(box), priv->preview_scroll, TRUE, TRUE, 0);
  // Must come before the two flags below: with them set, this call would skip the label and the
  // scroller, and the list inside would stay hidden.
  gtk_widget_show_all(priv->preview);
  /* One of the two shows, whoever shows the pane's content. */
  gtk_widget_set_no_show_all(priv->preview_label, TRUE);
  gtk_widget_set_no_show_all(priv->preview_scroll, TRUE);
  // The label is shown first, until a refresh finds channels.
  gtk_widget_hide(priv->preview_scroll);
}

void show_preview_list(VrLiveTV* self, gboolean list) {
  VrLiveTVPrivate* priv = self->priv;
  if (list) {
    gtk_widget_hide(priv->preview_label);
    gtk_widget_show(priv->preview_scroll);
  } else {
    gtk_widget_show(priv->preview_label);
    gtk_widget_hide(priv->preview_scroll);
  }
}

gboolean preview_timer(gpointer data) {
  auto* self = VR_LIVETV(data);
  // Cleared before the refresh, which removes the timer that this id names; it must not try to
  // remove the one now running. The refresh then sets a new timer if there are channels.
  self->priv->timeout_preview_refresh = 0;
  vr_livetv_refresh_preview(self);
  return G_SOURCE_REMOVE;
}

// Stretches the icon to 60 by 48 without keeping its proportions, so the rows line up. The caller
// owns the result.
GdkPixbuf* preview_icon(channel_data_t* channel, guint service_id) {
  GdkPixbuf* small = vr_livetv_get_channel_pixbuf(channel, service_id);
  GdkPixbuf* icon = gdk_pixbuf_scale_simple(small, kPreviewIconW, kPreviewIconH,
                                            GDK_INTERP_BILINEAR);
  g_object_unref(small);
  return icon;
}

}  // namespace

/* ---- class ---- */

static void vr_livetv_maximize(VrPageWidget* page) {
  auto* self = VR_LIVETV(page);
  // With the controls and the channel column hidden, the video area is given their space.
  gtk_widget_hide(self->priv->control_box);
  gtk_widget_hide(self->priv->channel_box);
  gtk_container_set_border_width(GTK_CONTAINER(self), 0);
  VR_PAGE_WIDGET_CLASS(vr_livetv_parent_class)->maximize(page);
}

static void vr_livetv_unmaximize(VrPageWidget* page) {
  auto* self = VR_LIVETV(page);
  gtk_widget_show(self->priv->control_box);
  gtk_widget_show(self->priv->channel_box);
  gtk_container_set_border_width(GTK_CONTAINER(self), 6);
  VR_PAGE_WIDGET_CLASS(vr_livetv_parent_class)->unmaximize(page);
}

static gboolean vr_livetv_key_release(GtkWidget* widget, GdkEventKey* event) {
  // Keys act on release. Those the page does not know go on to the parent class.
  if (vr_livetv_handle_key(VR_LIVETV(widget), event->keyval)) return TRUE;
  return GTK_WIDGET_CLASS(vr_livetv_parent_class)->key_release_event(widget, event);
}

static void vr_livetv_destroy(GtkObject* object) {
  auto* self = VR_LIVETV(object);
  VrLiveTVPrivate* priv = self->priv;
  /* Destroy may come more than once; the children are gone after the
   * first. */
  if (priv->destroyed) {
    GTK_OBJECT_CLASS(vr_livetv_parent_class)->destroy(object);
    return;
  }
  priv->destroyed = TRUE;
  if (priv->backend != nullptr) {
    // Comes before the player is closed, so that its closing reports do not reach a page that is
    // being taken down.
    disconnect_player(self);
    // The player is closed only if this page has a stream on it.
    if (priv->playing_channel != nullptr) {
      cnr_player_close(priv->backend);
      // The video window is about to disappear, so the player is told to let go of it.
      cnr_player_set_output_xid(priv->backend, 0);
    }
    // Touches the child widgets and so has to run before the parent's destroy. It also stops the
    // blanking timer, which the loop below does not cover.
    reset_controls(self);
  }
  // These callbacks receive the bare page pointer and must not fire once the page is gone.
  for (guint* id : {&priv->timeout_preview_refresh, &priv->idle_reselect, &priv->idle_unbuffer}) {
    if (*id != 0) g_source_remove(*id);
    *id = 0;
  }
  if (priv->topmost_watch != 0) vr_topmost_unwatch(priv->topmost_watch);
  priv->topmost_watch = 0;
  if (priv->network_listening) network_unregister_callback(on_network, self);
  priv->network_listening = FALSE;
  destroy_banner(self);
  if (priv->preview != nullptr) {
    gtk_widget_destroy(priv->preview);
    g_object_unref(priv->preview);
    // From here on vr_livetv_get_preview returns null instead of a destroyed widget.
    priv->preview = nullptr;
  }
  GTK_OBJECT_CLASS(vr_livetv_parent_class)->destroy(object);
}

static void vr_livetv_finalize(GObject* object) {
  VrLiveTVPrivate* priv = VR_LIVETV(object)->priv;
  // Released here and not in destroy. The program is freed directly further down, because
  // set_program would use widgets that no longer exist.
  free_programs(priv->preview_programs);
  if (priv->preview_model != nullptr) g_object_unref(priv->preview_model);
  mm_free_program_data(priv->program);
  mm_free_channel_data(priv->playing_channel);
  if (priv->backend != nullptr) g_object_unref(priv->backend);
  G_OBJECT_CLASS(vr_livetv_parent_class)->finalize(object);
}

static GObject* vr_livetv_constructor(GType type, guint n, GObjectConstructParam* params) {
  GObject* object = G_OBJECT_CLASS(vr_livetv_parent_class)->constructor(type, n, params);
  auto* self = VR_LIVETV(object);
  // Done after the parent's constructor has returned, when vr_livetv_init has run and the handlers
  // can count on a complete page.
  build_menu(self);
  return object;
}

static void vr_livetv_class_init(VrLiveTVClass* klass) {
  /* The slider owns the channel records it is given: the store's records. */
  cnr_channel_slider_class_set_ext_channel_data_free_callback(mm_free_channel_data);
  G_OBJECT_CLASS(klass)->constructor = vr_livetv_constructor;
  G_OBJECT_CLASS(klass)->finalize = vr_livetv_finalize;
  GTK_OBJECT_CLASS(klass)->destroy = vr_livetv_destroy;
  GTK_WIDGET_CLASS(klass)->key_release_event = vr_livetv_key_release;
  VR_PAGE_WIDGET_CLASS(klass)->maximize = vr_livetv_maximize;
  VR_PAGE_WIDGET_CLASS(klass)->unmaximize = vr_livetv_unmaximize;
}

static void vr_livetv_init(VrLiveTV* self) {
  self->priv = static_cast<VrLiveTVPrivate*>(vr_livetv_get_instance_private(self));
  VrLiveTVPrivate* priv = self->priv;
  priv->video_w = priv->video_h = -1;
  // Matches the level of 50 given to the bar below. That level is set before the handler is
  // connected, so the two have to be kept equal by hand.
  priv->volume_value = 0.5;
  gtk_container_set_border_width(GTK_CONTAINER(self), 3);
  GdkColor black = {0, 0, 0, 0};

  GtkWidget* columns = gtk_hbox_new(FALSE, 6);
  gtk_container_add(GTK_CONTAINER(self), columns);
  GtkWidget* left = gtk_vbox_new(FALSE, 4);
  gtk_box_pack_start(GTK_BOX(columns), left, TRUE, TRUE, 0);

  // An event box has a window of its own, which receives the taps and shows the black bars around
  // the picture.
  priv->video_area = gtk_event_box_new();
  gtk_widget_modify_bg(priv->video_area, GTK_STATE_NORMAL, &black);
  priv->video_container = gtk_alignment_new(0.5f, 0.5f, 1.0f, 1.0f);
  gtk_container_add(GTK_CONTAINER(priv->video_area), priv->video_container);
  // Also has its own window: the player draws into it by its X id, while the text and the icon are
  // ordinary children of it.
  priv->video_window = gtk_event_box_new();
  gtk_widget_modify_bg(priv->video_window, GTK_STATE_NORMAL, &black);
  // Tells GTK not to paint the background, as video_expose does that itself.
  gtk_widget_set_app_paintable(priv->video_window, TRUE);
  gtk_widget_set_redraw_on_allocate(priv->video_window, FALSE);
  gtk_container_add(GTK_CONTAINER(priv->video_container), priv->video_window);
  GtkWidget* inner = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(inner), 10);
  gtk_container_add(GTK_CONTAINER(priv->video_window), inner);
  priv->video_details = gtk_label_new("");
  GdkColor white = {0, 0xffff, 0xffff, 0xffff};
  gtk_widget_modify_fg(priv->video_details, GTK_STATE_NORMAL, &white);
  gtk_label_set_ellipsize(GTK_LABEL(priv->video_details), PANGO_ELLIPSIZE_END);
  gtk_misc_set_alignment(GTK_MISC(priv->video_details), 0.0f, 0.0f);
  gtk_box_pack_start(GTK_BOX(inner), priv->video_details, FALSE, FALSE, 0);
  priv->video_icon = gtk_image_new();
  gtk_misc_set_alignment(GTK_MISC(priv->video_icon), 0.0f, 0.0f);
  gtk_box_pack_start(GTK_BOX(inner), priv->video_icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(left), priv->video_area, TRUE, TRUE, 0);
  g_signal_connect(priv->video_area, "button-press-event", G_CALLBACK(video_pressed), self);
  g_signal_connect(priv->video_area, "button-release-event", G_CALLBACK(video_released), self);
  g_signal_connect(priv->video_window, "expose-event", G_CALLBACK(video_expose), self);

  priv->control_box = gtk_hbox_new(FALSE, 6);
  priv->info_button = tarn_button_new();
  GdkPixbuf* i[3] = {themed("qgn_cnr_info_button_normal"), themed("qgn_cnr_info_button_pressed"),
                     themed("qgn_cnr_info_button_disabled")};
  tarn_button_set_icons(TARN_BUTTON(priv->info_button), i[0], i[1], i[2]);
  gtk_widget_set_size_request(priv->info_button, gdk_pixbuf_get_width(i[0]),
                              gdk_pixbuf_get_height(i[0]));
  for (GdkPixbuf* p : i) g_object_unref(p);
  // Connected swapped because show_details_dialog takes the page as its first and only parameter.
  g_signal_connect_swapped(priv->info_button, "clicked", G_CALLBACK(show_details_dialog), self);
  gtk_box_pack_start(GTK_BOX(priv->control_box), priv->info_button, FALSE, FALSE, 0);
  priv->play_button = tarn_button_new();
  set_play_images(self, FALSE);
  GdkPixbuf* normal = themed("qgn_cnr_play_button_normal");
  gtk_widget_set_size_request(priv->play_button, gdk_pixbuf_get_width(normal),
                              gdk_pixbuf_get_height(normal));
  g_object_unref(normal);
  g_signal_connect(priv->play_button, "clicked", G_CALLBACK(on_play_clicked), self);
  gtk_box_pack_start(GTK_BOX(priv->control_box), priv->play_button, FALSE, FALSE, 0);
  // The empty label takes up the free width and pushes the volume bar to the right end.
  gtk_box_pack_start(GTK_BOX(priv->control_box), gtk_label_new(""), TRUE, TRUE, 0);
  priv->volumebar = talvik_hvolumebar_new();
  // The bar cannot take the keyboard focus, so it does not catch the keys meant for the page.
  GTK_WIDGET_UNSET_FLAGS(priv->volumebar, GTK_CAN_FOCUS);
  gtk_widget_set_sensitive(priv->volumebar, FALSE);
  gtk_widget_set_size_request(priv->volumebar, kVolumeWidth, -1);
  talvik_volumebar_set_level(TALVIK_VOLUMEBAR(priv->volumebar), 50);
  g_signal_connect(priv->volumebar, "level_changed", G_CALLBACK(on_level_changed), self);
  g_signal_connect(priv->volumebar, "mute_toggled", G_CALLBACK(on_mute_toggled), self);
  gtk_box_pack_start(GTK_BOX(priv->control_box), priv->volumebar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(left), priv->control_box, FALSE, FALSE, 0);

  priv->channel_box = gtk_vbox_new(FALSE, 4);
  priv->clock = epg_clock_new();
  GdkPixbuf* clock_icon = themed("qgn_cnr_icon_clockgrey");
  epg_clock_set_clock_icon(priv->clock, clock_icon);
  g_object_unref(clock_icon);
  if (GTK_IS_MISC(priv->clock)) gtk_misc_set_alignment(GTK_MISC(priv->clock), 0.08f, 0.3f);
  gtk_widget_set_size_request(priv->clock, 200, 42);
  gtk_box_pack_start(GTK_BOX(priv->channel_box), priv->clock, FALSE, FALSE, 0);
  priv->channels_scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(priv->channels_scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  priv->channels = cnr_channel_slider_new();
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(priv->channels_scroll), priv->channels);
  g_signal_connect(priv->channels, "channel-row-selected", G_CALLBACK(on_channel_tapped), self);
  gtk_box_pack_start(GTK_BOX(priv->channel_box), priv->channels_scroll, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(columns), priv->channel_box, FALSE, FALSE, 0);

  priv->backend = cnr_player_get_instance();
  build_preview(self);
  gtk_widget_show_all(columns);
  // Last in the setup, because the callback may come from another thread at any time after this.
  network_register_callback(on_network, self);
  priv->network_listening = TRUE;
}

/* ---- interface ---- */

static void vr_livetv_load(VrPage* page) {
  auto* self = VR_LIVETV(page);
  // The window is watched from here if it already exists; activation tries again if it does not.
  watch_window(self);
  load_channels(self);
}

static void vr_livetv_unload(VrPage*) {}

static void vr_livetv_active(VrPage* page) {
  auto* self = VR_LIVETV(page);
  connect_player(self);
  watch_window(self);
  vr_page_widget_show_menu(VR_PAGE_WIDGET(self), TRUE);
  // The remembered id is read without naming a slider. Selecting it again brings this page's list
  // in line with it.
  gint selected = cnr_channel_slider_class_get_selected_channel_id();
  if (selected >= 0)
    cnr_channel_slider_select_channel_row_by_channel_id(slider(self), selected, TRUE);
  fill_details(self);
}

static void vr_livetv_deactive(VrPage* page) {
  auto* self = VR_LIVETV(page);
  // Disconnected first, so the player's closed report no longer arrives; vr_livetv_close_stream
  // resets the controls on its own.
  disconnect_player(self);
  vr_livetv_close_stream(self);
  vr_page_widget_show_menu(VR_PAGE_WIDGET(self), FALSE);
}

void vr_livetv_refresh(VrLiveTV* self) {
  // Goes first, because it may also stop a stream whose channel has left the list.
  load_channels(self);
  vr_livetv_refresh_preview(self);
  set_view_items(self);
}

static void vr_livetv_do_refresh(VrPage* page) { vr_livetv_refresh(VR_LIVETV(page)); }

static GtkWidget* vr_livetv_get_preview(VrPage* page) {
  auto* self = VR_LIVETV(page);
  // The caller gets a reference of its own and has to release it.
  return self->priv->preview != nullptr ? GTK_WIDGET(g_object_ref(self->priv->preview)) : nullptr;
}

static void vr_livetv_page_iface_init(VrPageIface* iface) {
  iface->do_load = vr_livetv_load;
  iface->do_unload = vr_livetv_unload;
  iface->do_active = vr_livetv_active;
  iface->do_deactive = vr_livetv_deactive;
  iface->do_refresh = vr_livetv_do_refresh;
  iface->do_get_preview = vr_livetv_get_preview;
}

GtkWidget* vr_livetv_new(guint service_id, guint service_type, AppData* app) {
  return GTK_WIDGET(g_object_new(VR_TYPE_LIVETV, "service-id", service_id, "service-type",
                                 service_type, "app-data", app, nullptr));
}

channel_data_t* vr_livetv_get_selected_channel(VrLiveTV* self) {
  g_return_val_if_fail(VR_IS_LIVETV(self), nullptr);
  // The record belongs to the slider and may vanish when the list is reloaded, so a caller that
  // keeps it must copy it. It can be the placeholder with the id -1.
  return cnr_channel_slider_get_selected_channel(slider(self));
}

// Selects the channel's row, shows its details and starts the stream. FALSE is returned for
// invalid arguments alone; a missing address, an unrealized window or a player that refuses to
// open still gives TRUE, so ask vr_livetv_get_state whether it plays.
gboolean vr_livetv_open_stream(VrLiveTV* self, channel_data_t* channel) {
  g_return_val_if_fail(VR_IS_LIVETV(self), FALSE);
  g_return_val_if_fail(channel != nullptr, FALSE);
  VrLiveTVPrivate* priv = self->priv;
  connect_player(self);
  gchar* uri = g_strdup(channel->channelURI);
  // A stored media server channel may lack an address; the plug-in's own record is then asked for
  // one.
  if (is_null_text(uri) && type_of(self) == SERVICE_TYPE_VIDEOREMOTE) {
    channel_data_t* own = plugin_channel(channel,
                                         vr_page_widget_get_service_id(VR_PAGE_WIDGET(self)));
    if (own != nullptr && !is_null_text(own->channelURI)) {
      g_free(uri);
      uri = g_strdup(own->channelURI);
      // The address is written back into the caller's record, so the copy kept as playing_channel
      // has it too and the lookup need not be repeated.
      g_free(channel->channelURI);
      channel->channelURI = g_strdup(uri);
    }
    mm_free_channel_data(own);
  }
  cnr_channel_slider_select_channel_row_by_channel_id(slider(self),
                                                      static_cast<gint>(channel->channelID), TRUE);
  fill_details(self);
  if (is_null_text(uri)) {
    g_free(uri);
    return TRUE;
  }
  /* The video window must exist in the X server before the sink uses it. */
  while (gtk_events_pending()) gtk_main_iteration();
  // Without a realized window there is no X id to give the player, so nothing is opened.
  if (!GTK_WIDGET_REALIZED(priv->video_window)) {
    g_free(uri);
    return TRUE;
  }
  // Sends the outstanding requests and waits until the X server has handled them, so the window is
  // known there before its id is passed on.
  gdk_flush();
  // Comes before the new channel is stored: the closed report of the old stream runs
  // reset_controls, which would clear it again.
  if (cnr_player_is_open(priv->backend)) cnr_player_close(priv->backend);
  priv->video_started = FALSE;
  cnr_player_set_output_xid(priv->backend, GDK_WINDOW_XID(priv->video_window->window));
  if (cnr_player_open(priv->backend, uri)) {
    mm_free_channel_data(priv->playing_channel);
    // A copy, as the record passed in belongs to the caller or the slider.
    priv->playing_channel = mm_copy_channel_data(channel);
    // Set before playback starts, so a muted page makes no sound at the beginning.
    cnr_player_set_volume(priv->backend, priv->mute ? 0.0 : player_volume(self));
    cnr_player_play(priv->backend);
    // The timer fires for the first time after 40 seconds, so the first request is made directly.
    keep_display_on(self);
    // Ends a timer left from an earlier stream; its id would otherwise be overwritten and it could
    // no longer be removed.
    stop_blanking_timer(self);
    priv->blanking_id = gdk_threads_add_timeout(kBlankingMs, keep_display_on, self);
  }
  g_free(uri);
  return TRUE;
}

gboolean vr_livetv_change_to_channel_with_id(VrLiveTV* self, gint channel_id) {
  g_return_val_if_fail(VR_IS_LIVETV(self), FALSE);
  // The old stream ends even if the new id turns out not to be in the list. The page is then left
  // stopped and FALSE is returned.
  vr_livetv_close_stream(self);
  if (!cnr_channel_slider_select_channel_row_by_channel_id(slider(self), channel_id, TRUE)) {
    CNR_LOG_DEBUG("Error to retrieve selected channel");
    return FALSE;
  }
  return open_selected(self);
}

void vr_livetv_close_stream(VrLiveTV* self) {
  g_return_if_fail(VR_IS_LIVETV(self));
  VrLiveTVPrivate* priv = self->priv;
  // Nothing to do if neither the page nor the player has a stream. If just one of them has, the
  // rest is still carried out.
  if (priv->playing_channel == nullptr && !cnr_player_is_open(priv->backend)) return;
  mm_free_channel_data(priv->playing_channel);
  priv->playing_channel = nullptr;
  // The page is reset before the player closes; a closed report that follows resets it once more,
  // which changes nothing.
  reset_controls(self);
  if (cnr_player_is_open(priv->backend)) cnr_player_close(priv->backend);
}

void vr_livetv_refresh_channels(VrLiveTV* self) {
  g_return_if_fail(VR_IS_LIVETV(self));
  load_channels(self);
}

// Rebuilds the preview with one row for each channel that can be read, showing what is on now, and
// sets a timer for the moment when the first of these programs ends.
void vr_livetv_refresh_preview(VrLiveTV* self) {
  g_return_if_fail(VR_IS_LIVETV(self));
  VrLiveTVPrivate* priv = self->priv;
  // The rows point into this list, so the programs and the rows are dropped together before
  // anything else runs.
  free_programs(priv->preview_programs);
  priv->preview_programs = nullptr;
  gtk_list_store_clear(priv->preview_model);
  VideoRemoteView* view = view_of(self);
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  GError* error = nullptr;
  if (!UIC_get_channel_ids(service_of(self), view != nullptr && view->favorite, ids, &error)) {
    CNR_LOG_ERR("%s:%s", G_STRFUNC, error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  // Reached after a failed query too, as the array is then empty. The label takes the place of the
  // list, and a timer set earlier is left running.
  if (ids->len == 0) {
    g_array_free(ids, TRUE);
    show_preview_list(self, FALSE);
    return;
  }
  GdkPixbuf* rec = themed("qgn_ind_cnr_rec");
  if (rec == nullptr) CNR_LOG_DEBUG("Rec icon not found");
  time_t now = time(nullptr);
  // One query for the whole service; the loop then picks the program of each channel out of the
  // result.
  GList* running = running_at(service_of(self), now);
  time_t next_end = 0;
  for (guint i = 0; i < ids->len; ++i) {
    gint id = g_array_index(ids, gint, i);
    channel_data_t* channel = nullptr;
    if (!UIC_get_channel_details(service_of(self), id, &channel, &error)) {
      CNR_LOG_ERR("%s:%s", G_STRFUNC, error != nullptr ? error->message : "");
      g_clear_error(&error);
      UIC_free_channel_data(channel);
      break;
    }
    program_data_t* program = first_of_channel(running, channel->channelID);
    if (program != nullptr) {
      // Moves the program from one list to the other, so that freeing the rest of the running
      // programs below does not free the one its row points to.
      running = g_list_remove(running, program);
      priv->preview_programs = g_list_prepend(priv->preview_programs, program);
      // Looks for the earliest end still to come: of 20:30 and 20:15 the second is kept. Ends that
      // have passed are left out, as they would give no time to wait.
      if (program->endTime > now && (next_end == 0 || program->endTime < next_end))
        next_end = program->endTime;
    }
    ScheduleItem* item = program != nullptr
                             ? scm_get_item_by_program(service_of(self),
                                                       static_cast<gint>(program->programID),
                                                       SCM_TYPE_RECORD)
                             : nullptr;
    gchar* when = program != nullptr ? format_time(program->startTime) : g_strdup("");
    const gchar* title = program != nullptr && !is_null_text(program->title)
                             ? program->title
                             : _("qtn_cinerra_no_program");
    /* Titles come from servers and guide files: escaped into the markup. */
    gchar* markup = g_markup_printf_escaped("<b>%s</b>\n%s", title,
                                            channel->title != nullptr ? channel->title : "");
    GdkPixbuf* icon = preview_icon(channel, static_cast<guint>(service_of(self)));
    GtkTreeIter iter;
    gtk_list_store_append(priv->preview_model, &iter);
    // The store takes its own copies of the strings and its own references to the pixbufs, which
    // are therefore released below. The program is stored as a bare pointer.
    gtk_list_store_set(priv->preview_model, &iter, COL_ICON, icon, COL_REC,
                       item != nullptr ? rec : nullptr, COL_TEXT, markup, COL_TIME, when,
                       COL_CHANNEL, id, COL_PROGRAM, program, -1);
    g_object_unref(icon);
    g_free(markup);
    g_free(when);
    if (item != nullptr) scm_free_schedule_item(item);
    UIC_free_channel_data(channel);
  }
  g_array_free(ids, TRUE);
  // What is left belongs to channels that have no row.
  free_programs(running);
  if (rec != nullptr) g_object_unref(rec);
  // A refresh asked for by a menu or dialog finds the old timer still pending and replaces it, so
  // there is one at most.
  if (priv->timeout_preview_refresh != 0) g_source_remove(priv->timeout_preview_refresh);
  guint wait = kPreviewRetryMs;
  // At 20:00:00 with the next end at 20:15:00 the wait is 900 + 5 seconds, that is 905000
  // milliseconds.
  if (next_end > now) wait = static_cast<guint>(next_end + kPreviewEndSlack - now) * 1000;
  priv->timeout_preview_refresh = gdk_threads_add_timeout(wait, preview_timer, self);
  show_preview_list(self, TRUE);
}

// The one place where mute changes, whether by menu, bar or caller. It brings the menu item, the
// bar and the player into the same state.
void vr_livetv_set_mute(VrLiveTV* self, gboolean mute) {
  g_return_if_fail(VR_IS_LIVETV(self));
  VrLiveTVPrivate* priv = self->priv;
  // Turns any non-zero value into TRUE, so the comparisons with the stored and the menu state are
  // reliable.
  mute = mute != FALSE;
  // The item and the bar may report the change back to this function. As the new state is stored
  // before they are touched, such calls stop here.
  if (priv->mute == mute) return;
  priv->mute = mute;
  GtkWidget* item = _vr_page_widget_get_menu(VR_PAGE_WIDGET(self), "MENU_TOOLS_MUTE");
  if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != mute)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), mute);
  g_object_unref(item);
  talvik_volumebar_set_mute(TALVIK_VOLUMEBAR(priv->volumebar), mute);
  // Unmuting goes back to the level of the bar, including changes made while muted.
  if (priv->backend != nullptr)
    cnr_player_set_volume(priv->backend, mute ? 0.0 : player_volume(self));
}

// Looks for an icon in three steps: the file named by the channel's icon address, then the
// plug-in's picture, saved under that file name, and at last the themed icon. The caller owns the
// result; the record's icon address may be filled in on the way.
GdkPixbuf* vr_livetv_get_channel_pixbuf(channel_data_t* channel, guint service_id) {
  GdkPixbuf* icon = nullptr;
  if (channel != nullptr) {
    if (is_null_text(channel->iconURI)) {
      channel_data_t* own = plugin_channel(channel, service_id);
      if (own != nullptr && !is_null_text(own->iconURI)) {
        // Stored in the record that was passed in, so a later call with the same record needs no
        // lookup.
        g_free(channel->iconURI);
        channel->iconURI = g_strdup(own->iconURI);
      }
      mm_free_channel_data(own);
    }
    gchar* path = !is_null_text(channel->iconURI) ? get_icon_path(channel->iconURI) : nullptr;
    // The plug-in is asked for the picture only if the file is missing. Once written, the file
    // serves later calls.
    if (path != nullptr && !g_file_test(path, G_FILE_TEST_EXISTS) &&
        channel->channelLocalID != nullptr) {
      guchar* data = nullptr;
      guint length = 0;
      guint64 id = g_ascii_strtoull(channel->channelLocalID, nullptr, 10);
      if (uic_vr_get_channel_icon(static_cast<gint>(service_id), static_cast<guint>(id), &data,
                                  &length) == UI_CONTROLLER_OK &&
          data != nullptr && length > 0)
        write_icon_file(data, static_cast<gint>(length), path);
      g_free(data);
    }
    if (path != nullptr)
      icon = gdk_pixbuf_new_from_file_at_scale(path, kChannelIconW, kChannelIconH, TRUE, nullptr);
    g_free(path);
  }
  if (icon == nullptr) {
    GdkPixbuf* theme = themed("qgn_list_cnr_livetv_channel");
    icon = theme != nullptr
               ? gdk_pixbuf_copy(theme)
               : gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kChannelIconW, kChannelIconH);
    if (theme != nullptr) g_object_unref(theme);
  }
  return icon;
}

/* ---- keys and tests ---- */

gboolean vr_livetv_handle_key(VrLiveTV* self, guint keyval) {
  VrLiveTVPrivate* priv = self->priv;
  switch (keyval) {
    case GDK_Up:
    case GDK_Down:
      // The slider is told 1 for up and 2 for down. If it does not report a move, the running
      // stream goes on, but the key still counts as handled.
      if (cnr_channel_slider_handle_hw_key(slider(self), keyval == GDK_Up ? 1 : 2)) {
        if (priv->playing_channel != nullptr) vr_livetv_close_stream(self);
        open_selected(self);
      }
      return TRUE;
    case GDK_Return:
    case GDK_KP_Enter:
      // This key starts a stream and never stops one; while something plays it is taken without
      // effect.
      if (priv->playing_channel == nullptr) open_selected(self);
      return TRUE;
    case GDK_F7:
      step_volume(self, kVolumeStep);
      return TRUE;
    case GDK_F8:
      step_volume(self, -kVolumeStep);
      return TRUE;
    default:
      // Lets vr_livetv_key_release pass the key to the parent class.
      return FALSE;
  }
}

// Fills the caller's struct with a snapshot. The widgets and the details text in it are borrowed
// from the page: they are not to be freed and last no longer than the page's own.
void vr_livetv_get_state(VrLiveTV* self, VrLiveTVState* state) {
  g_return_if_fail(VR_IS_LIVETV(self) && state != nullptr);
  VrLiveTVPrivate* priv = self->priv;
  state->playing = priv->playing_channel != nullptr;
  state->playing_channel = priv->playing_channel != nullptr
                               ? static_cast<gint>(priv->playing_channel->channelID)
                               : -1;
  channel_data_t* selected = cnr_channel_slider_get_selected_channel(slider(self));
  // Gives -1 for an empty selection and for the placeholder row alike, since the row's id is -1
  // after the cast.
  state->selected_channel = selected != nullptr ? static_cast<gint>(selected->channelID) : -1;
  state->volume_sensitive = GTK_WIDGET_SENSITIVE(priv->volumebar);
  state->volume_level = talvik_volumebar_get_level(TALVIK_VOLUMEBAR(priv->volumebar));
  state->mute = priv->mute;
  state->buffering = priv->buffer_banner != nullptr;
  state->video_window = priv->video_window;
  state->play_button = priv->play_button;
  state->volumebar = priv->volumebar;
  state->slider = priv->channels;
  // The scroller's visibility is what show_preview_list switches, so the list is reported only
  // while it is the one on show.
  state->preview_list = GTK_WIDGET_VISIBLE(priv->preview_scroll) ? priv->preview_list : nullptr;
  state->preview_label_shown = GTK_WIDGET_VISIBLE(priv->preview_label);
  // The string belongs to the label and holds until its text is next changed.
  state->details = gtk_label_get_text(GTK_LABEL(priv->video_details));
}
