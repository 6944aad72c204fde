/*
 * Draws one of three images on a drawing area and turns a press followed by a release into a
 * "clicked" signal. The press and release handlers change the state and queue a redraw; the expose
 * handler then asks tarn_button_get_current_icon which face fits that state. The button holds its
 * own reference to each image and drops it on destroy.
 */
#include "tarn_button.h"

enum { CLICKED, LAST_SIGNAL };
static guint signals[LAST_SIGNAL];

G_DEFINE_TYPE(TarnButton, tarn_button, GTK_TYPE_DRAWING_AREA)

static void replace(GdkPixbuf** slot, GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr || pixbuf == *slot) return;
  // The new reference is taken before the old one is dropped, so the slot never points at an image
  // the button does not own.
  g_object_ref(pixbuf);
  if (*slot != nullptr) g_object_unref(*slot);
  *slot = pixbuf;
}

// The result is borrowed: a caller that keeps it must take its own reference. The disabled face
// wins over the pressed one, and a face that was never set gives NULL, for which the expose
// handler draws nothing.
GdkPixbuf* tarn_button_get_current_icon(TarnButton* button) {
  g_return_val_if_fail(TARN_IS_BUTTON(button), nullptr);
  if (!button->show_icon) return nullptr;
  if (!GTK_WIDGET_IS_SENSITIVE(GTK_WIDGET(button))) return button->pixbuf_disabled;
  return button->pressed ? button->pixbuf_pressed : button->pixbuf_normal;
}

static gboolean tarn_button_expose(GtkWidget* widget, GdkEventExpose*) {
  GdkPixbuf* pixbuf = tarn_button_get_current_icon(TARN_BUTTON(widget));
  if (pixbuf != nullptr)
    gdk_draw_pixbuf(widget->window, widget->style->fg_gc[GTK_WIDGET_STATE(widget)], pixbuf, 0, 0, 0,
                    0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                    GDK_RGB_DITHER_NONE, 0, 0);
  return FALSE;
}

static gboolean tarn_button_press(GtkWidget* widget, GdkEventButton*) {
  TarnButton* button = TARN_BUTTON(widget);
  button->pressed = TRUE;
  button->pPressed_on = widget;
  gtk_widget_queue_draw(widget);
  return FALSE;
}

static gboolean tarn_button_release(GtkWidget* widget, GdkEventButton*) {
  TarnButton* button = TARN_BUTTON(widget);
  button->pressed = FALSE;
  gtk_widget_queue_draw(widget);
  if (button->pPressed_on == widget) {
    // Cleared before the signal goes out, so one press gives at most one click and a release
    // without a press gives none.
    button->pPressed_on = nullptr;
    g_signal_emit(button, signals[CLICKED], 0);
  }
  return FALSE;
}

// GTK may run destroy more than once on the same object, so each slot is set to NULL once its
// reference is dropped.
static void tarn_button_destroy(GtkObject* object) {
  TarnButton* button = TARN_BUTTON(object);
  GdkPixbuf** slots[] = {&button->pixbuf_normal, &button->pixbuf_pressed, &button->pixbuf_disabled};
  for (GdkPixbuf** slot : slots)
    if (*slot != nullptr) g_object_unref(*slot), *slot = nullptr;
  GTK_OBJECT_CLASS(tarn_button_parent_class)->destroy(object);
}

static void tarn_button_clicked(TarnButton*) {}

static void tarn_button_init(TarnButton* button) {
  // GObject zeroes a new instance, so only the field that must start as TRUE is set.
  button->show_icon = TRUE;
  // A drawing area does not ask for button events by itself; without this mask the press and
  // release handlers would not be called.
  gtk_widget_add_events(GTK_WIDGET(button), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
}

static void tarn_button_class_init(TarnButtonClass* klass) {
  GTK_OBJECT_CLASS(klass)->destroy = tarn_button_destroy;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->expose_event = tarn_button_expose;
  widget_class->button_press_event = tarn_button_press;
  widget_class->button_release_event = tarn_button_release;
  klass->clicked = tarn_button_clicked;
  // With G_SIGNAL_RUN_FIRST the class handler runs before the connected ones.
  signals[CLICKED] = g_signal_new("clicked", G_TYPE_FROM_CLASS(klass),
                                  static_cast<GSignalFlags>(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION),
                                  G_STRUCT_OFFSET(TarnButtonClass, clicked), nullptr, nullptr,
                                  g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

GtkWidget* tarn_button_new(void) { return GTK_WIDGET(g_object_new(TARN_TYPE_BUTTON, nullptr)); }

void tarn_button_set_icons(TarnButton* button, GdkPixbuf* normal, GdkPixbuf* pressed,
                           GdkPixbuf* disabled) {
  g_return_if_fail(TARN_IS_BUTTON(button));
  replace(&button->pixbuf_normal, normal);
  replace(&button->pixbuf_pressed, pressed);
  replace(&button->pixbuf_disabled, disabled);
  gtk_widget_queue_draw(GTK_WIDGET(button));
}

void tarn_button_show_icon(TarnButton* button, gboolean show) {
  g_return_if_fail(TARN_IS_BUTTON(button));
  button->show_icon = show;
  gtk_widget_queue_draw(GTK_WIDGET(button));
}
