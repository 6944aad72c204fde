/*
 * Draws a vertical list of channels in fixed-height rows on a GTK drawing area and keeps one row
 * highlighted. Taps, hardware keys and selection calls work out a row index and pass it to
 * show_selected, which redraws the two affected rows and publishes the channel through
 * cnr_epg_shared_select. Changes made elsewhere come back through follow_selection, which updates
 * the highlight without publishing again. A change to the rows goes through resize, so that the
 * requested height matches the row count.
 */
#include "cnr_channel_slider.h"

#include <algorithm>
#include <vector>

#include "cnr_epg_shared.h"
#include "cnr_epg_style.h"

using namespace cnr_epg_style;

namespace {

constexpr int kRowHeight = 44;
constexpr int kIconWidth = 50;
constexpr int kIconHeight = 30;

// Owns its channel, released through cnr_epg_shared_free_channel, and one reference to the icon,
// which may be null. Plain copies share both pointers, so only free_rows releases them.
struct SliderRow {
  channel_data_t* channel = nullptr;
  GdkPixbuf* icon = nullptr;
};

guint row_selected_signal;

}  // namespace

// selected is an index into rows, or -1 for none; show_selected and free_rows are the places that
// change it, which keeps it in range.
struct _CnrChannelSliderPrivate {
  std::vector<SliderRow> rows;
  gint selected = -1;
};

G_DEFINE_TYPE(CnrChannelSlider, cnr_channel_slider, GTK_TYPE_DRAWING_AREA)

namespace {

void invalidate_row(CnrChannelSlider* slider, gint index) {
  GtkWidget* w = GTK_WIDGET(slider);
  if (index < 0 || !GTK_WIDGET_REALIZED(w)) return;
  GdkRectangle r = {0, index * kRowHeight, w->allocation.width, kRowHeight};
  gdk_window_invalidate_rect(w->window, &r, FALSE);
}

// Keeps the row in sight in the viewport the slider is packed in.
void scroll_to_row(CnrChannelSlider* slider, gint index) {
  if (index < 0) return;
  GtkWidget* viewport = gtk_widget_get_ancestor(GTK_WIDGET(slider), GTK_TYPE_VIEWPORT);
  if (viewport == nullptr) return;
  GtkAdjustment* adj = gtk_viewport_get_vadjustment(GTK_VIEWPORT(viewport));
  // The adjustment moves only as far as needed: row 3 spans 132 to 176, so a 100-pixel page at 0
  // moves to 76.
  gtk_adjustment_clamp_page(adj, index * kRowHeight, (index + 1) * kRowHeight);
}

// Shows index selected; shared: also make it the class-wide selection.
void show_selected(CnrChannelSlider* slider, gint index, bool shared) {
  CnrChannelSliderPrivate* p = slider->priv;
  if (p->selected != index) {
    invalidate_row(slider, p->selected);
    p->selected = index;
    invalidate_row(slider, index);
  }
  // Published even when the index is unchanged, because the shared selection may meanwhile have
  // moved to a channel this slider does not list.
  if (shared) cnr_epg_shared_select(index < 0 ? nullptr : p->rows[index].channel, slider);
}

// The first match wins when ids repeat. Rows whose id does not fit a gint count as -1, so callers
// deal with -1 before they search.
gint index_of(CnrChannelSliderPrivate* p, gint channel_id) {
  for (size_t i = 0; i < p->rows.size(); ++i)
    if (cnr_epg_shared_id_of(p->rows[i].channel) == channel_id) return static_cast<gint>(i);
  return -1;
}

void follow_selection(gpointer instance, gint channel_id) {
  CnrChannelSlider* slider = CNR_CHANNEL_SLIDER(instance);
  if (channel_id < 0) return;
  gint index = index_of(slider->priv, channel_id);
  if (index < 0) return;  // not among this slider's channels
  show_selected(slider, index, false);
  scroll_to_row(slider, index);
}

// Clears selected with the rows, since a kept index would point past the emptied vector. The
// shared selection holds its own copy of the record, so freeing the channels here does not affect
// it.
void free_rows(CnrChannelSliderPrivate* p) {
  for (SliderRow& row : p->rows) {
    cnr_epg_shared_free_channel(row.channel);
    if (row.icon != nullptr) g_object_unref(row.icon);
  }
  p->rows.clear();
  p->selected = -1;
}

void resize(CnrChannelSlider* slider) {
  // The height request gives the viewport its scroll range: 5 rows ask for 220 pixels.
  gtk_widget_set_size_request(GTK_WIDGET(slider), 180,
                              static_cast<gint>(slider->priv->rows.size()) * kRowHeight);
  gtk_widget_queue_draw(GTK_WIDGET(slider));
}

void slider_draw(cairo_t* cr, GtkWidget* w, GdkEventExpose* ev) {
  CnrChannelSliderPrivate* p = CNR_CHANNEL_SLIDER(w)->priv;
  const Palette colours = palette_of(w);
  set(cr, colours.pane);
  cairo_paint(cr);
  double width = w->allocation.width;
  PangoLayout* layout = shared_layout(cr);
  int n = static_cast<int>(p->rows.size());
  // Only rows touching the exposed area are drawn: an area from y 100 with height 60 gives rows 2
  // to 3. With no rows, last is -1 and the loop does not run.
  int first = std::max(0, ev->area.y / kRowHeight);
  int last = std::min(n - 1, (ev->area.y + ev->area.height) / kRowHeight);
  for (int i = first; i <= last; ++i) {
    double y = i * kRowHeight;
    bool selected = i == p->selected;
    if (selected) {
      rrect(cr, 2, y + 2, width - 4, kRowHeight - 4, 6);
      vgradient(cr, y, y + kRowHeight, kBlueTop, kBlueBottom);
      cairo_fill(cr);
    } else {
      set(cr, colours.rim, 0.6);
      cairo_rectangle(cr, 8, y + kRowHeight - 1, width - 16, 1);
      cairo_fill(cr);
    }
    const SliderRow& row = p->rows[i];
    if (row.icon != nullptr)
      icon_in(cr, row.icon, 8, y + (kRowHeight - kIconHeight) / 2.0, kIconWidth, kIconHeight);
    else
      themed_image(cr, "qgn_list_cnr_livetv_channel", 8, y + (kRowHeight - kIconHeight) / 2.0);
    const char* title = row.channel->title != nullptr ? row.channel->title : "";
    pango_layout_set_font_description(layout, font(kListFont));
    pango_layout_set_text(layout, title, -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    text(cr, layout, title, kListFont, 16 + kIconWidth, y + (kRowHeight - th) / 2.0,
         static_cast<int>(width) - 24 - kIconWidth, selected ? kWhite : colours.ink);
  }
}

gboolean slider_expose(GtkWidget* w, GdkEventExpose* ev) {
  return paint_offscreen(w, ev, [&](cairo_t* cr) { slider_draw(cr, w, ev); });
}

gboolean slider_press(GtkWidget* w, GdkEventButton* ev) {
  CnrChannelSlider* slider = CNR_CHANNEL_SLIDER(w);
  CnrChannelSliderPrivate* p = slider->priv;
  // GTK sends GDK_2BUTTON_PRESS in addition to the ordinary presses of a double click; the type
  // check keeps that extra event from counting as another tap.
  if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
  gint index = static_cast<gint>(ev->y) / kRowHeight;
  if (index < 0 || index >= static_cast<gint>(p->rows.size())) return TRUE;
  show_selected(slider, index, true);
  // Emitted after the selection is updated, so handlers that query the slider already see the new
  // row. They receive the slider's own record, not a copy.
  g_signal_emit(slider, row_selected_signal, 0, p->rows[index].channel);
  return TRUE;
}

// GObject may run dispose more than once; a second pass finds no follower entry and no rows.
// Unfollowing is essential because the follower list holds a bare pointer, not a reference.
void slider_dispose(GObject* object) {
  CnrChannelSlider* slider = CNR_CHANNEL_SLIDER(object);
  cnr_epg_shared_unfollow(slider);
  free_rows(slider->priv);
  G_OBJECT_CLASS(cnr_channel_slider_parent_class)->dispose(object);
}

void slider_finalize(GObject* object) {
  delete CNR_CHANNEL_SLIDER(object)->priv;
  G_OBJECT_CLASS(cnr_channel_slider_parent_class)->finalize(object);
}

}  // namespace

static void cnr_channel_slider_class_init(CnrChannelSliderClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = slider_dispose;
  object_class->finalize = slider_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->expose_event = slider_expose;
  widget_class->button_press_event = slider_press;
  row_selected_signal = g_signal_new(
      "channel-row-selected", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET(CnrChannelSliderClass, channel_row_selected), nullptr, nullptr,
      g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void cnr_channel_slider_init(CnrChannelSlider* slider) {
  // Built with new so that the vector is constructed. It has to come first: resize and
  // follow_selection both read priv.
  slider->priv = new CnrChannelSliderPrivate();
  gtk_widget_add_events(GTK_WIDGET(slider), GDK_BUTTON_PRESS_MASK);
  gtk_widget_set_double_buffered(GTK_WIDGET(slider), FALSE);  // drawn off screen in one piece
  resize(slider);
  cnr_epg_shared_follow(slider, follow_selection);
}

GtkWidget* cnr_channel_slider_new(void) {
  return GTK_WIDGET(g_object_new(CNR_TYPE_CHANNEL_SLIDER, nullptr));
}

void cnr_channel_slider_add_channel(CnrChannelSlider* slider, channel_data_t* channel,
                                    GdkPixbuf* icon) {
  if (!CNR_IS_CHANNEL_SLIDER(slider) || channel == nullptr) {
    cnr_epg_shared_free_channel(channel);  // taken all the same
    g_return_if_fail(CNR_IS_CHANNEL_SLIDER(slider) && channel != nullptr);
    return;
  }
  SliderRow row;
  row.channel = channel;
  row.icon = icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr;
  slider->priv->rows.push_back(row);
  resize(slider);
}

void cnr_channel_slider_remove_all_rows(CnrChannelSlider* slider) {
  g_return_if_fail(CNR_IS_CHANNEL_SLIDER(slider));
  free_rows(slider->priv);
  resize(slider);
}

guint cnr_channel_slider_get_n_rows(CnrChannelSlider* slider) {
  g_return_val_if_fail(CNR_IS_CHANNEL_SLIDER(slider), 0);
  return static_cast<guint>(slider->priv->rows.size());
}

gboolean cnr_channel_slider_select_row_by_index(CnrChannelSlider* slider, guint index) {
  g_return_val_if_fail(CNR_IS_CHANNEL_SLIDER(slider), FALSE);
  if (index >= slider->priv->rows.size()) return FALSE;
  show_selected(slider, static_cast<gint>(index), true);
  return TRUE;
}

gboolean cnr_channel_slider_select_channel_row_by_channel_id(CnrChannelSlider* slider,
                                                             gint channel_id, gboolean scroll) {
  g_return_val_if_fail(CNR_IS_CHANNEL_SLIDER(slider), FALSE);
  if (channel_id == -1) {
    show_selected(slider, -1, true);
    return TRUE;
  }
  gint index = index_of(slider->priv, channel_id);
  if (index < 0) return FALSE;
  show_selected(slider, index, true);
  if (scroll) scroll_to_row(slider, index);
  return TRUE;
}

gboolean cnr_channel_slider_handle_hw_key(CnrChannelSlider* slider, guint direction) {
  g_return_val_if_fail(CNR_IS_CHANNEL_SLIDER(slider), FALSE);
  CnrChannelSliderPrivate* p = slider->priv;
  gint n = static_cast<gint>(p->rows.size());
  if (n == 0 || (direction != CNR_EPG_KEY_UP && direction != CNR_EPG_KEY_DOWN)) return FALSE;
  // With nothing selected, either key picks row 0. Otherwise the step stops at the ends: from row
  // 0, up gives -1 and returns FALSE without wrapping.
  gint index = p->selected < 0 ? 0 : p->selected + (direction == CNR_EPG_KEY_UP ? -1 : 1);
  if (index < 0 || index >= n) return FALSE;
  show_selected(slider, index, true);
  scroll_to_row(slider, index);
  return TRUE;
}

// The record is borrowed and lasts until the rows are removed or the slider is disposed.
channel_data_t* cnr_channel_slider_get_selected_channel(CnrChannelSlider* slider) {
  g_return_val_if_fail(CNR_IS_CHANNEL_SLIDER(slider), nullptr);
  CnrChannelSliderPrivate* p = slider->priv;
  return p->selected < 0 ? nullptr : p->rows[p->selected].channel;
}

gint cnr_channel_slider_get_selected_index(CnrChannelSlider* slider) {
  g_return_val_if_fail(CNR_IS_CHANNEL_SLIDER(slider), -1);
  return slider->priv->selected;
}

gint cnr_channel_slider_class_get_selected_channel_id(void) { return cnr_epg_shared_selected_id(); }

// Unlike the per-slider getter, this returns the shared copy, which each cnr_epg_shared_select
// call replaces, even one for the same id.
channel_data_t* cnr_channel_slider_class_get_selected_channel_data(void) {
  return cnr_epg_shared_selected_data();
}

void cnr_channel_slider_class_set_ext_channel_data_free_callback(CnrEpgChannelFreeFunc func) {
  cnr_epg_shared_set_channel_free(func);
}
