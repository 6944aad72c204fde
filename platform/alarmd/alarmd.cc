/* corvane-alarmd: the alarm service on the session bus ("com.corvane.alarmd").
 * It stays while events are pending (they are also kept in a file, so a
 * restart loses none) and leaves a few seconds after the last one. */
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alarmd_events.h"

namespace {

constexpr const char* kBusName = "com.corvane.alarmd";
constexpr const char* kPath = "/com/corvane/alarmd";
constexpr const char* kInterface = "com.corvane.alarmd";
// This runs only while the store is empty; each pass of schedule_next that finds it empty starts
// the five seconds again.
constexpr guint kIdleExitMs = 5000;

// State shared by the callbacks. It is used on the main loop; filter, which runs on GDBus's worker
// thread, does not touch it, so there is no lock. The two source ids are 0 when no timer is armed,
// and a timer callback clears its own field first, since an id must not be removed again once its
// source has gone. The store itself lives in main's frame.
struct Service {
  GDBusConnection* connection = nullptr;
  alarmd::EventStore* store = nullptr;
  GMainLoop* loop = nullptr;
  guint alarm_source = 0;
  guint idle_source = 0;
};

Service service;

void schedule_next();

// The store is checked again because schedule_next does not cancel this timer when an event is
// added meanwhile. The process then stays, and the next pass with an empty store arms a new
// countdown.
gboolean idle_exit(gpointer) {
  service.idle_source = 0;
  if (service.store->events().empty()) g_main_loop_quit(service.loop);
  return G_SOURCE_REMOVE;
}

void renew_idle_exit() {
  if (service.idle_source != 0) g_source_remove(service.idle_source);
  service.idle_source = g_timeout_add(kIdleExitMs, idle_exit, nullptr);
}

// Builds the one-way call that tells a service its alarm has fired. The four target strings must
// be well-formed D-Bus names, which valid_target has checked both for registered and for loaded
// events.
void call_back(const alarmd::Event& e) {
  GDBusMessage* m = g_dbus_message_new_method_call(e.service.c_str(), e.path.c_str(),
                                                   e.interface.c_str(), e.name.c_str());
  g_dbus_message_set_body(
      m, g_variant_new("(ssuuuuu)", e.title.c_str(), e.description.c_str(), e.program_time,
                       e.service_id, e.program_id, e.channel_id, 0u));
  g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  // This only queues the message; fire_due flushes the connection once the whole batch is queued.
  g_dbus_connection_send_message(service.connection, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(m);
  fprintf(stderr, "alarmd: event %d fired, called %s %s\n", e.id, e.service.c_str(),
          e.name.c_str());
}

/* Fires every event that is due by the wall clock, which may have been
 * changed since the timer was armed. */
gboolean fire_due(gpointer) {
  // The return value below removes this source, so the id is forgotten first; otherwise
  // schedule_next would try to remove the running timer.
  service.alarm_source = 0;
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  // The ids are collected first because remove erases from the map, which would invalidate the
  // iterator of a loop over it. With events at 100 s and 160 s and a clock of 130 s, only the
  // first is collected, and schedule_next then waits 30 s for the other.
  std::vector<gint32> due;
  for (const auto& [id, e] : service.store->events())
    if (e.time <= now) due.push_back(id);
  for (gint32 id : due) {
    // The call must come before remove, as it reads the event through a reference into the map.
    call_back(service.store->events().at(id));
    service.store->remove(id);
  }
  if (!due.empty()) {
    service.store->save();
    g_dbus_connection_flush_sync(service.connection, nullptr, nullptr);
  }
  schedule_next();
  return G_SOURCE_REMOVE;
}

// Keeps one timer, for the earliest event, and has to run after each change of the store. An event
// ten minutes away is reached in steps: the timer ends after a minute, fire_due finds nothing due
// and comes back here.
void schedule_next() {
  if (service.alarm_source != 0) g_source_remove(service.alarm_source);
  service.alarm_source = 0;
  if (service.store->events().empty()) {
    renew_idle_exit();
    return;
  }
  // The map is ordered by id, not by time, so all events are looked at.
  gint64 first = G_MAXINT64;
  for (const auto& [id, e] : service.store->events()) first = MIN(first, e.time);
  gint64 now_ms = g_get_real_time() / 1000;
  /* Re-checked at least every minute, so a changed wall clock is followed. */
  gint64 delay = alarmd::delay_until_ms(first, now_ms, 60 * 1000);
  // The cast loses nothing, as the delay lies between 0 and 60000. An event that fell due while
  // the process was not running gets 0 and fires as soon as the loop turns.
  service.alarm_source = g_timeout_add(static_cast<guint>(delay), fire_due, nullptr);
}

// Takes over the answer and releases it even when the caller asked for no reply.
void reply(GDBusMessage* call, GDBusMessage* answer) {
  if (!(g_dbus_message_get_flags(call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED))
    g_dbus_connection_send_message(service.connection, answer, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                   nullptr, nullptr);
  g_object_unref(answer);
}

/* Whether the peer with this unique name is the bus name `name` or owns it
 * now. */
bool peer_is(const char* sender, const std::string& name) {
  if (sender == nullptr) return false;
  // A service registered under its unique name, such as ":1.42", matches here without asking the
  // bus.
  if (name == sender) return true;
  // A unique name belongs to one connection for good, so one that differs from the sender cannot
  // be owned by it.
  if (name.empty() || name[0] == ':') return false;
  // Waits up to five seconds for the bus, and the main loop stands still meanwhile. A name without
  // an owner gives an error, hence null, and counts as no match.
  GVariant* result = g_dbus_connection_call_sync(
      service.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (result == nullptr) return false;
  const gchar* owner = nullptr;
  // "&s" borrows the string from result, so the comparison has to come before the unref.
  g_variant_get(result, "(&s)", &owner);
  bool same = g_strcmp0(owner, sender) == 0;
  g_variant_unref(result);
  return same;
}

// Runs on the main loop, called by dispatch. Each path through it passes exactly one answer to
// reply.
void handle_call(GDBusMessage* call) {
  const char* member = g_dbus_message_get_member(call);
  const char* sender = g_dbus_message_get_sender(call);
  if (g_strcmp0(member, "add_event") == 0) {
    alarmd::Event event;
    std::string error;
    if (!alarmd::parse_add_event(g_dbus_message_get_body(call), &event, &error)) {
      fprintf(stderr, "alarmd: registration from %s refused: %s\n", sender ? sender : "?",
              error.c_str());
      reply(call, g_dbus_message_new_method_error_literal(
                      call, "org.freedesktop.DBus.Error.InvalidArgs", error.c_str()));
      return;
    }
    /* An event calls back only the service that registered it: no peer can
     * make the service call members of someone else. */
    if (!peer_is(sender, event.service)) {
      fprintf(stderr, "alarmd: registration from %s for %s refused: not its service\n",
              sender ? sender : "?", event.service.c_str());
      reply(call, g_dbus_message_new_method_error_literal(
                      call, "org.freedesktop.DBus.Error.AccessDenied",
                      "an event may only call back the service that registers it"));
      return;
    }
    // The sender cannot be null here, because peer_is answers false for a null one.
    event.owner = sender;
    gint32 id = service.store->add(event);
    service.store->save();
    GDBusMessage* answer = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(answer, g_variant_new("(i)", id));
    reply(call, answer);
    fprintf(stderr, "alarmd: event %d at %" G_GINT64_FORMAT "\n", id, event.time);
    schedule_next();
  } else if (g_strcmp0(member, "del_event") == 0) {
    GVariant* body = g_dbus_message_get_body(call);
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) {
      gint32 id = 0;
      g_variant_get(body, "(i)", &id);
      auto found = service.store->events().find(id);
      if (found != service.store->events().end()) {
        const alarmd::Event& e = found->second;
        // The owner is a unique name, which changes when the client reconnects; the second test
        // lets the client delete its event if it owns the service name again.
        if (!peer_is(sender, e.owner) && !peer_is(sender, e.service)) {
          reply(call, g_dbus_message_new_method_error_literal(
                          call, "org.freedesktop.DBus.Error.AccessDenied",
                          "only the peer that registered an event may delete it"));
          return;
        }
        service.store->remove(id);
        service.store->save();
        schedule_next();
      }
    }
    // An unknown id or a body of another type gets the same empty reply, so deleting an event that
    // has already fired is no error.
    reply(call, g_dbus_message_new_method_reply(call));
  } else {
    reply(call, g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                "No such method: %s", member));
  }
}

gboolean dispatch(gpointer p) {
  auto* call = static_cast<GDBusMessage*>(p);
  handle_call(call);
  g_object_unref(call);
  return G_SOURCE_REMOVE;
}

/* GDBus checks registered objects' signatures; the registration message has
 * a variable one, so calls are taken here (worker thread) and handled on the
 * main loop. */
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Returning the message lets GDBus handle it as usual; returning null means it has been taken.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), kPath) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), kInterface) != 0)
    return message;
  // The reference held by the filter passes to dispatch, which releases it after the call is
  // handled.
  g_idle_add(dispatch, message);
  return nullptr;
}

bool claim_name() {
  GVariant* result = g_dbus_connection_call_sync(
      service.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kBusName, 4u /* no queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (result == nullptr) return false;
  guint32 code = 0;
  g_variant_get(result, "(u)", &code);
  g_variant_unref(result);
  // In the D-Bus protocol 1 means the name is now ours and 4 that it already was; the other
  // replies leave it with another owner.
  return code == 1 || code == 4;
}

}  // namespace

int main() {
  GError* error = nullptr;
  service.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (service.connection == nullptr) {
    fprintf(stderr, "alarmd: no session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  gchar* file = g_build_filename(g_get_user_data_dir(), "corvane-alarmd", "events", nullptr);
  alarmd::EventStore store(file);
  g_free(file);
  if (store.load() > 0) store.save();
  service.store = &store;
  service.loop = g_main_loop_new(nullptr, FALSE);

  // The store is loaded and the filter installed before the name is claimed, because calls can
  // arrive as soon as the name is owned. Those that come early wait as idle sources until the loop
  // runs.
  g_dbus_connection_add_filter(service.connection, filter, nullptr, nullptr);
  if (!claim_name()) {
    fprintf(stderr, "alarmd: %s is taken\n", kBusName);
    return 1;
  }
  schedule_next();
  g_main_loop_run(service.loop);
  g_main_loop_unref(service.loop);
  g_object_unref(service.connection);
  return 0;
}
