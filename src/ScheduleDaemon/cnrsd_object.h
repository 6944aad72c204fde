/* The daemon's one object: connections, platform context, configuration,
 * the idle exit, alarm registration and the reminder note. */
#ifndef CNRSD_OBJECT_H
#define CNRSD_OBJECT_H

#include <gio/gio.h>
#include <glib-object.h>
#include <time.h>

#include "iptv_config.h"
#include "kesto.h"
#include "schedule_manager.h"

G_BEGIN_DECLS

#define CNRSD_TYPE_OBJECT (cnrsd_object_get_type())
#define CNRSD_OBJECT(o) (G_TYPE_CHECK_INSTANCE_CAST((o), CNRSD_TYPE_OBJECT, CNRSDObject))
#define CNRSD_IS_OBJECT(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), CNRSD_TYPE_OBJECT))

/* Seconds of silence after which the daemon ends. */
#define CNRSD_IDLE_EXIT_SECONDS 3.5

typedef struct {
  GObject parent;
  GDBusConnection* pDbusGConnection; /* the session bus */
  GDBusProxy* pDbusGProxy;           /* the bus daemon, kept after the name request */
  kesto_context_t* pKesto_context;
  iptv_application_config_t* pIptv_app_config;
  GMainLoop* pMain_loop;
  guint iTimeout_die;
  gboolean bGenerating_alarm;
  time_t tsAlarm_triggered;
} CNRSDObject;

typedef struct {
  GObjectClass parent;
} CNRSDObjectClass;

GType cnrsd_object_get_type(void);
CNRSDObject* cnrsd_object_new(void);

void cnrsd_object_renew_die_timeout_trig(void* user_data);
gboolean cnrsd_object_timeout_die_trig(void* user_data);

/* Blocks for the reply; NULL on error. The caller unrefs both messages. */
GDBusMessage* cnrsd_object_send_dbus_message_block(CNRSDObject* pCNRSD, GDBusMessage* pMsg);

/* Alarm registration. */
gboolean cnrsd_object_alarming_is_ok(time_t theTime);
gboolean cnrsd_object_add_event(CNRSDObject* pCNRSD, const char* program_title,
                                const char* program_description, guint program_start_time,
                                guint service_id, guint program_id, guint channel_id,
                                guint service_type, guint* ppuiRetVal, GError** error);
gboolean cnrsd_object_alarmd_fired_event(CNRSDObject* pCNRSD, const char* program_title,
                                         const char* program_description, guint program_start_time,
                                         guint service_id, guint program_id, guint channel_id,
                                         guint service_type, GError** error);
gboolean cnrsd_object_dbus_triggered_update_alarms_event(CNRSDObject* pCNRSDObject,
                                                         GDBusConnection* connection,
                                                         GDBusMessage* message);
gboolean cnrsd_object_dbus_triggered_alarmd_fired_event(CNRSDObject* pCNRSDObject,
                                                        GDBusConnection* connection,
                                                        GDBusMessage* message);
gboolean _real_cnrsd_object_dbus_triggered_alarmd_fired_event(void* pObj);
gint cnrsd_object_alarm_remove_or_missed(ScheduleItem* item);
void __helper_cnrsd_object_do_alarm_event(CNRSDObject* pCNRSDObject, ScheduleItem* item);
unsigned long __cnrsd_generate_semi_random_alarm_id(void);

/* The reminder note. */
gboolean cnrsd_object_generate_alarm_from_item(CNRSDObject* pCNRSDObject, ScheduleItem* item);
void cnrsd_object_wakeup_cinerra(CNRSDObject* pCNRSD);

/* The D-Bus description of the exported object (interface com.corvane.cnrsd). */
GDBusInterfaceInfo* cnrsd_object_interface_info(void);

G_END_DECLS

#endif
