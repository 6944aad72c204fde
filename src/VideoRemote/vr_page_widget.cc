/*
 * Implements the base widget of the pages: an event box that remembers its service, its maximized
 * state and a menu of its own. Maximizing first changes the header of the view attached as object
 * data, then emits a signal; the class's default handlers record the new state and connected
 * handlers do the rest. Menu helpers build items, hook up their callbacks and store them on the
 * widget under a string key, through which later calls find them to show, hide or disable them.
 * The menu is created with the instance and lives until finalize, so it can be filled at any time
 * in between.
 */
#include "vr_page_widget.h"

#include <glib/gi18n.h>

#include "video_remote_view.h"

struct _VrPageWidgetPrivate {
  // Written only by the two default signal handlers, so emitting the signal is what changes it.
  gboolean maximized;
  guint service_id;
  guint service_type;
  // Borrowed and possibly NULL; vr_page_widget_show_menu then falls back to the global appdata.
  AppData* app_data;
  // Holds a reference of our own, as the menu is not a child of this widget.
  GtkWidget* menu;
};

G_DEFINE_TYPE_WITH_PRIVATE(VrPageWidget, vr_page_widget, GTK_TYPE_EVENT_BOX)

namespace {

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_SERVICE_ID, PROP_SERVICE_TYPE, PROP_APP_DATA };
enum { MAXIMIZED, UNMAXIMIZED, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

/* Menu items are kept as object data under a prefix of ours, so a key
 * cannot clash with other data on the widget. */
gchar* item_key(const gchar* key) { return g_strconcat("vr-menu:", key, nullptr); }

// The widget keeps its own reference to the item, dropped at finalize or when the same key is
// stored again. Reusing a key therefore leaves the earlier item in its menu but out of reach of
// the lookups by key.
void keep_item(VrPageWidget* self, const gchar* key, GtkWidget* item) {
  gchar* k = item_key(key);
  g_object_set_data_full(G_OBJECT(self), k, g_object_ref(item), g_object_unref);
  g_free(k);
}

// Returns a borrowed pointer, or NULL when nothing was stored under the key.
GtkWidget* item_of(VrPageWidget* self, const gchar* key) {
  gchar* k = item_key(key);
  auto* item = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(self), k));
  g_free(k);
  return item;
}

// Last step shared by the item helpers. With a NULL parent the item is put in no menu and stays
// floating, so the caller has to place it. With a NULL callback it is shown greyed out, since
// choosing it would do nothing.
GtkWidget* finish_item(VrPageWidget* self, GtkWidget* item, const gchar* key, GtkWidget* parent,
                       const gchar* signal, GCallback func, gpointer user_data) {
  if (parent != nullptr) gtk_menu_shell_append(GTK_MENU_SHELL(parent), item);
  if (func != nullptr)
    g_signal_connect(item, signal, func, user_data);
  else
    gtk_widget_set_sensitive(item, FALSE);
  gtk_widget_show(item);
  keep_item(self, key, item);
  return item;
}

VrPageWidget* self_or_null(gpointer p) {
  return IS_VR_PAGE_WIDGET(p) ? VR_PAGE_WIDGET(p) : nullptr;
}

// NULL for a page that was never given a view; maximizing then leaves headers alone and still
// emits its signal. The view is stored without a destroy function, so the page does not own it.
VideoRemoteView* view_of(VrPageWidget* self) {
  return static_cast<VideoRemoteView*>(g_object_get_data(G_OBJECT(self), VR_PAGE_WIDGET_VIEW_KEY));
}

}  // namespace

// The properties are construct-only, so these values arrive during g_object_new. The instance init
// has run by then and priv is set.
static void vr_page_widget_set_property(GObject* object, guint id, const GValue* value,
                                        GParamSpec* pspec) {
  VrPageWidgetPrivate* priv = VR_PAGE_WIDGET(object)->priv;
  switch (id) {
    case PROP_SERVICE_ID:
      priv->service_id = g_value_get_uint(value);
      break;
    case PROP_SERVICE_TYPE:
      priv->service_type = g_value_get_uint(value);
      break;
    case PROP_APP_DATA:
      priv->app_data = static_cast<AppData*>(g_value_get_pointer(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void vr_page_widget_get_property(GObject* object, guint id, GValue* value,
                                        GParamSpec* pspec) {
  VrPageWidgetPrivate* priv = VR_PAGE_WIDGET(object)->priv;
  switch (id) {
    case PROP_SERVICE_ID:
      g_value_set_uint(value, priv->service_id);
      break;
    case PROP_SERVICE_TYPE:
      g_value_set_uint(value, priv->service_type);
      break;
    case PROP_APP_DATA:
      g_value_set_pointer(value, priv->app_data);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Default handlers of the two signals, and the only writers of the flag.
static void vr_page_widget_real_maximize(VrPageWidget* self) { self->priv->maximized = TRUE; }
static void vr_page_widget_real_unmaximize(VrPageWidget* self) { self->priv->maximized = FALSE; }

// The menu goes here rather than in dispose, so it stays usable on a widget that is destroyed but
// still referenced. The destroy takes its items down and the unref gives back the reference from
// init. The parent's finalize comes last because it ends the instance and priv with it.
static void vr_page_widget_finalize(GObject* object) {
  VrPageWidgetPrivate* priv = VR_PAGE_WIDGET(object)->priv;
  if (priv->menu != nullptr) {
    gtk_widget_destroy(priv->menu);
    g_object_unref(priv->menu);
    priv->menu = nullptr;
  }
  G_OBJECT_CLASS(vr_page_widget_parent_class)->finalize(object);
}

static void vr_page_widget_class_init(VrPageWidgetClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = vr_page_widget_set_property;
  object_class->get_property = vr_page_widget_get_property;
  object_class->finalize = vr_page_widget_finalize;
  klass->maximize = vr_page_widget_real_maximize;
  klass->unmaximize = vr_page_widget_real_unmaximize;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY);
  g_object_class_install_property(
      object_class, PROP_SERVICE_ID,
      g_param_spec_uint("service-id", "Service id", "Number of service id in ui control", 0,
                        G_MAXINT32, 0, flags));
  g_object_class_install_property(
      object_class, PROP_SERVICE_TYPE,
      g_param_spec_uint("service-type", "Service type", "Type service of this element", 0,
                        G_MAXINT32, 0, flags));
  g_object_class_install_property(
      object_class, PROP_APP_DATA,
      g_param_spec_pointer("app-data", "App data", "Cinerra App data", flags));
  GType type = G_TYPE_FROM_CLASS(klass);
  // Run first: the flag is already TRUE when connected handlers are called.
  signals[MAXIMIZED] = g_signal_new("maximized", type, G_SIGNAL_RUN_FIRST,
                                    G_STRUCT_OFFSET(VrPageWidgetClass, maximize), nullptr, nullptr,
                                    g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  // Run last: handlers connected the normal way still see the flag as TRUE, and it turns FALSE
  // after them. A handler here must not ask vr_page_widget_is_maximized for the new state.
  signals[UNMAXIMIZED] = g_signal_new("unmaximized", type, G_SIGNAL_RUN_LAST,
                                      G_STRUCT_OFFSET(VrPageWidgetClass, unmaximize), nullptr,
                                      nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void vr_page_widget_init(VrPageWidget* self) {
  self->priv = static_cast<VrPageWidgetPrivate*>(vr_page_widget_get_instance_private(self));
  self->priv->menu = gtk_menu_new();
  // A new menu is floating; sinking it makes the reference ours, whether or not a window ever
  // shows the menu.
  g_object_ref_sink(self->priv->menu);
}

// Returns a new reference which the caller must release, unlike the app data getter below.
GtkWidget* vr_page_widget_get_menu(VrPageWidget* self) {
  g_return_val_if_fail(IS_VR_PAGE_WIDGET(self), nullptr);
  return GTK_WIDGET(g_object_ref(self->priv->menu));
}

AppData* vr_page_widget_get_app_data(VrPageWidget* self) {
  g_return_val_if_fail(IS_VR_PAGE_WIDGET(self), nullptr);
  return self->priv->app_data;
}

guint vr_page_widget_get_service_id(VrPageWidget* self) {
  g_return_val_if_fail(IS_VR_PAGE_WIDGET(self), 0);
  return self->priv->service_id;
}

guint vr_page_widget_get_service_type(VrPageWidget* self) {
  g_return_val_if_fail(IS_VR_PAGE_WIDGET(self), 0);
  return self->priv->service_type;
}

// Hiding passes a NULL menu to the window and leaves the page's menu and its items intact for the
// next time. Without a window nothing happens.
void vr_page_widget_show_menu(VrPageWidget* self, gboolean shown) {
  g_return_if_fail(IS_VR_PAGE_WIDGET(self));
  AppData* app = self->priv->app_data != nullptr ? self->priv->app_data : &appdata;
  if (app->window == nullptr) return;
  talvik_window_set_menu(app->window, shown ? GTK_MENU(self->priv->menu) : nullptr);
}

// The header is hidden before the signal, so handlers run with it already gone. The current state
// is not checked: a second call emits the signal again, and handlers have to cope with that.
void vr_page_widget_maximize(VrPageWidget* self) {
  g_return_if_fail(IS_VR_PAGE_WIDGET(self));
  VideoRemoteView* view = view_of(self);
  if (view != nullptr) video_remote_view_show_header(view, FALSE);
  g_signal_emit(self, signals[MAXIMIZED], 0);
}

void vr_page_widget_unmaximize(VrPageWidget* self) {
  g_return_if_fail(IS_VR_PAGE_WIDGET(self));
  VideoRemoteView* view = view_of(self);
  if (view != nullptr) video_remote_view_show_header(view, TRUE);
  g_signal_emit(self, signals[UNMAXIMIZED], 0);
}

gboolean vr_page_widget_is_maximized(VrPageWidget* self) {
  g_return_val_if_fail(IS_VR_PAGE_WIDGET(self), FALSE);
  return self->priv->maximized;
}

/* ---- menu helpers ---- */

GtkWidget* _vr_page_widget_create_menu(VrPageWidget* self, const gchar* key, GtkWidget* parent,
                                       const gchar* label, GCallback func, gpointer user_data) {
  g_return_val_if_fail(self_or_null(self) != nullptr && key != nullptr, nullptr);
  // The label is looked up in the message catalogue here, so callers pass the untranslated text.
  GtkWidget* item = gtk_menu_item_new_with_label(_(label));
  return finish_item(self, item, key, parent, "activate", func, user_data);
}

GtkWidget* _vr_page_widget_create_main_menu(VrPageWidget* self, const gchar* key,
                                            const gchar* label, GCallback func,
                                            gpointer user_data) {
  // Checked here as well as in the helper called next, because priv is read before that call.
  g_return_val_if_fail(IS_VR_PAGE_WIDGET(self), nullptr);
  return _vr_page_widget_create_menu(self, key, self->priv->menu, label, func, user_data);
}

GtkWidget* _vr_page_widget_create_radio_menu(VrPageWidget* self, GSList* group, const gchar* key,
                                             GtkWidget* parent, const gchar* label, gboolean active,
                                             GCallback func, gpointer user_data) {
  g_return_val_if_fail(self_or_null(self) != nullptr && key != nullptr, nullptr);
  GtkWidget* item = gtk_radio_menu_item_new_with_label(group, _(label));
  // Set before finish_item connects the callback, so the initial state does not call func for this
  // item. Activating it switches off the group's earlier active item, though, whose callback is
  // already connected and does run.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
  return finish_item(self, item, key, parent, "toggled", func, user_data);
}

GtkWidget* _vr_page_widget_create_check_menu(VrPageWidget* self, const gchar* key,
                                             GtkWidget* parent, const gchar* label, gboolean active,
                                             GCallback func, gpointer user_data) {
  g_return_val_if_fail(self_or_null(self) != nullptr && key != nullptr, nullptr);
  GtkWidget* item = gtk_check_menu_item_new_with_label(_(label));
  // As with radio items, the initial state is set before the callback is connected and so is not
  // reported as a toggle.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
  return finish_item(self, item, key, parent, "toggled", func, user_data);
}

// Returns the submenu, ready to be the parent of further items, while the key stores the item that
// opens it. Disabling or hiding by key thus acts on the whole submenu. A NULL parent means the
// page's own menu here, not an unplaced item as in the helpers above.
GtkWidget* _vr_page_widget_create_sub_menu(VrPageWidget* self, const gchar* key, GtkWidget* parent,
                                           const gchar* label) {
  g_return_val_if_fail(self_or_null(self) != nullptr && key != nullptr, nullptr);
  GtkWidget* item = gtk_menu_item_new_with_label(_(label));
  GtkWidget* submenu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(parent != nullptr ? parent : self->priv->menu), item);
  gtk_widget_show(item);
  keep_item(self, key, item);
  return submenu;
}

// Separators get no key, so the functions below can't reach them.
void _vr_page_widget_create_separator(VrPageWidget* self, GtkWidget* parent) {
  g_return_if_fail(IS_VR_PAGE_WIDGET(self));
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(parent != nullptr ? parent : self->priv->menu), separator);
  gtk_widget_show(separator);
}

// An unknown key logs a critical message and changes nothing, so the item must be created before
// it is switched.
void _vr_page_widget_menu_sensitive(VrPageWidget* self, const gchar* key, gboolean sensitive) {
  g_return_if_fail(IS_VR_PAGE_WIDGET(self));
  GtkWidget* menu_item = item_of(self, key);
  g_return_if_fail(menu_item);
  gtk_widget_set_sensitive(menu_item, sensitive);
}

void _vr_page_widget_menu_visivle(VrPageWidget* self, const gchar* key, gboolean visible) {
  g_return_if_fail(IS_VR_PAGE_WIDGET(self));
  GtkWidget* menu_item = item_of(self, key);
  g_return_if_fail(menu_item);
  if (visible)
    gtk_widget_show(menu_item);
  else
    gtk_widget_hide(menu_item);
}

// The caller gets a new reference and must release it; the widget keeps its own under the key.
GtkWidget* _vr_page_widget_get_menu(VrPageWidget* self, const gchar* key) {
  g_return_val_if_fail(IS_VR_PAGE_WIDGET(self), nullptr);
  GtkWidget* menu_item = item_of(self, key);
  g_return_val_if_fail(menu_item, nullptr);
  return GTK_WIDGET(g_object_ref(menu_item));
}
