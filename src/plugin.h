/* Feed parser plug-in host: loads the plug-ins and hands each file to the
 * first one that recognises it, inside one transaction of primary.db. */
#ifndef CNR_PLUGIN_H
#define CNR_PLUGIN_H

#include <glib.h>
#include <gmodule.h>

#include "plugin_abi.h"

G_BEGIN_DECLS

/* Errors of parse_file (domain "PluginManager"). */
#define CNR_PLUGIN_ERROR cnr_plugin_error_quark()
GQuark cnr_plugin_error_quark(void);

typedef enum {
  CNR_PLUGIN_ERROR_SERVICE_TYPE = 1,   /* "Required service type not found" */
  CNR_PLUGIN_ERROR_NOT_RECOGNIZED = 2, /* "XML file not recognized" */
  CNR_PLUGIN_ERROR_PARSE_FAILED = 3,   /* the plug-in could not parse the file */
  CNR_PLUGIN_ERROR_STORE_FAILED = 4,   /* the parsed rows could not be stored */
  CNR_PLUGIN_ERROR_FILE_NOT_EXIST = 42 /* "File '%s' not exist!" */
} CNRPluginError;

typedef struct {
  GModule* module;
  plugin_info_fn info;
  plugin_identify_fn identify;
  plugin_parse_file_fn parse_file;
} plugin_data_t;

/* Loads the plug-ins of the installed plug-in directory. */
gboolean init_plugins(void);
/* The same for another directory (used by tests). */
gboolean init_plugins_from(const gchar* dir);
gboolean check_plugin(GModule* plugin, plugin_data_t* plugin_data);
/* udata is the import's epg_parse_data_t; required_service_type is a
 * service_type or -1 for any. On any failure nothing of the parse is kept. */
gboolean parse_file(gchar* fname, gpointer udata, int required_service_type, GError** error);
void deinit_plugins(void);

G_END_DECLS

#endif
