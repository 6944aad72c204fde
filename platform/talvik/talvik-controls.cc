/*
 * Builds two composite widgets, a labelled control and a time editor, from plain GTK boxes. Their
 * parts are kept as object data on the outer box, so the other functions work only on a box made
 * by the matching constructor. In the time editor the values live in three adjustments: arrow
 * buttons and setters change an adjustment, its "value-changed" signal rewrites the label, and
 * reading the time never looks at the labels. Help requests are merely logged.
 */
#include "talvik-controls.h"

#include "talvik-banner.h"

namespace {
const char kLabelKey[] = "talvik-caption-label";
const char kControlKey[] = "talvik-caption-control";
// The order hours, minutes, seconds is the index used by field and by the arrays of the time
// functions.
const char* const kSpinKeys[] = {"talvik-time-h", "talvik-time-m", "talvik-time-s"};

}  // namespace

// Packs label, icon and control from left to right. control may be NULL;
// talvik_caption_get_control then returns NULL and changing the expansion does nothing.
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
  // Stored without a reference: the box holds the control as its child.
  g_object_set_data(G_OBJECT(box), kControlKey, control);
  return box;
}

void talvik_caption_set_label_alignment(GtkWidget* caption, gfloat yalign) {
  auto* text = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(caption), kLabelKey));
  if (text != nullptr) gtk_misc_set_alignment(GTK_MISC(text), 0.0f, yalign);
}

// expand also serves as the fill flag, so with FALSE the control keeps its requested width.
void talvik_caption_set_child_expand(GtkWidget* caption, gboolean expand) {
  GtkWidget* control = talvik_caption_get_control(caption);
  if (control != nullptr)
    gtk_box_set_child_packing(GTK_BOX(caption), control, expand, expand, 0, GTK_PACK_START);
}

GtkWidget* talvik_caption_get_control(GtkWidget* caption) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(caption), kControlKey));
}

namespace {

// Used with two meanings: on a value label it holds the column number 0 to 2, on an arrow button
// the step of 1 or -1.
const char kFieldKey[] = "talvik-time-field";
const char kSecondsKey[] = "talvik-time-seconds-part";
/* Touch targets: a finger needs about 40 pixels each way. */
constexpr gint kArrowSize = 40;

// Borrowed from the editor, which owns the adjustment; i must be 0 to 2.
GtkAdjustment* field(GtkWidget* editor, int i) {
  return GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(editor), kSpinKeys[i]));
}

/* Hours as they are, minutes and seconds with two digits: "1:05:00". */
void show_value(GtkAdjustment* adjustment, gpointer label) {
  gint value = static_cast<gint>(gtk_adjustment_get_value(adjustment));
  // Column 0 is the hours, so a value of 5 reads "5" there and "05" in the other two.
  gboolean two = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(label), kFieldKey)) > 0;
  gchar* text = g_strdup_printf(two ? "%02d" : "%d", value);
  gtk_label_set_text(GTK_LABEL(label), text);
  g_free(text);
}

// Minutes at 59 go up to 60, past the upper bound, and become 0; at 0 they go down to -1 and
// become 59. The neighbouring column is not changed, so nothing is carried into the hours.
void step(GtkButton* button, gpointer adjustment) {
  auto* a = GTK_ADJUSTMENT(adjustment);
  gint by = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kFieldKey));
  gdouble v = gtk_adjustment_get_value(a) + by;
  /* Past the end the value goes round, as on a clock. */
  if (v > gtk_adjustment_get_upper(a)) v = gtk_adjustment_get_lower(a);
  if (v < gtk_adjustment_get_lower(a)) v = gtk_adjustment_get_upper(a);
  gtk_adjustment_set_value(a, v);
}

// The button gets the adjustment as plain signal data without a reference; the editor box, which
// contains the button, keeps it alive.
GtkWidget* arrow_button(GtkArrowType type, GtkAdjustment* adjustment) {
  GtkWidget* button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(button), gtk_arrow_new(type, GTK_SHADOW_NONE));
  gtk_widget_set_size_request(button, kArrowSize, kArrowSize);
  g_object_set_data(G_OBJECT(button), kFieldKey, GINT_TO_POINTER(type == GTK_ARROW_UP ? 1 : -1));
  g_signal_connect(button, "clicked", G_CALLBACK(step), adjustment);
  return button;
}

}  // namespace

GtkWidget* talvik_time_editor_new(void) {
  GtkWidget* box = gtk_hbox_new(FALSE, 2);
  const double max[] = {99, 59, 59};
  GtkWidget* seconds_part = gtk_hbox_new(FALSE, 2);
  for (int i = 0; i < 3; ++i) {
    // The seconds and the colon before them share a box of their own, so hiding that one box
    // removes both.
    GtkWidget* into = i == 2 ? seconds_part : box;
    if (i > 0) gtk_box_pack_start(GTK_BOX(into), gtk_label_new(":"), FALSE, FALSE, 0);
    GtkObject* adjustment = gtk_adjustment_new(0, 0, max[i], 1, 10, 0);
    GtkWidget* value = gtk_label_new("");
    g_object_set_data(G_OBJECT(value), kFieldKey, GINT_TO_POINTER(i));
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(show_value), value);
    // Fills the label by hand, since no "value-changed" has been emitted for the initial 0.
    show_value(GTK_ADJUSTMENT(adjustment), value);
    GtkWidget* column = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), arrow_button(GTK_ARROW_UP, GTK_ADJUSTMENT(adjustment)),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), value, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), arrow_button(GTK_ARROW_DOWN, GTK_ADJUSTMENT(adjustment)),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(into), column, FALSE, FALSE, 0);
    // A new adjustment has a floating reference; the editor takes it over here and drops it when
    // the box is finalized.
    g_object_set_data_full(G_OBJECT(box), kSpinKeys[i], g_object_ref_sink(adjustment),
                           g_object_unref);
  }
  gtk_box_pack_start(GTK_BOX(box), seconds_part, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(box), kSecondsKey, seconds_part);
  return box;
}

// Lowering the bound does not change the value by itself, so 30 hours are explicitly brought down
// to 23. A new editor already allows 99.
void talvik_time_editor_set_duration_mode(GtkWidget* editor, gboolean duration) {
  GtkAdjustment* hours = field(editor, 0);
  gtk_adjustment_set_upper(hours, duration ? 99 : 23);
  if (gtk_adjustment_get_value(hours) > gtk_adjustment_get_upper(hours))
    gtk_adjustment_set_value(hours, gtk_adjustment_get_upper(hours));
}

void talvik_time_editor_set_seconds_shown(GtkWidget* editor, gboolean shown) {
  auto* part = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(editor), kSecondsKey));
  // Set before showing, as gtk_widget_show_all would skip the part otherwise; when hiding, it
  // keeps a later show_all on the window from bringing the seconds back. The hidden value stays
  // and is still returned by talvik_time_editor_get_time.
  gtk_widget_set_no_show_all(part, !shown);
  if (shown)
    gtk_widget_show_all(part);
  else
    gtk_widget_hide(part);
}

// Values too large are cut to the column's bound, not carried over: 75 minutes become 59. Hours
// depend on the current mode, so the mode has to be set first if 30 hours are to survive.
void talvik_time_editor_set_time(GtkWidget* editor, guint hours, guint minutes, guint seconds) {
  const guint in[] = {hours, minutes, seconds};
  for (int i = 0; i < 3; ++i) {
    GtkAdjustment* a = field(editor, i);
    gdouble v = MIN(static_cast<gdouble>(in[i]), gtk_adjustment_get_upper(a));
    gtk_adjustment_set_value(a, v);
  }
}

// A NULL pointer skips that part of the time.
void talvik_time_editor_get_time(GtkWidget* editor, guint* hours, guint* minutes, guint* seconds) {
  guint* out[] = {hours, minutes, seconds};
  for (int i = 0; i < 3; ++i)
    if (out[i] != nullptr) *out[i] = static_cast<guint>(gtk_adjustment_get_value(field(editor, i)));
}

// Returns 0 for any topic given, whether or not a log file is set.
gint talvik_help_show(gpointer, const gchar* topic, guint) {
  g_return_val_if_fail(topic != nullptr, -1);
  talvik_log_message("help", topic);
  return 0;
}
