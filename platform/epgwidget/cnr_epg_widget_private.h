/* Geometry of the grid for its tests and benchmark: where a program's cell
 * or a channel's row is drawn, so that taps can be aimed at them. */
#ifndef CNR_EPG_WIDGET_PRIVATE_H
#define CNR_EPG_WIDGET_PRIVATE_H

#include "cnr_epg_widget.h"

G_BEGIN_DECLS

/* The visible part of the program's cell in the cell area's window (put in
 * *window); FALSE when no row holds it or none of it is visible. */
gboolean cnr_epg_widget_get_cell_area(CnrEpgWidget* grid, guint program_id, GdkRectangle* area,
                                      GdkWindow** window);
/* The channel's row in the channel column's window; FALSE when not shown. */
gboolean cnr_epg_widget_get_channel_area(CnrEpgWidget* grid, guint channel_id, GdkRectangle* area,
                                         GdkWindow** window);

G_END_DECLS

#endif
