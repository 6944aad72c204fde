/* Notes are dialogs without decorations of their own kind: a framed box
 * with a wrapped text and a row of buttons, centred on the parent. */
#include "talvik-note.h"

#include <glib/gi18n.h>

#include "talvik-banner.h"

struct _TalvikNotePrivate {
  // The label is the sole store of the note's text: the "description" property and
  // talvik_note_get_description both read it back from here. The dialog's vbox holds it.
  GtkWidget* label;
};

// GObject property ids start at 1, so PROP_0 only fills the zero slot.
enum { PROP_0, PROP_DESCRIPTION };

G_DEFINE_TYPE_WITH_PRIVATE(TalvikNote, talvik_note, GTK_TYPE_DIALOG)

static void talvik_note_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* pspec) {
  TalvikNote* note = TALVIK_NOTE(object);
  if (id != PROP_DESCRIPTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const gchar* text = g_value_get_string(value);
  // The label exists by now, even when new_note passes the text to g_object_new, because
  // talvik_note_init runs before properties are set. A NULL text is shown as an empty one.
  gtk_label_set_text(GTK_LABEL(note->priv->label), text != nullptr ? text : "");
  talvik_log_message("note", text);
}

static void talvik_note_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  TalvikNote* note = TALVIK_NOTE(object);
  if (id != PROP_DESCRIPTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  // A description set to NULL therefore reads back as "". The value takes its own copy.
  g_value_set_string(value, gtk_label_get_text(GTK_LABEL(note->priv->label)));
}

/* Notes wear the panes' colours: the face of their style (the
 * application's theme gives dialogs the panes' face), a thin rim and the
 * blue of a focused title bar along the top. */
static gboolean draw_note(GtkWidget* widget, GdkEventExpose*, gpointer) {
  // Connected handlers run before the class handler of expose-event. This one paints the
  // background first, then returns FALSE so that GTK goes on to draw the label and buttons over
  // it.
  cairo_t* cr = gdk_cairo_create(widget->window);
  double w = widget->allocation.width, h = widget->allocation.height;
  cairo_rectangle(cr, 0, 0, w, h);
  gdk_cairo_set_source_color(cr, &widget->style->bg[GTK_STATE_NORMAL]);
  cairo_fill(cr);
  // The gradient runs over y 0 to 6, the same six pixels as the rectangle filled with it below.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 6);
  cairo_pattern_add_color_stop_rgb(p, 0, 0x5A / 255.0, 0x8F / 255.0, 0xD0 / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 1, 0x2F / 255.0, 0x64 / 255.0, 0xA8 / 255.0);
  cairo_rectangle(cr, 0, 0, w, 6);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // Cairo centres a stroke on its path, so the half-pixel inset keeps the one-pixel rim sharp and
  // inside the window. At a width of 380 the right edge lies at 379.5 and covers pixel column 379.
  // Drawn last, the rim stays visible over the blue band.
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_set_source_rgb(cr, 0xA0 / 255.0, 0xA0 / 255.0, 0xA0 / 255.0);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return FALSE;
}

static void talvik_note_init(TalvikNote* note) {
  note->priv = static_cast<TalvikNotePrivate*>(talvik_note_get_instance_private(note));
  GtkDialog* dialog = GTK_DIALOG(note);
  gtk_dialog_set_has_separator(dialog, FALSE);
  gtk_window_set_resizable(GTK_WINDOW(note), FALSE);
  gtk_window_set_modal(GTK_WINDOW(note), TRUE);
  gtk_window_set_position(GTK_WINDOW(note), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_type_hint(GTK_WINDOW(note), GDK_WINDOW_TYPE_HINT_DIALOG);
  // Wider than the 6-pixel band and the rim, so the content does not cover them.
  gtk_container_set_border_width(GTK_CONTAINER(note), 10);
  // Without this GTK would paint its own background after draw_note and hide it.
  gtk_widget_set_app_paintable(GTK_WIDGET(note), TRUE);
  g_signal_connect(note, "expose-event", G_CALLBACK(draw_note), nullptr);
  note->priv->label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(note->priv->label), TRUE);
  gtk_label_set_justify(GTK_LABEL(note->priv->label), GTK_JUSTIFY_CENTER);
  // The fixed width gives the wrapping something to wrap to; -1 lets the height follow the text.
  gtk_widget_set_size_request(note->priv->label, 360, -1);
  gtk_misc_set_padding(GTK_MISC(note->priv->label), 12, 16);
  gtk_box_pack_start(GTK_BOX(dialog->vbox), note->priv->label, TRUE, TRUE, 0);
  // Shown here because showing the dialog does not show its children.
  gtk_widget_show(note->priv->label);
}

static void talvik_note_class_init(TalvikNoteClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  // The accessors must be in place before the property is installed, since GObject checks for
  // them.
  object_class->set_property = talvik_note_set_property;
  object_class->get_property = talvik_note_get_property;
  g_object_class_install_property(
      object_class, PROP_DESCRIPTION,
      g_param_spec_string("description", "Description", "Text of the note", "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE)));
}

/* Buttons carry words only, as on the device, not the desktop's icons, and
 * are big enough for a finger. */
static void add_plain_button(GtkWidget* note, const gchar* stock_id, gint response) {
  GtkStockItem item;
  // A stock id yields its translated label with a mnemonic; any other string is used as it is,
  // with underscores shown literally.
  GtkWidget* button = gtk_stock_lookup(stock_id, &item) ? gtk_button_new_with_mnemonic(item.label)
                                                        : gtk_button_new_with_label(stock_id);
  gtk_widget_set_size_request(button, 110, 48);
  gtk_widget_show(button);
  // A click makes the dialog emit this response, which gtk_dialog_run returns to the caller.
  gtk_dialog_add_action_widget(GTK_DIALOG(note), button, response);
}

static GtkWidget* new_note(GtkWindow* parent, const gchar* text) {
  GtkWidget* note = GTK_WIDGET(g_object_new(TALVIK_TYPE_NOTE, "description", text, nullptr));
  // Centring on the parent, requested in talvik_note_init, depends on this link.
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(note), parent);
  const gchar* app = g_get_application_name();
  gtk_window_set_title(GTK_WINDOW(note), app != nullptr ? app : "");
  return note;
}

GtkWidget* talvik_note_new_confirmation(GtkWindow* parent, const gchar* text) {
  GtkWidget* note = new_note(parent, text);
  add_plain_button(note, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  add_plain_button(note, GTK_STOCK_OK, GTK_RESPONSE_OK);
  return note;
}

GtkWidget* talvik_note_new_confirmation_add_buttons(GtkWindow* parent, const gchar* text, ...) {
  GtkWidget* note = new_note(parent, text);
  va_list args;
  va_start(args, text);
  // Arguments are read in pairs, a label and then an int, until a NULL label. A list of "Retry",
  // 1, NULL gives one button with response 1; NULL at once gives a note without buttons.
  for (const gchar* label = va_arg(args, const gchar*); label != nullptr;
       label = va_arg(args, const gchar*)) {
    gint response = va_arg(args, gint);
    add_plain_button(note, label, response);
  }
  va_end(args);
  return note;
}

GtkWidget* talvik_note_new_cancel_with_progress_bar(GtkWindow* parent, const gchar* text,
                                                    GtkProgressBar* progressbar) {
  GtkWidget* note = new_note(parent, text);
  if (progressbar != nullptr) {
    // Horizontal scale 1 stretches the bar across the note, vertical scale 0 keeps its own height.
    GtkWidget* align = gtk_alignment_new(0.5f, 0.5f, 1.0f, 0.0f);
    gtk_alignment_set_padding(GTK_ALIGNMENT(align), 0, 12, 16, 16);
    // The container takes over a floating reference, so a caller who needs the bar after the note
    // is destroyed must hold a reference of its own.
    gtk_container_add(GTK_CONTAINER(align), GTK_WIDGET(progressbar));
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(note)->vbox), align, FALSE, FALSE, 0);
    gtk_widget_show_all(align);
  }
  add_plain_button(note, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  return note;
}

const gchar* talvik_note_get_description(TalvikNote* note) {
  g_return_val_if_fail(TALVIK_IS_NOTE(note), nullptr);
  // The string belongs to the label: it must not be freed, and it is valid until the text changes.
  return gtk_label_get_text(GTK_LABEL(note->priv->label));
}
