/* netvo over GIO's network monitor. Every connection object belongs to the
 * main context it was created in; events are always delivered there from an
 * idle source, so connect requests from worker threads and monitor changes
 * seen in another context arrive in the owner's main loop. */
#include "netvo.h"

#include <gio/gio.h>

#include <cstring>

// Built on the stack of emit_event and passed through the signal as a bare pointer; a handler that
// needs the status later has to copy the number out.
struct _NetvoConnectionEvent {
  gint status;
};

// The object holds a reference on context until finalize and on monitor until dispose. changed_id
// is non-zero only while automatic is TRUE.
struct _NetvoConnection {
  GObject parent_instance;
  GMainContext* context;
  GNetworkMonitor* monitor;
  gulong changed_id;
  gboolean automatic;
  /* Last state reported by automatic events; only touched in context. */
  gint reported_status;
};

G_DEFINE_FINAL_TYPE(NetvoConnection, netvo_connection, G_TYPE_OBJECT)

namespace {

enum { PROP_0, PROP_AUTOMATIC_CONNECTION_EVENTS };
enum { SIGNAL_CONNECTION_EVENT, N_SIGNALS };
guint signals[N_SIGNALS];

gint forced = -1; /* NetvoForce once read; -1 before the environment was read */

/* Live connections, as weak references, for forced state changes. */
GMutex registry_lock;
// A node owns a heap-allocated GWeakRef, because an initialised weak reference must keep its
// address. The list is touched with registry_lock held.
GList* registry = nullptr;

// Reads the environment on first use. If two threads get here together, or netvo_force_state
// stores a value in between, the exchange from -1 succeeds for one writer only, and the final read
// makes the callers agree on what was stored. Values other than the two known words count as no
// override.
NetvoForce forced_state() {
  gint value = g_atomic_int_get(&forced);
  if (value >= 0) return static_cast<NetvoForce>(value);
  const gchar* env = g_getenv("NETVO_FORCE");
  NetvoForce initial = NETVO_FORCE_NONE;
  if (g_strcmp0(env, "online") == 0) initial = NETVO_FORCE_ONLINE;
  if (g_strcmp0(env, "offline") == 0) initial = NETVO_FORCE_OFFLINE;
  g_atomic_int_compare_and_exchange(&forced, -1, initial);
  return static_cast<NetvoForce>(g_atomic_int_get(&forced));
}

// The override wins over the monitor. The result is CONNECTED or DISCONNECTED, never
// DISCONNECTING.
gint current_status(NetvoConnection* self) {
  switch (forced_state()) {
    case NETVO_FORCE_ONLINE:
      return NETVO_STATUS_CONNECTED;
    case NETVO_FORCE_OFFLINE:
      return NETVO_STATUS_DISCONNECTED;
    case NETVO_FORCE_NONE:
      break;
  }
  return g_network_monitor_get_network_available(self->monitor) ? NETVO_STATUS_CONNECTED
                                                                : NETVO_STATUS_DISCONNECTED;
}

void emit_event(NetvoConnection* self, gint status) {
  NetvoConnectionEvent event{status};
  g_signal_emit(self, signals[SIGNAL_CONNECTION_EVENT], 0, &event);
}

/* What an idle delivery should do. */
enum class Delivery { kChangesOnly, kAlways };

// The reference keeps the connection alive while the event waits, even if its owner lets go in the
// meantime.
struct PendingEvent {
  NetvoConnection* self; /* one reference */
  Delivery delivery;
};

// The state is read here, not when the event was posted, so quick changes collapse: offline and
// online again before the idle source runs leaves status 0 equal to reported_status 0, and nothing
// is emitted. reported_status is updated before the emission, so a handler that runs a nested main
// loop does not get the same change twice.
gboolean deliver(gpointer data) {
  auto* pending = static_cast<PendingEvent*>(data);
  NetvoConnection* self = pending->self;
  gint status = current_status(self);
  if (pending->delivery == Delivery::kAlways) {
    if (self->automatic) self->reported_status = status;
    emit_event(self, status);
  } else if (self->automatic && status != self->reported_status) {
    self->reported_status = status;
    emit_event(self, status);
  }
  return G_SOURCE_REMOVE;
}

// Runs as the source's destroy notification, also when the source goes away undispatched. The
// unref may be the last one and then disposes of the connection.
void free_pending(gpointer data) {
  auto* pending = static_cast<PendingEvent*>(data);
  g_object_unref(pending->self);
  g_free(pending);
}

// Can be called from any thread: it touches nothing of self but the reference count and context,
// which is set once in init. After the unref the context alone keeps the source.
void post(NetvoConnection* self, Delivery delivery) {
  auto* pending = g_new0(PendingEvent, 1);
  pending->self = NETVO_CONNECTION(g_object_ref(self));
  pending->delivery = delivery;
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, deliver, pending, free_pending);
  g_source_attach(source, self->context);
  g_source_unref(source);
}

// Ignores the monitor's own argument; deliver asks for the state again, so an override is
// respected here too.
void on_network_changed(GNetworkMonitor*, gboolean, gpointer user_data) {
  post(NETVO_CONNECTION(user_data), Delivery::kChangesOnly);
}

// Switching on takes the present state as already reported, so the switch itself causes no event.
// The handler is connected without a reference on self and must therefore be disconnected before
// self dies, which dispose does through this function.
void set_automatic(NetvoConnection* self, gboolean automatic) {
  automatic = automatic != FALSE;
  if (automatic == self->automatic) return;
  self->automatic = automatic;
  if (automatic) {
    self->reported_status = current_status(self);
    self->changed_id = g_signal_connect(self->monitor, "network-changed",
                                        G_CALLBACK(on_network_changed), self);
  } else if (self->changed_id != 0) {
    g_signal_handler_disconnect(self->monitor, self->changed_id);
    self->changed_id = 0;
  }
}

/* Drops the registry entries of connections that are gone. */
void registry_prune_locked() {
  for (GList* l = registry; l != nullptr;) {
    // Saved first, since deleting the link frees l.
    GList* next = l->next;
    auto* ref = static_cast<GWeakRef*>(l->data);
    GObject* object = static_cast<GObject*>(g_weak_ref_get(ref));
    if (object == nullptr) {
      g_weak_ref_clear(ref);
      g_free(ref);
      registry = g_list_delete_link(registry, l);
    } else {
      // Releases the strong reference from g_weak_ref_get. It can turn out to be the last one, in
      // which case dispose and finalize run with registry_lock held, so neither may take that
      // lock.
      g_object_unref(object);
    }
    l = next;
  }
}

// Connections do not remove themselves when they die; pruning at this point keeps dead entries
// from piling up.
void registry_add(NetvoConnection* self) {
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, self);
  g_mutex_lock(&registry_lock);
  registry_prune_locked();
  registry = g_list_prepend(registry, ref);
  g_mutex_unlock(&registry_lock);
}

}  // namespace

static void netvo_connection_set_property(GObject* object, guint prop_id, const GValue* value,
                                          GParamSpec* pspec) {
  NetvoConnection* self = NETVO_CONNECTION(object);
  if (prop_id == PROP_AUTOMATIC_CONNECTION_EVENTS) {
    set_automatic(self, g_value_get_boolean(value));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void netvo_connection_get_property(GObject* object, guint prop_id, GValue* value,
                                          GParamSpec* pspec) {
  NetvoConnection* self = NETVO_CONNECTION(object);
  if (prop_id == PROP_AUTOMATIC_CONNECTION_EVENTS) {
    g_value_set_boolean(value, self->automatic);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

// Disconnecting needs the monitor, so it comes before the monitor is released. A second dispose
// does nothing here: automatic is already FALSE and the pointer is cleared.
static void netvo_connection_dispose(GObject* object) {
  NetvoConnection* self = NETVO_CONNECTION(object);
  set_automatic(self, FALSE);
  g_clear_object(&self->monitor);
  G_OBJECT_CLASS(netvo_connection_parent_class)->dispose(object);
}

static void netvo_connection_finalize(GObject* object) {
  NetvoConnection* self = NETVO_CONNECTION(object);
  g_main_context_unref(self->context);
  G_OBJECT_CLASS(netvo_connection_parent_class)->finalize(object);
}

static void netvo_connection_class_init(NetvoConnectionClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = netvo_connection_set_property;
  object_class->get_property = netvo_connection_get_property;
  object_class->dispose = netvo_connection_dispose;
  object_class->finalize = netvo_connection_finalize;
  g_object_class_install_property(
      object_class, PROP_AUTOMATIC_CONNECTION_EVENTS,
      g_param_spec_boolean("automatic-connection-events", "Automatic connection events",
                           "Report connection changes as they happen", FALSE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // The event travels as G_TYPE_POINTER, so GObject neither copies nor frees it.
  signals[SIGNAL_CONNECTION_EVENT] = g_signal_new("connection-event", G_TYPE_FROM_CLASS(klass),
                                                  G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                                  G_TYPE_NONE, 1, G_TYPE_POINTER);
}

// The thread that creates the object decides where its events arrive. The default monitor is
// borrowed from GIO, so a reference is added to match the release in dispose.
static void netvo_connection_init(NetvoConnection* self) {
  self->context = g_main_context_ref_thread_default();
  self->monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
  self->reported_status = NETVO_STATUS_DISCONNECTED;
}

// Registration happens here and not in init: an object made directly with g_object_new would not
// hear of netvo_force_state.
NetvoConnection* netvo_connection_new(void) {
  auto* self = NETVO_CONNECTION(g_object_new(NETVO_TYPE_CONNECTION, nullptr));
  registry_add(self);
  return self;
}

gint netvo_connection_event_get_status(const NetvoConnectionEvent* event) {
  g_return_val_if_fail(event != nullptr, -1);
  return event->status;
}

// Opens nothing itself; it queues a kAlways event, and the answer is the state found when that
// event is delivered.
gboolean netvo_connection_connect(NetvoConnection* connection, guint flags) {
  g_return_val_if_fail(NETVO_IS_CONNECTION(connection), FALSE);
  g_return_val_if_fail(flags == 0, FALSE);
  post(connection, Delivery::kAlways);
  return TRUE;
}

// Can be ahead of the events, which wait for their idle source.
gint netvo_connection_get_status(NetvoConnection* connection) {
  g_return_val_if_fail(NETVO_IS_CONNECTION(connection), NETVO_STATUS_DISCONNECTED);
  return current_status(connection);
}

void netvo_force_state(NetvoForce force) {
  forced_state(); /* the environment must not override this later */
  g_atomic_int_set(&forced, force);
  g_mutex_lock(&registry_lock);
  registry_prune_locked();
  for (GList* l = registry; l != nullptr; l = l->next) {
    auto* object = static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(l->data)));
    if (object == nullptr) continue;
    // Only queues, so no handler runs under registry_lock and a handler may itself call
    // netvo_force_state. Connections without automatic events are posted to as well; deliver drops
    // those.
    post(NETVO_CONNECTION(object), Delivery::kChangesOnly);
    g_object_unref(object);
  }
  g_mutex_unlock(&registry_lock);
}

NetvoForce netvo_get_forced_state(void) { return forced_state(); }
