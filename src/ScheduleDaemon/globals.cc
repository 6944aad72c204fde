/*
 * Holds the daemon's shared helpers: a process-wide word of diagnostic flags, time and string
 * functions, the SIGINT and SIGQUIT handler and a modal GTK note. The handler prints through
 * write_text and write_number instead of stdio, because it may interrupt code that holds a stdio
 * or heap lock. The note initialises GTK on first demand, adds its buttons, starts the alarm sound
 * and then blocks until it is answered.
 */
#include "globals.h"

#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sound.h"

namespace {

unsigned int debug_flags = 0;

/* Only async-signal-safe calls may run in the handler. */
void write_text(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

void write_number(int value) {
  // Digits come out lowest first and are reversed below: 305 is stored as 5, 0, 3 and printed as
  // 305. A 32-bit value has at most ten digits, so the buffers have room to spare.
  char digits[16];
  int n = 0;
  unsigned int v = value < 0 ? static_cast<unsigned int>(-value) : static_cast<unsigned int>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 15);
  if (value < 0) write_text("-");
  char out[16];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
  write_text(out);
}

}  // namespace

unsigned int globals_debug_get_flags(void) { return debug_flags; }

void globals_debug_set_flags(unsigned int iNewFlags) { debug_flags = iNewFlags; }

char* globals_format_time_t(time_t theTime, const char* pFormatStr) {
  const char* format = pFormatStr != nullptr ? pFormatStr : "%Y.%m.%d %H:%M:%S Wday:%u Wnro:%W";
  struct tm local;
  char buffer[80] = "";
  if (localtime_r(&theTime, &local) != nullptr) strftime(buffer, sizeof buffer, format, &local);
  return g_strdup(buffer);
}

time_t globals_convert_utc_to_local_time(time_t tsUTC) {
  struct tm local;
  if (localtime_r(&tsUTC, &local) == nullptr) return tsUTC;
  return mktime(&local);
}

gboolean globals_cmp_string(const char* pStr1, const char* pStr2) {
  // Two NULL strings count as equal; a NULL and a string do not, not even an empty one.
  if (pStr1 == nullptr || pStr2 == nullptr) return pStr1 == pStr2;
  return strcmp(pStr1, pStr2) == 0;
}

void globals_system_signal_handler(int sig) {
  if (sig == SIGINT) {
    write_text("SIGINT signal caught\n");
  } else if (sig == SIGQUIT) {
    write_text("SIGQUIT signal caught\n");
  } else {
    write_text("unknown signal ");
    write_number(sig);
    write_text(" caught\n");
  }
  write_text("exitting.\n");
  // _exit skips the atexit handlers and the flushing of stdio, neither of which may run inside a
  // signal handler.
  _exit(1);
}

int globals_show_dialog(GtkMessageType, const char* pTitle, const char* pMsg,
                        kesto_context_t* kesto, ...) {
  /* gtk_init would end the daemon without a display; the note is then
   * reported as closed some other way. */
  static gboolean gtk_ready = FALSE;
  /* A busy X server may refuse a connection for a moment: a few tries over
   * about a second before the note is given up. */
  for (int attempt = 0; !gtk_ready && attempt < 6; ++attempt) {
    if (attempt > 0) g_usleep(200 * 1000);
    gtk_ready = gtk_init_check(nullptr, nullptr);
  }
  if (!gtk_ready) {
    CNRSD_LOG("No display for the note \"%s\" (DISPLAY=%s)\n", pTitle != nullptr ? pTitle : "",
              g_getenv("DISPLAY") != nullptr ? g_getenv("DISPLAY") : "");
    return GTK_RESPONSE_NONE;
  }
  GtkWidget* dialog = gtk_dialog_new();
  GtkWidget* label = gtk_label_new(pMsg);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), label, TRUE, TRUE, 0);
  gtk_window_set_title(GTK_WINDOW(dialog), pTitle);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  va_list args;
  va_start(args, kesto);
  int buttons = 0;
  for (const char* text = va_arg(args, const char*); text != nullptr;
       text = va_arg(args, const char*)) {
    // Each text is followed by its response as an int; the loop ends at a NULL text before any
    // response is read for it.
    int response = va_arg(args, int);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text, response);
    ++buttons;
  }
  va_end(args);
  if (buttons == 0) gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_OK, -1);

  gtk_widget_show_all(dialog);
  if (kesto != nullptr) kesto_display_state_on(kesto);
  sound_play_sound();
  // Runs a nested main loop, so the daemon's other sources are still dispatched while the note is
  // open.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}
