/* VrPageWidget: the base widget of the pages of a media-server view. It
 * carries the page's service (id and type) and the application data, owns
 * the page's menu with helpers that build its items by key, and maximizes
 * the page: the view's title bar and tab row go and "maximized" is
 * emitted; unmaximizing brings them back and emits "unmaximized".
 *
 * A page finds its view (VideoRemoteView) through the object data key
 * "vrview", which the page's wrapper sets. All calls on the main thread
 * with the GDK lock held. */
#ifndef CNR_VR_PAGE_WIDGET_H
#define CNR_VR_PAGE_WIDGET_H

#include <gtk/gtk.h>

#include "ui-main.h"

G_BEGIN_DECLS

#define VR_TYPE_PAGE_WIDGET (vr_page_widget_get_type())
#define VR_PAGE_WIDGET(o) (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_PAGE_WIDGET, VrPageWidget))
#define VR_PAGE_WIDGET_CLASS(k) \
  (G_TYPE_CHECK_CLASS_CAST((k), VR_TYPE_PAGE_WIDGET, VrPageWidgetClass))
#define IS_VR_PAGE_WIDGET(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_PAGE_WIDGET))
#define VR_PAGE_WIDGET_GET_CLASS(o) \
  (G_TYPE_INSTANCE_GET_CLASS((o), VR_TYPE_PAGE_WIDGET, VrPageWidgetClass))

/* The object data key under which a page widget finds its view. */
#define VR_PAGE_WIDGET_VIEW_KEY "vrview"

typedef struct _VrPageWidget VrPageWidget;
typedef struct _VrPageWidgetClass VrPageWidgetClass;
typedef struct _VrPageWidgetPrivate VrPageWidgetPrivate;

struct _VrPageWidget {
  GtkEventBox parent;
  VrPageWidgetPrivate* priv;
};

struct _VrPageWidgetClass {
  GtkEventBoxClass parent_class;
  /* Default handlers of "maximized" (run first; sets the flag) and
   * "unmaximized" (run last; clears it). A subclass chains up. */
  void (*maximize)(VrPageWidget* self);
  void (*unmaximize)(VrPageWidget* self);
};

/* Construct-only properties: "service-id" and "service-type" (uint),
 * "app-data" (pointer to the AppData, not owned). */
GType vr_page_widget_get_type(void);

/* A new reference to the page's menu. */
GtkWidget* vr_page_widget_get_menu(VrPageWidget* self);
AppData* vr_page_widget_get_app_data(VrPageWidget* self);
guint vr_page_widget_get_service_id(VrPageWidget* self);
guint vr_page_widget_get_service_type(VrPageWidget* self);
/* Installs the page's menu as the window's menu (TRUE) or takes it away. */
void vr_page_widget_show_menu(VrPageWidget* self, gboolean shown);

void vr_page_widget_maximize(VrPageWidget* self);
void vr_page_widget_unmaximize(VrPageWidget* self);
gboolean vr_page_widget_is_maximized(VrPageWidget* self);

/* Menu helpers for the page's subclasses. Each makes an item labelled with
 * the translation of the logical text id `label`, appends it to `parent`
 * (a menu) when one is given, connects `func` with `user_data` to
 * "activate" (plain items) or "toggled" (radio and check items) or makes
 * the item insensitive when func is NULL, shows it and keeps it under
 * `key`. They return the item (owned by its menu). */
GtkWidget* _vr_page_widget_create_menu(VrPageWidget* self, const gchar* key, GtkWidget* parent,
                                       const gchar* label, GCallback func, gpointer user_data);
/* The same, appended to the page's own menu. */
GtkWidget* _vr_page_widget_create_main_menu(VrPageWidget* self, const gchar* key,
                                            const gchar* label, GCallback func, gpointer user_data);
/* group: the group of an earlier radio item, or NULL for a new group. */
GtkWidget* _vr_page_widget_create_radio_menu(VrPageWidget* self, GSList* group, const gchar* key,
                                             GtkWidget* parent, const gchar* label, gboolean active,
                                             GCallback func, gpointer user_data);
GtkWidget* _vr_page_widget_create_check_menu(VrPageWidget* self, const gchar* key,
                                             GtkWidget* parent, const gchar* label, gboolean active,
                                             GCallback func, gpointer user_data);
/* An item that opens a submenu (always sensitive), kept under key; returns
 * the new submenu to put items into. parent NULL: the page's own menu. */
GtkWidget* _vr_page_widget_create_sub_menu(VrPageWidget* self, const gchar* key, GtkWidget* parent,
                                           const gchar* label);
/* A separator appended to parent (NULL: the page's own menu). */
void _vr_page_widget_create_separator(VrPageWidget* self, GtkWidget* parent);
/* The item kept under key; an unknown key fails the check "menu_item". */
void _vr_page_widget_menu_sensitive(VrPageWidget* self, const gchar* key, gboolean sensitive);
void _vr_page_widget_menu_visivle(VrPageWidget* self, const gchar* key, gboolean visible);
/* A new reference to the item kept under key. */
GtkWidget* _vr_page_widget_get_menu(VrPageWidget* self, const gchar* key);

G_END_DECLS

#endif
