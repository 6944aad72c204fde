/* The main-view entry of a web-catalogue service: a pane whose title bar
 * opens the service catalogue page in the desktop's browser. */
#ifndef CNR_BROWSER_SERVICE_H
#define CNR_BROWSER_SERVICE_H

#include "main_view.h"

G_BEGIN_DECLS

/* The run-time setting holding the catalogue's web address, and the address
 * used while it is unset. */
#define CNR_CATALOGUE_URL_KEY "catalogue-url"
#define CNR_DEFAULT_CATALOGUE_URL "https://services.cinerra.org/catalogue/"

FullviewPage* browser_service_initialize(MainView* mainview, service_data_t* service,
                                         service_details_t* serv_det);
void browser_service_deinitialize(gpointer user_data);
/* Opens the web address data; only http and https addresses are opened. */
void browser_service_open_url(gpointer data);

G_END_DECLS

#endif
