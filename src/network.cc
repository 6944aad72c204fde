/* Network connection state and system proxy.
 *
 * Download threads poll network_connected() for every block they write, so
 * the status is one atomic word. The proxy text is replaced on the main loop
 * while download threads copy it, hence its own small lock. */
#include "network.h"

#include "app_config.h"

namespace {

// Keeps one process-wide connection record, made by network_init and freed by network_shutdown.
// Events from the netvo connection update its status and proxy text and then run the registered
// listeners, while other code reads the results through network_connected and
// network_proxy_address. The listener list has no lock of its own, so registering and
// unregistering belong on the main loop, where the events arrive.
network_data_t* connection = nullptr;
GMutex proxy_lock;

// Dereferences connection unchecked, so callers must first make sure the record exists.
network_status_t load_status() { return __atomic_load_n(&connection->status, __ATOMIC_ACQUIRE); }

void store_status(network_status_t status) {
  __atomic_store_n(&connection->status, status, __ATOMIC_RELEASE);
}

/* Takes ownership of address. */
void set_proxy(gchar* address) {
  g_mutex_lock(&proxy_lock);
  g_free(connection->proxy_address);
  connection->proxy_address = address;
  g_free(connection->proxy_usrpwd);
  connection->proxy_usrpwd = nullptr;
  g_mutex_unlock(&proxy_lock);
}

// Yields NULL, meaning a direct connection, when the switch is off or unreadable. Host "cache"
// with port 3128 gives "cache:3128". The error is cleared after each lookup because GLib expects
// it to be NULL before it is passed on again.
gchar* read_system_proxy() {
  GError* error = nullptr;
  gboolean use = cnr_config_get_boolean_value("/system/http_proxy/use_http_proxy", &error);
  g_clear_error(&error);
  if (!use) return nullptr;
  gchar* host = cnr_config_get_string_value("/system/http_proxy/host", &error);
  g_clear_error(&error);
  gint port = cnr_config_get_int_value("/system/http_proxy/port", &error);
  g_clear_error(&error);
  /* A switched-on proxy without a host cannot be used: go direct. */
  gchar* address = host != nullptr && *host != '\0' ? g_strdup_printf("%s:%d", host, port)
                                                    : nullptr;
  g_free(host);
  return address;
}

void call_listeners() {
  for (GList* l = connection->callbacks; l != nullptr;) {
    // Fetched before the call because a listener may unregister itself, which frees this link.
    GList* next = l->next;
    auto* holder = static_cast<network_callback_holder_t*>(l->data);
    holder->cb(holder->user_data);
    l = next;
  }
}

void on_connection_event(NetvoConnection*, NetvoConnectionEvent* event, gpointer user_data) {
  if (user_data != connection || connection == nullptr) return;
  switch (netvo_connection_event_get_status(event)) {
    case 0:
      store_status(NETWORK_CONNECTED);
      set_proxy(read_system_proxy());
      break;
    case 1:
      g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG, "NETWORK_DISCONNECTED");
      // While offline no proxy is reported; the settings are read afresh at the next connected
      // event, so changes made in between are picked up.
      set_proxy(nullptr);
      store_status(NETWORK_DISCONNECTED);
      break;
    case 2:
      // Status and proxy stay untouched, so listeners run here can still see network_connected()
      // return TRUE.
      g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG, "NETWORK_DISCONNECTING");
      break;
    default:
      // Other status codes change nothing and reach no listener.
      return;
  }
  call_listeners();
}

}  // namespace

// Does nothing while a record exists, even after network_disconnect; only network_shutdown makes
// room for a new one.
void network_init(kesto_context_t*) {
  if (connection != nullptr) return;
  connection = g_new0(network_data_t, 1);
  connection->status = NETWORK_DISCONNECTED;
  connection->cnx = netvo_connection_new();
  g_assert(connection->cnx != nullptr);
  g_object_set(connection->cnx, "automatic-connection-events", TRUE, nullptr);
  g_signal_connect(connection->cnx, "connection-event", G_CALLBACK(on_connection_event),
                   connection);
}

gboolean network_connected(void) {
  if (connection == nullptr) return FALSE;
  return load_status() == NETWORK_CONNECTED;
}

// TRUE means the request was accepted and the link was already up. From a disconnected state an
// accepted request still returns FALSE, and success shows later through the connected event. Until
// then network_connected() is FALSE.
gboolean network_connect(void) {
  g_return_val_if_fail(connection != nullptr && connection->cnx != nullptr, FALSE);
  network_status_t before = load_status();
  store_status(NETWORK_CONNECTING);
  gboolean accepted = netvo_connection_connect(connection->cnx, 0);
  return accepted && before == NETWORK_CONNECTED;
}

gchar* network_proxy_address(void) {
  if (connection == nullptr) return nullptr;
  g_mutex_lock(&proxy_lock);
  // Copied under the lock because set_proxy may free the text at any moment.
  gchar* copy = g_strdup(connection->proxy_address);
  g_mutex_unlock(&proxy_lock);
  return copy;
}

void network_register_callback(network_status_callback* cb, gpointer user_data) {
  if (cb == nullptr || connection == nullptr) return;
  auto* holder = g_new0(network_callback_holder_t, 1);
  holder->cb = cb;
  holder->user_data = user_data;
  connection->callbacks = g_list_append(connection->callbacks, holder);
}

// Both function and user_data must match, and one call removes one entry, so a pair registered
// twice needs two calls.
void network_unregister_callback(network_status_callback* cb, gpointer user_data) {
  if (connection == nullptr) return;
  for (GList* l = connection->callbacks; l != nullptr; l = l->next) {
    auto* holder = static_cast<network_callback_holder_t*>(l->data);
    if (holder->cb == cb && holder->user_data == user_data) {
      g_free(holder);
      connection->callbacks = g_list_delete_link(connection->callbacks, l);
      return;
    }
  }
}

// Handlers go before the reference is dropped, so no later event can reach this record. The record
// and its listeners survive, which keeps network_connected() callable.
void network_disconnect(void) {
  if (connection == nullptr) return;
  if (connection->cnx != nullptr) {
    g_signal_handlers_disconnect_by_data(connection->cnx, connection);
    g_object_unref(connection->cnx);
    connection->cnx = nullptr;
  }
  store_status(NETWORK_DISCONNECTED);
}

// The record is freed last because the steps before it still use it. Threads that poll the status
// must have stopped by now, since nothing guards the pointer itself.
void network_shutdown(void) {
  if (connection == nullptr) return;
  network_disconnect();
  g_list_free_full(connection->callbacks, g_free);
  set_proxy(nullptr);
  g_free(connection);
  connection = nullptr;
}
