/* The window shows a title strip that opens the effective menu, and below
 * it the application's child. The child is the window's own (GtkBin) child,
 * so the usual calls on a window (gtk_container_remove, gtk_bin_get_child,
 * gtk_widget_reparent) work on it; the strip is an internal child that only
 * the window lays out, maps and destroys. */
#include "talvik-window.h"

#include <gdk/gdkkeysyms.h>

#include <initializer_list>

// title_strip and title_label are set together and cleared together in talvik_window_remove. The
// menu is a reference held by the window, or NULL when the common menu applies.
struct _TalvikWindowPrivate {
  GtkWidget* title_strip;
  GtkWidget* title_label;
  GtkMenu* menu;
};

G_DEFINE_TYPE_WITH_PRIVATE(TalvikWindow, talvik_window, GTK_TYPE_WINDOW)

static void update_title(TalvikWindow* window) {
  const gchar* app = g_get_application_name();
  const gchar* title = gtk_window_get_title(GTK_WINDOW(window));
  // An application named Player with the title Clip gives "Player - Clip"; a missing or empty
  // title gives "Player".
  gchar* text = (title != nullptr && *title != '\0')
                    ? g_strdup_printf("%s - %s", app != nullptr ? app : "", title)
                    : g_strdup(app != nullptr ? app : "");
  // The label is gone once the strip has been removed, and the title may still change after that.
  if (window->priv->title_label != nullptr)
    gtk_label_set_text(GTK_LABEL(window->priv->title_label), text);
  g_free(text);
}

static void on_title_changed(GObject* object, GParamSpec*, gpointer) {
  update_title(TALVIK_WINDOW(object));
}

static gboolean on_strip_pressed(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return FALSE;
  // Without a menu this is FALSE, and the press goes on to other handlers.
  return talvik_window_popup_menu(TALVIK_WINDOW(data));
}

/* The strip is painted like the application's title bars, darker, so it
 * reads as the frame of the window rather than part of a pane. */
static gboolean draw_strip(GtkWidget* strip, GdkEventExpose*, gpointer) {
  // The strip is an event box with its own window, so drawing starts at 0, 0. The FALSE at the end
  // lets GTK draw the label and arrow on top.
  cairo_t* cr = gdk_cairo_create(strip->window);
  double w = strip->allocation.width, h = strip->allocation.height;
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.30, 0.32, 0.35);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.14, 0.15, 0.17);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_rectangle(cr, 0, h - 1, w, 1);
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
  cairo_fill(cr);
  cairo_destroy(cr);
  return FALSE;
}

static void style_strip_label(GtkWidget* label, gboolean bold) {
  GdkColor white = {0, 0xf4f4, 0xf4f4, 0xf4f4};
  gtk_widget_modify_fg(label, GTK_STATE_NORMAL, &white);
  PangoAttrList* attrs = pango_attr_list_new();
  // The list takes ownership of the attribute and the label takes its own reference to the list,
  // so just the list is released here.
  pango_attr_list_insert(attrs,
                         pango_attr_weight_new(bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
}

static void talvik_window_remove(GtkContainer* container, GtkWidget* child) {
  TalvikWindowPrivate* priv = TALVIK_WINDOW(container)->priv;
  // GtkBin knows nothing of the strip, so its remove cannot handle it. The fields are cleared
  // before gtk_widget_unparent, which may drop the last reference, so that code run meanwhile
  // finds NULL and not a dying widget.
  if (child == priv->title_strip) {
    priv->title_strip = nullptr;
    priv->title_label = nullptr;
    gtk_widget_unparent(child);
    return;
  }
  GTK_CONTAINER_CLASS(talvik_window_parent_class)->remove(container, child);
}

static void talvik_window_forall(GtkContainer* container, gboolean include_internals,
                                 GtkCallback callback, gpointer data) {
  GtkWidget* strip = TALVIK_WINDOW(container)->priv->title_strip;
  // Ordinary child listings leave the strip out, while GTK's internal walks, such as those passing
  // on state and style, still reach it.
  if (include_internals && strip != nullptr) callback(strip, data);
  GTK_CONTAINER_CLASS(talvik_window_parent_class)
      ->forall(container, include_internals, callback, data);
}

// A hidden child counts as none, so it takes no space in either the request or the allocation.
static GtkWidget* shown_child(GtkWidget* widget) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child != nullptr && gtk_widget_get_visible(child) ? child : nullptr;
}

// The parts are stacked: the widest sets the width and the heights add up. A strip of 120 by 30
// over a child of 400 by 300 with a border of 5 asks for 410 by 340.
static void talvik_window_size_request(GtkWidget* widget, GtkRequisition* requisition) {
  GtkWidget* strip = TALVIK_WINDOW(widget)->priv->title_strip;
  GtkWidget* child = shown_child(widget);
  gint border = gtk_container_get_border_width(GTK_CONTAINER(widget));
  requisition->width = 0;
  requisition->height = 0;
  for (GtkWidget* part : {strip, child}) {
    if (part == nullptr || !gtk_widget_get_visible(part)) continue;
    GtkRequisition r;
    // This also stores the part's requisition, which talvik_window_size_allocate reads back for
    // the strip.
    gtk_widget_size_request(part, &r);
    requisition->width = MAX(requisition->width, r.width);
    requisition->height += r.height;
  }
  requisition->width += 2 * border;
  requisition->height += 2 * border;
}

/* The strip takes its own height at the top, the child all that is left. */
static void talvik_window_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  // The parent's handler is not called, so the allocation has to be recorded here.
  widget->allocation = *allocation;
  GtkWidget* strip = TALVIK_WINDOW(widget)->priv->title_strip;
  GtkWidget* child = shown_child(widget);
  gint border = gtk_container_get_border_width(GTK_CONTAINER(widget));
  // Positions are relative to the window's own GDK window, so they start at the border and not at
  // the allocation's x and y.
  GtkAllocation part = {border, border, MAX(1, allocation->width - 2 * border), 0};
  gint left = MAX(1, allocation->height - 2 * border);
  if (strip != nullptr && gtk_widget_get_visible(strip)) {
    GtkRequisition r;
    gtk_widget_get_child_requisition(strip, &r);
    // In a window of 800 by 480 without border, a 30-pixel strip leaves the child 450 pixels from
    // y 30. In one only 20 high the strip gets 20, and the child still gets the minimum of 1.
    part.height = MIN(r.height, left);
    gtk_widget_size_allocate(strip, &part);
    part.y += part.height;
    left -= part.height;
  }
  if (child != nullptr) {
    part.height = MAX(1, left);
    gtk_widget_size_allocate(child, &part);
  }
}

/* GtkWindow maps its child before it shows itself; the strip goes with it. */
static void talvik_window_map(GtkWidget* widget) {
  GtkWidget* strip = TALVIK_WINDOW(widget)->priv->title_strip;
  if (strip != nullptr && gtk_widget_get_visible(strip) && !gtk_widget_get_mapped(strip))
    gtk_widget_map(strip);
  GTK_WIDGET_CLASS(talvik_window_parent_class)->map(widget);
}

static gboolean talvik_window_key_press(GtkWidget* widget, GdkEventKey* event) {
  // Accelerators and the focused widget come first; F4 opens the menu if none of them used the
  // key.
  if (GTK_WIDGET_CLASS(talvik_window_parent_class)->key_press_event(widget, event)) return TRUE;
  if (event->keyval == GDK_F4) return talvik_window_popup_menu(TALVIK_WINDOW(widget));
  return FALSE;
}

// GTK may run destroy more than once on an object, so each pointer is cleared as it is released
// and a second pass skips it. The parent's handler comes last.
static void talvik_window_destroy(GtkObject* object) {
  TalvikWindow* window = TALVIK_WINDOW(object);
  if (window->priv->menu != nullptr) {
    g_object_unref(window->priv->menu);
    window->priv->menu = nullptr;
  }
  /* The container destroys only its own child; the strip is ours. */
  if (window->priv->title_strip != nullptr)
    talvik_window_remove(GTK_CONTAINER(window), window->priv->title_strip);
  GTK_OBJECT_CLASS(talvik_window_parent_class)->destroy(object);
}

static void talvik_window_init(TalvikWindow* window) {
  // The overridden container and widget methods read priv without a check, so it is set before
  // anything that could call them.
  window->priv = static_cast<TalvikWindowPrivate*>(talvik_window_get_instance_private(window));
  TalvikWindowPrivate* priv = window->priv;
  priv->title_strip = gtk_event_box_new();
  // Keeps GTK from painting the event box's background over draw_strip.
  gtk_widget_set_app_paintable(priv->title_strip, TRUE);
  g_signal_connect(priv->title_strip, "expose-event", G_CALLBACK(draw_strip), nullptr);
  GtkWidget* strip_box = gtk_hbox_new(FALSE, 0);
  priv->title_label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(priv->title_label), 0.0f, 0.5f);
  gtk_misc_set_padding(GTK_MISC(priv->title_label), 10, 6);
  style_strip_label(priv->title_label, TRUE);
  /* A hint that a tap on the strip opens the menu. */
  GtkWidget* arrow = gtk_label_new("\u25BE");
  gtk_misc_set_padding(GTK_MISC(arrow), 0, 6);
  style_strip_label(arrow, FALSE);
  gtk_box_pack_start(GTK_BOX(strip_box), priv->title_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(strip_box), arrow, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(priv->title_strip), strip_box);
  /* Shown here: show_all on the window reaches only its own child. */
  gtk_widget_show_all(priv->title_strip);
  // gtk_container_add would put the strip in the window's single child slot, which belongs to the
  // application. Setting the parent directly leaves the slot free and takes over the floating
  // reference, released later by gtk_widget_unparent.
  gtk_widget_set_parent(priv->title_strip, GTK_WIDGET(window));
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
  g_signal_connect(priv->title_strip, "button-press-event", G_CALLBACK(on_strip_pressed), window);
  g_signal_connect(window, "notify::title", G_CALLBACK(on_title_changed), nullptr);
  // No title notification has come yet, so the first text, the application's name, is set by hand.
  update_title(window);
}

// The size handlers replace GtkWindow's outright, as those lay out a single child. The others do
// the strip's part and chain up for the rest.
static void talvik_window_class_init(TalvikWindowClass* klass) {
  GTK_CONTAINER_CLASS(klass)->remove = talvik_window_remove;
  GTK_CONTAINER_CLASS(klass)->forall = talvik_window_forall;
  GTK_WIDGET_CLASS(klass)->size_request = talvik_window_size_request;
  GTK_WIDGET_CLASS(klass)->size_allocate = talvik_window_size_allocate;
  GTK_WIDGET_CLASS(klass)->map = talvik_window_map;
  GTK_WIDGET_CLASS(klass)->key_press_event = talvik_window_key_press;
  GTK_OBJECT_CLASS(klass)->destroy = talvik_window_destroy;
}

GtkWidget* talvik_window_new(void) { return GTK_WIDGET(g_object_new(TALVIK_TYPE_WINDOW, nullptr)); }

void talvik_window_set_menu(TalvikWindow* window, GtkMenu* menu) {
  g_return_if_fail(TALVIK_IS_WINDOW(window));
  if (menu == window->priv->menu) return;
  // Sinking takes over a new menu's floating reference. NULL drops the window's own menu, and the
  // common one applies again.
  if (menu != nullptr) g_object_ref_sink(menu);
  if (window->priv->menu != nullptr) g_object_unref(window->priv->menu);
  window->priv->menu = menu;
}

GtkMenu* talvik_window_get_menu(TalvikWindow* window) {
  g_return_val_if_fail(TALVIK_IS_WINDOW(window), nullptr);
  return window->priv->menu;
}

GtkMenu* talvik_window_get_effective_menu(TalvikWindow* window) {
  g_return_val_if_fail(TALVIK_IS_WINDOW(window), nullptr);
  // The window's own menu wins over the program's. The result is borrowed, and NULL when neither
  // is set.
  if (window->priv->menu != nullptr) return window->priv->menu;
  return talvik_program_get_common_menu(talvik_program_get_instance());
}

/* The menu drops from the title strip, under the title that opens it,
 * wherever the pointer is (the menu key opens it too). */
static void place_under_strip(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
  GtkWidget* strip = TALVIK_WINDOW(data)->priv->title_strip;
  gint ox = 0, oy = 0;
  *push_in = TRUE;
  if (strip == nullptr) return;  // the window is going
  // The origin is in screen coordinates, as GTK expects from a position function. An origin of
  // 100, 50 and a strip 30 high put the menu at 100, 80.
  if (strip->window != nullptr) gdk_window_get_origin(strip->window, &ox, &oy);
  // A widget without a window of its own reports its parent's, so its offset within that has to be
  // added.
  if (GTK_WIDGET_NO_WINDOW(strip)) {
    ox += strip->allocation.x;
    oy += strip->allocation.y;
  }
  *x = ox;
  *y = oy + strip->allocation.height;
}

gboolean talvik_window_popup_menu(TalvikWindow* window) {
  GtkMenu* menu = talvik_window_get_effective_menu(window);
  if (menu == nullptr) return FALSE;
  // A menu can be attached to one widget at a time, so a common menu already attached to another
  // window is left as it is.
  if (gtk_menu_get_attach_widget(menu) == nullptr)
    gtk_menu_attach_to_widget(menu, GTK_WIDGET(window), nullptr);
  gtk_widget_show_all(GTK_WIDGET(menu));
  GtkWidget* strip = window->priv->title_strip;
  // place_under_strip needs the strip's screen position, which exists once it is realized.
  // Otherwise GTK gets no position function and uses the pointer's position.
  gboolean placed = strip != nullptr && GTK_WIDGET_REALIZED(strip);
  gtk_menu_popup(menu, nullptr, nullptr, placed ? place_under_strip : nullptr, window, 0,
                 gtk_get_current_event_time());
  // Tells the press and key handlers that the event has been used.
  return TRUE;
}
