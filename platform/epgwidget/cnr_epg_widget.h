/* The program guide grid: one row per channel (its icon and title in a
 * column at the left), the programs of the row as cells placed by their
 * start and end on a time ruler, a current-time line, reminder and
 * recording marks, and a selection moved by taps and hardware keys.
 *
 * The grid owns every record given to it: channels and programs are freed
 * with the class-wide free functions (field by field with g_free when none
 * is set) when their row goes, on cleanup and when the grid is destroyed.
 * Records handed out by the getters and in signals stay the grid's.
 * Main thread only. */
#ifndef CNR_EPG_WIDGET_H
#define CNR_EPG_WIDGET_H

#include <gtk/gtk.h>
#include <time.h>

#include "plugin_abi.h"

G_BEGIN_DECLS

typedef channel_data_t_v1 channel_data_t;
typedef program_data_t_v1 program_data_t;

/* Hardware key moves of the grid and the slider. */
typedef enum {
  CNR_EPG_KEY_UP = 1,
  CNR_EPG_KEY_DOWN = 2,
  CNR_EPG_KEY_LEFT = 4,
  CNR_EPG_KEY_RIGHT = 8
} CnrEpgKeyDirection;

typedef void (*CnrEpgChannelFreeFunc)(channel_data_t* channel);
typedef void (*CnrEpgProgramFreeFunc)(program_data_t* program);

#define CNR_TYPE_EPG_WIDGET (cnr_epg_widget_get_type())
#define CNR_EPG_WIDGET(o) (G_TYPE_CHECK_INSTANCE_CAST((o), CNR_TYPE_EPG_WIDGET, CnrEpgWidget))
#define CNR_IS_EPG_WIDGET(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), CNR_TYPE_EPG_WIDGET))

typedef struct _CnrEpgWidget CnrEpgWidget;
typedef struct _CnrEpgWidgetClass CnrEpgWidgetClass;
typedef struct _CnrEpgWidgetPrivate CnrEpgWidgetPrivate;

struct _CnrEpgWidget {
  GtkTable parent;
  CnrEpgWidgetPrivate* priv;
};

/* Signals (run-last, no return):
 * "program-selected" (program_data_t*): a program cell was tapped;
 * "prev-range", "next-range" (program_data_t* or NULL): a left or right key
 *   move found no more program in the time span (the selected one goes);
 * "channel-selected" (channel_data_t*): a channel in the left column was
 *   tapped. */
struct _CnrEpgWidgetClass {
  GtkTableClass parent_class;
  void (*program_selected)(CnrEpgWidget* grid, program_data_t* program);
  void (*prev_range)(CnrEpgWidget* grid, program_data_t* program);
  void (*next_range)(CnrEpgWidget* grid, program_data_t* program);
  void (*channel_selected)(CnrEpgWidget* grid, channel_data_t* channel);
};

GType cnr_epg_widget_get_type(void);
/* A new empty grid scrolled by hadjustment (NULL: its own; see
 * cnr_epg_widget_get_hadjustment). */
GtkWidget* cnr_epg_widget_new(GtkAdjustment* hadjustment);

/* Class-wide: how the records given to any grid or slider are freed. */
void cnr_epg_widget_class_set_ext_channel_data_free_callback(CnrEpgChannelFreeFunc func);
void cnr_epg_widget_class_set_ext_program_data_free_callback(CnrEpgProgramFreeFunc func);

/* Shows child (or nothing for NULL) in the top-left corner, replacing the
 * earlier one. */
void cnr_epg_widget_set_user_content(CnrEpgWidget* grid, GtkWidget* child);
/* The time span shown, [start, end). Rows stay; a selected time outside the
 * new span is moved to its nearest end. */
void cnr_epg_widget_set_timespan(CnrEpgWidget* grid, time_t start, time_t end);
/* The selected time (kept within the span). alignment 0.0 to 1.0 scrolls
 * the time to that place across the visible width; below 0 leaves the view
 * where it is. Emits nothing. */
void cnr_epg_widget_set_selected_time(CnrEpgWidget* grid, time_t time, gdouble alignment);
/* Moves the current-time line; alignment as above. */
void cnr_epg_widget_set_current_time(CnrEpgWidget* grid, time_t time, gdouble alignment);
/* Adds one row: the channel with its programs (a GList of program_data_t*
 * in any order). The grid takes the channel, the programs and the list. A
 * row of the same channel id is replaced. */
void cnr_epg_widget_add_programs(CnrEpgWidget* grid, channel_data_t* channel, GList* programs);
/* The icon of the row of that channel (a reference is kept; NULL removes). */
void cnr_epg_widget_set_channel_icon(CnrEpgWidget* grid, guint channel_id, GdkPixbuf* icon);
/* Removes every row and every mark; the time span and selected time stay. */
void cnr_epg_widget_cleanup(CnrEpgWidget* grid);

/* The program covering the selected time in the selected row, the selected
 * row's channel (NULL when none), the selected time (0 when never set). */
program_data_t* cnr_epg_widget_get_selected_program(CnrEpgWidget* grid);
channel_data_t* cnr_epg_widget_get_selected_channel(CnrEpgWidget* grid);
time_t cnr_epg_widget_get_selected_time(CnrEpgWidget* grid);
/* Selects the row of channel_id at time. emit: also emit "program-selected"
 * when a program is there; scroll: bring the selection into view. FALSE when
 * no row has that channel (the selection stays). */
gboolean cnr_epg_widget_set_selected_by_channel_and_time(CnrEpgWidget* grid, guint channel_id,
                                                         time_t time, gboolean emit,
                                                         gboolean scroll);

/* Shows (flag TRUE) or hides the recording or reminder mark of a program's
 * cell. Marks are kept by program id, also for programs not (yet) in a row. */
void cnr_epg_widget_set_recording_for_program(CnrEpgWidget* grid, const program_data_t* program,
                                              gboolean flag);
void cnr_epg_widget_set_reminder_for_program(CnrEpgWidget* grid, const program_data_t* program,
                                             gboolean flag);
void cnr_epg_widget_set_recording_for_program_by_id(CnrEpgWidget* grid, guint program_id,
                                                    gboolean flag);
void cnr_epg_widget_set_reminder_for_program_by_id(CnrEpgWidget* grid, guint program_id,
                                                   gboolean flag);
gboolean cnr_epg_widget_has_recording(CnrEpgWidget* grid, guint program_id);
gboolean cnr_epg_widget_has_reminder(CnrEpgWidget* grid, guint program_id);

/* Moves the selection by one (a CnrEpgKeyDirection): up and down change the
 * row keeping the time, left and right go to the previous or next program of
 * the row (half an hour over empty stretches); past the span's ends they
 * emit "prev-range" or "next-range". TRUE when the key was used. */
gboolean cnr_epg_widget_handle_hw_key(CnrEpgWidget* grid, guint direction);

/* The adjustments that scroll the time axis and the rows. */
GtkAdjustment* cnr_epg_widget_get_hadjustment(CnrEpgWidget* grid);
GtkAdjustment* cnr_epg_widget_get_vadjustment(CnrEpgWidget* grid);
/* The number of rows. */
guint cnr_epg_widget_get_n_rows(CnrEpgWidget* grid);

G_END_DECLS

#endif
