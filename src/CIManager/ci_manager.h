/* Content-interface plug-in manager: the installed plug-ins from their
 * descriptions under "/apps/tessel/plugins" in GConf, their libraries
 * loaded on demand as type modules, and their configuration schemas.
 *
 * Libraries are taken only from the installation's plug-in folder and
 * schemas only from its schema folder; a description naming anything else
 * is skipped. The registry tracks the plug-in objects it made only weakly:
 * each belongs to its caller. Callable from any thread once initialised. */
#ifndef CNR_CI_MANAGER_H
#define CNR_CI_MANAGER_H

#include <glib-object.h>

#include "ci_plugin.h"
#include "ci_plugin_info.h"
#include "plugin_abi.h"

G_BEGIN_DECLS

#define CI_PLUGINS_GCONF_DIR "/apps/tessel/plugins"

/* One entry of a plug-in's configuration schema. */
typedef struct {
  gchar* plugin; /* not filled */
  gchar* name;
  gchar* display_name;
  gchar* lang;
  gchar* type;
  gchar* default_value;
  gboolean mandatory;
  gboolean secured;
  gint menu_level;
  gchar* menu_flag;
} ci_plugin_field_t;

gboolean ci_manager_init(void);
void ci_manager_shutdown(void);
/* New list (records owned by the manager), in hash order. */
GList* ci_manager_get_plugin_info_list(void);
CIPluginInfo* ci_manager_get_plugin_info_by_name(const gchar* name);
CIPluginInfo* ci_manager_get_plugin_info_by_protocol_name(const gchar* protocol);
CIPluginInfo* ci_manager_get_plugin_info_by_protocol_type(protocol_type type);
/* New list of ci_plugin_field_t (ci_plugin_field_list_free). */
GList* ci_manager_get_config_schema(CIPluginInfo* info);
/* Reads a schema file (any path): the reader behind the call above. */
GList* ci_manager_read_config_schema_file(const gchar* path);
/* A new plug-in object (one reference, the caller's) or NULL. */
CIPlugin* ci_manager_load_plugin(CIPluginInfo* info);
/* Plug-in objects made by the manager that are still alive. */
guint ci_manager_count_live_plugins(CIPluginInfo* info);

void ci_plugin_field_free(ci_plugin_field_t* field);
void ci_plugin_field_list_free(GList* fields);

G_END_DECLS

#endif
