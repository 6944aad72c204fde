#include "talvik-mime.h"

#include <gio/gio.h>

gint talvik_mime_open_file(gpointer, const gchar* file) {
  g_return_val_if_fail(file != nullptr, -1);
  gchar* uri = g_path_is_absolute(file) ? g_filename_to_uri(file, nullptr, nullptr) : g_strdup(file);
  if (uri == nullptr) return -1;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (!ok) {
    g_message("talvik: cannot open %s: %s", uri, error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  g_free(uri);
  return ok ? 0 : -1;
}
