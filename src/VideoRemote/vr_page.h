/* VrPage: what every page of a media-server view does for the view. The view
 * loads its pages when its full view opens and unloads them when it closes,
 * activates the page on show and deactivates the others, refreshes them,
 * and asks the live TV page for the pane's preview. A page announces a
 * running refresh with the three update signals.
 *
 * All calls on the main thread with the GDK lock held. */
#ifndef CNR_VR_PAGE_H
#define CNR_VR_PAGE_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VR_TYPE_PAGE (vr_page_get_type())
#define VR_PAGE(o) (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_PAGE, VrPage))
#define IS_VR_PAGE(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_PAGE))
#define VR_PAGE_GET_IFACE(o) (G_TYPE_INSTANCE_GET_INTERFACE((o), VR_TYPE_PAGE, VrPageIface))

typedef struct _VrPage VrPage; /* any GtkWidget implementing the interface */
typedef struct _VrPageIface VrPageIface;

/* Slots in this order; a page leaves the ones it has nothing for NULL. */
struct _VrPageIface {
  GTypeInterface parent;
  /* Default handlers of "update-start", "update-progress" and "update-done". */
  void (*update_start)(VrPage* self);
  void (*update_progress)(VrPage* self, guint percent);
  void (*update_done)(VrPage* self);
  void (*do_load)(VrPage* self);
  void (*do_unload)(VrPage* self);
  void (*do_active)(VrPage* self);
  void (*do_deactive)(VrPage* self);
  void (*do_refresh)(VrPage* self);
  /* A new reference to the page's preview widget, or NULL. */
  GtkWidget* (*do_get_preview)(VrPage* self);
};

/* Signals (run last, no return value): "update-start", "update-progress"
 * (guint percent), "update-done". */
GType vr_page_get_type(void);

/* Each calls its slot when the page has one. */
void vr_page_load(VrPage* self);
void vr_page_unload(VrPage* self);
void vr_page_active(VrPage* self);
void vr_page_deactive(VrPage* self);
void vr_page_refresh(VrPage* self);
/* A new reference, or NULL when the page has no preview. */
GtkWidget* vr_page_get_preview(VrPage* self);

/* Emit "update-start", "update-done" and "update-progress". */
void vr_page_start_updating(VrPage* self);
void vr_page_stop_updating(VrPage* self);
void vr_page_set_update_progress(VrPage* self, guint percent);

G_END_DECLS

#endif
