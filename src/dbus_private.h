/* Settings of the D-Bus module that only its tests change. */
#ifndef CNR_DBUS_PRIVATE_H
#define CNR_DBUS_PRIVATE_H

#include <glib.h>

G_BEGIN_DECLS

/* How long the progress note of "mime_open" waits for a first result. */
void dbus_set_catalogue_wait(guint ms);

G_END_DECLS

#endif
