// The bus-name owner thread of bus_peer.h.
#include "bus_peer.h"

#include "test_env.h"

namespace cnrtest {

// Construction starts the peer thread and blocks until it has tried to connect and to get the
// name; the thread then serves its own main context until destruction. Setting the started flag
// under the mutex also publishes the context, connection and ownership result to the constructing
// thread. A failure to connect or to get the name still ends the wait, so callers must check
// owns_name().
BusNameOwner::BusNameOwner(std::string name, std::function<void(GDBusConnection*)> prepare)
    : name_(std::move(name)), prepare_(std::move(prepare)) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return started_; });
}

BusNameOwner::~BusNameOwner() {
  // The quit runs as a callback on the peer's context because a direct call could arrive before
  // g_main_loop_run, which would then mark the loop as running and never return.
  g_main_context_invoke(
      context_,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

void BusNameOwner::run() {
  context_ = g_main_context_new();
  // This must precede the connection and prepare, so that objects and signal handlers registered
  // there are dispatched on this thread.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  connection_ = g_dbus_connection_new_for_address_sync(
      env().bus().address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // Stays 0 without a connection or a reply, which counts as not owning the name.
  guint32 code = 0;
  if (connection_ != nullptr) {
    if (prepare_) prepare_(connection_);
    GVariant* r = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r != nullptr) {
      g_variant_get(r, "(u)", &code);
      g_variant_unref(r);
    }
  }
  owns_ = code == 1;  // the primary owner
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  ready_.notify_all();
  g_main_loop_run(loop_);
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace cnrtest
