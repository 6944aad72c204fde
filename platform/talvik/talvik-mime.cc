/* MIME opener over GIO's default applications. */
#include "talvik-mime.h"

namespace {

gchar* to_uri(const gchar* file) {
  if (g_uri_peek_scheme(file) != nullptr) return g_strdup(file);
  if (g_path_is_absolute(file)) return g_filename_to_uri(file, nullptr, nullptr);
  gchar* cwd = g_get_current_dir();
  gchar* absolute = g_build_filename(cwd, file, nullptr);
  gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
  g_free(absolute);
  g_free(cwd);
  return uri;
}

gint launch(GAppInfo* app, GList* uris) {
  if (app == nullptr) return -1;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_uris(app, uris, nullptr, &error);
  if (error != nullptr) {
    g_warning("talvik: cannot open: %s", error->message);
    g_error_free(error);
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

gint talvik_mime_open_file(GDBusConnection*, const gchar* file) {
  g_return_val_if_fail(file != nullptr, -1);
  GSList one{const_cast<gchar*>(file), nullptr};
  return talvik_mime_open_file_list(nullptr, &one);
}

gint talvik_mime_open_file_with_mime_type(GDBusConnection*, const gchar* file,
                                          const gchar* mime_type) {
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

gint talvik_mime_open_file_list(GDBusConnection*, GSList* files) {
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
