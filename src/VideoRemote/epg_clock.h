/* The clock of the live TV page and the guide: the current time (hours and
 * minutes) with an icon to its left, placed by the widget's alignment, over
 * a thin line near its foot; redrawn every minute. */
#ifndef CNR_EPG_CLOCK_H
#define CNR_EPG_CLOCK_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define EPG_TYPE_CLOCK (epg_clock_get_type())
#define EPG_CLOCK(o) (G_TYPE_CHECK_INSTANCE_CAST((o), EPG_TYPE_CLOCK, EpgClock))
#define EPG_IS_CLOCK(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), EPG_TYPE_CLOCK))

typedef struct _EpgClock {
  GtkMisc parent;
  GdkPixbuf* icon;
  guint timer_id;
} EpgClock;

typedef struct _EpgClockClass {
  GtkMiscClass parent_class;
} EpgClockClass;

GType epg_clock_get_type(void);
GtkWidget* epg_clock_new(void);
/* The icon left of the time (a reference is kept; NULL: none). */
void epg_clock_set_clock_icon(GtkWidget* clock, GdkPixbuf* icon);
/* The text the clock shows now ("%R" of the local time), a new string. */
gchar* epg_clock_get_text(GtkWidget* clock);

G_END_DECLS

#endif
