#include "startup.h"

#include <fcntl.h>
#include <locale.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

void cnr_startup_set_locale(const gchar* localedir) {
  const gchar* current = g_getenv("LC_MESSAGES");
  gboolean fallback = TRUE;
  if (current != nullptr) {
    gchar* catalogue = g_strconcat(localedir, "/", current, "/LC_MESSAGES/cinerra.mo", nullptr);
    fallback = access(catalogue, R_OK) != 0;
    g_free(catalogue);
  }
  if (fallback && !g_setenv("LC_MESSAGES", "en_GB", TRUE))
    g_log(nullptr, G_LOG_LEVEL_WARNING, "Unable to set locale variable");
}

void cnr_startup_apply_locale(void) {
  /* gettext reads LANGUAGE before LC_MESSAGES: without this a user's LANGUAGE
   * naming a language we have no catalogue for would show raw text ids. */
  const gchar* messages = g_getenv("LC_MESSAGES");
  if (messages != nullptr) g_setenv("LANGUAGE", messages, TRUE);
  if (setlocale(LC_ALL, "") != nullptr) return;
  /* One unknown category makes the whole call fail: set them one by one. */
  const int categories[] = {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES};
  for (int category : categories) {
    if (setlocale(category, "") == nullptr) setlocale(category, "C.UTF-8");
  }
}

gboolean cnr_startup_is_root_name(const gchar* name) {
  return name != nullptr && g_ascii_strcasecmp(name, "root") == 0;
}

static void make_private_dir(const gchar* path) {
  if (g_mkdir(path, 0700) == 0) return;
  /* An existing directory of ours that everyone may write is tightened. */
  struct stat st;
  if (g_lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    g_chmod(path, 0700);
}

void cnr_startup_create_home_dirs(void) {
  gchar* dir = g_build_filename(g_get_home_dir(), "cinerra", nullptr);
  gchar* cache = g_build_filename(dir, "cache", nullptr);
  make_private_dir(dir);
  make_private_dir(cache);
  g_free(cache);
  g_free(dir);
}

int cnr_startup_open_lock_file(const gchar* path) {
  if (path == nullptr) return -1;
  return open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}
