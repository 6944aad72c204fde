/*
 * Works out where a server file's copy lies on the device and where its thumbnails are cached.
 * vr_content_local_filename picks the path from the My Videos row or the two download folders; the
 * size and partial-file checks then test that path on disk, because a path handed out need not
 * exist yet. No state is kept between calls, and the caller frees the strings it gets.
 */
#include "vr_content_files.h"

#include <glib/gstdio.h>

#include "mmc.h"
#include "myvideos_manager.h"
#include "utils.h"

namespace {

/* The last component of uri without its extension; "video" for a name that
 * has nothing else, so that a file never becomes only its extension. */
gchar* stem_of_uri(const gchar* uri) {
  const gchar* slash = strrchr(uri, '/');
  gchar* stem = vr_content_name_stem(slash != nullptr ? slash + 1 : uri);
  // A uri ending in "/" or in "/.avi" leaves an empty stem, and one ending in "/.." leaves ".";
  // both become "video".
  if (*stem == '\0' || g_strcmp0(stem, ".") == 0) {
    g_free(stem);
    stem = g_strdup("video");
  }
  return stem;
}

gboolean ends_with_ext(const gchar* name, const gchar* ext) {
  gchar* suffix = g_strconcat(".", ext, nullptr);
  gboolean ok = g_str_has_suffix(name, suffix);
  g_free(suffix);
  return ok;
}

gboolean usable(const gchar* folder) { return folder != nullptr && *folder != '\0'; }

}  // namespace

gchar* vr_content_name_stem(const gchar* name) {
  if (name == nullptr) return g_strdup("");
  const gchar* dot = strrchr(name, '.');
  return dot != nullptr ? g_strndup(name, dot - name) : g_strdup(name);
}

gchar* vr_content_local_filename(const iptv_application_config_t* config, const gchar* uri,
                                 const gchar* ext, gboolean hidden, guint32* mmc_id) {
  if (mmc_id != nullptr) *mmc_id = 0;
  if (config == nullptr || uri == nullptr || ext == nullptr) return nullptr;
  const gchar* first = config->mmc_download_path;
  const gchar* second = config->local_download_path;
  guint32 id = 0;
  // first is merely searched for an existing file, second is where a new one goes: the card with
  // memory_type 0 and a card present, else the local folder.
  if (config->memory_type == 0 && cnr_mmc_is_present(1)) {
    id = cnr_mmc_get_id();
    first = config->local_download_path;
    second = config->mmc_download_path;
  }
  if (mmc_id != nullptr) *mmc_id = id;

  mv_item_t* item = nullptr;
  if (mv_get_video_details_by_video_url(id, uri, &item) == MYVIDEOS_MANAGER_OK && item != nullptr &&
      item->path != nullptr && item->filename != nullptr) {
    gchar* stored = g_build_filename(item->path, item->filename, nullptr);
    mv_item_free(item);
    // A row stored as "film.avi" does not answer a request for "avi.part"; that one goes on to the
    // folders.
    if (ends_with_ext(stored, ext)) return stored;
    g_free(stored);
  } else {
    mv_item_free(item);
  }

  gchar* stem = stem_of_uri(uri);
  const gchar* dot = hidden ? "." : "";
  gchar* name = nullptr;
  if (usable(first)) {
    name = g_strdup_printf("%s/%s%s.%s", first, dot, stem, ext);
    // With second unset, the name in first stands even when no such file exists.
    if (!g_file_test(name, G_FILE_TEST_EXISTS) && usable(second)) {
      g_free(name);
      name = nullptr;
    }
  }
  if (name == nullptr && usable(second))
    name = g_strdup_printf("%s/%s%s.%s", second, dot, stem, ext);
  g_free(stem);
  return name;
}

gint64 vr_content_local_size(const iptv_application_config_t* config, const gchar* uri) {
  gchar* name = vr_content_local_filename(config, uri, VR_CONTENT_EXT_DONE, FALSE, nullptr);
  GStatBuf st;
  gint64 size = name != nullptr && g_stat(name, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  g_free(name);
  return size;
}

gboolean vr_content_partial_exists(const iptv_application_config_t* config, const gchar* uri) {
  gchar* name = vr_content_local_filename(config, uri, VR_CONTENT_EXT_PART, TRUE, nullptr);
  gboolean exists = name != nullptr && g_file_test(name, G_FILE_TEST_IS_REGULAR);
  g_free(name);
  return exists;
}

namespace {

gchar* cache_path(gint service_id, const gchar* name, const gchar* suffix) {
  gchar* stem = vr_content_name_stem(name);
  // Service 3 and "film.mkv" give "vr3/film.png", or "vr3/film_small.png" for the small image.
  gchar* key = g_strdup_printf("vr%d/%s%s.png", service_id, stem, suffix);
  gchar* path = get_icon_path(key);
  g_free(key);
  g_free(stem);
  return path;
}

}  // namespace

gchar* vr_content_thumbnail_path(gint service_id, const gchar* name) {
  return cache_path(service_id, name, "");
}

gchar* vr_content_small_thumbnail_path(gint service_id, const gchar* name) {
  return cache_path(service_id, name, "_small");
}
