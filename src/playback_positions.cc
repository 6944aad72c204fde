/*
 * Keeps one key file with a group per video address, each holding the address, position, duration
 * and save time. Every call loads the whole file afresh, and a call that changes it writes it back
 * before returning, so nothing stays in memory between calls. Load, change and save must not
 * overlap with another such round, or the later save would undo the earlier one.
 */
#include "playback_positions.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr gsize kMostEntries = 200;
constexpr const char* kFileName = "playback-positions";

std::string file_path() {
  gchar* p = g_build_filename(g_get_home_dir(), "cinerra", kFileName, nullptr);
  std::string path(p);
  g_free(p);
  return path;
}

/* Groups are named by a digest of the address: any text can be an address,
 * not every text can be a group name. */
std::string group_of(const gchar* uri) {
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, uri, -1);
  std::string group(sum);
  g_free(sum);
  return group;
}

GKeyFile* load() {
  GKeyFile* keys = g_key_file_new();
  // The result is ignored on purpose of first use: with no file yet the key file stays empty, and
  // lookups simply find nothing.
  g_key_file_load_from_file(keys, file_path().c_str(), G_KEY_FILE_NONE, nullptr);
  return keys;
}

/* Written to a new file and renamed over the old one, readable by the user
 * alone: what someone watched is nobody else's business. */
void save(GKeyFile* keys) {
  gsize length = 0;
  gchar* text = g_key_file_to_data(keys, &length, nullptr);
  std::string path = file_path();
  gchar* dir = g_path_get_dirname(path.c_str());
  // An existing directory counts as success; without this the first save would have no folder to
  // write into.
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text, static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    // A failed save is only logged, and callers are not told.
    g_message("playback positions not saved: %s", error->message);
    g_error_free(error);
  }
  g_free(text);
}

// Must run before save, as it changes only the loaded copy. With 203 groups it sorts all by save
// time and removes the first 3.
void drop_oldest(GKeyFile* keys) {
  gsize count = 0;
  gchar** groups = g_key_file_get_groups(keys, &count);
  if (count > kMostEntries) {
    std::vector<std::pair<gint64, std::string>> by_age;
    // A group without a readable "saved" counts as 0 and so goes first.
    for (gsize i = 0; i < count; ++i)
      by_age.emplace_back(g_key_file_get_int64(keys, groups[i], "saved", nullptr), groups[i]);
    std::sort(by_age.begin(), by_age.end());
    for (gsize i = 0; i < count - kMostEntries; ++i)
      g_key_file_remove_group(keys, by_age[i].second.c_str(), nullptr);
  }
  g_strfreev(groups);
}

}  // namespace

long playback_position_lookup(const gchar* uri) {
  g_return_val_if_fail(uri != nullptr, 0);
  GKeyFile* keys = load();
  std::string group = group_of(uri);
  long seconds = 0;
  gchar* stored = g_key_file_get_string(keys, group.c_str(), "uri", nullptr);
  // A missing group yields NULL, which differs from uri and leaves 0.
  if (g_strcmp0(stored, uri) == 0)
    seconds = static_cast<long>(g_key_file_get_int64(keys, group.c_str(), "position", nullptr));
  g_free(stored);
  g_key_file_free(keys);
  return std::max(seconds, 0L);
}

void playback_position_remember(const gchar* uri, long seconds, long duration) {
  g_return_if_fail(uri != nullptr);
  GKeyFile* keys = load();
  std::string group = group_of(uri);
  g_key_file_set_string(keys, group.c_str(), "uri", uri);
  g_key_file_set_int64(keys, group.c_str(), "position", seconds);
  g_key_file_set_int64(keys, group.c_str(), "duration", duration);
  // Stamped anew on each save, so age counts from the last time the video was left.
  g_key_file_set_int64(keys, group.c_str(), "saved", g_get_real_time() / G_USEC_PER_SEC);
  drop_oldest(keys);
  save(keys);
  g_key_file_free(keys);
}

void playback_position_forget(const gchar* uri) {
  g_return_if_fail(uri != nullptr);
  GKeyFile* keys = load();
  // Removing an unknown group fails, which spares rewriting an unchanged file.
  if (g_key_file_remove_group(keys, group_of(uri).c_str(), nullptr)) save(keys);
  g_key_file_free(keys);
}
