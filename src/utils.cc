/*
 * Turns times into display text, maps icon addresses to cache file names, reserves temporary files
 * and writes icon bytes to disk. The helpers keep no shared state, and the strings they return
 * belong to the caller, to be released with g_free.
 */
#include "utils.h"

#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

const char* date_format(guint format) {
  switch (format) {
    case 0:
      return "(%d.%m.%Y)";
    case 1:
      return "%H:%M %d.%m.%Y";
    case 3:
      return "%H:%M";
    case 4:
      return "%A";
    case 5:
      return "%d.%m";
    case 6:
      return "%H:%M:%S";
    case 7:
      return "%d.%m.%Y";
    default:
      return "%H:%M %d %B %Y";
  }
}

}  // namespace

gchar* secs_to_dates(gint* secs, guint format) {
  g_return_val_if_fail(secs != nullptr, nullptr);
  time_t t = *secs;
  struct tm local = {};
  localtime_r(&t, &local);
  gchar* out = static_cast<gchar*>(g_malloc0(30));
  strftime(out, 30, date_format(format), &local);
  return out;
}

gchar* get_icon_path(const gchar* url) {
  if (url == nullptr) return nullptr;
  size_t len = strlen(url);
  // The last four bytes keep an extension such as .png on the hashed name; an address of four
  // bytes or fewer gets none.
  const gchar* suffix = len > 4 ? url + len - 4 : "";
  return g_strdup_printf("%s/cinerra/cache/%u%s", g_get_home_dir(), g_str_hash(url), suffix);
}

gchar* unique_temp_file_name(void) {
  gchar* name = g_strdup_printf("%s/iptv-XXXXXX", g_get_tmp_dir());
  gint fd = g_mkstemp(name);
  if (fd < 0) {
    g_free(name);
    return nullptr;
  }
  // g_mkstemp has already created the file, which stays on disk to reserve the name; just the
  // descriptor is closed.
  close(fd);
  return name;
}

gboolean write_icon_file(guint8* data, gint icon_length, gchar* icon_name) {
  g_return_val_if_fail(icon_name != nullptr && (data != nullptr || icon_length == 0), FALSE);
  FILE* f = fopen(icon_name, "wb");
  if (f == nullptr) return FALSE;
  size_t written = fwrite(data, 1, static_cast<size_t>(icon_length), f);
  /* A short write would leave a truncated icon in the cache. */
  bool ok = fclose(f) == 0 && written == static_cast<size_t>(icon_length);
  return ok ? TRUE : FALSE;
}
