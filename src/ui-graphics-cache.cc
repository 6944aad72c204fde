#include "ui-graphics-cache.h"

#include <cstdlib>

#include "app_config.h"
#include "cnr_paths.h"

namespace {

GRecMutex cache_lock;
GHashTable* cache_table = nullptr; /* name -> GdkPixbuf*, one reference held */
gchar* theme_dir = nullptr;
gboolean running = FALSE;

/* The theme is read once, so a changed "current-theme" applies at the next
 * start of the program. */
const gchar* theme_dir_locked() {
  if (theme_dir != nullptr) return theme_dir;
  gchar* theme = nullptr;
  if (cnr_config_is_initialized(nullptr))
    theme = cnr_config_get_string_value("current-theme", nullptr);
  theme_dir = g_strconcat(CNR_THEMEDIR "/",
                          (theme != nullptr && *theme != '\0') ? theme : "default", nullptr);
  g_free(theme);
  return theme_dir;
}

/* Someone dropped a reference the cache owns: forget the entry without
 * releasing the image a second time; the table's copy of the name is ours
 * to free. */
void image_finalized(gpointer name, GObject*) {
  g_rec_mutex_lock(&cache_lock);
  if (running && cache_table != nullptr) {
    g_log(nullptr, G_LOG_LEVEL_WARNING, "ICON CACHE ERROR: Removed item %s before destroy",
          static_cast<gchar*>(name));
    gpointer key = nullptr;
    if (g_hash_table_steal_extended(cache_table, name, &key, nullptr)) g_free(key);
  }
  g_rec_mutex_unlock(&cache_lock);
  g_free(name);
}

[[noreturn]] void missing_image(const gchar* file) {
  g_print("Required graphic file: '%s' not found!\n", file);
  g_print("Try to find the missing graphic or reinstall Cinerra!\n");
  exit(EXIT_FAILURE);
}

/* An image that could not be read for now (no descriptor left, a read
 * error): an empty stand-in that is not kept, so the next request tries the
 * file again. Only an image that is really missing or broken ends the
 * program. */
GdkPixbuf* stand_in(const gchar* file, const GError* error) {
  g_log(nullptr, G_LOG_LEVEL_WARNING, "graphic file '%s' not read now: %s", file, error->message);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
  gdk_pixbuf_fill(pixbuf, 0);
  return pixbuf;
}

bool missing_or_broken(const GError* error) {
  return (error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE) ||
         (error->domain == G_FILE_ERROR &&
          (error->code == G_FILE_ERROR_NOENT || error->code == G_FILE_ERROR_NOTDIR));
}

/* Returns a new reference: the cached image, or a stand-in nobody keeps. */
GdkPixbuf* load_locked(const gchar* key) {
  gchar* file = g_strconcat(theme_dir_locked(), "/", key, ".png", nullptr);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, &error);
  if (pixbuf == nullptr) {
    if (missing_or_broken(error)) missing_image(file);
    pixbuf = stand_in(file, error);
    g_error_free(error);
    g_free(file);
    return pixbuf;
  }
  g_free(file);
  g_object_set_data_full(G_OBJECT(pixbuf), "icon-name", g_strdup(key), g_free);
  g_hash_table_insert(cache_table, g_strdup(key), pixbuf);
  g_object_weak_ref(G_OBJECT(pixbuf), image_finalized, g_strdup(key));
  return GDK_PIXBUF(g_object_ref(pixbuf));
}

}  // namespace

GdkPixbuf* ui_graphics_cache_get_pixbuf(const gchar* key) {
  g_return_val_if_fail(key != nullptr, nullptr);
  g_rec_mutex_lock(&cache_lock);
  if (cache_table == nullptr)
    cache_table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
  running = TRUE;
  auto* pixbuf = static_cast<GdkPixbuf*>(g_hash_table_lookup(cache_table, key));
  pixbuf = pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : load_locked(key);
  g_rec_mutex_unlock(&cache_lock);
  return pixbuf;
}

void ui_graphics_cache_free(void) {
  g_rec_mutex_lock(&cache_lock);
  running = FALSE;
  if (cache_table != nullptr) g_hash_table_destroy(cache_table);
  cache_table = nullptr;
  g_free(theme_dir);
  theme_dir = nullptr;
  g_rec_mutex_unlock(&cache_lock);
}

const gchar* ui_graphics_cache_get_theme_dir(void) {
  g_rec_mutex_lock(&cache_lock);
  const gchar* dir = theme_dir_locked();
  g_rec_mutex_unlock(&cache_lock);
  return dir;
}

void ui_graphics_cache_modify_widget_bg(GtkWidget* widget, const gchar* color) {
  g_return_if_fail(GTK_IS_WIDGET(widget));
  g_return_if_fail(color != nullptr);
  GdkColor parsed;
  if (!gdk_color_parse(color, &parsed)) {
    g_warning("Unknown colour %s", color);
    return;
  }
  gtk_widget_modify_bg(widget, GTK_STATE_NORMAL, &parsed);
  gtk_widget_modify_base(widget, GTK_STATE_NORMAL, &parsed);
}
