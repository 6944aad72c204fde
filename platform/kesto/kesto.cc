/* kesto over GDBus.
 *
 * The context owns a private session-bus connection. Installing the default
 * callback claims "com.corvane.<name>" and serves every method call on
 * "/com/corvane/<name>", whatever its interface: a connection filter (run on
 * GDBus's worker thread) takes such calls out of the stream and hands them to
 * the context's main context, where the callback runs and the call is
 * answered with an empty reply. */
#include "kesto.h"

#include <X11/Xlib.h>

#include <cstdarg>
#include <string>

// One context ties one bus connection to one main context. The strings are private copies that
// stay unchanged until kesto_deinitialize, which lets the filter compare object_path on the worker
// thread without a lock. A filter_id of 0 means that no default callback is installed.
struct _kesto_context_t {
  gchar* application;
  gchar* version;
  GMainContext* main_context;
  GDBusConnection* connection;
  guint filter_id;
  kesto_rpc_cb_f callback; /* read on the main context only */
  gpointer callback_data;
  gchar* bus_name;
  gchar* object_path;
};

namespace {

// Values of the bus's RequestName protocol. With this flag a name held by another connection is
// refused at once instead of placing the caller in a queue for it.
constexpr guint32 kNameFlagDoNotQueue = 4;
constexpr guint32 kReplyPrimaryOwner = 1;
constexpr guint32 kReplyAlreadyOwner = 4;

// One method call on its way from the worker thread to the main context. It owns a reference to
// the message but only borrows the context.
struct Dispatch {
  kesto_context_t* context;
  GDBusMessage* message;
};

// Appends exactly one element for each value. The struct is copied into the array by value, so a
// duplicated string then belongs to the array element, and whoever clears or copies out that
// element decides who frees it.
void append_argument(GArray* args, GVariant* value) {
  kesto_rpc_t arg{};
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
    arg.type = KESTO_TYPE_INT;
    arg.value.i = g_variant_get_int32(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    arg.type = KESTO_TYPE_UINT;
    arg.value.u = g_variant_get_uint32(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    arg.type = KESTO_TYPE_BOOLEAN;
    arg.value.b = g_variant_get_boolean(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    arg.type = KESTO_TYPE_DOUBLE;
    arg.value.d = g_variant_get_double(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
             g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    arg.type = KESTO_TYPE_STRING;
    arg.value.s = g_variant_dup_string(value, nullptr);
  } else {
    arg.type = KESTO_TYPE_INVALID; /* kept so that positions stay in call order */
  }
  g_array_append_val(args, arg);
}

void clear_argument(gpointer p) { kesto_rpc_free(static_cast<kesto_rpc_t*>(p)); }

// Turns the message body, a tuple, into one element per argument: (5, an array, "x") gives INT 5,
// INVALID, STRING "x". A call without a body gives an empty array, not NULL, so the callback can
// read its length unchecked.
GArray* arguments_of(GDBusMessage* message) {
  GArray* args = g_array_new(FALSE, TRUE, sizeof(kesto_rpc_t));
  // Frees the duplicated strings when the last reference to the array goes.
  g_array_set_clear_func(args, clear_argument);
  GVariant* body = g_dbus_message_get_body(message);
  if (body != nullptr && g_variant_is_container(body)) {
    gsize n = g_variant_n_children(body);
    for (gsize i = 0; i < n; ++i) {
      GVariant* child = g_variant_get_child_value(body, i);
      append_argument(args, child);
      g_variant_unref(child);
    }
  }
  return args;
}

// Second half of filter, run as a one-shot idle source on the main context. The reply is sent
// after the callback returns, so a caller waiting for it waits for the callback too. With no
// callback installed, the call still gets its empty reply.
gboolean dispatch_on_main(gpointer p) {
  auto* d = static_cast<Dispatch*>(p);
  kesto_context_t* ctx = d->context;
  if (ctx->callback != nullptr) {
    GArray* args = arguments_of(d->message);
    kesto_rpc_t retval{};
    ctx->callback(g_dbus_message_get_interface(d->message), g_dbus_message_get_member(d->message),
                  args, ctx->callback_data, &retval);
    // The callback's return value goes no further than this. A string put there is released with
    // g_free, so it must be allocated by GLib.
    kesto_rpc_free(&retval);
    g_array_unref(args);
  }
  // Callers that set the no-reply flag must not be sent one.
  if (!(g_dbus_message_get_flags(d->message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(d->message);
    g_dbus_connection_send_message(ctx->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
  }
  g_object_unref(d->message);
  g_free(d);
  return G_SOURCE_REMOVE;
}

/* Runs on GDBus's worker thread: may only pass or take messages. */
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* ctx = static_cast<kesto_context_t*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  // Compares the path only; the interface the caller used is passed on to the callback.
  if (g_strcmp0(g_dbus_message_get_path(message), ctx->object_path) != 0) return message;
  // Peer and Introspectable calls are standard bus requests, so they stay in the stream for GDBus
  // to handle and do not reach the callback.
  const gchar* iface = g_dbus_message_get_interface(message);
  if (g_strcmp0(iface, "org.freedesktop.DBus.Peer") == 0 ||
      g_strcmp0(iface, "org.freedesktop.DBus.Introspectable") == 0)
    return message;
  auto* d = g_new0(Dispatch, 1);
  d->context = ctx;
  d->message = message; /* the filter's reference moves to the dispatch */
  // Sources may be attached from another thread, and this also wakes the main context. Equal idle
  // priority keeps calls in order of arrival, behind any more urgent work there.
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, dispatch_on_main, d, nullptr);
  g_source_attach(source, ctx->main_context);
  g_source_unref(source);
  // NULL tells GDBus that the message was consumed, so it does not answer the call a second time.
  return nullptr;
}

// Blocks until the bus answers. Returns 0 when the name is ours, including when it already was
// (replies 1 and 4), -1 when the call fails, and otherwise the bus's positive reply code, such as
// 3 for a name owned elsewhere.
gint request_name(GDBusConnection* connection, const gchar* name) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name, kNameFlagDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (result == nullptr) {
    g_error_free(error);
    return -1;
  }
  guint32 reply = 0;
  g_variant_get(result, "(u)", &reply);
  g_variant_unref(result);
  return (reply == kReplyPrimaryOwner || reply == kReplyAlreadyOwner) ? 0
                                                                      : static_cast<gint>(reply);
}

// A failed release is ignored: the bus drops a connection's names anyway when it closes.
void release_name(GDBusConnection* connection, const gchar* name) {
  GVariant* result = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ReleaseName", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (result != nullptr) g_variant_unref(result);
}

// Reads type and value pairs up to KESTO_TYPE_INVALID, which must end the list even when there are
// no arguments. INT, 5, STRING, "x", INVALID becomes the tuple (5, "x"); INVALID alone becomes an
// empty tuple. The result is floating, and the call it is passed to takes it over.
GVariant* build_arguments(va_list args) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
  for (;;) {
    // Enums are read back as int, the type used to pass them through variable arguments.
    auto type = static_cast<kesto_rpc_type_t>(va_arg(args, int));
    if (type == KESTO_TYPE_INVALID) break;
    switch (type) {
      case KESTO_TYPE_INT:
        g_variant_builder_add(&builder, "i", va_arg(args, gint32));
        break;
      case KESTO_TYPE_UINT:
        g_variant_builder_add(&builder, "u", va_arg(args, guint32));
        break;
      case KESTO_TYPE_BOOLEAN:
        g_variant_builder_add(&builder, "b", va_arg(args, gboolean));
        break;
      case KESTO_TYPE_DOUBLE:
        g_variant_builder_add(&builder, "d", va_arg(args, gdouble));
        break;
      case KESTO_TYPE_STRING: {
        const gchar* s = va_arg(args, const gchar*);
        // A D-Bus string cannot be NULL, so NULL is sent as an empty string.
        g_variant_builder_add(&builder, "s", s != nullptr ? s : "");
        break;
      }
      default:
        break;
    }
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

// Returns NULL when the session bus has no address or cannot be reached. The application name
// becomes the last element of both the bus name and the object path ("player" gives
// com.corvane.player and /com/corvane/player), so it must be valid in both. A NULL main context
// selects the default one.
kesto_context_t* kesto_initialize(const gchar* application, const gchar* version, gboolean,
                                  GMainContext* context) {
  g_return_val_if_fail(application != nullptr && *application != '\0', nullptr);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  // A connection of its own, not the shared one from g_bus_get, so that the filter and the final
  // close affect this context alone. The message-bus flag makes GDBus register with the bus,
  // without which names cannot be claimed.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (connection == nullptr) return nullptr;
  // Losing the bus must not end the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  auto* ctx = g_new0(kesto_context_t, 1);
  ctx->application = g_strdup(application);
  ctx->version = g_strdup(version != nullptr ? version : "");
  ctx->main_context = g_main_context_ref(context != nullptr ? context : g_main_context_default());
  ctx->connection = connection;
  ctx->bus_name = g_strconcat("com.corvane.", application, nullptr);
  ctx->object_path = g_strconcat("/com/corvane/", application, nullptr);
  return ctx;
}

// Accepts NULL. The callback goes first, because releasing the name needs an open connection; the
// flush then writes out replies that were only queued before the connection closes.
void kesto_deinitialize(kesto_context_t* ctx) {
  if (ctx == nullptr) return;
  if (ctx->filter_id != 0) kesto_rpc_unset_default_cb_f(ctx, ctx->callback, ctx->callback_data);
  g_dbus_connection_flush_sync(ctx->connection, nullptr, nullptr);
  g_dbus_connection_close_sync(ctx->connection, nullptr, nullptr);
  g_object_unref(ctx->connection);
  g_main_context_unref(ctx->main_context);
  g_free(ctx->application);
  g_free(ctx->version);
  g_free(ctx->bus_name);
  g_free(ctx->object_path);
  g_free(ctx);
}

// Returns 0 on success, -2 when a callback is already installed, or the result of request_name, in
// which case nothing has changed and the call can be repeated.
gint kesto_rpc_set_default_cb_f(kesto_context_t* ctx, kesto_rpc_cb_f cb, gpointer data) {
  g_return_val_if_fail(ctx != nullptr && cb != nullptr, -1);
  if (ctx->filter_id != 0) return -2; /* one default callback per context */
  gint r = request_name(ctx->connection, ctx->bus_name);
  if (r != 0) return r;
  // Set before the filter exists, so that the first call it dispatches finds them.
  ctx->callback = cb;
  ctx->callback_data = data;
  ctx->filter_id = g_dbus_connection_add_filter(ctx->connection, filter, ctx, nullptr);
  return 0;
}

// Both cb and data must be the pair that was installed; otherwise nothing changes and -1 is
// returned.
gint kesto_rpc_unset_default_cb_f(kesto_context_t* ctx, kesto_rpc_cb_f cb, gpointer data) {
  g_return_val_if_fail(ctx != nullptr, -1);
  if (ctx->filter_id == 0 || ctx->callback != cb || ctx->callback_data != data) return -1;
  g_dbus_connection_remove_filter(ctx->connection, ctx->filter_id);
  ctx->filter_id = 0;
  // A call already queued for the main context now gets an empty reply without reaching the old
  // callback.
  ctx->callback = nullptr;
  ctx->callback_data = nullptr;
  release_name(ctx->connection, ctx->bus_name);
  return 0;
}

// Calls a method on another application and blocks until the reply, an error or GDBus's default
// timeout. On -1 retval is untouched. On success its old content is overwritten without being
// freed, and the caller releases the new one with kesto_rpc_free.
gint kesto_rpc_run_with_defaults(kesto_context_t* ctx, const gchar* application,
                                 const gchar* method, kesto_rpc_t* retval, ...) {
  g_return_val_if_fail(ctx != nullptr && application != nullptr && method != nullptr, -1);
  va_list args;
  va_start(args, retval);
  GVariant* parameters = build_arguments(args);
  va_end(args);
  std::string name = std::string("com.corvane.") + application;
  std::string path = std::string("/com/corvane/") + application;
  // The bus name doubles as the interface name. Without auto-start, a call to an application that
  // is not running fails instead of launching it.
  GVariant* result = g_dbus_connection_call_sync(
      ctx->connection, name.c_str(), path.c_str(), name.c_str(), method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
  if (result == nullptr) return -1;
  if (retval != nullptr) {
    *retval = kesto_rpc_t{};
    // Only the first returned value is kept; an empty reply leaves retval zeroed.
    if (g_variant_n_children(result) > 0) {
      GArray* values = g_array_new(FALSE, TRUE, sizeof(kesto_rpc_t));
      GVariant* first = g_variant_get_child_value(result, 0);
      append_argument(values, first);
      g_variant_unref(first);
      *retval = g_array_index(values, kesto_rpc_t, 0); /* takes over the string */
      // This array has no clear function, unlike the one in arguments_of, so freeing it leaves the
      // string now held by retval intact.
      g_array_free(values, TRUE);
    }
  }
  g_variant_unref(result);
  return 0;
}

// Frees what the value holds, not the struct, which may be an array element or a local. Zeroing it
// afterwards makes a second call harmless.
void kesto_rpc_free(kesto_rpc_t* value) {
  if (value == nullptr) return;
  if (value->type == KESTO_TYPE_STRING) g_free(value->value.s);
  *value = kesto_rpc_t{};
}

// The connection stays the context's: no reference is added for the caller.
GDBusConnection* kesto_get_dbus_connection(kesto_context_t* ctx) {
  g_return_val_if_fail(ctx != nullptr, nullptr);
  return ctx->connection;
}

const gchar* kesto_get_application_name(kesto_context_t* ctx) {
  g_return_val_if_fail(ctx != nullptr, nullptr);
  return ctx->application;
}

// Restarts the X server's idle timer and ends a screen saver that is already active. Each call
// opens its own display connection, and does nothing when there is no X display.
static void reset_screen_saver() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XResetScreenSaver(display);
  XForceScreenSaver(display, ScreenSaverReset);
  XFlush(display);
  XCloseDisplay(display);
}

void kesto_display_state_on(kesto_context_t* ctx) {
  g_return_if_fail(ctx != nullptr);
  reset_screen_saver();
}

// A single reset, not a lasting lock: blanking can return once the server's idle time has run out
// again, so a caller must repeat this to keep the screen lit.
void kesto_display_blanking_pause(kesto_context_t* ctx) {
  g_return_if_fail(ctx != nullptr);
  reset_screen_saver();
}

namespace {

struct EmailJob {
  kesto_email_result_cb done;
  gpointer user_data;
};

// Runs once on the context's main context when the mail command ends. Only a normal exit with
// status 0 reports 0; another exit code or a signal reports -1.
void email_exited(GPid pid, gint status, gpointer data) {
  auto* job = static_cast<EmailJob*>(data);
  g_spawn_close_pid(pid);
  job->done(g_spawn_check_wait_status(status, nullptr) ? 0 : -1, job->user_data);
  g_free(job);
}

}  // namespace

// Returns 0 once the command has started, and done later gets the outcome. On -1 done is not
// called. The text is passed as one argument without a shell, so it needs no quoting.
gint kesto_email_url_email_full(kesto_context_t* ctx, const gchar* text, kesto_email_result_cb done,
                                gpointer user_data) {
  g_return_val_if_fail(ctx != nullptr && text != nullptr && done != nullptr, -1);
  const gchar* argv[] = {"xdg-email", "--utf8", "--body", text, nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  gboolean ok = g_spawn_async(
      nullptr, const_cast<gchar**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      &pid, &error);
  if (!ok) {
    g_error_free(error);
    return -1;
  }
  // Freed by email_exited, since the watch has no destroy function.
  auto* job = g_new0(EmailJob, 1);
  job->done = done;
  job->user_data = user_data;
  // Works only because the child was started with G_SPAWN_DO_NOT_REAP_CHILD; otherwise GLib would
  // reap it and its exit status would be lost.
  GSource* watch = g_child_watch_source_new(pid);
  g_source_set_callback(watch, G_SOURCE_FUNC(email_exited), job, nullptr);
  g_source_attach(watch, ctx->main_context);
  g_source_unref(watch);
  return 0;
}

// The variant without a result: 0 means only that the command was started. GLib reaps the child
// itself here, so no watch is needed.
gint kesto_email_url_email(kesto_context_t* ctx, const gchar* text) {
  g_return_val_if_fail(ctx != nullptr && text != nullptr, -1);
  const gchar* argv[] = {"xdg-email", "--utf8", "--body", text, nullptr};
  GError* error = nullptr;
  gboolean ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                              nullptr, nullptr, nullptr, &error);
  if (!ok) g_error_free(error);
  return ok ? 0 : -1;
}
