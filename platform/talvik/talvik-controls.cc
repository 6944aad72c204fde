#include "talvik-controls.h"

#include "talvik-banner.h"

namespace {
const char kLabelKey[] = "talvik-caption-label";
const char kControlKey[] = "talvik-caption-control";
const char* const kSpinKeys[] = {"talvik-time-h", "talvik-time-m", "talvik-time-s"};

GtkSpinButton* spin(GtkWidget* editor, int i) {
  return GTK_SPIN_BUTTON(g_object_get_data(G_OBJECT(editor), kSpinKeys[i]));
}
}  // namespace

GtkWidget* talvik_caption_new(GtkSizeGroup* group, const gchar* label, GtkWidget* control,
                              GtkWidget* icon, gint) {
  GtkWidget* box = gtk_hbox_new(FALSE, 8);
  GtkWidget* text = gtk_label_new(label);
  gtk_misc_set_alignment(GTK_MISC(text), 0.0f, 0.5f);
  if (group != nullptr) gtk_size_group_add_widget(group, text);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  if (icon != nullptr) gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
  if (control != nullptr) gtk_box_pack_start(GTK_BOX(box), control, TRUE, TRUE, 0);
  g_object_set_data(G_OBJECT(box), kLabelKey, text);
  g_object_set_data(G_OBJECT(box), kControlKey, control);
  return box;
}

void talvik_caption_set_label_alignment(GtkWidget* caption, gfloat yalign) {
  auto* text = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(caption), kLabelKey));
  if (text != nullptr) gtk_misc_set_alignment(GTK_MISC(text), 0.0f, yalign);
}

void talvik_caption_set_child_expand(GtkWidget* caption, gboolean expand) {
  GtkWidget* control = talvik_caption_get_control(caption);
  if (control != nullptr)
    gtk_box_set_child_packing(GTK_BOX(caption), control, expand, expand, 0, GTK_PACK_START);
}

GtkWidget* talvik_caption_get_control(GtkWidget* caption) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(caption), kControlKey));
}

GtkWidget* talvik_time_editor_new(void) {
  GtkWidget* box = gtk_hbox_new(FALSE, 2);
  const double max[] = {99, 59, 59};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) gtk_box_pack_start(GTK_BOX(box), gtk_label_new(":"), FALSE, FALSE, 0);
    GtkWidget* s = gtk_spin_button_new_with_range(0, max[i], 1);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(s), 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(s), TRUE);
    gtk_box_pack_start(GTK_BOX(box), s, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(box), kSpinKeys[i], s);
  }
  return box;
}

void talvik_time_editor_set_duration_mode(GtkWidget* editor, gboolean duration) {
  gtk_spin_button_set_range(spin(editor, 0), 0, duration ? 99 : 23);
}

void talvik_time_editor_set_time(GtkWidget* editor, guint hours, guint minutes, guint seconds) {
  gtk_spin_button_set_value(spin(editor, 0), hours);
  gtk_spin_button_set_value(spin(editor, 1), minutes);
  gtk_spin_button_set_value(spin(editor, 2), seconds);
}

void talvik_time_editor_get_time(GtkWidget* editor, guint* hours, guint* minutes, guint* seconds) {
  guint* out[] = {hours, minutes, seconds};
  for (int i = 0; i < 3; ++i) {
    gtk_spin_button_update(spin(editor, i));
    if (out[i] != nullptr) *out[i] = static_cast<guint>(gtk_spin_button_get_value_as_int(spin(editor, i)));
  }
}

gint talvik_help_show(gpointer, const gchar* topic, guint) {
  g_return_val_if_fail(topic != nullptr, -1);
  talvik_log_message("help", topic);
  return 0;
}
