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

namespace {

gchar* to_uri(const gchar* file) {
  return g_path_is_absolute(file) ? g_filename_to_uri(file, nullptr, nullptr) : g_strdup(file);
}

gint launch(GAppInfo* app, GList* uris) {
  if (app == nullptr) return -1;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_uris(app, uris, nullptr, &error);
  if (!ok) {
    g_message("talvik: cannot open: %s", error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  return ok ? 0 : -1;
}

GAppInfo* app_for_uri(const gchar* uri) {
  gchar* scheme = g_uri_parse_scheme(uri);
  GAppInfo* app = nullptr;
  if (g_strcmp0(scheme, "file") == 0) {
    GFile* file = g_file_new_for_uri(uri);
    app = g_file_query_default_handler(file, nullptr, nullptr);
    g_object_unref(file);
  } else if (scheme != nullptr) {
    app = g_app_info_get_default_for_uri_scheme(scheme);
  }
  g_free(scheme);
  return app;
}

}  // namespace

gint talvik_mime_open_file_with_mime_type(gpointer, const gchar* file, const gchar* mime_type) {
  g_return_val_if_fail(file != nullptr && mime_type != nullptr, -1);
  gchar* uri = to_uri(file);
  if (uri == nullptr) return -1;
  GAppInfo* app = g_app_info_get_default_for_type(mime_type, FALSE);
  GList uris{uri, nullptr, nullptr};
  gint result = launch(app, &uris);
  if (app != nullptr) g_object_unref(app);
  g_free(uri);
  return result;
}

gint talvik_mime_open_file_list(gpointer, GSList* files) {
  g_return_val_if_fail(files != nullptr, -1);
  GList* uris = nullptr;
  for (GSList* l = files; l != nullptr; l = l->next) {
    gchar* uri = to_uri(static_cast<const gchar*>(l->data));
    if (uri != nullptr) uris = g_list_append(uris, uri);
  }
  gint result = -1;
  if (uris != nullptr) {
    GAppInfo* app = app_for_uri(static_cast<const gchar*>(uris->data));
    result = launch(app, uris);
    if (app != nullptr) g_object_unref(app);
  }
  g_list_free_full(uris, g_free);
  return result;
}
