/* The top of the user interface: the window, the main view, the main loop. */
#ifndef CNR_UI_MAIN_H
#define CNR_UI_MAIN_H

#include <gtk/gtk.h>

#include "iptv_config.h"
#include "kesto.h"
#include "talvik.h"

G_BEGIN_DECLS

typedef struct {
  TalvikProgram* program;
  TalvikWindow* window;
  gboolean fullscreen;
  kesto_context_t* kesto_context;
  iptv_application_config_t* config; /* NULL until read */
} AppData;

extern AppData appdata;
extern iptv_application_config_t* uiconfig;
extern GtkWidget* mainview;

/* Builds the window and runs the main loop: 0 after a normal end, 1 when the
 * list of services could not be read. */
int ui_startup(int argc, char** argv, iptv_application_config_t* iptv_config);
void ui_shutdown(void);
/* With TRUE, the main loop ends once the main view has been drawn and the
 * loop has nothing else to do (start-up timing). Set before ui_startup. */
void ui_set_close_after_startup(gboolean close);
GtkWidget* ui_get_main_view(void);
gboolean ui_is_fullscreen(void);
void ui_toggle_fullscreen(void);

/* Adds one view per service known to the engine (start-up steps 10 to 13);
 * FALSE when the list of services cannot be read. */
gboolean ui_main_add_services(GtkWidget* main_view);

G_END_DECLS

#endif
