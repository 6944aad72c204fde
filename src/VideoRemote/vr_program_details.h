/* The program details dialog of the remote guide and live TV pages: title,
 * times and description of one program, a Close button and, as the caller
 * asks, Watch (response 1), Remind / Remove reminder (2 / 3) and Record /
 * Cancel recording (4 / 5), each shown, hidden, dimmed or sensitive by the
 * program's times. */
#ifndef CNR_VR_PROGRAM_DETAILS_H
#define CNR_VR_PROGRAM_DETAILS_H

#include <gtk/gtk.h>
#include <time.h>

#include "metadata_manager.h"

G_BEGIN_DECLS

typedef enum {
  VR_BUTTON_ENABLED = 0, /* sensitive by the program's times */
  VR_BUTTON_FORCE_HIDDEN = 1,
  VR_BUTTON_FORCE_ENABLED = 2,
  VR_BUTTON_FORCE_DIMMED = 3
} VrButtonFlag;

enum {
  VR_DETAILS_RESPONSE_WATCH = 1,
  VR_DETAILS_RESPONSE_REMIND = 2,
  VR_DETAILS_RESPONSE_REMOVE_REMINDER = 3,
  VR_DETAILS_RESPONSE_RECORD = 4,
  VR_DETAILS_RESPONSE_CANCEL_RECORDING = 5
};

#define VR_TYPE_PROGRAM_DETAILS (vr_program_details_get_type())
#define VR_PROGRAM_DETAILS(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_PROGRAM_DETAILS, VrProgramDetails))
#define VR_IS_PROGRAM_DETAILS(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_PROGRAM_DETAILS))

typedef struct _VrProgramDetailsPrivate VrProgramDetailsPrivate;

typedef struct _VrProgramDetails {
  GtkDialog parent;
  VrProgramDetailsPrivate* priv;
} VrProgramDetails;

typedef struct _VrProgramDetailsClass {
  GtkDialogClass parent_class;
} VrProgramDetailsClass;

/* What the buttons of one dialog are to be. */
typedef struct {
  VrButtonFlag watch, remind, record;
  gboolean has_reminder, has_recording;
  gboolean connected; /* without a connection Watch and the record buttons are dimmed */
  time_t now;
} VrDetailsButtons;

GType vr_program_details_get_type(void);
/* A modal dialog over parent showing program (copied). */
GtkWidget* vr_program_details_new(GtkWindow* parent, const gchar* title,
                                  const program_data_t* program);
/* Adds the Watch, Remind and Record buttons as b says. */
void vr_program_details_add_buttons(VrProgramDetails* self, const VrDetailsButtons* b);
/* The dialog's copy of the program. */
const program_data_t* vr_program_details_get_program(VrProgramDetails* self);
/* The button of a response, NULL when it was not added. */
GtkWidget* vr_program_details_get_button(VrProgramDetails* self, gint response);

G_END_DECLS

#endif
