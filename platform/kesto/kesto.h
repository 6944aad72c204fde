/* kesto: application services of the platform (application context, D-Bus
 * method dispatch, calls to other applications, display and e-mail). */
#ifndef KESTO_H
#define KESTO_H

#include <gio/gio.h>
#include <glib.h>

G_BEGIN_DECLS

typedef struct _kesto_context_t kesto_context_t;

typedef enum {
  KESTO_TYPE_INVALID = 0,
  KESTO_TYPE_INT,     /* gint32 */
  KESTO_TYPE_UINT,    /* guint32 */
  KESTO_TYPE_BOOLEAN, /* gboolean */
  KESTO_TYPE_DOUBLE,  /* gdouble */
  KESTO_TYPE_STRING   /* const gchar* */
} kesto_rpc_type_t;

/* One argument or return value of a method call: type and value. */
typedef struct {
  kesto_rpc_type_t type;
  union {
    gint32 i;
    guint32 u;
    gboolean b;
    gdouble d;
    gchar* s; /* owned by the array that holds the value */
  } value;
} kesto_rpc_t;

/* The default method callback: receives every method call addressed to the
 * application. arguments is a GArray of kesto_rpc_t in call order. */
typedef gint (*kesto_rpc_cb_f)(const gchar* interface, const gchar* method, GArray* arguments,
                               gpointer data, kesto_rpc_t* retval);

/* Creates the context on a private session-bus connection; NULL when no
 * session bus can be reached. Claims no bus name by itself. */
kesto_context_t* kesto_initialize(const gchar* application, const gchar* version,
                                  gboolean activation, GMainContext* context);
void kesto_deinitialize(kesto_context_t* context);

/* Claims "com.corvane.<application>" and serves "/com/corvane/<application>":
 * every method call there goes to cb on the context's main context (without
 * the GDK lock) and is answered with an empty reply. 0 on success. */
gint kesto_rpc_set_default_cb_f(kesto_context_t* context, kesto_rpc_cb_f cb, gpointer data);
gint kesto_rpc_unset_default_cb_f(kesto_context_t* context, kesto_rpc_cb_f cb, gpointer data);

/* Calls method on "com.corvane.<application>" ("/com/corvane/<application>",
 * interface "com.corvane.<application>") and waits for the answer, without
 * starting the application when it is not running. The arguments are pairs of
 * a kesto_rpc_type_t and a value, ended by KESTO_TYPE_INVALID. retval may be
 * NULL. 0 on success, -1 when the call failed. */
gint kesto_rpc_run_with_defaults(kesto_context_t* context, const gchar* application,
                                 const gchar* method, kesto_rpc_t* retval, ...);

/* Releases what kesto_rpc_run_with_defaults put into a return value. */
void kesto_rpc_free(kesto_rpc_t* value);

GDBusConnection* kesto_get_dbus_connection(kesto_context_t* context);
const gchar* kesto_get_application_name(kesto_context_t* context);

/* Switches the display on / pauses the display blanking for a while. */
void kesto_display_state_on(kesto_context_t* context);
void kesto_display_blanking_pause(kesto_context_t* context);

/* Opens the desktop's e-mail composer with text as the body. 0 on success. */
gint kesto_email_url_email(kesto_context_t* context, const gchar* text);
/* The composer's answer: 0 when it opened, -1 when it failed or none is
 * configured. Called on the context's main context. */
typedef void (*kesto_email_result_cb)(gint result, gpointer user_data);
/* As kesto_email_url_email, with done told what the composer answered; -1
 * (and done is not called) when it cannot be started at all. */
gint kesto_email_url_email_full(kesto_context_t* context, const gchar* text,
                                kesto_email_result_cb done, gpointer user_data);

G_END_DECLS

#endif
