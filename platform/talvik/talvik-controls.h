/* Layout helpers and editors: the caption (a label beside one control, the
 * labels of one size group lined up), the time editor and help topics. */
#ifndef TALVIK_CONTROLS_H
#define TALVIK_CONTROLS_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* A horizontal box with the label (joined to group when given) and the
 * control; the control expands unless told otherwise. */
GtkWidget* talvik_caption_new(GtkSizeGroup* group, const gchar* label, GtkWidget* control,
                              GtkWidget* icon, gint flag);
void talvik_caption_set_label_alignment(GtkWidget* caption, gfloat yalign);
void talvik_caption_set_child_expand(GtkWidget* caption, gboolean expand);
GtkWidget* talvik_caption_get_control(GtkWidget* caption);

/* Hours (0-99), minutes and seconds. In duration mode the hours are not a
 * time of day, so they may go past 23. */
GtkWidget* talvik_time_editor_new(void);
void talvik_time_editor_set_duration_mode(GtkWidget* editor, gboolean duration);
/* Whether the seconds are shown (they are by default); hidden, the editor
 * reads "1:00" for an hour. */
void talvik_time_editor_set_seconds_shown(GtkWidget* editor, gboolean shown);
void talvik_time_editor_set_time(GtkWidget* editor, guint hours, guint minutes, guint seconds);
void talvik_time_editor_get_time(GtkWidget* editor, guint* hours, guint* minutes, guint* seconds);

/* Shows the help topic; when TALVIK_MESSAGE_LOG is set the topic is logged. */
gint talvik_help_show(gpointer context, const gchar* topic, guint flags);

G_END_DECLS

#endif
