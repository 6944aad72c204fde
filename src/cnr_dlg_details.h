/* A dialog of labelled fields beside an icon (details of a video, a remote
 * file or a remote device). Callers add buttons, run and destroy it. */
#ifndef CNR_DLG_DETAILS_H
#define CNR_DLG_DETAILS_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define CNR_TYPE_DLG_DETAILS (cnr_dlg_details_get_type())
#define CNR_DLG_DETAILS(o) (G_TYPE_CHECK_INSTANCE_CAST((o), CNR_TYPE_DLG_DETAILS, CNRDlgDetails))
#define CNR_IS_DLG_DETAILS(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), CNR_TYPE_DLG_DETAILS))

typedef struct _CNRDlgDetailsPrivate CNRDlgDetailsPrivate;

typedef struct _CNRDlgDetails {
  GtkDialog parent;
  CNRDlgDetailsPrivate* priv;
} CNRDlgDetails;

typedef struct _CNRDlgDetailsClass {
  GtkDialogClass parent_class;
} CNRDlgDetailsClass;

GType cnr_dlg_details_get_type(void);
GtkWidget* cnr_dlg_details_new(GtkWindow* parent, const gchar* title);
void cnr_dlg_details_set_icon(CNRDlgDetails* dialog, GdkPixbuf* icon);
/* Appends the field: the label in bold above its value. */
void cnr_dlg_details_add_field(CNRDlgDetails* dialog, const gchar* label, const gchar* value,
                               gboolean mult_line);
/* The table of the fields. */
GtkWidget* cnr_dlg_details_get_table(CNRDlgDetails* dialog);

G_END_DECLS

#endif
