/* The application's D-Bus methods, delivered by kesto to one callback. */
#ifndef CNR_DBUS_H
#define CNR_DBUS_H

#include "kesto.h"

G_BEGIN_DECLS

#define CNR_DBUS_INTERFACE "com.corvane.cinerra"

gint dbus_callback(const gchar* interface, const gchar* method, GArray* args, gpointer data,
                   kesto_rpc_t* retval);

G_END_DECLS

#endif
