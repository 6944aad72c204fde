/* netvo: the platform's connectivity library. A connection object follows
 * the device's internet connection and reports its changes as events. */
#ifndef NETVO_H
#define NETVO_H

#include <glib-object.h>

G_BEGIN_DECLS

#define NETVO_TYPE_CONNECTION (netvo_connection_get_type())
G_DECLARE_FINAL_TYPE(NetvoConnection, netvo_connection, NETVO, CONNECTION, GObject)

/* Status carried by a "connection-event". */
typedef enum {
  NETVO_STATUS_CONNECTED = 0,
  NETVO_STATUS_DISCONNECTED = 1,
  NETVO_STATUS_DISCONNECTING = 2
} NetvoConnectionStatus;

/* One connection event; valid only during the emission. */
typedef struct _NetvoConnectionEvent NetvoConnectionEvent;

/* Creates a connection object bound to the caller's thread-default main
 * context: its "connection-event" signals are emitted there.
 *
 * Properties: "automatic-connection-events" (boolean, default FALSE): when
 * TRUE, every change of the connection state is reported as it happens.
 * Signal: "connection-event" (NetvoConnection*, NetvoConnectionEvent*). */
NetvoConnection* netvo_connection_new(void);

gint netvo_connection_event_get_status(const NetvoConnectionEvent* event);

/* Asks for a connection. The outcome arrives later as a "connection-event"
 * with the resulting state (also when it did not change). Callable from any
 * thread. TRUE when the request was accepted. flags: 0. */
gboolean netvo_connection_connect(NetvoConnection* connection, guint flags);

/* The state the library currently sees (NETVO_STATUS_CONNECTED or
 * NETVO_STATUS_DISCONNECTED). */
gint netvo_connection_get_status(NetvoConnection* connection);

/* Overrides what the system reports, process-wide, for sandboxes and tests:
 * online, offline, or back to the system's network monitor. Live connection
 * objects with automatic events report the resulting change. The
 * environment variable NETVO_FORCE ("online" or "offline") sets the initial
 * override of a process. */
typedef enum { NETVO_FORCE_NONE = 0, NETVO_FORCE_ONLINE, NETVO_FORCE_OFFLINE } NetvoForce;
void netvo_force_state(NetvoForce force);
NetvoForce netvo_get_forced_state(void);

G_END_DECLS

#endif
