/* cnrsd's D-Bus face: the session connection, its bus name, the messages it
 * serves and helpers for the calls it makes. */
#ifndef CNRSD_DBUS_H
#define CNRSD_DBUS_H

#include <gio/gio.h>

#include "cnrsd_object.h"

G_BEGIN_DECLS

typedef enum {
  DBUS_MESSAGE_TARGET_NONE = 0,
  DBUS_MESSAGE_TARGET_KESTO_MEDIA_SERVER = 1,
  DBUS_MESSAGE_TARGET_KESTO_ALARM_DAEMON = 2,
  DBUS_MESSAGE_TARGET_CINERRA = 3
} DbusMessageTargetType;

typedef enum {
  DBUS_HANDLER_RESULT_HANDLED,
  DBUS_HANDLER_RESULT_NOT_YET_HANDLED,
  DBUS_HANDLER_RESULT_NEED_MEMORY
} DBusHandlerResult;

#define ALARMD_DBUS_NAME "com.corvane.alarmd"
#define ALARMD_DBUS_PATH "/com/corvane/alarmd"
#define CINERRA_DBUS_NAME "com.corvane.cinerra"
#define CINERRA_DBUS_PATH "/com/corvane/cinerra"

/* D-Bus type codes of the argument pairs of dbus_create_method_call_message. */
#define CNRSD_DBUS_TYPE_STRING ((int)'s')
#define CNRSD_DBUS_TYPE_OBJECT_PATH ((int)'o')
#define CNRSD_DBUS_TYPE_UINT32 ((int)'u')
#define CNRSD_DBUS_TYPE_INT32 ((int)'i')
#define CNRSD_DBUS_TYPE_UINT64 ((int)'t')

GDBusConnection* dbus_create_connection(CNRSDObject* pObj);

/* Runs on the main loop for each of the daemon's own messages
 * ("alarmd_fired_event", "startup_daemon", "update_alarms", any path). */
DBusHandlerResult dbus_handle_incoming_alarmd_message(GDBusConnection* connection,
                                                      GDBusMessage* message, void* user_data);

/* The system-bus filter (GDBus worker thread): diagnostics only, every
 * message passes. */
GDBusMessage* dbus_handle_incoming_system_message(GDBusConnection* connection,
                                                  GDBusMessage* message, gboolean incoming,
                                                  gpointer user_data);

/* A method call to the target with auto-start, arguments appended from pairs
 * of a type code and a pointer to the value, ended by 0. A NULL pointer or a
 * NULL string value appends nothing. NULL for targets without an address. */
GDBusMessage* dbus_create_method_call_message(DbusMessageTargetType eFor_target, const char* action,
                                              int iArg_type, ...);

/* From the iterator's position, skips to the next argument of the type code,
 * reads it into pHolder (strings as new copies) and returns TRUE. */
gboolean dbus_iter_get_next_typed(GVariantIter* pIter, int dmTarget_type, void* pHolder);
gboolean dbus_iter_has_string(GVariant* pArg, const char* pMatchString);

void dbus_dump_dbus_message(const char* pPrefix, const char* title, GDBusMessage* message);

/* The unique name owning name on the bus, or NULL. */
gchar* dbus_get_name_owner(CNRSDObject* pObj, const char* name);

G_END_DECLS

#endif
