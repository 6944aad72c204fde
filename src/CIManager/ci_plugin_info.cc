/*
 * Implements the reference-counted record for one plug-in description. A record starts with all
 * fields null, is filled by its creator, and releases its strings and lists when disposed, so a
 * half-filled one can simply be unreferenced.
 */
#include "ci_plugin_info.h"

G_DEFINE_TYPE(CIPluginInfo, ci_plugin_info, G_TYPE_OBJECT)

static void free_strings(GSList** list) {
  g_slist_free_full(*list, g_free);
  *list = nullptr;
}

static void ci_plugin_info_dispose(GObject* object) {
  CIPluginInfo* info = CI_PLUGIN_INFO(object);
  // GObject may run dispose more than once, so the flag limits the freeing to the first run.
  if (!info->disposed) {
    info->disposed = TRUE;
    g_clear_pointer(&info->config_key, g_free);
    g_clear_pointer(&info->dir_name, g_free);
    g_clear_pointer(&info->module_name, g_free);
    g_clear_pointer(&info->name, g_free);
    g_clear_pointer(&info->desc, g_free);
    g_clear_pointer(&info->config_schema_file, g_free);
    free_strings(&info->protocols);
    free_strings(&info->authors);
  }
  G_OBJECT_CLASS(ci_plugin_info_parent_class)->dispose(object);
}

static void ci_plugin_info_class_init(CIPluginInfoClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = ci_plugin_info_dispose;
}

static void ci_plugin_info_init(CIPluginInfo*) {}

CIPluginInfo* ci_plugin_info_new(void) {
  return CI_PLUGIN_INFO(g_object_new(CI_TYPE_PLUGIN_INFO, nullptr));
}
