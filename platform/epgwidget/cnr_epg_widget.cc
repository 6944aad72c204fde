/*
 * Shows channels as rows and their programs as cells along a time axis, with one selection that
 * clicks, keys and callers move. Rows, span and selection sit in the private struct; x_of and
 * time_at tie times to pixels, and two adjustments hold the scroll that drawing, hit tests and
 * area queries reckon with. Changes update that state and invalidate what shows it, and the expose
 * handlers paint from it. A newly selected row is passed to cnr_epg_shared_select, while
 * follow_selection takes in a channel chosen elsewhere. The horizontal adjustment is set in
 * cnr_epg_widget_new, so grids must be made there.
 */
#include "cnr_epg_widget.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cnr_epg_shared.h"
#include "cnr_epg_style.h"
#include "cnr_epg_widget_private.h"

using namespace cnr_epg_style;

namespace {

constexpr int kRowHeight = 46;
constexpr int kChannelWidth = 170;
constexpr int kRulerHeight = 30;
// A 30 minute program is 1800 / 15 = 120 pixels wide, a whole day 5760.
constexpr double kSecondsPerPixel = 15.0;  // 4 pixels a minute
constexpr int kMarkSize = 16;

// Owns its channel, its programs and one reference to the icon, but has no destructor: free_row
// must run before a row is dropped. Moving a Row leaves the raw pointers in the source too, which
// does no harm because nothing is freed when the source goes.
struct Row {
  channel_data_t* channel = nullptr;
  std::vector<program_data_t*> programs;  // by start time
  GdkPixbuf* icon = nullptr;
};

// The order must match the defs table in cnr_epg_widget_class_init, which fills signals by the
// same index.
enum { PROGRAM_SELECTED, PREV_RANGE, NEXT_RANGE, CHANNEL_SELECTED, N_SIGNALS };
guint signals[N_SIGNALS];

}  // namespace

// Created in cnr_epg_widget_init and deleted in finalize, so it outlives dispose, which empties
// it. The child widgets belong to the table and are not referenced here; the two adjustments are.
struct _CnrEpgWidgetPrivate {
  std::vector<Row> rows;
  // The indexes hold because rows are appended, replaced in place or cleared together with this
  // map; removing or sorting single rows would need the map and selected_row rebuilt.
  std::unordered_map<guint, size_t> row_of;  // channel id -> row
  // Keyed by program id, not by row, so marks can be set before their programs arrive and survive
  // a row's replacement.
  std::unordered_set<guint> reminders, recordings;
  // Half open: span_end itself is outside. Equal values mean an empty span with no content width.
  time_t span_start = 0, span_end = 0;
  // Zero stands for not set.
  time_t selected_time = 0;
  // An index into rows, or -1 for no selection.
  gint selected_row = -1;
  time_t current_time = 0;
  GtkWidget* corner = nullptr;
  GtkWidget* corner_holder = nullptr;
  GtkWidget* ruler = nullptr;
  GtkWidget* channels = nullptr;
  GtkWidget* cells = nullptr;
  GtkAdjustment* hadj = nullptr;
  GtkAdjustment* vadj = nullptr;
  // A scroll asked for before the cell area had its size.
  gdouble pending_alignment = -1.0;
  // Has a meaning just while pending_alignment is not negative.
  time_t pending_time = 0;
  double shown_vy = 0;  // the row scroll the windows show
  double shown_hx = 0;  // the time scroll they show
};

G_DEFINE_TYPE(CnrEpgWidget, cnr_epg_widget, GTK_TYPE_TABLE)

namespace {

CnrEpgWidgetPrivate* priv_of(CnrEpgWidget* grid) { return grid->priv; }

// Content coordinates, before the scroll is taken off. Rounding down to whole pixels lets
// neighbouring programs share one edge: with 15 seconds a pixel, 100 seconds after the start is
// pixel 6.
double x_of(const CnrEpgWidgetPrivate* p, time_t t) {
  return std::floor(static_cast<double>(t - p->span_start) / kSecondsPerPixel);
}

// The inverse of x_of up to rounding; x has to include the scroll, so a click at 40 with the view
// scrolled by 80 is 120 * 15 = 1800 seconds after span_start.
time_t time_at(const CnrEpgWidgetPrivate* p, double x) {
  return p->span_start + static_cast<time_t>(x * kSecondsPerPixel);
}

// The last second allowed is span_end - 1 because the end is outside the span. With an empty span
// there is no range to clamp to, and t comes back unchanged.
time_t clamp_to_span(const CnrEpgWidgetPrivate* p, time_t t) {
  if (p->span_end <= p->span_start) return t;
  return std::clamp(t, p->span_start, p->span_end - 1);
}

double content_width(const CnrEpgWidgetPrivate* p) {
  return p->span_end > p->span_start ? x_of(p, p->span_end) : 0;
}

// The index of the program covering t in a row, -1 when none.
int covering(const Row& row, time_t t) {
  const auto& v = row.programs;
  // Finds the first program starting after t, so the one before it is the last that has started.
  // This needs the order by start time that cnr_epg_widget_add_programs sets up.
  auto it = std::upper_bound(v.begin(), v.end(), t, [](time_t value, const program_data_t* q) {
    return value < q->startTime;
  });
  if (it == v.begin()) return -1;
  int i = static_cast<int>(it - v.begin()) - 1;
  // The end is exclusive. With programs 18:00 to 19:00 and 19:30 to 20:00, 18:59 gives 0, while
  // 19:00 and 19:10 give -1. Where programs overlap, just the latest started is looked at.
  return v[i]->endTime > t ? i : -1;
}

// Worked out from row and time at each call instead of being stored, so no pointer is left over
// when a row is replaced. Null means no row is selected or the time falls in a gap.
program_data_t* selected_program(const CnrEpgWidgetPrivate* p) {
  if (p->selected_row < 0 || p->selected_row >= static_cast<int>(p->rows.size())) return nullptr;
  const Row& row = p->rows[p->selected_row];
  int i = covering(row, p->selected_time);
  return i < 0 ? nullptr : row.programs[i];
}

// Sets the pointers to null as it goes, so the row can be reused or freed again by dispose.
void free_row(Row& row) {
  for (program_data_t* q : row.programs) cnr_epg_shared_free_program(q);
  row.programs.clear();
  cnr_epg_shared_free_channel(row.channel);
  row.channel = nullptr;
  if (row.icon != nullptr) g_object_unref(row.icon);
  row.icon = nullptr;
}

// Must run after a change of the span, the number of rows or the cell area's size, since the
// scrollbars and the scroll limits used elsewhere come from these adjustments.
void update_adjustments(CnrEpgWidgetPrivate* p) {
  GtkAllocation& a = p->cells->allocation;
  double w = std::max(1, a.width), h = std::max(1, a.height);
  // The content counts as at least one view in size. That keeps cw - w and ch - h from going
  // negative, and std::clamp needs its upper bound not to be below the lower.
  double cw = std::max(content_width(p), w);
  double ch = std::max(static_cast<double>(p->rows.size()) * kRowHeight, h);
  // Keeps the scroll position where it still fits: content of 5760 in a view of 600 allows 0 to
  // 5160. One step is 60 / 15 * 30 = 120 pixels, half an hour.
  gtk_adjustment_configure(p->hadj, std::clamp(gtk_adjustment_get_value(p->hadj), 0.0, cw - w), 0,
                           cw, 60.0 / kSecondsPerPixel * 30, w * 0.9, w);
  gtk_adjustment_configure(p->vadj, std::clamp(gtk_adjustment_get_value(p->vadj), 0.0, ch - h), 0,
                           ch, kRowHeight, h - kRowHeight, h);
}

// Alignment says where in the view t ends up: 0 is the left edge, 1 the right edge, more than 1
// counts as 1, and a negative value asks for no scroll.
void scroll_time_to(CnrEpgWidgetPrivate* p, time_t t, gdouble alignment) {
  if (alignment < 0) return;
  // Before GTK has allocated the cell area the page size is not real, so the request is kept for
  // cells_allocated. A later request replaces an earlier one.
  if (p->cells->allocation.width <= 1) {
    p->pending_alignment = std::min(alignment, 1.0);
    p->pending_time = t;
    return;
  }
  double page = gtk_adjustment_get_page_size(p->hadj);
  double upper = gtk_adjustment_get_upper(p->hadj);
  // With t at pixel 720, a page of 600 and alignment 0.5 this gives 720 - 300 = 420, putting t in
  // the middle. The clamp below holds it at the content's ends.
  double v = x_of(p, t) - std::min(alignment, 1.0) * page;
  gtk_adjustment_set_value(p->hadj, std::clamp(v, 0.0, std::max(0.0, upper - page)));
}

// The selection's cell in cell-area coordinates (a thin bar where no
// program covers the selected time).
GdkRectangle selection_rect(const CnrEpgWidgetPrivate* p) {
  GdkRectangle r = {0, 0, 0, 0};
  if (p->selected_row < 0) return r;
  double hx = gtk_adjustment_get_value(p->hadj), vy = gtk_adjustment_get_value(p->vadj);
  double x0, x1;
  if (program_data_t* q = selected_program(p)) {
    // A program reaching beyond the span is cut to it, as draw_cell does, so that both agree on
    // the cell's edges.
    x0 = x_of(p, std::max(q->startTime, p->span_start));
    x1 = x_of(p, std::min(q->endTime, p->span_end));
  } else {
    // Wider than the 4 pixel bar that draw_cells paints, so the whole bar is inside.
    x0 = x_of(p, p->selected_time) - 4;
    x1 = x0 + 8;
  }
  // Leaves a margin for the cut to whole pixels and the outline: a cell from 100 to 220 gives x 99
  // and width 123.
  r.x = static_cast<int>(x0 - hx) - 1;
  r.width = static_cast<int>(x1 - x0) + 3;
  r.y = static_cast<int>(p->selected_row * kRowHeight - vy);
  r.height = kRowHeight;
  return r;
}

// Works from the present selection and scroll, so a caller moving the selection calls it before
// the change, to clear the old place, and again after it, to paint the new one.
void invalidate_selection(CnrEpgWidgetPrivate* p) {
  if (p->selected_row < 0) return;
  // Without a realized widget there is no window to invalidate.
  if (GTK_WIDGET_REALIZED(p->cells)) {
    GdkRectangle r = selection_rect(p);
    gdk_window_invalidate_rect(p->cells->window, &r, FALSE);
  }
  if (GTK_WIDGET_REALIZED(p->channels)) {
    GdkRectangle r = {
        0, static_cast<int>(p->selected_row * kRowHeight - gtk_adjustment_get_value(p->vadj)),
        p->channels->allocation.width, kRowHeight};
    gdk_window_invalidate_rect(p->channels->window, &r, FALSE);
  }
}

// Scrolls no further than needed to bring the selected row and cell into view; what already fits
// in the view stays put.
void scroll_to_selection(CnrEpgWidgetPrivate* p) {
  if (p->selected_row < 0) return;
  double y = p->selected_row * kRowHeight;
  gtk_adjustment_clamp_page(p->vadj, y, y + kRowHeight);
  double x0, x1;
  if (program_data_t* q = selected_program(p)) {
    x0 = x_of(p, std::max(q->startTime, p->span_start));
    x1 = x_of(p, std::min(q->endTime, p->span_end));
  } else {
    // In a gap there is no cell to show, so a strip of 40 pixels around the selected time is
    // brought into view instead.
    x0 = x_of(p, p->selected_time) - 20;
    x1 = x0 + 40;
  }
  double page = gtk_adjustment_get_page_size(p->hadj);
  // Asks for one page at most, counted from the program's start: a four hour program is 960
  // pixels, and with a page of 600 its first 600 are requested.
  x1 = std::min(x1, x0 + page);
  gtk_adjustment_clamp_page(p->hadj, std::max(0.0, x0), x1);
}

// Moves the selection; a new row becomes the shared channel selection.
void select(CnrEpgWidget* grid, gint row, time_t t) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  // Marks the old place while the fields still describe it.
  invalidate_selection(p);
  gint before = p->selected_row;
  p->selected_row = row;
  // The time is kept as given within the span, not moved to the program's start, so going up or
  // down stays at the same time of day.
  p->selected_time = clamp_to_span(p, t);
  invalidate_selection(p);
  // Told just when the row changes, so steps in time within a channel stay local. Passing row -1
  // would clear the selection without telling.
  if (row != before && row >= 0) cnr_epg_shared_select(p->rows[row].channel, grid);
}

// Takes over a channel selected elsewhere. It sets the row directly rather than through select,
// which would send the selection out again, and leaves the selected time and the time scroll
// alone.
void follow_selection(gpointer instance, gint channel_id) {
  CnrEpgWidgetPrivate* p = priv_of(CNR_EPG_WIDGET(instance));
  if (channel_id < 0) return;
  auto it = p->row_of.find(static_cast<guint>(channel_id));
  if (it == p->row_of.end()) return;  // not among this grid's channels
  invalidate_selection(p);
  p->selected_row = static_cast<gint>(it->second);
  invalidate_selection(p);
  double y = p->selected_row * kRowHeight;
  gtk_adjustment_clamp_page(p->vadj, y, y + kRowHeight);
}

// Needs a valid selected_row, which cnr_epg_widget_handle_hw_key makes sure of. At the edge of the
// span it leaves the selection as it is and emits a range signal so that the application can act;
// the key counts as handled either way.
gboolean step_program(CnrEpgWidget* grid, bool left) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  const Row& row = p->rows[p->selected_row];
  const auto& v = row.programs;
  time_t t = p->selected_time;
  int i = covering(row, t);
  int n = static_cast<int>(v.size());
  int target;
  if (left) {
    if (i >= 0) {
      target = i - 1;
    } else {
      // In a gap, left means the last program that started before t: lower_bound gives the first
      // one starting at t or later, and the one before it is wanted.
      auto it = std::lower_bound(v.begin(), v.end(), t, [](const program_data_t* q, time_t value) {
        return q->startTime < value;
      });
      target = static_cast<int>(it - v.begin()) - 1;
    }
    // A program that ended by span_start has no visible part, so it counts as the previous range,
    // just like having no program at all.
    if (target < 0 || v[target]->endTime <= p->span_start) {
      // The selected program goes along and is null in a gap. Nothing of the row is used after the
      // emit, so a handler may replace rows.
      g_signal_emit(grid, signals[PREV_RANGE], 0, selected_program(p));
      return TRUE;
    }
  } else {
    if (i >= 0) {
      target = i + 1;
    } else {
      // In a gap, right means the first program starting after t, or n when there is none.
      auto it = std::upper_bound(v.begin(), v.end(), t, [](time_t value, const program_data_t* q) {
        return value < q->startTime;
      });
      target = static_cast<int>(it - v.begin());
    }
    // Compared with the exclusive end: a program starting exactly at span_end belongs to the next
    // range. An empty span sets no limit here.
    if (target >= n || (p->span_end > p->span_start && v[target]->startTime >= p->span_end)) {
      g_signal_emit(grid, signals[NEXT_RANGE], 0, selected_program(p));
      return TRUE;
    }
  }
  // A program that began before the span is selected at span_start, the first moment of it that
  // can be shown.
  select(grid, p->selected_row, std::max(v[target]->startTime, p->span_start));
  scroll_to_selection(p);
  return TRUE;
}

// ---- Drawing ----

void format_hm(time_t t, char* out, size_t size) {
  struct tm tm;
  // Local time, in the re-entrant form that fills the caller's struct.
  localtime_r(&t, &tm);
  g_snprintf(out, size, "%02d:%02d", tm.tm_hour, tm.tm_min);
}

// The clip holds an image larger than the mark's square back from the title and the neighbouring
// cells.
void draw_mark(cairo_t* cr, const char* name, double x, double y) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, kMarkSize, kMarkSize);
  cairo_clip(cr);
  themed_image(cr, name, x, y);
  cairo_restore(cr);
}

// Here y is the row's top in the window and hx the time scroll; the selected look wins over the
// tint for a program on now.
void draw_cell(cairo_t* cr, PangoLayout* layout, const Palette& colours, CnrEpgWidgetPrivate* p,
               const program_data_t* q, bool selected, double y, double hx, int view_width) {
  double x0 = x_of(p, std::max(q->startTime, p->span_start)) - hx;
  double x1 = x_of(p, std::min(q->endTime, p->span_end)) - hx;
  // Also drops programs wholly outside the span: cutting both ends to it puts x1 at or before x0.
  // The outline below would have no positive width either.
  if (x1 - x0 < 2) return;
  bool now = q->startTime <= p->current_time && p->current_time < q->endTime;
  rrect(cr, x0 + 1.5, y + 2.5, x1 - x0 - 3, kRowHeight - 5, 5);
  if (selected)
    vgradient(cr, y, y + kRowHeight, kBlueTop, kBlueBottom);
  else if (now)
    vgradient(cr, y, y + kRowHeight, colours.now_top, colours.now_bottom);
  else
    vgradient(cr, y, y + kRowHeight, colours.cell_top, colours.cell_bottom);
  // Keeps the rounded path so that the same shape can be outlined.
  cairo_fill_preserve(cr);
  set(cr, selected ? kBlueBottom : colours.rim);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  // The title stays in sight while the cell's start is scrolled away.
  double vis0 = std::max(x0, 0.0), vis1 = std::min(x1, static_cast<double>(view_width));
  double marks = 0;
  // Marks are laid from the visible right edge leftwards, the recording first; without a recording
  // the reminder takes the outer place.
  double mx = vis1 - 5 - kMarkSize;
  if (p->recordings.count(q->programID) != 0) {
    draw_mark(cr, "qgn_ind_cnr_rec", mx, y + 5);
    // Each mark costs 16 + 2 = 18 pixels, so a program with both has 36 less for its title.
    mx -= kMarkSize + 2;
    marks += kMarkSize + 2;
  }
  if (p->reminders.count(q->programID) != 0) {
    draw_mark(cr, "qgn_ind_cnr_remind", mx, y + 5);
    marks += kMarkSize + 2;
  }
  double tx = vis0 + 7;
  // May be zero or negative in a narrow cell, and text then draws nothing.
  int room = static_cast<int>(vis1 - tx - 5);
  const char* title = q->title != nullptr && *q->title != '\0' ? q->title : "-";
  text(cr, layout, title, "Corvane Sans Bold 10", tx, y + 5, room - static_cast<int>(marks),
       selected ? kWhite : colours.ink);
  char start[16], end[16], span[40];
  format_hm(q->startTime, start, sizeof start);
  format_hm(q->endTime, end, sizeof end);
  g_snprintf(span, sizeof span, "%s - %s", start, end);
  // Gets the full width because the marks end at y + 21, above this line.
  text(cr, layout, span, kSmallFont, tx, y + 25, room, selected ? kWhite : colours.soft_ink);
}

void draw_cells(cairo_t* cr, GtkWidget* w, GdkEventExpose* ev, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  const Palette colours = palette_of(w);
  cairo_rectangle(cr, ev->area.x, ev->area.y, ev->area.width, ev->area.height);
  cairo_clip(cr);
  set(cr, colours.pane);
  cairo_paint(cr);
  double hx = gtk_adjustment_get_value(p->hadj), vy = gtk_adjustment_get_value(p->vadj);
  int width = w->allocation.width;
  PangoLayout* layout = shared_layout(cr);
  int nrows = static_cast<int>(p->rows.size());
  // Rows outside the exposed area are skipped: a scroll of 92 with the area at the top starts at
  // 92 / 46 = row 2. The limit to nrows - 1 leaves the loop empty when there are no rows.
  int first = std::max(0, static_cast<int>((vy + ev->area.y) / kRowHeight));
  int last = std::min(nrows - 1,
                      static_cast<int>((vy + ev->area.y + ev->area.height) / kRowHeight));
  // Two pixels more on either side take in outlines that reach over the edge of the exposed area.
  time_t t_left = time_at(p, hx + ev->area.x - 2);
  time_t t_right = time_at(p, hx + ev->area.x + ev->area.width + 2);
  program_data_t* sel = selected_program(p);
  for (int r = first; r <= last; ++r) {
    double y = r * kRowHeight - vy;
    if (r % 2 == 1) {
      set(cr, colours.row_alt);
      cairo_rectangle(cr, ev->area.x, y, ev->area.width, kRowHeight);
      cairo_fill(cr);
    }
    const auto& v = p->rows[r].programs;
    auto it = std::upper_bound(
        v.begin(), v.end(), t_left,
        [](time_t value, const program_data_t* q) { return value < q->startTime; });
    // The program before the first one starting after t_left may still be running there, so its
    // cell can reach into the area.
    if (it != v.begin()) --it;
    for (; it != v.end() && (*it)->startTime <= t_right; ++it) {
      if ((*it)->endTime < t_left) continue;
      draw_cell(cr, layout, colours, p, *it, *it == sel, y, hx, width);
    }
    // With no cell to highlight, a bar of 4 pixels in the row marks the selected time.
    if (r == p->selected_row && sel == nullptr && p->selected_time != 0) {
      set(cr, kBlueBottom);
      cairo_rectangle(cr, x_of(p, p->selected_time) - hx - 2, y + 3, 4, kRowHeight - 6);
      cairo_fill(cr);
    }
  }
  // Drawn after the rows so that the line lies over the cells. A current time outside the span
  // shows no line.
  if (p->current_time >= p->span_start && p->current_time < p->span_end) {
    double x = x_of(p, p->current_time) - hx;
    set(cr, kRed, 0.85);
    cairo_rectangle(cr, x - 1, 0, 2, w->allocation.height);
    cairo_fill(cr);
  }
}

gboolean expose_cells(GtkWidget* w, GdkEventExpose* ev, CnrEpgWidget* grid) {
  return paint_offscreen(w, ev, [&](cairo_t* cr) { draw_cells(cr, w, ev, grid); });
}

void draw_ruler(cairo_t* cr, GtkWidget* w, GdkEventExpose* ev, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  double h = w->allocation.height;
  vgradient(cr, 0, h, kBarTop, kBarBottom);
  cairo_paint(cr);
  if (p->span_end > p->span_start) {
    double hx = gtk_adjustment_get_value(p->hadj);
    PangoLayout* layout = shared_layout(cr);
    // Starts 60 pixels early, the width given to a label, because a label whose tick lies left of
    // the exposed area can still reach into it.
    time_t t0 = time_at(p, hx + ev->area.x - 60);
    time_t t1 = time_at(p, hx + ev->area.x + ev->area.width);
    struct tm tm;
    localtime_r(&t0, &tm);
    // Ticks every half hour of local time.
    time_t tick = t0 - (tm.tm_min % 30) * 60 - tm.tm_sec;
    // The first tick is t0 cut back to the half hour: 10:47:20 loses 17 minutes and 20 seconds and
    // gives 10:30:00.
    for (; tick <= t1; tick += 1800) {
      if (tick < p->span_start || tick >= p->span_end) continue;
      double x = x_of(p, tick) - hx;
      set(cr, kWhite, 0.45);
      cairo_rectangle(cr, x, h - 8, 1, 8);
      cairo_fill(cr);
      char label[16];
      format_hm(tick, label, sizeof label);
      text(cr, layout, label, "Corvane Sans Bold 10", x + 4, 6, 60, kWhite);
    }
    if (p->current_time >= p->span_start && p->current_time < p->span_end) {
      double x = x_of(p, p->current_time) - hx;
      set(cr, kRed);
      cairo_move_to(cr, x - 6, h - 8);
      cairo_line_to(cr, x + 6, h - 8);
      cairo_line_to(cr, x, h);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
  }
}

gboolean expose_ruler(GtkWidget* w, GdkEventExpose* ev, CnrEpgWidget* grid) {
  return paint_offscreen(w, ev, [&](cairo_t* cr) { draw_ruler(cr, w, ev, grid); });
}

// Works on the same row numbers and vertical scroll as draw_cells, so the two areas stay level.
// Each row's channel is taken as non-null, which cnr_epg_widget_add_programs guarantees.
void draw_channels(cairo_t* cr, GtkWidget* w, GdkEventExpose* ev, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  const Palette colours = palette_of(w);
  set(cr, colours.pane);
  cairo_paint(cr);
  double vy = gtk_adjustment_get_value(p->vadj);
  double width = w->allocation.width;
  PangoLayout* layout = shared_layout(cr);
  int nrows = static_cast<int>(p->rows.size());
  int first = std::max(0, static_cast<int>((vy + ev->area.y) / kRowHeight));
  int last = std::min(nrows - 1,
                      static_cast<int>((vy + ev->area.y + ev->area.height) / kRowHeight));
  for (int r = first; r <= last; ++r) {
    double y = r * kRowHeight - vy;
    bool selected = r == p->selected_row;
    cairo_rectangle(cr, 0, y, width, kRowHeight);
    if (selected)
      vgradient(cr, y, y + kRowHeight, kBlueTop, kBlueBottom);
    else
      vgradient(cr, y, y + kRowHeight, colours.cell_top, colours.cell_bottom);
    cairo_fill(cr);
    set(cr, colours.rim);
    cairo_rectangle(cr, 0, y + kRowHeight - 1, width, 1);
    cairo_rectangle(cr, width - 1, y, 1, kRowHeight);
    cairo_fill(cr);
    const Row& row = p->rows[r];
    // The box of 50 x 30 leaves 8 pixels above and below in a row of 46.
    if (row.icon != nullptr)
      icon_in(cr, row.icon, 6, y + 8, 50, 30);
    else
      themed_image(cr, "qgn_list_cnr_livetv_channel", 6, y + 8);
    // Laid out once just for its height, which text needs to centre it: a title 16 high starts (46
    // - 16) / 2 = 15 below the row's top.
    pango_layout_set_font_description(layout, font(kFont));
    const char* title = row.channel->title != nullptr ? row.channel->title : "";
    pango_layout_set_text(layout, title, -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    text(cr, layout, title, kFont, 62, y + (kRowHeight - th) / 2.0, static_cast<int>(width) - 68,
         selected ? kWhite : colours.ink);
  }
}

gboolean expose_channels(GtkWidget* w, GdkEventExpose* ev, CnrEpgWidget* grid) {
  return paint_offscreen(w, ev, [&](cairo_t* cr) { draw_channels(cr, w, ev, grid); });
}

// ---- Input ----

gboolean press_cells(GtkWidget*, GdkEventButton* ev, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  // GTK sends double and triple clicks to the same handler as extra events; they are passed on so
  // that a click is not acted on twice.
  if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
  // Adding the scroll turns the window position into a content position: y 100 with a scroll of 46
  // is 146 / 46, row 3.
  int r = static_cast<int>((ev->y + gtk_adjustment_get_value(p->vadj)) / kRowHeight);
  if (r < 0 || r >= static_cast<int>(p->rows.size())) return TRUE;
  time_t t = time_at(p, ev->x + gtk_adjustment_get_value(p->hadj));
  select(grid, r, t);
  // A click in a gap still moves the selection but emits nothing, as there is no program to pass.
  if (program_data_t* q = selected_program(p)) g_signal_emit(grid, signals[PROGRAM_SELECTED], 0, q);
  return TRUE;
}

gboolean press_channels(GtkWidget*, GdkEventButton* ev, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
  int r = static_cast<int>((ev->y + gtk_adjustment_get_value(p->vadj)) / kRowHeight);
  if (r < 0 || r >= static_cast<int>(p->rows.size())) return TRUE;
  // Keeps the selected time, so the new channel's program at that same time becomes the selected
  // one.
  select(grid, r, p->selected_time);
  g_signal_emit(grid, signals[CHANNEL_SELECTED], 0, p->rows[r].channel);
  return TRUE;
}

// Serves the cell area and the channel column alike, so the wheel moves both together. A plain
// wheel goes by one row, a sideways one or one with Shift by 120 pixels, half an hour.
gboolean scroll_rows(GtkWidget*, GdkEventScroll* ev, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  GtkAdjustment* adj = p->vadj;
  double step = kRowHeight;
  if (ev->direction == GDK_SCROLL_LEFT || ev->direction == GDK_SCROLL_RIGHT ||
      (ev->state & GDK_SHIFT_MASK) != 0) {
    adj = p->hadj;
    step = 120;
  }
  bool back = ev->direction == GDK_SCROLL_UP || ev->direction == GDK_SCROLL_LEFT;
  double v = gtk_adjustment_get_value(adj) + (back ? -step : step);
  double upper = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj);
  // The value can go up to upper minus the page size; content that fits the view gives 0 and does
  // not move.
  gtk_adjustment_set_value(adj, std::clamp(v, 0.0, std::max(0.0, upper)));
  return TRUE;
}

// Runs after GTK has stored the new allocation, since the class handler of size-allocate comes
// first.
void cells_allocated(GtkWidget*, GtkAllocation*, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  update_adjustments(p);
  if (p->pending_alignment >= 0 && p->cells->allocation.width > 1) {
    gdouble a = p->pending_alignment;
    // Cleared before the scroll so that the request is carried out once and later resizes leave
    // the user's position alone.
    p->pending_alignment = -1.0;
    scroll_time_to(p, p->pending_time, a);
  }
}

// The cells of the visible rows that cross the vertical line at x (cell
// area coordinates) are drawn again: their titles and marks keep to the
// view's edges, so what was copied of them is not where they belong.
void invalidate_crossing(CnrEpgWidgetPrivate* p, double x) {
  // Reads the new scroll, so it has to be called once the adjustment holds it; x is a place in the
  // view as it is now.
  double hx = gtk_adjustment_get_value(p->hadj), vy = gtk_adjustment_get_value(p->vadj);
  time_t t = time_at(p, hx + x);
  int height = p->cells->allocation.height, width = p->cells->allocation.width;
  int first = std::max(0, static_cast<int>(vy / kRowHeight));
  int last = std::min(static_cast<int>(p->rows.size()) - 1,
                      static_cast<int>((vy + height) / kRowHeight));
  for (int r = first; r <= last; ++r) {
    int i = covering(p->rows[r], t);
    if (i < 0) continue;
    const program_data_t* q = p->rows[r].programs[i];
    // Cut to the view, since the rest of a long program is off screen.
    double x0 = std::max(0.0, x_of(p, std::max(q->startTime, p->span_start)) - hx);
    double x1 = std::min<double>(width, x_of(p, std::min(q->endTime, p->span_end)) - hx);
    GdkRectangle rect = {static_cast<int>(x0) - 1, static_cast<int>(r * kRowHeight - vy),
                         static_cast<int>(x1 - x0) + 3, kRowHeight};
    gdk_window_invalidate_rect(p->cells->window, &rect, FALSE);
  }
}

// Time scrolled: what stays in view is moved on the screen; the strip
// coming in and the cells at the view's edges are drawn.
void hadj_changed(GtkAdjustment* adj, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  double v = gtk_adjustment_get_value(adj);
  // Both ends are rounded before subtracting, so many small scrolls add up to the same whole-pixel
  // move as one large one. Scrolling from 0 to 120 gives -120: the picture moves left.
  int dx = static_cast<int>(std::lround(p->shown_hx)) - static_cast<int>(std::lround(v));
  // Stored even when nothing is moved below, so the next difference starts from here.
  p->shown_hx = v;
  int width = p->cells->allocation.width;
  // After a jump of a full view nothing on screen can be reused, and without a visible window
  // there is nothing to move.
  if (!GTK_WIDGET_DRAWABLE(p->cells) || std::abs(dx) >= width) {
    gtk_widget_queue_draw(p->cells);
    gtk_widget_queue_draw(p->ruler);
    return;
  }
  if (dx == 0) return;
  // GDK moves the pixels and invalidates the strip left uncovered, which comes back as an expose.
  gdk_window_scroll(p->cells->window, dx, 0);
  if (GTK_WIDGET_DRAWABLE(p->ruler)) gdk_window_scroll(p->ruler->window, dx, 0);
  // These are the view's present edges and the places where its old edges have gone. With a width
  // of 600 and dx -120 they are 0, 599, -120 and 479; -120 is outside and skipped.
  for (double x : {0.0, static_cast<double>(width - 1), static_cast<double>(dx),
                   static_cast<double>(width - 1 + dx)})
    if (x >= 0 && x < width) invalidate_crossing(p, x);
}

// Rows scrolled: what stays in view is moved on the screen, only the rows
// coming in are drawn.
void vadj_changed(GtkAdjustment* adj, CnrEpgWidget* grid) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  double v = gtk_adjustment_get_value(adj);
  int dy = static_cast<int>(std::lround(p->shown_vy)) - static_cast<int>(std::lround(v));
  p->shown_vy = v;
  // Cells and channel column move by the same amount to stay level; the ruler does not depend on
  // the row scroll.
  for (GtkWidget* w : {p->cells, p->channels}) {
    if (!GTK_WIDGET_DRAWABLE(w) || std::abs(dy) >= w->allocation.height)
      gtk_widget_queue_draw(w);
    else if (dy != 0)
      gdk_window_scroll(w->window, 0, dy);
  }
}

GtkWidget* drawing_area(CnrEpgWidget* grid, GCallback expose, GCallback press) {
  GtkWidget* a = gtk_drawing_area_new();
  gtk_widget_set_double_buffered(a, FALSE);  // drawn off screen in one piece
  gtk_widget_add_events(a, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
  g_signal_connect(a, "expose-event", expose, grid);
  // An area without a press handler gets no scroll handler either, which is the case for the
  // ruler.
  if (press != nullptr) {
    g_signal_connect(a, "button-press-event", press, grid);
    g_signal_connect(a, "scroll-event", G_CALLBACK(scroll_rows), grid);
  }
  return a;
}

// Called once for a new grid, as it neither disconnects nor releases an earlier adjustment.
void set_hadjustment(CnrEpgWidget* grid, GtkAdjustment* adj) {
  CnrEpgWidgetPrivate* p = priv_of(grid);
  p->hadj = adj != nullptr ? adj : GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, 1, 1, 1));
  // Takes over the floating reference of a fresh adjustment, or adds one to an adjustment somebody
  // else holds; dispose gives it back.
  g_object_ref_sink(p->hadj);
  g_signal_connect(p->hadj, "value-changed", G_CALLBACK(hadj_changed), grid);
}

// The grid takes the keyboard focus in its cell area, so that key events
// the page lets through end in the grid rather than in a widget elsewhere.
void cnr_epg_widget_grab_focus(GtkWidget* widget) {
  gtk_widget_grab_focus(CNR_EPG_WIDGET(widget)->priv->cells);
}

// GObject may run dispose more than once, so what is released here is also cleared or set to null.
// The private struct itself stays until finalize.
void cnr_epg_widget_dispose(GObject* object) {
  CnrEpgWidget* grid = CNR_EPG_WIDGET(object);
  CnrEpgWidgetPrivate* p = priv_of(grid);
  cnr_epg_shared_unfollow(grid);
  for (Row& row : p->rows) free_row(row);
  p->rows.clear();
  p->row_of.clear();
  for (GtkAdjustment** adj : {&p->hadj, &p->vadj}) {
    if (*adj == nullptr) continue;
    // An adjustment handed in by the caller can outlive the grid, and its value-changed must not
    // reach a grid that is gone.
    g_signal_handlers_disconnect_by_data(*adj, grid);
    g_object_unref(*adj);
    *adj = nullptr;
  }
  G_OBJECT_CLASS(cnr_epg_widget_parent_class)->dispose(object);
}

void cnr_epg_widget_finalize(GObject* object) {
  delete CNR_EPG_WIDGET(object)->priv;
  G_OBJECT_CLASS(cnr_epg_widget_parent_class)->finalize(object);
}

}  // namespace

// Hooks up the overrides and registers four signals, each passing one pointer: the channel for
// channel-selected, a program for the others, null for the range signals when the selection lies
// in a gap.
static void cnr_epg_widget_class_init(CnrEpgWidgetClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = cnr_epg_widget_dispose;
  object_class->finalize = cnr_epg_widget_finalize;
  GTK_WIDGET_CLASS(klass)->grab_focus = cnr_epg_widget_grab_focus;
  const struct {
    const char* name;
    glong offset;
  } defs[] = {
      {"program-selected", G_STRUCT_OFFSET(CnrEpgWidgetClass, program_selected)},
      {"prev-range", G_STRUCT_OFFSET(CnrEpgWidgetClass, prev_range)},
      {"next-range", G_STRUCT_OFFSET(CnrEpgWidgetClass, next_range)},
      {"channel-selected", G_STRUCT_OFFSET(CnrEpgWidgetClass, channel_selected)},
  };
  for (int i = 0; i < N_SIGNALS; ++i)
    signals[i] = g_signal_new(defs[i].name, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                              defs[i].offset, nullptr, nullptr, g_cclosure_marshal_VOID__POINTER,
                              G_TYPE_NONE, 1, G_TYPE_POINTER);
}

// Lays out a table of three by three: the corner and ruler on top, then channels, cells and the
// vertical scrollbar, with the bottom row left for the horizontal scrollbar. The latter waits for
// cnr_epg_widget_new because hadj is still null here.
static void cnr_epg_widget_init(CnrEpgWidget* grid) {
  grid->priv = new CnrEpgWidgetPrivate();
  CnrEpgWidgetPrivate* p = grid->priv;
  gtk_table_resize(GTK_TABLE(grid), 3, 3);
  gtk_table_set_homogeneous(GTK_TABLE(grid), FALSE);
  // Placeholder limits until update_adjustments knows the rows and the size.
  p->vadj = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, 1, 1, 1));
  g_object_ref_sink(p->vadj);
  g_signal_connect(p->vadj, "value-changed", G_CALLBACK(vadj_changed), grid);

  p->corner = gtk_event_box_new();
  GdkColor pane = {0, 0xEDED, 0xEDED, 0xEDED};
  gtk_widget_modify_bg(p->corner, GTK_STATE_NORMAL, &pane);
  gtk_widget_set_size_request(p->corner, kChannelWidth, kRulerHeight);
  p->corner_holder = gtk_alignment_new(0.5, 0.5, 1.0, 0.0);
  gtk_alignment_set_padding(GTK_ALIGNMENT(p->corner_holder), 2, 2, 2, 2);
  gtk_container_add(GTK_CONTAINER(p->corner), p->corner_holder);

  p->ruler = drawing_area(grid, G_CALLBACK(expose_ruler), nullptr);
  gtk_widget_set_size_request(p->ruler, -1, kRulerHeight);
  p->channels = drawing_area(grid, G_CALLBACK(expose_channels), G_CALLBACK(press_channels));
  gtk_widget_set_size_request(p->channels, kChannelWidth, -1);
  p->cells = drawing_area(grid, G_CALLBACK(expose_cells), G_CALLBACK(press_cells));
  gtk_widget_set_size_request(p->cells, 100, kRowHeight);
  g_signal_connect(p->cells, "size-allocate", G_CALLBACK(cells_allocated), grid);
  // A plain drawing area does not take the focus, and cnr_epg_widget_grab_focus hands it to this
  // one.
  GTK_WIDGET_SET_FLAGS(p->cells, GTK_CAN_FOCUS);

  auto fill = static_cast<GtkAttachOptions>(GTK_FILL);
  auto grow = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  GtkTable* t = GTK_TABLE(grid);
  gtk_table_attach(t, p->corner, 0, 1, 0, 1, fill, fill, 0, 0);
  gtk_table_attach(t, p->ruler, 1, 2, 0, 1, grow, fill, 0, 0);
  gtk_table_attach(t, p->channels, 0, 1, 1, 2, fill, grow, 0, 0);
  gtk_table_attach(t, p->cells, 1, 2, 1, 2, grow, grow, 0, 0);
  gtk_table_attach(t, gtk_vscrollbar_new(p->vadj), 2, 3, 1, 2, fill, grow, 0, 0);
  cnr_epg_shared_follow(grid, follow_selection);
}

// Uses the caller's adjustment for the time scroll, or makes one when given null. It must be set
// before the scrollbar is built on it and before the first size allocation reads it.
GtkWidget* cnr_epg_widget_new(GtkAdjustment* hadjustment) {
  auto* grid = CNR_EPG_WIDGET(g_object_new(CNR_TYPE_EPG_WIDGET, nullptr));
  set_hadjustment(grid, hadjustment);
  gtk_table_attach(GTK_TABLE(grid), gtk_hscrollbar_new(grid->priv->hadj), 1, 2, 2, 3,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL),
                   static_cast<GtkAttachOptions>(GTK_FILL), 0, 0);
  gtk_widget_show_all(GTK_WIDGET(grid));
  return GTK_WIDGET(grid);
}

void cnr_epg_widget_class_set_ext_channel_data_free_callback(CnrEpgChannelFreeFunc func) {
  cnr_epg_shared_set_channel_free(func);
}

void cnr_epg_widget_class_set_ext_program_data_free_callback(CnrEpgProgramFreeFunc func) {
  cnr_epg_shared_set_program_free(func);
}

// Puts one widget in the corner above the channels, replacing the one before; null just empties
// it.
void cnr_epg_widget_set_user_content(CnrEpgWidget* grid, GtkWidget* child) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  GtkBin* holder = GTK_BIN(grid->priv->corner_holder);
  // Setting the same child again must not remove it first, as that could drop its last reference.
  if (holder->child == child) return;
  if (holder->child != nullptr) gtk_container_remove(GTK_CONTAINER(holder), holder->child);
  if (child == nullptr) return;
  gtk_container_add(GTK_CONTAINER(holder), child);
  gtk_widget_show(child);
}

// The scroll is kept in pixels, not as a time: moving start forward by an hour with the same
// scroll value shows times an hour later. A caller wanting a certain time in view scrolls to it
// afterwards.
void cnr_epg_widget_set_timespan(CnrEpgWidget* grid, time_t start, time_t end) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  g_return_if_fail(end >= start);
  CnrEpgWidgetPrivate* p = grid->priv;
  p->span_start = start;
  p->span_end = end;
  // Done after the new span is stored, since the clamp reads it. Zero stays zero, so an unset time
  // is not turned into the span's start.
  if (p->selected_time != 0) p->selected_time = clamp_to_span(p, p->selected_time);
  update_adjustments(p);
  gtk_widget_queue_draw(GTK_WIDGET(grid));
}

// Moves the selection in time within its row and emits no signal. The time scrolled to is the
// clamped one.
void cnr_epg_widget_set_selected_time(CnrEpgWidget* grid, time_t time, gdouble alignment) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  CnrEpgWidgetPrivate* p = grid->priv;
  invalidate_selection(p);
  p->selected_time = clamp_to_span(p, time);
  invalidate_selection(p);
  scroll_time_to(p, p->selected_time, alignment);
}

// Redraws both areas whole, because the line, the tint of programs on now and the ruler's marker
// all depend on this time. Unlike the selected time it is not clamped.
void cnr_epg_widget_set_current_time(CnrEpgWidget* grid, time_t time, gdouble alignment) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  CnrEpgWidgetPrivate* p = grid->priv;
  p->current_time = time;
  gtk_widget_queue_draw(p->cells);
  gtk_widget_queue_draw(p->ruler);
  scroll_time_to(p, time, alignment);
}

// Takes ownership of the channel, the list and its programs, also when the call is refused. A
// channel id already present has its row replaced in place, so row order and the selected index
// hold; program pointers obtained from the old row are no longer valid.
void cnr_epg_widget_add_programs(CnrEpgWidget* grid, channel_data_t* channel, GList* programs) {
  if (!CNR_IS_EPG_WIDGET(grid) || channel == nullptr) {
    // Taken all the same: the caller let go of them.
    for (GList* l = programs; l != nullptr; l = l->next)
      cnr_epg_shared_free_program(static_cast<program_data_t*>(l->data));
    g_list_free(programs);
    cnr_epg_shared_free_channel(channel);
    // Logs the failure after the data is freed, since the macro returns at once. The return below
    // covers builds where GLib's checks are compiled out.
    g_return_if_fail(CNR_IS_EPG_WIDGET(grid) && channel != nullptr);
    return;
  }
  CnrEpgWidgetPrivate* p = grid->priv;
  Row row;
  row.channel = channel;
  // Null entries are left out because the sort and the lookups dereference each program.
  for (GList* l = programs; l != nullptr; l = l->next)
    if (l->data != nullptr) row.programs.push_back(static_cast<program_data_t*>(l->data));
  g_list_free(programs);
  // The binary searches in covering, step_program and draw_cells rely on this order. Programs with
  // equal start times keep the order they came in.
  std::stable_sort(
      row.programs.begin(), row.programs.end(),
      [](const program_data_t* a, const program_data_t* b) { return a->startTime < b->startTime; });
  auto it = p->row_of.find(channel->channelID);
  if (it != p->row_of.end()) {
    Row& old = p->rows[it->second];
    // The icon was set separately and is carried over; clearing the old pointer keeps free_row
    // from releasing it.
    row.icon = old.icon;
    old.icon = nullptr;
    free_row(old);
    old = std::move(row);
  } else {
    // The size before push_back is the index the new row will get.
    p->row_of.emplace(channel->channelID, p->rows.size());
    p->rows.push_back(std::move(row));
  }
  update_adjustments(p);
  gtk_widget_queue_draw(p->cells);
  gtk_widget_queue_draw(p->channels);
}

// The channel must have been added already, as an icon for an unknown id is ignored. Null removes
// the icon, and the themed image is drawn in its place.
void cnr_epg_widget_set_channel_icon(CnrEpgWidget* grid, guint channel_id, GdkPixbuf* icon) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  CnrEpgWidgetPrivate* p = grid->priv;
  auto it = p->row_of.find(channel_id);
  if (it == p->row_of.end()) return;
  Row& row = p->rows[it->second];
  // The new reference comes first in case both are the same pixbuf held by this row alone.
  if (icon != nullptr) g_object_ref(icon);
  if (row.icon != nullptr) g_object_unref(row.icon);
  row.icon = icon;
  gtk_widget_queue_draw(p->channels);
}

// Drops rows, icons, marks and the selected row, but keeps the span, the selected time and the
// current time, so refilled rows come up at the same place in time.
void cnr_epg_widget_cleanup(CnrEpgWidget* grid) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  CnrEpgWidgetPrivate* p = grid->priv;
  for (Row& row : p->rows) free_row(row);
  p->rows.clear();
  p->row_of.clear();
  p->reminders.clear();
  p->recordings.clear();
  p->selected_row = -1;
  update_adjustments(p);
  gtk_widget_queue_draw(GTK_WIDGET(grid));
}

// The program still belongs to the grid: the pointer holds until its row is replaced or the grid
// is cleaned up or disposed.
program_data_t* cnr_epg_widget_get_selected_program(CnrEpgWidget* grid) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), nullptr);
  return selected_program(grid->priv);
}

channel_data_t* cnr_epg_widget_get_selected_channel(CnrEpgWidget* grid) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), nullptr);
  CnrEpgWidgetPrivate* p = grid->priv;
  return p->selected_row < 0 ? nullptr : p->rows[p->selected_row].channel;
}

time_t cnr_epg_widget_get_selected_time(CnrEpgWidget* grid) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), 0);
  return grid->priv->selected_time;
}

// Returns FALSE and changes nothing when the channel is unknown. TRUE means the row and time were
// set, even if no program covers that time.
gboolean cnr_epg_widget_set_selected_by_channel_and_time(CnrEpgWidget* grid, guint channel_id,
                                                         time_t time, gboolean emit,
                                                         gboolean scroll) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), FALSE);
  CnrEpgWidgetPrivate* p = grid->priv;
  auto it = p->row_of.find(channel_id);
  if (it == p->row_of.end()) return FALSE;
  select(grid, static_cast<gint>(it->second), time);
  if (scroll) scroll_to_selection(p);
  // In a gap there is nothing to pass, so no signal goes out even when asked for.
  if (emit)
    if (program_data_t* q = selected_program(p))
      g_signal_emit(grid, signals[PROGRAM_SELECTED], 0, q);
  return TRUE;
}

namespace {

// Takes the set as a pointer to member, so recordings and reminders share the one routine.
void set_mark(CnrEpgWidget* grid, std::unordered_set<guint> CnrEpgWidgetPrivate::*marks,
              guint program_id, gboolean flag) {
  CnrEpgWidgetPrivate* p = grid->priv;
  auto& set_of = p->*marks;
  // Both insert and erase tell whether the set changed, so repeating a flag costs no redraw.
  bool changed = flag ? set_of.insert(program_id).second : set_of.erase(program_id) > 0;
  if (changed) gtk_widget_queue_draw(p->cells);
}

}  // namespace

void cnr_epg_widget_set_recording_for_program(CnrEpgWidget* grid, const program_data_t* program,
                                              gboolean flag) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid) && program != nullptr);
  set_mark(grid, &CnrEpgWidgetPrivate::recordings, program->programID, flag);
}

void cnr_epg_widget_set_reminder_for_program(CnrEpgWidget* grid, const program_data_t* program,
                                             gboolean flag) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid) && program != nullptr);
  set_mark(grid, &CnrEpgWidgetPrivate::reminders, program->programID, flag);
}

void cnr_epg_widget_set_recording_for_program_by_id(CnrEpgWidget* grid, guint program_id,
                                                    gboolean flag) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  set_mark(grid, &CnrEpgWidgetPrivate::recordings, program_id, flag);
}

void cnr_epg_widget_set_reminder_for_program_by_id(CnrEpgWidget* grid, guint program_id,
                                                   gboolean flag) {
  g_return_if_fail(CNR_IS_EPG_WIDGET(grid));
  set_mark(grid, &CnrEpgWidgetPrivate::reminders, program_id, flag);
}

gboolean cnr_epg_widget_has_recording(CnrEpgWidget* grid, guint program_id) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), FALSE);
  return grid->priv->recordings.count(program_id) != 0;
}

gboolean cnr_epg_widget_has_reminder(CnrEpgWidget* grid, guint program_id) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), FALSE);
  return grid->priv->reminders.count(program_id) != 0;
}

// Returns TRUE when the key was used and FALSE when the caller may use it, for instance to leave
// the grid upwards from the first row.
gboolean cnr_epg_widget_handle_hw_key(CnrEpgWidget* grid, guint direction) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), FALSE);
  CnrEpgWidgetPrivate* p = grid->priv;
  if (p->rows.empty()) return FALSE;
  if (direction != CNR_EPG_KEY_UP && direction != CNR_EPG_KEY_DOWN &&
      direction != CNR_EPG_KEY_LEFT && direction != CNR_EPG_KEY_RIGHT)
    return FALSE;
  // The first key just makes a selection, in the top row at the selected time or else at the
  // span's start, whichever direction was pressed.
  if (p->selected_row < 0) {
    select(grid, 0, p->selected_time != 0 ? p->selected_time : p->span_start);
    scroll_to_selection(p);
    return TRUE;
  }
  int last = static_cast<int>(p->rows.size()) - 1;
  switch (direction) {
    case CNR_EPG_KEY_UP:
    case CNR_EPG_KEY_DOWN: {
      int r = p->selected_row + (direction == CNR_EPG_KEY_UP ? -1 : 1);
      // No wrap around: up from row 0 or down from the last row is left to the caller.
      if (r < 0 || r > last) return FALSE;
      select(grid, r, p->selected_time);
      scroll_to_selection(p);
      return TRUE;
    }
    case CNR_EPG_KEY_LEFT:
      return step_program(grid, true);
    default:
      return step_program(grid, false);
  }
}

GtkAdjustment* cnr_epg_widget_get_hadjustment(CnrEpgWidget* grid) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), nullptr);
  return grid->priv->hadj;
}

GtkAdjustment* cnr_epg_widget_get_vadjustment(CnrEpgWidget* grid) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), nullptr);
  return grid->priv->vadj;
}

guint cnr_epg_widget_get_n_rows(CnrEpgWidget* grid) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), 0);
  return static_cast<guint>(grid->priv->rows.size());
}

// Gives the visible part of a program's cell in coordinates of the returned window, which still
// belongs to the grid. On FALSE neither output is written.
gboolean cnr_epg_widget_get_cell_area(CnrEpgWidget* grid, guint program_id, GdkRectangle* area,
                                      GdkWindow** window) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), FALSE);
  CnrEpgWidgetPrivate* p = grid->priv;
  if (!GTK_WIDGET_REALIZED(p->cells)) return FALSE;
  double hx = gtk_adjustment_get_value(p->hadj), vy = gtk_adjustment_get_value(p->vadj);
  for (size_t r = 0; r < p->rows.size(); ++r)
    for (const program_data_t* q : p->rows[r].programs) {
      // Goes through the rows in order, as no index by program id is kept; the first match
      // decides, even if it is out of view.
      if (q->programID != program_id) continue;
      double x0 = std::max(0.0, x_of(p, std::max(q->startTime, p->span_start)) - hx);
      double x1 = std::min<double>(p->cells->allocation.width,
                                   x_of(p, std::min(q->endTime, p->span_end)) - hx);
      // Row 2 with a scroll of 60 runs from 92 - 60 = 32 to 138 - 60 = 78.
      double y0 = std::max(0.0, r * kRowHeight - vy);
      double y1 = std::min<double>(p->cells->allocation.height, (r + 1) * kRowHeight - vy);
      // Less than a pixel in either direction counts as not visible.
      if (x1 - x0 < 1 || y1 - y0 < 1) return FALSE;
      *area = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
               static_cast<int>(y1 - y0)};
      *window = p->cells->window;
      return TRUE;
    }
  return FALSE;
}

gboolean cnr_epg_widget_get_channel_area(CnrEpgWidget* grid, guint channel_id, GdkRectangle* area,
                                         GdkWindow** window) {
  g_return_val_if_fail(CNR_IS_EPG_WIDGET(grid), FALSE);
  CnrEpgWidgetPrivate* p = grid->priv;
  auto it = p->row_of.find(channel_id);
  if (it == p->row_of.end() || !GTK_WIDGET_REALIZED(p->channels)) return FALSE;
  double y = it->second * kRowHeight - gtk_adjustment_get_value(p->vadj);
  // Unlike a cell, a channel must be in view as a whole: with a scroll of 60, row 1 would start at
  // 46 - 60 = -14 and gives FALSE.
  if (y < 0 || y + kRowHeight > p->channels->allocation.height) return FALSE;
  *area = {0, static_cast<int>(y), p->channels->allocation.width, kRowHeight};
  *window = p->channels->window;
  return TRUE;
}
