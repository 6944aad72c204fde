/* The add-service wizard: what kind of service to add and the settings it
 * needs (an address with optional credentials and a name, or a server
 * plug-in with the parameters of its schema). The wizard keeps its pages
 * and entries between runs, so a failed add returns to the user's input. */
#ifndef CNR_SERVICES_WIZARD_H
#define CNR_SERVICES_WIZARD_H

#include <gtk/gtk.h>

#include "metadata_manager.h"

G_BEGIN_DECLS

typedef struct {
  GtkWidget* wizard;
  GtkWidget* retry_wizard;
  GtkWidget* notebook;
  GtkWidget* notebook2;
  GtkWidget* services_vbox;
  GtkWidget* services_combo;
  GtkWidget* modules_caption;
  GtkWidget* modules_combo;
  GtkWidget* general_tab;
  GtkWidget* url_entry;
  GtkWidget* user_entry;
  GtkWidget* passwd_entry;
  GtkWidget* name_entry;
  GtkWidget* name_caption;
  GtkWidget* video_remote_tab;
  GList* entries; /* the plug-in parameters' controls, in the order asked */
} services_wizard_t;

typedef struct {
  gint s_type;
  gchar* s_name;
  gint id;
  gchar* url;
  gchar* username;
  gchar* passwd;
  gchar* module_name;
  GList* service_parameters; /* service_parameter_t, values set */
} service_settings_t;

typedef enum {
  SW_ERROR_NONE = 0,
  SW_ERROR_URI = 1,
  SW_ERROR_USERNAME = 2,
  SW_ERROR_PASSWORD = 4
} eSettingsError;

services_wizard_t* new_service_wizard_create(GtkWindow* parent);
/* Runs until the user cancels (NULL) or finishes with valid settings. */
service_settings_t* new_service_wizard_run(services_wizard_t* wizard);
void new_service_wizard_destroy(services_wizard_t* wizard);
guint service_wizard_fetch_settings(services_wizard_t* wizard, service_settings_t* settings);
void service_wizard_free_settings(service_settings_t* settings);

/* Whether address is one the wizard takes: http:// or https:// (the scheme
 * in any letter case) with something after it. */
gboolean service_wizard_address_accepted(const gchar* address);

G_END_DECLS

#endif
