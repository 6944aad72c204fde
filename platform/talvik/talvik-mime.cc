#include "talvik-mime.h"

#include <gio/gio.h>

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

TalvikMimeFallback fallback_fn = nullptr;
gpointer fallback_data = nullptr;

/* The content type of a local file from the file, of anything else guessed
 * from the last part of its path; NULL when nothing is known. */
gchar* content_type_of(const gchar* uri, gboolean local) {
  GFile* file = g_file_new_for_uri(uri);
  gchar* type = nullptr;
  if (local) {
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (info != nullptr) {
      type = g_strdup(g_file_info_get_content_type(info));
      g_object_unref(info);
    }
  } else {
    gchar* name = g_file_get_basename(file);
    if (name != nullptr && *name != '\0' && g_strcmp0(name, "/") != 0) {
      gboolean uncertain = FALSE;
      type = g_content_type_guess(name, nullptr, 0, &uncertain);
      if (uncertain) g_clear_pointer(&type, g_free);
    }
    g_free(name);
  }
  g_object_unref(file);
  return type;
}

/* The desktop's application for uri: the file's own for a local file; for
 * an address, the handler of the type its name says (a video on a web
 * server goes to the video player), else the scheme's. */
GAppInfo* app_for_uri(const gchar* uri, gchar** content_type) {
  gchar* scheme = g_uri_parse_scheme(uri);
  gboolean local = g_strcmp0(scheme, "file") == 0;
  gchar* type = scheme != nullptr ? content_type_of(uri, local) : nullptr;
  GAppInfo* app = nullptr;
  if (local) {
    GFile* file = g_file_new_for_uri(uri);
    app = g_file_query_default_handler(file, nullptr, nullptr);
    g_object_unref(file);
  } else if (scheme != nullptr) {
    if (type != nullptr && !g_content_type_is_unknown(type))
      app = g_app_info_get_default_for_type(type, TRUE);
    if (app == nullptr) app = g_app_info_get_default_for_uri_scheme(scheme);
  }
  g_free(scheme);
  if (content_type != nullptr)
    *content_type = type;
  else
    g_free(type);
  return app;
}

/* No application: the fallback may take it. 0 when it did. */
gint offer_to_fallback(const gchar* uri, const gchar* type) {
  if (fallback_fn == nullptr || !fallback_fn(uri, type, fallback_data)) {
    g_message("talvik: no application for %s", uri);
    return -1;
  }
  return 0;
}

}  // namespace

void talvik_mime_set_fallback(TalvikMimeFallback fallback, gpointer data) {
  fallback_fn = fallback;
  fallback_data = data;
}

gint talvik_mime_open_file(gpointer, const gchar* file) {
  g_return_val_if_fail(file != nullptr, -1);
  gchar* uri = to_uri(file);
  if (uri == nullptr) return -1;
  gchar* type = nullptr;
  GAppInfo* app = app_for_uri(uri, &type);
  gint result;
  if (app == nullptr) {
    result = offer_to_fallback(uri, type);
  } else {
    GList uris{uri, nullptr, nullptr};
    result = launch(app, &uris);
    g_object_unref(app);
  }
  g_free(type);
  g_free(uri);
  return result;
}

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
    gchar* type = nullptr;
    GAppInfo* app = app_for_uri(static_cast<const gchar*>(uris->data), &type);
    /* The fallback plays one video: the first. */
    result = app != nullptr ? launch(app, uris)
                            : offer_to_fallback(static_cast<const gchar*>(uris->data), type);
    if (app != nullptr) g_object_unref(app);
    g_free(type);
  }
  g_list_free_full(uris, g_free);
  return result;
}
