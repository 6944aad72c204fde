/* A content-interface plug-in library as a GObject type module. */
#ifndef CNR_CI_MODULE_H
#define CNR_CI_MODULE_H

#include <glib-object.h>

G_BEGIN_DECLS

#define CI_TYPE_MODULE (ci_module_get_type())
G_DECLARE_FINAL_TYPE(CIModule, ci_module, CI, MODULE, GTypeModule)

/* NULL for a NULL or empty path. The module's name is the path. */
GTypeModule* ci_module_new(const gchar* path);
/* A new plug-in object of the module's type with "name" set, or NULL while
 * the module has no type (load it first with g_type_module_use). */
GObject* ci_module_new_object(GTypeModule* module, const gchar* name);

G_END_DECLS

#endif
