/* The library is made resident once loaded. Unloading only forgets the
 * handle and the type; the next use opens the same resident library again and
 * its register function re-registers the type in this module, as GTypeModule
 * expects of every load. */
#include "ci_module.h"

#include <gmodule.h>

#include "ci_plugin.h"
#include "cnr_log.h"

struct _CIModule {
  GTypeModule parent;
  GModule* library;
  GType type;
};

G_DEFINE_TYPE(CIModule, ci_module, G_TYPE_TYPE_MODULE)

static gboolean ci_module_load(GTypeModule* module) {
  CIModule* self = CI_MODULE(module);
  self->library = g_module_open(
      module->name, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  if (self->library == nullptr) {
    CNR_LOG_ERR("%s", g_module_error());
    return FALSE;
  }
  gpointer symbol = nullptr;
  if (!g_module_symbol(self->library, CI_PLUGIN_REGISTER_SYMBOL, &symbol) || symbol == nullptr) {
    CNR_LOG_ERR("%s", g_module_error());
    g_module_close(self->library);
    self->library = nullptr;
    return FALSE;
  }
  g_module_make_resident(self->library);
  auto reg = reinterpret_cast<CIPluginRegisterFunc>(symbol);
  self->type = reg(module);
  if (self->type == 0) {
    CNR_LOG_ERR("Invalid ci plugin contained by module %s", module->name);
    return FALSE;
  }
  return TRUE;
}

static void ci_module_unload(GTypeModule* module) {
  CNR_LOG_DEBUG("unloading module %s", module->name);
  CIModule* self = CI_MODULE(module);
  self->library = nullptr;
  self->type = 0;
}

static void ci_module_class_init(CIModuleClass* klass) {
  GTypeModuleClass* module_class = G_TYPE_MODULE_CLASS(klass);
  module_class->load = ci_module_load;
  module_class->unload = ci_module_unload;
}

static void ci_module_init(CIModule*) {}

GTypeModule* ci_module_new(const gchar* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  GTypeModule* module = G_TYPE_MODULE(g_object_new(CI_TYPE_MODULE, nullptr));
  g_type_module_set_name(module, path);
  return module;
}

GObject* ci_module_new_object(GTypeModule* module, const gchar* name) {
  g_return_val_if_fail(CI_IS_MODULE(module), nullptr);
  CIModule* self = CI_MODULE(module);
  if (self->type == 0) return nullptr;
  return G_OBJECT(g_object_new(self->type, "name", name, nullptr));
}
