/* GDBus runs connection filters on its worker thread, where they may only
 * pass or take messages. The daemon's own members are therefore taken there
 * and handled on the main loop (so they also run inside the note's nested
 * loop), and the exported object at "/cnrsd" answers "add_event". */
#include "dbus.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "globals.h"

namespace {

// Connects the daemon to the buses, turns incoming calls into work on the CNRSDObject and builds
// the messages it sends. Calls to the members listed here go from session_filter through a
// Dispatch to dbus_handle_incoming_alarmd_message, while other calls to the exported object reach
// method_call. Outgoing calls are built by dbus_create_method_call_message and their replies read
// with dbus_iter_get_next_typed. dbus_create_connection has to run first, as it sets the
// connection and proxy that sending and name lookups use. A member added here also needs a branch
// in the handler, or its callers get an error.
constexpr const char* kOwnMembers[] = {"alarmd_fired_event", "startup_daemon", "update_alarms"};

// Carries one message from the worker thread to the main loop. It owns a reference to the
// connection and to the message; the object is borrowed and must outlive it.
struct Dispatch {
  CNRSDObject* object;
  GDBusConnection* connection;
  GDBusMessage* message;
};

// Runs on the worker thread and just reads the message. The object path is not compared, so a
// matching interface and member are enough.
bool is_own_member(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  if (g_strcmp0(g_dbus_message_get_interface(message), CNRSD_DBUS_INTERFACE) != 0) return false;
  const char* member = g_dbus_message_get_member(message);
  for (const char* own : kOwnMembers)
    if (g_strcmp0(member, own) == 0) return true;
  return false;
}

// Passing NULL to a %s in a log format is undefined, and header fields of a message may be absent.
const char* or_none(const char* s) { return s != nullptr ? s : "(none)"; }

bool wants_reply(GDBusMessage* message) {
  return (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0;
}

void send_empty_reply(GDBusConnection* connection, GDBusMessage* message) {
  if (!wants_reply(message)) return;
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  // Waits until the reply has been written out, so that it is not still queued if the process ends
  // soon afterwards.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_object_unref(reply);
}

void send_error_reply(GDBusConnection* connection, GDBusMessage* message, const char* name,
                      const char* text) {
  if (!wants_reply(message)) return;
  GDBusMessage* reply = g_dbus_message_new_method_error_literal(message, name, text);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(reply);
}

// The Dispatch stays alive until the handler returns, which can take as long as a note stays open.
// G_SOURCE_REMOVE makes this a single run, so freeing it here happens once.
gboolean dispatch_on_main(gpointer p) {
  auto* d = static_cast<Dispatch*>(p);
  if (dbus_handle_incoming_alarmd_message(d->connection, d->message, d->object) ==
      DBUS_HANDLER_RESULT_NOT_YET_HANDLED) {
    /* Nobody else serves these members: the caller gets an error at once. */
    send_error_reply(d->connection, d->message, "org.freedesktop.DBus.Error.Failed",
                     "The schedule could not be read");
  }
  g_object_unref(d->message);
  g_object_unref(d->connection);
  g_free(d);
  return G_SOURCE_REMOVE;
}

GDBusMessage* session_filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                             gpointer user_data) {
  // Returning the message lets GDBus go on with it; returning nullptr, as at the end, stops it
  // there, so the exported object does not see it.
  if (!incoming || !is_own_member(message)) return message;
  auto* d = g_new0(Dispatch, 1);
  d->object = static_cast<CNRSDObject*>(user_data);
  d->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  d->message = message; /* the filter's reference moves to the dispatch */
  // Each message gets its own source. GLib does not re-enter a source that is being dispatched, so
  // a shared one would stall while a note's nested loop runs.
  GSource* source = g_idle_source_new();
  // Idle sources normally run at a lower priority. At the default one, a message is handled ahead
  // of pending idle work, such as the deferred handling of a fired alarm.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, dispatch_on_main, d, nullptr);
  // A null context is the default one, which the main loop runs. The context keeps its own
  // reference, so the local one can be dropped next.
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return nullptr;
}

/* The sender of a fired alarm must be the alarm service itself: any other
 * peer could otherwise make the daemon call and start cinerra. */
bool sent_by_alarm_service(CNRSDObject* object, GDBusMessage* message) {
  gchar* owner = dbus_get_name_owner(object, ALARMD_DBUS_NAME);
  // Both sides are unique bus names; the bus itself fills in the sender. The NULL test is needed
  // because g_strcmp0 treats two NULLs as equal, which would accept a message without a sender
  // when no alarm service runs.
  bool ok = owner != nullptr && g_strcmp0(owner, g_dbus_message_get_sender(message)) == 0;
  g_free(owner);
  return ok;
}

// Serves the exported object. GDBus has checked the arguments against the introspection data by
// now, so one format fits both methods.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                 const gchar* method_name, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer user_data) {
  auto* object = static_cast<CNRSDObject*>(user_data);
  const gchar* title = nullptr;
  const gchar* description = nullptr;
  guint32 start = 0, service_id = 0, program_id = 0, channel_id = 0, service_type = 0;
  // With "&s" the strings point into parameters and are not copied: they must not be freed, or
  // kept after this call.
  g_variant_get(parameters, "(&s&suuuuu)", &title, &description, &start, &service_id, &program_id,
                &channel_id, &service_type);
  GError* error = nullptr;
  if (g_strcmp0(method_name, "add_event") == 0) {
    // Starts at 0, which tells cnrsd_object_add_event that no earlier id exists to fall back on.
    guint event_id = 0;
    cnrsd_object_add_event(object, title, description, start, service_id, program_id, channel_id,
                           service_type, &event_id, &error);
    // Answering consumes the invocation, so it must happen exactly once on each branch.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", event_id));
  } else {
    cnrsd_object_alarmd_fired_event(object, title, description, start, service_id, program_id,
                                    channel_id, service_type, &error);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (error != nullptr) g_error_free(error);
  cnrsd_object_renew_die_timeout_trig(object);
}

// The two empty slots are the property handlers; the interface declares no properties.
const GDBusInterfaceVTable kVTable = {method_call, nullptr, nullptr, {nullptr}};

// The value is the address of the argument, so for strings and paths it is a pointer to a pointer.
// The type code alone decides how it is read and has to match the variable. Null values and
// unknown codes add nothing to the message.
void append_argument(GVariantBuilder* builder, int type, const void* value) {
  if (value == nullptr) return;
  switch (type) {
    case CNRSD_DBUS_TYPE_STRING: {
      const char* s = *static_cast<const char* const*>(value);
      if (s != nullptr) g_variant_builder_add(builder, "s", s);
      break;
    }
    case CNRSD_DBUS_TYPE_OBJECT_PATH: {
      const char* s = *static_cast<const char* const*>(value);
      // Checked first because GVariant accepts nothing but well-formed object paths for "o".
      if (s != nullptr && g_variant_is_object_path(s)) g_variant_builder_add(builder, "o", s);
      break;
    }
    case CNRSD_DBUS_TYPE_UINT32:
      g_variant_builder_add(builder, "u", *static_cast<const guint32*>(value));
      break;
    case CNRSD_DBUS_TYPE_INT32:
      g_variant_builder_add(builder, "i", *static_cast<const gint32*>(value));
      break;
    case CNRSD_DBUS_TYPE_UINT64:
      g_variant_builder_add(builder, "t", *static_cast<const guint64*>(value));
      break;
    default:
      break;
  }
}

}  // namespace

// The session bus is required and the system bus is not: without the latter the daemon goes on,
// without the former it returns nullptr. Later failures are logged and the session connection is
// still returned, so a non-NULL result does not prove that the name was claimed.
GDBusConnection* dbus_create_connection(CNRSDObject* pObj) {
  CNRSD_TRACE_ENTRY();
  GError* error = nullptr;
  GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (system != nullptr) {
    // Losing the system bus must not end the daemon, whereas losing the session bus, set to TRUE
    // further down, does.
    g_dbus_connection_set_exit_on_close(system, FALSE);
    g_dbus_connection_add_filter(system, dbus_handle_incoming_system_message, pObj, nullptr);
  } else {
    g_clear_error(&error);
  }

  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    CNRSD_LOG("Failed to open connection to bus: %s\n", error->message);
    g_error_free(error);
    pObj->pDbusGConnection = nullptr;
    return nullptr;
  }
  pObj->pDbusGConnection = session;
  g_dbus_connection_set_exit_on_close(session, TRUE);

  /* Serve before claiming the name: GDBus answers a call that arrives with
   * no handler in place with an error at once. */
  g_dbus_connection_add_filter(session, session_filter, pObj, nullptr);
  if (g_dbus_connection_register_object(session, CNRSD_DBUS_OBJECT_PATH,
                                        cnrsd_object_interface_info(), &kVTable, pObj, nullptr,
                                        &error) == 0) {
    // The filter is already in place, so its own members are still served; what is lost is
    // add_event.
    CNRSD_LOG("Object registration failed: %s\n", error->message);
    g_clear_error(&error);
  }

  // The proxy is used for method calls alone, so loading properties and connecting signals would
  // be wasted work. It is kept because dbus_get_name_owner needs it later.
  pObj->pDbusGProxy = g_dbus_proxy_new_sync(
      session,
      static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                   G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
      nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", nullptr,
      &error);
  if (pObj->pDbusGProxy == nullptr) {
    CNRSD_LOG("Proxy call RequestName fail: %s\n", error->message);
    g_clear_error(&error);
    return session;
  }
  GVariant* result = g_dbus_proxy_call_sync(pObj->pDbusGProxy, "RequestName",
                                            g_variant_new("(su)", CNRSD_DBUS_NAME, 0u),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (result == nullptr) {
    CNRSD_LOG("Proxy call RequestName fail: %s\n", error->message);
    g_clear_error(&error);
  } else {
    g_variant_unref(result);
  }
  return session;
}

// Logs and passes the message on unchanged. A filter has to hand back the message it was given, or
// GDBus would treat it as consumed.
GDBusMessage* dbus_handle_incoming_system_message(GDBusConnection*, GDBusMessage* message,
                                                  gboolean incoming, gpointer) {
  if (incoming) dbus_dump_dbus_message("system", "incoming", message);
  return message;
}

// Runs on the main loop and may therefore make blocking calls. NOT_YET_HANDLED is not a quiet pass
// here, as dispatch_on_main answers it with an error reply.
DBusHandlerResult dbus_handle_incoming_alarmd_message(GDBusConnection* connection,
                                                      GDBusMessage* message, void* user_data) {
  CNRSD_TRACE_ENTRY();
  auto* object = CNRSD_OBJECT(user_data);
  dbus_dump_dbus_message("session", "incoming", message);
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char* member = g_dbus_message_get_member(message);
  bool own_interface = g_strcmp0(g_dbus_message_get_interface(message), CNRSD_DBUS_INTERFACE) == 0;

  if (own_interface && g_strcmp0(member, "alarmd_fired_event") == 0) {
    // Checked before the idle countdown is renewed, so a refused call does not keep the daemon
    // alive.
    if (!sent_by_alarm_service(object, message)) {
      CNRSD_LOG("alarmd_fired_event from %s refused: not the alarm service\n",
                or_none(g_dbus_message_get_sender(message)));
      send_error_reply(connection, message, "org.freedesktop.DBus.Error.AccessDenied",
                       "Only the alarm service may report fired alarms");
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    cnrsd_object_dbus_triggered_alarmd_fired_event(object, connection, message);
    cnrsd_object_renew_die_timeout_trig(object);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  // Needs no work beyond the reply: the message has found the daemon running, and renewing the
  // countdown gives it another 3.5 s.
  if (own_interface && g_strcmp0(member, "startup_daemon") == 0) {
    send_empty_reply(connection, message);
    cnrsd_object_renew_die_timeout_trig(object);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (own_interface && g_strcmp0(member, "update_alarms") == 0) {
    // Returns after missed reminders have been shown, so the caller's reply waits until those
    // notes are closed. FALSE means the store could not be opened, and the caller then gets an
    // error instead of an empty reply.
    if (!cnrsd_object_dbus_triggered_update_alarms_event(object, connection, message))
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    send_empty_reply(connection, message);
    cnrsd_object_renew_die_timeout_trig(object);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// The arguments are pairs of a type code and the address of a value, ended by a type of 0; "type,
// &count, 0" adds one value. Returns nullptr for an unknown target or a missing action; otherwise
// the caller owns the message.
GDBusMessage* dbus_create_method_call_message(DbusMessageTargetType eFor_target, const char* action,
                                              int iArg_type, ...) {
  const char* name = nullptr;
  const char* path = nullptr;
  if (eFor_target == DBUS_MESSAGE_TARGET_KESTO_ALARM_DAEMON) {
    name = ALARMD_DBUS_NAME;
    path = ALARMD_DBUS_PATH;
  } else if (eFor_target == DBUS_MESSAGE_TARGET_CINERRA) {
    name = CINERRA_DBUS_NAME;
    path = CINERRA_DBUS_PATH;
  }
  if (name == nullptr || action == nullptr) return nullptr;
  if (globals_debug_get_flags() & CNRSD_DEBUG_DBUS_METHOD_TARGET)
    CNRSD_LOG("Method call %s to %s %s\n", action, name, path);
  // The target's bus name doubles as its interface name, hence name twice.
  GDBusMessage* message = g_dbus_message_new_method_call(name, path, name, action);

  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
  bool any = false;
  va_list args;
  va_start(args, iArg_type);
  for (int type = iArg_type; type != 0; type = va_arg(args, int)) {
    // Reading each value as a pointer works for all types because callers pass addresses, never
    // the values themselves.
    const void* value = va_arg(args, const void*);
    if (value != nullptr) any = true;
    append_argument(&builder, type, value);
  }
  va_end(args);
  GVariant* body = g_variant_builder_end(&builder);
  // A call without arguments, such as "top_application", gets no body at all. Setting the body
  // takes over the floating variant; when it is not used, it has to be sunk and released here.
  if (any && g_variant_n_children(body) > 0) {
    g_dbus_message_set_body(message, body);
  } else {
    g_variant_unref(g_variant_ref_sink(body));
  }
  return message;
}

// Finds the next child of the wanted type and skips the others: for a body of ("x", 5), asking for
// an INT32 stores 5. The iterator stays behind the match, so a further call continues from there.
// On FALSE the holder is untouched, so callers can preset a default.
gboolean dbus_iter_get_next_typed(GVariantIter* pIter, int dmTarget_type, void* pHolder) {
  if (pIter == nullptr) return FALSE;
  // The type code is itself the one-letter type string, so it needs no lookup table, just a
  // closing zero.
  const char type_string[2] = {static_cast<char>(dmTarget_type), '\0'};
  if (!g_variant_type_string_is_valid(type_string)) return FALSE;
  for (GVariant* child = g_variant_iter_next_value(pIter); child != nullptr;
       child = g_variant_iter_next_value(pIter)) {
    if (g_variant_is_of_type(child, G_VARIANT_TYPE(type_string))) {
      if (pHolder != nullptr) {
        // Strings and paths are copied because the child is released below; the caller must free
        // them. Numbers are stored by value.
        if (dmTarget_type == CNRSD_DBUS_TYPE_STRING || dmTarget_type == CNRSD_DBUS_TYPE_OBJECT_PATH)
          *static_cast<gchar**>(pHolder) = g_variant_dup_string(child, nullptr);
        else
          g_variant_get(child, type_string, pHolder);
      }
      g_variant_unref(child);
      return TRUE;
    }
    g_variant_unref(child);
  }
  return FALSE;
}

gboolean dbus_iter_has_string(GVariant* pArg, const char* pMatchString) {
  // The type is tested first because g_variant_get_string accepts string-like variants alone.
  if (pArg == nullptr || !g_variant_is_of_type(pArg, G_VARIANT_TYPE_STRING)) return FALSE;
  return globals_cmp_string(g_variant_get_string(pArg, nullptr), pMatchString);
}

void dbus_dump_dbus_message(const char* pPrefix, const char* title, GDBusMessage* message) {
  // Tested before anything is formatted, so printing a whole body costs nothing while the flag is
  // off.
  if (!(globals_debug_get_flags() & CNRSD_DEBUG_DBUS_MESSAGE_PARSING)) {
    CNRSD_LOG("CNRSD_DEBUG_DBUS_MESSAGE_PARSING OFF\n");
    return;
  }
  if (message == nullptr) return;
  GVariant* body = g_dbus_message_get_body(message);
  // The body is borrowed from the message, but the printed text is new and freed below. "()" is
  // how an empty tuple prints, so a missing body looks the same as an empty one.
  gchar* args = body != nullptr ? g_variant_print(body, FALSE) : g_strdup("()");
  CNRSD_LOG(
      "%s %s: sender=%s destination=%s path=%s interface=%s member=%s signature=%s "
      "reply_serial=%u args=%s\n",
      pPrefix != nullptr ? pPrefix : "", title != nullptr ? title : "",
      or_none(g_dbus_message_get_sender(message)), or_none(g_dbus_message_get_destination(message)),
      or_none(g_dbus_message_get_path(message)), or_none(g_dbus_message_get_interface(message)),
      or_none(g_dbus_message_get_member(message)), or_none(g_dbus_message_get_signature(message)),
      g_dbus_message_get_reply_serial(message), args);
  g_free(args);
}

// Returns the unique name of the connection that owns name, as a new string the caller frees. The
// call blocks. NULL covers a missing proxy, a failed call and a name without an owner, which the
// bus reports as an error, so callers cannot tell these apart.
gchar* dbus_get_name_owner(CNRSDObject* pObj, const char* name) {
  if (pObj == nullptr || pObj->pDbusGProxy == nullptr) return nullptr;
  GVariant* result = g_dbus_proxy_call_sync(pObj->pDbusGProxy, "GetNameOwner",
                                            g_variant_new("(s)", name), G_DBUS_CALL_FLAGS_NONE, -1,
                                            nullptr, nullptr);
  if (result == nullptr) return nullptr;
  gchar* owner = nullptr;
  g_variant_get(result, "(s)", &owner);
  g_variant_unref(result);
  return owner;
}
