/* The user's configured video-remote services: one group per service in
 * the key file "$HOME/cinerra/.videoremote/servicelist.dat". */
#ifndef CNR_VR_SERVICES_LOADER_H
#define CNR_VR_SERVICES_LOADER_H

#include <glib-object.h>

#include "metadata_manager.h"
#include "service_parameter.h"

G_BEGIN_DECLS

typedef struct {
  gchar* s_name;
  gint s_id;
  gchar* module_name; /* the plug-in's name */
  GList* parameters;  /* service_parameter_t */
} vr_service_data_t;

#define VR_TYPE_SERVICES_LOADER (vr_services_loader_get_type())
G_DECLARE_FINAL_TYPE(VRServicesLoader, vr_services_loader, VR, SERVICES_LOADER, GObject)

VRServicesLoader* vr_services_loader_new(void);
/* Reads the settings file; FALSE when there is none (the loader stays
 * usable with an empty list). */
gboolean vr_services_loader_open(VRServicesLoader* loader);
void vr_services_loader_close(VRServicesLoader* loader);
/* Writes the whole list to a temporary file renamed over the settings file
 * (0600); FALSE when that failed. */
gboolean vr_services_loader_save(VRServicesLoader* loader);
vr_service_data_t* vr_services_loader_get_service(VRServicesLoader* loader, gint s_id);
GList* vr_services_loader_get_all(VRServicesLoader* loader);
/* Parameters marked secured are stored in the protected form. Returns s_id,
 * or 0 when nothing was written. */
gint vr_services_loader_add_service(VRServicesLoader* loader, const gchar* name,
                                    const gchar* module, GList* params, gint s_id);
gboolean vr_services_loader_remove_service(VRServicesLoader* loader, gint s_id);
/* The settings file's path (new string). */
gchar* vr_services_loader_file_path(void);

GList* vr_service_data_get_keys(vr_service_data_t* s_data);
gchar* vr_service_data_get_value(vr_service_data_t* s_data, const gchar* key);
void vr_service_data_set_value(vr_service_data_t* s_data, const gchar* key, const gchar* value);
gboolean vr_service_data_to_service_strt(vr_service_data_t* vrs_data, service_data_t* s_data,
                                         service_details_t* s_det);
vr_service_data_t* vr_service_data_copy(const vr_service_data_t* s_data);
void vr_service_data_free(vr_service_data_t* s_data);
void vr_service_data_list_free(GList* list);

G_END_DECLS

#endif
