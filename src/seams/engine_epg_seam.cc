/* Stand-in for the program-guide store until it lands: guides are parsed but
 * nothing of them is stored. */
#include "engine_epg.h"

gboolean init_epg_manager(iptv_application_config_t*, gint*) { return TRUE; }
void de_init_epg_manager(void) {}

void epg_add_service_cb(guint, action_type, service_data_t*, gconstpointer) {}
void epg_add_service_details_cb(guint, action_type, service_details_t*, gconstpointer) {}
void epg_add_channel_cb(guint, guint, action_type, channel_data_t*, gconstpointer) {}
void epg_add_program_cb(guint, guint, guint, action_type, program_data_t*, gconstpointer) {}
