/* The application's view of internet connectivity, over netvo. */
#ifndef CNR_NETWORK_H
#define CNR_NETWORK_H

#include <glib.h>

#include "kesto.h"
#include "netvo.h"

G_BEGIN_DECLS

typedef enum {
  NETWORK_DISCONNECTED = 0,
  NETWORK_CONNECTING = 1,
  NETWORK_CONNECTED = 2,
  NETWORK_NOT_KNOWN = 3
} network_status_t;

/* Listener, called after every connection event on the main loop. */
typedef void network_status_callback(gpointer user_data);

typedef struct {
  network_status_callback* cb;
  gpointer user_data;
} network_callback_holder_t;

typedef struct {
  NetvoConnection* cnx;
  network_status_t status;
  GList* callbacks; /* network_callback_holder_t*, in registration order */
  gchar* proxy_address;
  gchar* proxy_usrpwd;
} network_data_t;

void network_init(kesto_context_t* kesto_context);
gboolean network_connected(void);
gboolean network_connect(void);
/* A new copy of the system HTTP proxy ("host:port"), or NULL. */
gchar* network_proxy_address(void);
void network_register_callback(network_status_callback* cb, gpointer user_data);
void network_unregister_callback(network_status_callback* cb, gpointer user_data);
void network_disconnect(void);
void network_shutdown(void);

G_END_DECLS

#endif
