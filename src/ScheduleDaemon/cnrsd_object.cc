/* CNRSDObject: life cycle, idle exit, alarm registration and the note cycle.
 * Everything runs on the main loop; the note's nested loop lets further
 * messages in while it is open. */
#include "cnrsd_object.h"

#include <cstdio>

#include "dbus.h"
#include "globals.h"
#include "schedule.h"

// Keeps scheduled reminders registered with the alarm service, shows a note when one falls due and
// ends the daemon after a spell of silence. The bus code calls in with a new event, a fired alarm
// or an update request. Fired alarms and missed ones meet in __helper_cnrsd_object_do_alarm_event,
// which re-reads the row and then lets cnrsd_object_generate_alarm_from_item open the note and
// pass the answer to cinerra. The object's connection and proxy must be set before anything is
// sent, and bGenerating_alarm holds off the idle exit while a note is open.
G_DEFINE_TYPE(CNRSDObject, cnrsd_object, G_TYPE_OBJECT)

namespace {

// Must agree with CNRSD_IDLE_EXIT_SECONDS, which is what the log prints: 3500 ms is 3.5 s.
constexpr guint kDieTimeoutMs = 3500;
// A reminder that is already due is registered this far ahead of the clock, so that the alarm time
// still lies in the future.
constexpr time_t kLateAlarmDelaySeconds = 2;
constexpr int kResponseClose = 0;
// This number also travels to cinerra as the first argument of "alarm_action", so it is part of
// that call's contract as well as a dialog response.
constexpr int kResponseWatch = 2;
constexpr gint kServiceTypeProgramGuide = 7;
constexpr gint32 kAlarmFlags = 0x101;

// Added to the clock to keep ids made within the same second apart.
unsigned long registration_counter = 0;
unsigned long missing_id_counter = 1;

// Both methods take the same seven inputs, two strings and five unsigned integers, because
// method_call unpacks them with a single format string. Change the two together. The interface has
// to stay the first in the node, since cnrsd_object_interface_info hands out entry 0.
constexpr const char kIntrospection[] =
    "<node>"
    " <interface name='com.corvane.cnrsd'>"
    "  <method name='add_event'>"
    "   <arg name='program_title' type='s' direction='in'/>"
    "   <arg name='program_description' type='s' direction='in'/>"
    "   <arg name='program_start_time' type='u' direction='in'/>"
    "   <arg name='service_id' type='u' direction='in'/>"
    "   <arg name='program_id' type='u' direction='in'/>"
    "   <arg name='channel_id' type='u' direction='in'/>"
    "   <arg name='service_type' type='u' direction='in'/>"
    "   <arg name='event_id' type='u' direction='out'/>"
    "  </method>"
    "  <method name='alarmd_fired_event'>"
    "   <arg name='program_title' type='s' direction='in'/>"
    "   <arg name='program_description' type='s' direction='in'/>"
    "   <arg name='program_start_time' type='u' direction='in'/>"
    "   <arg name='service_id' type='u' direction='in'/>"
    "   <arg name='program_id' type='u' direction='in'/>"
    "   <arg name='channel_id' type='u' direction='in'/>"
    "   <arg name='service_type' type='u' direction='in'/>"
    "  </method>"
    "  <signal name='fired_event_note'>"
    "   <arg type='s'/><arg type='s'/><arg type='u'/><arg type='u'/><arg type='u'/>"
    "   <arg type='u'/>"
    "  </signal>"
    " </interface>"
    "</node>";

/* The wall clock in whole seconds, read as the alarm service reads it.
 * time() comes from the coarse clock, which lags the precise one by up to a
 * kernel tick: an alarm fired on the second at which a reminder becomes due
 * would otherwise find the reminder a second too early and skip it. */
time_t wall_clock_now() { return static_cast<time_t>(g_get_real_time() / G_USEC_PER_SEC); }

// Gate for the paths that read the schedule. On FALSE the update and fired-alarm handlers give up,
// while only_a_recording answers "no", so that an alarm is still registered.
gboolean store_is_open(CNRSDObject* self) {
  if (scm_initialize(self->pIptv_app_config)) return TRUE;
  CNRSD_LOG("schedule manager init failed\n");
  return FALSE;
}

// Calls a method without arguments and asks for no result. Without a platform context it does
// nothing, so the note still works when the platform could not be initialised.
void call_cinerra(CNRSDObject* self, const char* method) {
  if (self->pKesto_context == nullptr) return;
  kesto_rpc_run_with_defaults(self->pKesto_context, "cinerra", method, nullptr, KESTO_TYPE_INVALID);
}

/* Whether cinerra runs is told by its bus name: a lock file left behind by
 * a crash would otherwise keep Watch from starting it. */
gboolean cinerra_is_running(CNRSDObject* self) {
  // NULL also comes back when the lookup fails or there is no proxy; both count as not running.
  gchar* owner = dbus_get_name_owner(self, CINERRA_DBUS_NAME);
  gboolean running = owner != nullptr;
  g_free(owner);
  return running;
}

void remove_row(ScheduleItem* item) {
  gint removed = 0;
  scm_remove_item(item->schedule_id, FALSE, &removed);
}

// Sends one "add_event" to the alarm service and returns the id from its reply. An id of 0 alone
// is ambiguous, so *replied tells a reply without a usable id (TRUE) from a call that failed
// (FALSE); cnrsd_object_add_event treats the two differently.
guint32 register_with_alarm_service(CNRSDObject* self, const char* title, const char* description,
                                    guint start, guint service_id, guint program_id,
                                    guint channel_id, gboolean* replied) {
  time_t now = wall_clock_now();
  // The alarm is set one lead time before the start. If that moment has been reached, it becomes
  // now + 2 instead: with now = 1000, a reminder due at 990 is registered for 1002, and one due at
  // 1500 stays at 1500.
  guint32 alarm_time = static_cast<guint32>(cnrsd_object_alarming_is_ok(start)
                                                ? now + kLateAlarmDelaySeconds
                                                : start - SCM_REMINDER_LEAD_SECONDS);
  // The message builder takes the address of each value, so even constant keys and paths need a
  // named variable here.
  const char* event_path = "/AlarmdEvent";
  const char* action_path = "/AlarmdActionDbus";
  const char* k_time = "time";
  const char* k_action = "action";
  const char* k_flags = "flags";
  const char* k_title = "param_program_title";
  const char* k_description = "param_program_description";
  const char* k_program_time = "param_program_time";
  const char* k_service_id = "param_service_id";
  const char* k_program_id = "param_program_id";
  const char* k_channel_id = "param_channel_id";
  const char* k_name = "name";
  const char* v_name = "alarmd_fired_event";
  const char* k_path = "path";
  const char* v_path = CNRSD_DBUS_OBJECT_PATH;
  const char* k_interface = "interface";
  const char* v_interface = CNRSD_DBUS_INTERFACE;
  const char* k_service = "service";
  const char* v_service = CNRSD_DBUS_NAME;
  const char* bare[] = {"title",           "message",      "sound",          "icon",
                        "recurr_interval", "recurr_count", "snooze_interval"};
  // These counts tell the receiver how many key/value pairs follow. The event has "time" and
  // "action"; the action has 11, from "flags" to "service". Adding or dropping a pair below means
  // changing the count too.
  guint32 event_pairs = 2;
  guint32 action_pairs = 11;
  gint32 flags = kAlarmFlags;
  guint32 program_time = start;
  guint32 service = service_id;
  guint32 program = program_id;
  guint32 channel = channel_id;
  const int S = CNRSD_DBUS_TYPE_STRING;
  const int U = CNRSD_DBUS_TYPE_UINT32;
  // The order is the layout of the message: event path and its pairs, action path and its pairs,
  // then the seven bare names. The name, path, interface and service pairs direct the fired alarm
  // back to this daemon. The closing 0 ends the argument list.
  GDBusMessage* message = dbus_create_method_call_message(
      DBUS_MESSAGE_TARGET_KESTO_ALARM_DAEMON, "add_event", CNRSD_DBUS_TYPE_OBJECT_PATH, &event_path,
      U, &event_pairs, S, &k_time, U, &alarm_time, S, &k_action, CNRSD_DBUS_TYPE_OBJECT_PATH,
      &action_path, U, &action_pairs, S, &k_flags, CNRSD_DBUS_TYPE_INT32, &flags, S, &k_title, S,
      &title, S, &k_description, S, &description, S, &k_program_time, U, &program_time, S,
      &k_service_id, U, &service, S, &k_program_id, U, &program, S, &k_channel_id, U, &channel, S,
      &k_name, S, &v_name, S, &k_path, S, &v_path, S, &k_interface, S, &v_interface, S, &k_service,
      S, &v_service, S, &bare[0], S, &bare[1], S, &bare[2], S, &bare[3], S, &bare[4], S, &bare[5],
      S, &bare[6], 0);
  GDBusMessage* reply = cnrsd_object_send_dbus_message_block(self, message);
  g_object_unref(message);
  *replied = reply != nullptr;
  gint32 id = 0;
  if (reply != nullptr) {
    // The body belongs to the reply, so the reply is released after the id has been read. Without
    // an INT32 in the body the id stays 0.
    GVariant* body = g_dbus_message_get_body(reply);
    if (body != nullptr) {
      GVariantIter iter;
      g_variant_iter_init(&iter, body);
      dbus_iter_get_next_typed(&iter, CNRSD_DBUS_TYPE_INT32, &id);
    }
    g_object_unref(reply);
  }
  return static_cast<guint32>(id);
}

// The handler returns FALSE on both of its paths, so the idle source runs once and is dropped.
gboolean idle_alarm_handling(gpointer object) {
  return _real_cnrsd_object_dbus_triggered_alarmd_fired_event(object);
}

}  // namespace

// The configuration was obtained from the platform context and is therefore freed before the
// context. The parent's finalize comes last because it releases the instance itself.
static void cnrsd_object_finalize(GObject* object) {
  auto* self = CNRSD_OBJECT(object);
  iptv_free_config(self->pIptv_app_config);
  self->pIptv_app_config = nullptr;
  if (self->pKesto_context != nullptr) kesto_deinitialize(self->pKesto_context);
  self->pKesto_context = nullptr;
  if (self->pDbusGProxy != nullptr) g_object_unref(self->pDbusGProxy);
  if (self->pDbusGConnection != nullptr) g_object_unref(self->pDbusGConnection);
  G_OBJECT_CLASS(cnrsd_object_parent_class)->finalize(object);
}

static void cnrsd_object_class_init(CNRSDObjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = cnrsd_object_finalize;
  // The six argument types mirror the signal in kIntrospection: two strings, then four unsigned
  // integers.
  g_signal_new("fired_event_note", G_TYPE_FROM_CLASS(klass),
               static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED), 0, nullptr,
               nullptr, nullptr, G_TYPE_NONE, 6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_UINT,
               G_TYPE_UINT, G_TYPE_UINT, G_TYPE_UINT);
}

// A missing platform context does not stop construction: the object then has no configuration, and
// the methods that use the context test it first. The bus connection, proxy and main loop are not
// set here; they start as NULL because GObject clears new instances.
static void cnrsd_object_init(CNRSDObject* self) {
  self->pKesto_context = kesto_initialize("cnrsd", "1.0", FALSE, nullptr);
  if (self->pKesto_context != nullptr) {
    self->pIptv_app_config = iptv_get_application_config(self->pKesto_context);
    /* The context is kept even then: the store is retried at every event,
     * and the note cycle needs the context to reach cinerra. */
    if (!scm_initialize(self->pIptv_app_config)) CNRSD_LOG("schedule manager init failed\n");
  } else {
    CNRSD_LOG("No kesto\n");
  }
  self->iTimeout_die = 0;
  self->bGenerating_alarm = FALSE;
}

CNRSDObject* cnrsd_object_new(void) {
  return CNRSD_OBJECT(g_object_new(CNRSD_TYPE_OBJECT, nullptr));
}

// Parses the XML on the first call and keeps the result for the life of the process. Callers get a
// borrowed pointer and must not free it.
GDBusInterfaceInfo* cnrsd_object_interface_info(void) {
  static GDBusNodeInfo* node = nullptr;
  if (node == nullptr) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// Restarts the countdown rather than adding to it: with messages at 0 s and 2 s, the exit comes at
// 5.5 s. The old source is removed first, otherwise it would still fire at 3.5 s.
void cnrsd_object_renew_die_timeout_trig(void* user_data) {
  auto* self = CNRSD_OBJECT(user_data);
  if (self->iTimeout_die != 0) g_source_remove(self->iTimeout_die);
  self->iTimeout_die = g_timeout_add(kDieTimeoutMs, cnrsd_object_timeout_die_trig, self);
  CNRSD_LOG("Killing mainloop in %.3f secs\n", CNRSD_IDLE_EXIT_SECONDS);
}

gboolean cnrsd_object_timeout_die_trig(void* user_data) {
  auto* self = CNRSD_OBJECT(user_data);
  // A note's nested loop dispatches this timer too. Returning TRUE keeps the source and its stored
  // id valid, so the check comes round again after another 3.5 s.
  if (self->bGenerating_alarm) {
    CNRSD_LOG("Alarm generating process on .. try again later..\n");
    return TRUE;
  }
  self->iTimeout_die = 0; /* the source ends with this call */
  if (self->pMain_loop != nullptr) g_main_loop_quit(self->pMain_loop);
  return FALSE;
}

// The main loop does not run while this waits, unlike during a note. An error reply is turned into
// NULL as well, so a non-NULL result is a real answer.
GDBusMessage* cnrsd_object_send_dbus_message_block(CNRSDObject* pCNRSD, GDBusMessage* pMsg) {
  CNRSD_TRACE_ENTRY();
  if (!CNRSD_IS_OBJECT(pCNRSD) || pMsg == nullptr) {
    CNRSD_LOG("Bail\n");
    return nullptr;
  }
  if (pCNRSD->pDbusGConnection == nullptr) return nullptr;
  GError* error = nullptr;
  // -1 selects the default timeout of GDBus.
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      pCNRSD->pDbusGConnection, pMsg, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, &error);
  if (reply != nullptr && g_dbus_message_to_gerror(reply, &error)) {
    g_object_unref(reply);
    reply = nullptr;
  }
  if (reply == nullptr) {
    // A local failure such as a timeout carries no remote error name, hence the empty string in
    // the log.
    gchar* name = error != nullptr ? g_dbus_error_get_remote_error(error) : nullptr;
    CNRSD_LOG("Sending error: %s(%s)\n", name != nullptr ? name : "",
              error != nullptr ? error->message : "");
    g_free(name);
    g_clear_error(&error);
    return nullptr;
  }
  dbus_dump_dbus_message("session", "reply", reply);
  return reply;
}

// Takes a programme's start time and tells whether its reminder is due: the start is at most one
// lead time away or already past. The boundary counts as due, which matches an alarm set for
// exactly start minus lead.
gboolean cnrsd_object_alarming_is_ok(time_t theTime) {
  return theTime <= wall_clock_now() + SCM_REMINDER_LEAD_SECONDS;
}

// Two calls in second 1000 with the counter at 0 give 1000 and 1001. As the counter grows with
// each call, ids from here keep rising within one run unless the clock is set back.
unsigned long __cnrsd_generate_semi_random_alarm_id(void) {
  return static_cast<unsigned long>(wall_clock_now()) + registration_counter++;
}

/* The schedule store asks for an alarm for every item it adds, recordings
 * too; a recording is started by its plug-in's own recorder, so an item
 * that is only a recording gets no alarm (and no reminder note). */
static gboolean only_a_recording(CNRSDObject* self, guint service_id, guint program_id) {
  // With no store to ask, the alarm is registered: an unneeded alarm does little, since the note
  // depends on the stored rows.
  if (!store_is_open(self)) return FALSE;
  ScheduleItem* recording = scm_get_item_by_program(static_cast<gint>(service_id),
                                                    static_cast<gint>(program_id), SCM_TYPE_RECORD);
  ScheduleItem* reminder = scm_get_item_by_program(static_cast<gint>(service_id),
                                                   static_cast<gint>(program_id), SCM_TYPE_ALARM);
  gboolean only = recording != nullptr && reminder == nullptr;
  scm_free_schedule_item(recording);
  scm_free_schedule_item(reminder);
  return only;
}

// *ppuiRetVal is read as well as written: it brings in the id known so far. A recording gives 0; a
// reply gives the service's id, or a generated one if that is 0; with no reply an incoming 42
// stays 42, while an incoming 0 is replaced by a generated id. The result is TRUE in all these
// cases, so callers must look at the id.
gboolean cnrsd_object_add_event(CNRSDObject* pCNRSD, const char* program_title,
                                const char* program_description, guint program_start_time,
                                guint service_id, guint program_id, guint channel_id, guint,
                                guint* ppuiRetVal, GError**) {
  CNRSD_TRACE_ENTRY();
  if (only_a_recording(pCNRSD, service_id, program_id)) {
    CNRSD_LOG("No alarm for the recording of %s\n", program_title != nullptr ? program_title : "");
    *ppuiRetVal = 0;
    cnrsd_object_renew_die_timeout_trig(pCNRSD);
    return TRUE;
  }
  gboolean replied = FALSE;
  guint32 id = register_with_alarm_service(pCNRSD, program_title, program_description,
                                           program_start_time, service_id, program_id, channel_id,
                                           &replied);
  if (replied) {
    if (id == 0) {
      CNRSD_LOG("No alarmd running ?, generating ID\n");
      id = static_cast<guint32>(__cnrsd_generate_semi_random_alarm_id());
    }
    *ppuiRetVal = id;
  } else if (*ppuiRetVal == 0) {
    *ppuiRetVal = static_cast<guint32>(__cnrsd_generate_semi_random_alarm_id());
  }
  cnrsd_object_renew_die_timeout_trig(pCNRSD);
  return TRUE;
}

// Does no work, because session_filter takes calls to this member on the daemon's interface before
// the exported object sees them. The fired alarm is handled on that path.
gboolean cnrsd_object_alarmd_fired_event(CNRSDObject*, const char*, const char*, guint, guint,
                                         guint, guint, guint, GError**) {
  return TRUE;
}

// Sorts a registered item: 0 leaves it alone, 1 means its note was shown and the row can go, 2
// puts it forward as missed. The shown test precedes the time test, so an old item is not put
// forward again. A 2 does not promise a note, as __helper_cnrsd_object_do_alarm_event applies its
// own checks.
gint cnrsd_object_alarm_remove_or_missed(ScheduleItem* item) {
  if (item == nullptr || item->alarm_id == 0) return 0;
  if (item->alarmed == 1) return 1;
  return cnrsd_object_alarming_is_ok(item->start_time - SCM_REMINDER_LEAD_SECONDS) ? 2 : 0;
}

// Works in two passes: first it clears or shows what is already registered, then it registers what
// is not. FALSE means that the store could not be opened, and the bus code turns it into an error
// reply.
gboolean cnrsd_object_dbus_triggered_update_alarms_event(CNRSDObject* pCNRSDObject,
                                                         GDBusConnection*, GDBusMessage*) {
  CNRSD_TRACE_ENTRY();
  pCNRSDObject->tsAlarm_triggered = wall_clock_now();
  if (!store_is_open(pCNRSDObject)) return FALSE;

  int missed = 0;
  GList* registered = schedule_get_scm_alarm_events_set_to_alarmd(1);
  for (GList* l = registered; l != nullptr; l = l->next) {
    auto* item = static_cast<ScheduleItem*>(l->data);
    switch (cnrsd_object_alarm_remove_or_missed(item)) {
      case 1:
        remove_row(item);
        break;
      case 2:
        __helper_cnrsd_object_do_alarm_event(pCNRSDObject, item);
        ++missed;
        // Showing the note sets alarmed on this same item, so its row goes at once rather than at
        // the next update. An item that was skipped as not yet due keeps its row.
        if (item->alarmed) remove_row(item);
        break;
      default:
        break;
    }
  }
  scm_free_schedule_list(registered);
  if (missed > 0) CNRSD_LOG("%d missed alarms\n", missed);

  // Read after the notes have closed, so it reflects changes made to the schedule while they were
  // open.
  GList* fresh = schedule_get_scm_alarm_events_not_set_to_alarmd(1);
  for (GList* l = fresh; l != nullptr; l = l->next) {
    auto* item = static_cast<ScheduleItem*>(l->data);
    // Passes the stored id in, so that a failed call to the alarm service does not overwrite it.
    guint id = static_cast<guint>(item->alarm_id);
    cnrsd_object_add_event(
        pCNRSDObject, item->title, item->description, static_cast<guint>(item->start_time),
        static_cast<guint>(item->service_id), static_cast<guint>(item->program_id),
        static_cast<guint>(item->channel_id), static_cast<guint>(item->service_type), &id, nullptr);
    // Generated ids are saved too; a non-zero id is what makes the item count as registered later
    // on.
    item->alarm_id = static_cast<gint>(id);
    scm_update_item(item);
  }
  scm_free_schedule_list(fresh);
  return TRUE;
}

// Puts the work off to an idle callback, so the message handler can return and release its message
// before a note opens. The idle source holds no reference to the object, which must therefore
// outlive it.
gboolean cnrsd_object_dbus_triggered_alarmd_fired_event(CNRSDObject* pCNRSDObject, GDBusConnection*,
                                                        GDBusMessage*) {
  CNRSD_TRACE_ENTRY();
  if (g_idle_add(idle_alarm_handling, pCNRSDObject) == 0) {
    CNRSD_LOG("Idle add failed, fallback!\n");
    _real_cnrsd_object_dbus_triggered_alarmd_fired_event(pCNRSDObject);
  }
  return TRUE;
}

// Shows every reminder due at one reading of the clock, one after the other. The list is read once
// and can age while a note is open, which is why each item is checked against the store again
// before it is shown.
gboolean _real_cnrsd_object_dbus_triggered_alarmd_fired_event(void* pObj) {
  CNRSD_TRACE_ENTRY();
  auto* self = CNRSD_OBJECT(pObj);
  time_t now = wall_clock_now();
  self->tsAlarm_triggered = now;
  if (!store_is_open(self)) return FALSE;
  GList* due = schedule_get_scm_alarm_events_not_alarmed_yet(now);
  for (GList* l = due; l != nullptr; l = l->next)
    __helper_cnrsd_object_do_alarm_event(self, static_cast<ScheduleItem*>(l->data));
  scm_free_schedule_list(due);
  return FALSE;
}

/* A list read before a nested note opened may be stale: the row may have
 * been shown or removed meanwhile. The file has the truth. */
static gboolean refresh_from_store(ScheduleItem* item) {
  ScheduleItem* fresh = scm_get_item(item->schedule_id);
  if (fresh == nullptr) return FALSE;
  item->alarm_id = fresh->alarm_id;
  item->alarmed = fresh->alarmed;
  item->start_time = fresh->start_time;
  scm_free_schedule_item(fresh);
  return TRUE;
}

void __helper_cnrsd_object_do_alarm_event(CNRSDObject* pCNRSDObject, ScheduleItem* item) {
  CNRSD_TRACE_ENTRY();
  gboolean present = refresh_from_store(item);
  // All three conditions are needed: the row may have been deleted, moved to a later time or
  // already shown by another note. If two lists hold the same reminder, the second finds alarmed
  // set and ends in the log line.
  if (present && cnrsd_object_alarming_is_ok(item->start_time) && !item->alarmed) {
    /* A shown reminder needs an id, or the next update would not remove it. */
    if (item->alarm_id == 0)
      item->alarm_id = static_cast<gint>(wall_clock_now() +
                                         static_cast<time_t>(missing_id_counter++));
    scm_update_item(item);
    cnrsd_object_generate_alarm_from_item(pCNRSDObject, item);
  } else {
    CNRSD_LOG("Skipped alarm of %s { %s }\n", item->title != nullptr ? item->title : "",
              item->description != nullptr ? item->description : "");
  }
}

// Runs the whole note cycle and returns once the user has answered. It expects an item that the
// caller has just checked against the store.
gboolean cnrsd_object_generate_alarm_from_item(CNRSDObject* pCNRSDObject, ScheduleItem* item) {
  CNRSD_TRACE_ENTRY();
  pCNRSDObject->bGenerating_alarm = TRUE;
  CNRSD_LOG("Reminder note for %s (schedule %d)\n", item->title != nullptr ? item->title : "",
            item->schedule_id);
  // Saved before the dialog opens: a message handled in the nested loop re-reads the row and would
  // otherwise open a second note for the same reminder.
  item->alarmed = TRUE;
  scm_update_item(item);
  call_cinerra(pCNRSDObject, "alarm_pre_action");

  gchar* text = schedule_format_reminder_message_from_scm_schedule_item(item);
  int response;
  // Reminders of this type offer no Watch button. Button label and response pairs end with
  // nullptr.
  if (item->service_type == kServiceTypeProgramGuide) {
    response = globals_show_dialog(GTK_MESSAGE_INFO, "Reminder", text, pCNRSDObject->pKesto_context,
                                   "Close", kResponseClose, nullptr);
  } else {
    response = globals_show_dialog(GTK_MESSAGE_INFO, "Reminder", text, pCNRSDObject->pKesto_context,
                                   "Close", kResponseClose, "Watch", kResponseWatch, nullptr);
  }
  g_free(text);
  call_cinerra(pCNRSDObject, "alarm_post_action");

  // Asked after the dialog has closed, because cinerra may have started or ended while the note
  // was open.
  gboolean running = cinerra_is_running(pCNRSDObject);
  // Close (0) sends nothing. Watch (2) is passed on in any case, after starting cinerra if need
  // be. Another response is passed on just when cinerra already runs, so it does not start the
  // program.
  if (response != kResponseClose && (running || response == kResponseWatch)) {
    if (!running) {
      CNRSD_LOG("Cinerra not running, need jump-start dbus-message\n");
      cnrsd_object_wakeup_cinerra(pCNRSDObject);
    }
    if (pCNRSDObject->pKesto_context != nullptr) {
      // The arguments are type and value pairs closed by KESTO_TYPE_INVALID. Note the order of the
      // ids, programme, channel, service, which differs from that of add_event.
      kesto_rpc_run_with_defaults(
          pCNRSDObject->pKesto_context, "cinerra", "alarm_action", nullptr, KESTO_TYPE_INT,
          response, KESTO_TYPE_INT, item->program_id, KESTO_TYPE_INT, item->channel_id,
          KESTO_TYPE_INT, item->service_id, KESTO_TYPE_INT, item->service_type, KESTO_TYPE_STRING,
          item->title, KESTO_TYPE_STRING, item->description, KESTO_TYPE_INVALID);
    }
  }
  pCNRSDObject->bGenerating_alarm = FALSE;
  return TRUE;
}

// Waits for the reply so that "alarm_action" follows once cinerra has answered. The message does
// not forbid auto-start, so the bus may launch the program to deliver it. A failure is not
// reported to the caller, which goes on to send the action either way.
void cnrsd_object_wakeup_cinerra(CNRSDObject* pCNRSD) {
  GDBusMessage* message = dbus_create_method_call_message(DBUS_MESSAGE_TARGET_CINERRA,
                                                          "top_application", 0);
  GDBusMessage* reply = cnrsd_object_send_dbus_message_block(pCNRSD, message);
  if (reply != nullptr) g_object_unref(reply);
  if (message != nullptr) g_object_unref(message);
}
