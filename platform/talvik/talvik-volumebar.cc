/*
 * Joins a mute button and a slider in a horizontal box and reports changes of either as signals.
 * The slider's value is itself the level, so drags and calls to talvik_volumebar_set_level both
 * arrive through its value-changed signal. Clicks and calls likewise meet in
 * talvik_volumebar_set_mute, which updates the look before it emits.
 */
#include "talvik-volumebar.h"

G_DEFINE_TYPE(TalvikVolumebar, talvik_volumebar, GTK_TYPE_HBOX)

namespace {

enum { LEVEL_CHANGED, MUTE_TOGGLED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

constexpr gint kTapSize = 40; /* the least a finger hits reliably */

// Brings the icon and the slider's sensitivity in line with the mute flag. The slider is usable
// when the bar is sensitive and not muted, so this runs after a change of either.
void show_mute_image(TalvikVolumebar* bar) {
  GtkWidget* image = gtk_image_new_from_icon_name(
      bar->mute ? "audio-volume-muted" : "audio-volume-high", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_image(GTK_BUTTON(bar->mute_button), image);
  gtk_widget_set_sensitive(bar->scale, !bar->mute && GTK_WIDGET_SENSITIVE(bar));
}

void scale_moved(GtkRange*, gpointer data) { g_signal_emit(data, signals[LEVEL_CHANGED], 0); }

void mute_clicked(GtkButton*, gpointer data) {
  auto* bar = TALVIK_VOLUMEBAR(data);
  talvik_volumebar_set_mute(bar, !bar->mute);
}

}  // namespace

static void talvik_volumebar_class_init(TalvikVolumebarClass* klass) {
  GType type = G_TYPE_FROM_CLASS(klass);
  // The class slot lets a subclass handle the signal without connecting; with G_SIGNAL_RUN_LAST it
  // runs after ordinary handlers.
  signals[LEVEL_CHANGED] = g_signal_new("level_changed", type, G_SIGNAL_RUN_LAST,
                                        G_STRUCT_OFFSET(TalvikVolumebarClass, level_changed),
                                        nullptr, nullptr, g_cclosure_marshal_VOID__VOID,
                                        G_TYPE_NONE, 0);
  signals[MUTE_TOGGLED] = g_signal_new("mute_toggled", type, G_SIGNAL_RUN_LAST,
                                       G_STRUCT_OFFSET(TalvikVolumebarClass, mute_toggled), nullptr,
                                       nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void talvik_volumebar_init(TalvikVolumebar* bar) {
  gtk_box_set_spacing(GTK_BOX(bar), 4);
  bar->mute_button = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(bar->mute_button), GTK_RELIEF_NONE);
  gtk_widget_set_size_request(bar->mute_button, kTapSize, kTapSize);
  GTK_WIDGET_UNSET_FLAGS(bar->mute_button, GTK_CAN_FOCUS);
  bar->scale = gtk_hscale_new_with_range(0, 100, 1);
  gtk_scale_set_draw_value(GTK_SCALE(bar->scale), FALSE);
  GTK_WIDGET_UNSET_FLAGS(bar->scale, GTK_CAN_FOCUS);
  // Set before scale_moved is connected, so the starting level emits no level_changed.
  gtk_range_set_value(GTK_RANGE(bar->scale), 50);
  gtk_box_pack_start(GTK_BOX(bar), bar->mute_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), bar->scale, TRUE, TRUE, 0);
  g_signal_connect(bar->scale, "value-changed", G_CALLBACK(scale_moved), bar);
  g_signal_connect(bar->mute_button, "clicked", G_CALLBACK(mute_clicked), bar);
  /* The slider follows the bar's sensitivity, dimmed also while muted. */
  g_signal_connect(bar, "state-changed", G_CALLBACK(+[](GtkWidget* w, GtkStateType, gpointer) {
                     show_mute_image(TALVIK_VOLUMEBAR(w));
                   }),
                   nullptr);
  // GObject zeroes new instances, so the bar starts unmuted.
  show_mute_image(bar);
  gtk_widget_show_all(GTK_WIDGET(bar));
}

GtkWidget* talvik_hvolumebar_new(void) {
  return GTK_WIDGET(g_object_new(TALVIK_TYPE_VOLUMEBAR, nullptr));
}

void talvik_volumebar_set_level(TalvikVolumebar* bar, gdouble level) {
  g_return_if_fail(TALVIK_IS_VOLUMEBAR(bar));
  // A level of 130 becomes 100. GTK signals a change of value only, so setting the present level
  // emits nothing.
  gtk_range_set_value(GTK_RANGE(bar->scale), CLAMP(level, 0.0, 100.0));
}

gdouble talvik_volumebar_get_level(TalvikVolumebar* bar) {
  g_return_val_if_fail(TALVIK_IS_VOLUMEBAR(bar), 0.0);
  return gtk_range_get_value(GTK_RANGE(bar->scale));
}

void talvik_volumebar_set_mute(TalvikVolumebar* bar, gboolean mute) {
  g_return_if_fail(TALVIK_IS_VOLUMEBAR(bar));
  // Reduced to 0 or 1, so that 2 passed to a muted bar compares equal and returns without a
  // signal.
  mute = mute != FALSE;
  if (bar->mute == mute) return;
  bar->mute = mute;
  show_mute_image(bar);
  // Emitted last, so handlers calling talvik_volumebar_get_mute see the new state.
  g_signal_emit(bar, signals[MUTE_TOGGLED], 0);
}

gboolean talvik_volumebar_get_mute(TalvikVolumebar* bar) {
  g_return_val_if_fail(TALVIK_IS_VOLUMEBAR(bar), FALSE);
  return bar->mute;
}
