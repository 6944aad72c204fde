// A module without the parse entry points: the host must skip it.
#include "plugin_abi.h"

extern "C" G_MODULE_EXPORT gboolean plugin_info(plugin_info_t*, GError**) { return TRUE; }
