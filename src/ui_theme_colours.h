/* The colours of the current theme: what its texts are drawn in and on.
 * Each theme folder holds them in "colours.ini" (painted with its images);
 * a name the file lacks has the default theme's value. */
#ifndef CNR_UI_THEME_COLOURS_H
#define CNR_UI_THEME_COLOURS_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* The colour of that name as "#RRGGBB", valid for the program's life:
 * window_bg (behind the panes), pane_bg / pane_fg (faces of panes, full views and dialogs and their
 * texts), pane_pressed_bg, field_bg / field_fg (entries and lists in
 * dialogs), list_active_bg / list_active_fg (the chosen row of a list
 * without the focus), link_fg, title_bg / title_fg / title_link_fg (the
 * guide's channel titles), button_ink (words on the light row buttons),
 * button_active_ink (on a chosen button).
 * Main thread only. */
const gchar* ui_theme_colour(const gchar* name);
void ui_theme_colour_gdk(const gchar* name, GdkColor* out);

/* Gives panes (widgets named UI_THEME_PANE_NAME and what they hold) and
 * dialogs the current theme's colours, once per theme: a new theme (the
 * graphics cache started again) brings its colours to the widgets made
 * after it. Main thread, GDK lock held. */
void ui_theme_apply_style(void);

/* The name of a widget whose contents are drawn on the pane face. */
#define UI_THEME_PANE_NAME "cnr-pane"

G_END_DECLS

#endif
