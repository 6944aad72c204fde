/* talvik: a wizard dialog that leads the user through the pages of a
 * notebook with Previous, Next and Finish. Finish gives the response
 * TALVIK_WIZARD_DIALOG_FINISH; Cancel and closing the window give
 * GTK_RESPONSE_CANCEL and GTK_RESPONSE_DELETE_EVENT. Called with the GDK
 * lock held. */
#ifndef TALVIK_WIZARD_H
#define TALVIK_WIZARD_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TALVIK_TYPE_WIZARD_DIALOG (talvik_wizard_dialog_get_type())
#define TALVIK_WIZARD_DIALOG(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), TALVIK_TYPE_WIZARD_DIALOG, TalvikWizardDialog))
#define TALVIK_IS_WIZARD_DIALOG(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), TALVIK_TYPE_WIZARD_DIALOG))

enum { TALVIK_WIZARD_DIALOG_FINISH = 2 };

typedef struct _TalvikWizardDialog TalvikWizardDialog;
typedef struct _TalvikWizardDialogClass TalvikWizardDialogClass;
typedef struct _TalvikWizardDialogPrivate TalvikWizardDialogPrivate;

struct _TalvikWizardDialog {
  GtkDialog parent;
  TalvikWizardDialogPrivate* priv;
};
struct _TalvikWizardDialogClass {
  GtkDialogClass parent_class;
};

GType talvik_wizard_dialog_get_type(void);

/* A wizard over notebook (its tabs hidden; the wizard holds a reference).
 * Properties: "wizard-name" (the name shown as the title while "autotitle"
 * is TRUE) and "autotitle" (TRUE by default: the title follows the name and
 * the page number). */
GtkWidget* talvik_wizard_dialog_new(GtkWindow* parent, const gchar* wizard_name,
                                    GtkNotebook* notebook);
GtkNotebook* talvik_wizard_dialog_get_notebook(TalvikWizardDialog* wizard);
/* The navigation buttons (for tests and styling). */
GtkWidget* talvik_wizard_dialog_get_button(TalvikWizardDialog* wizard, const gchar* which);

G_END_DECLS

#endif
