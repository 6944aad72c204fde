/* Service parameters: one setting of a video-remote service (server
 * address, port, user name, ...), typed by the plug-in's schema. */
#ifndef CNR_SERVICE_PARAMETER_H
#define CNR_SERVICE_PARAMETER_H

#include <glib.h>

G_BEGIN_DECLS

typedef enum {
  SERVICE_PARAMETER_STRING = 0,
  SERVICE_PARAMETER_BOOLEAN = 1,
  SERVICE_PARAMETER_INTEGER = 2,
  SERVICE_PARAMETER_IP_ADDRESS = 3,
  SERVICE_PARAMETER_UDP_PORT = 4
} service_parameter_type;

typedef struct {
  gchar* key;
  gchar* value;
  gchar* display_name;
  gboolean secured;
  gboolean mandatory;
  gint menu_level;
  gchar* menu_flag;
  service_parameter_type type;
} service_parameter_t;

service_parameter_t* service_parameter_new(void);
service_parameter_t* service_parameter_copy(const service_parameter_t* param);
/* Copies. */
gchar* service_parameter_get_key(const service_parameter_t* param);
gchar* service_parameter_get_value(const service_parameter_t* param);
gchar* service_parameter_get_display_name(const service_parameter_t* param);
/* Store copies; NULL allowed. */
void service_parameter_set_key(service_parameter_t* param, const gchar* key);
void service_parameter_set_value(service_parameter_t* param, const gchar* value);
gboolean service_parameter_has_value(const service_parameter_t* param);
/* TRUE when value is acceptable for the parameter's type. */
gboolean service_parameter_validate_value(const service_parameter_t* param, const gchar* value);
/* Schema type text ("string", "boolean", "integer", "ip_address",
 * "udp_port", any case) to its type; anything else is a string. */
service_parameter_type service_parameter_type_from_text(const gchar* text);
void service_parameter_free(service_parameter_t* param);
void service_parameter_list_free(GList* params);
GList* service_parameter_list_copy(GList* params);

G_END_DECLS

#endif
