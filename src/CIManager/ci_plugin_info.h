/* One installed content-interface plug-in, as its GConf description says. */
#ifndef CNR_CI_PLUGIN_INFO_H
#define CNR_CI_PLUGIN_INFO_H

#include <glib-object.h>

G_BEGIN_DECLS

#define CI_TYPE_PLUGIN_INFO (ci_plugin_info_get_type())
G_DECLARE_FINAL_TYPE(CIPluginInfo, ci_plugin_info, CI, PLUGIN_INFO, GObject)

struct _CIPluginInfo {
  GObject parent;
  gchar* config_key;  /* full GConf directory of the description */
  gchar* dir_name;    /* directory of the library */
  gchar* module_name; /* library name without prefix and suffix */
  gchar* name;        /* the name services refer to (any case) */
  gchar* desc;
  GSList* protocols; /* gchar* */
  GSList* authors;   /* gchar* */
  gchar* config_schema_file;
  gboolean disposed;
};

CIPluginInfo* ci_plugin_info_new(void);

G_END_DECLS

#endif
