/* talvik: modal notes, questions and progress notes. The caller runs them
 * with gtk_dialog_run and destroys them. Called with the GDK lock held. */
#ifndef TALVIK_NOTE_H
#define TALVIK_NOTE_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TALVIK_TYPE_NOTE (talvik_note_get_type())
#define TALVIK_NOTE(o) (G_TYPE_CHECK_INSTANCE_CAST((o), TALVIK_TYPE_NOTE, TalvikNote))
#define TALVIK_IS_NOTE(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), TALVIK_TYPE_NOTE))

typedef struct _TalvikNote TalvikNote;
typedef struct _TalvikNoteClass TalvikNoteClass;
typedef struct _TalvikNotePrivate TalvikNotePrivate;

struct _TalvikNote {
  GtkDialog parent;
  TalvikNotePrivate* priv;
};
struct _TalvikNoteClass {
  GtkDialogClass parent_class;
};

GType talvik_note_get_type(void);

/* A question with OK (GTK_RESPONSE_OK) and Cancel (GTK_RESPONSE_CANCEL). */
GtkWidget* talvik_note_new_confirmation(GtkWindow* parent, const gchar* text);
/* A question with the given buttons: label, response, ..., NULL. */
GtkWidget* talvik_note_new_confirmation_add_buttons(GtkWindow* parent, const gchar* text,
                                                    ...) G_GNUC_NULL_TERMINATED;
/* A note holding the caller's progress bar and a Cancel button
 * (GTK_RESPONSE_CANCEL). The property "description" rewrites the text. */
GtkWidget* talvik_note_new_cancel_with_progress_bar(GtkWindow* parent, const gchar* text,
                                                    GtkProgressBar* progressbar);
const gchar* talvik_note_get_description(TalvikNote* note);

G_END_DECLS

#endif
