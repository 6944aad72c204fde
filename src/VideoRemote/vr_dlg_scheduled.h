/* The scheduled programs dialog: one row per reminder or recording (mark,
 * title, channel, start time and date) with Close (response 0), Details (1)
 * and Remove (2). It only shows rows and tells which one was chosen; the
 * guide page decides what Details and Remove do. */
#ifndef CNR_VR_DLG_SCHEDULED_H
#define CNR_VR_DLG_SCHEDULED_H

#include <gtk/gtk.h>

#include "schedule_manager.h"

G_BEGIN_DECLS

#define VR_TYPE_DLG_SCHEDULED (vr_dlg_scheduled_get_type())
#define VR_DLG_SCHEDULED(o) (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_DLG_SCHEDULED, VRDlgScheduled))
#define VR_IS_DLG_SCHEDULED(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_DLG_SCHEDULED))

/* A row's identity: the dialog's own iterator of the row, freed by the
 * dialog when the row goes. */
typedef GtkTreeIter VRDlgScheduledItem;

typedef struct _VRDlgScheduledPrivate VRDlgScheduledPrivate;

typedef struct _VRDlgScheduled {
  GtkDialog parent;
  VRDlgScheduledPrivate* priv;
} VRDlgScheduled;

typedef struct _VRDlgScheduledClass {
  GtkDialogClass parent_class;
  void (*closed)(VRDlgScheduled* dialog);
  void (*details_clicked)(VRDlgScheduled* dialog, VRDlgScheduledItem* item);
  void (*remove_clicked)(VRDlgScheduled* dialog, VRDlgScheduledItem* item);
} VRDlgScheduledClass;

/* Columns of the dialog's list. */
enum {
  VR_DLG_SCHEDULED_COL_MARK = 0,
  VR_DLG_SCHEDULED_COL_TITLE,
  VR_DLG_SCHEDULED_COL_CHANNEL,
  VR_DLG_SCHEDULED_COL_TIME,
  VR_DLG_SCHEDULED_COL_DATE,
  VR_DLG_SCHEDULED_COL_ITEM,
  VR_DLG_SCHEDULED_COLUMNS
};

enum { VR_DLG_SCHEDULED_CLOSE = 0, VR_DLG_SCHEDULED_DETAILS = 1, VR_DLG_SCHEDULED_REMOVE = 2 };

GType vr_dlg_scheduled_get_type(void);
GtkWidget* vr_dlg_scheduled_new(void);
/* Appends a row for info (not kept); a schedule_id of -1 makes the
 * placeholder row "no data", which has no item (NULL is returned). */
VRDlgScheduledItem* vr_dlg_scheduled_append(VRDlgScheduled* self, ScheduleItem* info);
/* The selected row's item, NULL when none or the placeholder is selected. */
VRDlgScheduledItem* vr_dlg_scheduled_get_selected(VRDlgScheduled* self);
void vr_dlg_scheduled_remove_item(VRDlgScheduled* self, VRDlgScheduledItem* item);
void vr_dlg_scheduled_clear(VRDlgScheduled* self);
/* The list model (for the page's look-ups and the tests). */
GtkTreeModel* vr_dlg_scheduled_get_model(VRDlgScheduled* self);
/* Selects the row of an item. */
void vr_dlg_scheduled_select(VRDlgScheduled* self, VRDlgScheduledItem* item);

G_END_DECLS

#endif
