/* Small helpers of cnrsd: diagnostics, time formatting, signals, the note. */
#ifndef CNRSD_GLOBALS_H
#define CNRSD_GLOBALS_H

#include <glib.h>
#include <gtk/gtk.h>
#include <time.h>

#include "kesto.h"

G_BEGIN_DECLS

/* Diagnostic flag bits. */
#define CNRSD_DEBUG_DBUS_MESSAGE_PARSING 0x04
#define CNRSD_DEBUG_DBUS_METHOD_TARGET 0x08
#define CNRSD_DEBUG_FUNCTION_ENTRY 0x10

unsigned int globals_debug_get_flags(void);
void globals_debug_set_flags(unsigned int iNewFlags);

/* Local time of theTime through strftime (at most 80 bytes); a NULL format
 * gives "%Y.%m.%d %H:%M:%S Wday:%u Wnro:%W". Free with g_free. */
char* globals_format_time_t(time_t theTime, const char* pFormatStr);
time_t globals_convert_utc_to_local_time(time_t tsUTC);
gboolean globals_cmp_string(const char* pStr1, const char* pStr2);

/* Handler of SIGINT and SIGQUIT: ends the process with status 1. */
void globals_system_signal_handler(int sig);

/* Shows a modal note with the buttons given as pairs of text and response,
 * ended by NULL, and returns the response. */
int globals_show_dialog(GtkMessageType eType, const char* pTitle, const char* pMsg,
                        kesto_context_t* kesto, ...) G_GNUC_NULL_TERMINATED;

#define CNRSD_LOG(...) fprintf(stderr, __VA_ARGS__)
#define CNRSD_TRACE_ENTRY()                                                   \
  do {                                                                        \
    if (globals_debug_get_flags() & CNRSD_DEBUG_FUNCTION_ENTRY)               \
      fprintf(stderr, "Start of %s (%s/%d)\n", __func__, __FILE__, __LINE__); \
  } while (0)

G_END_DECLS

#endif
