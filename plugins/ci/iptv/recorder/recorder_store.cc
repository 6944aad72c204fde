/*
 * Keeps the recordings in a map ordered by id and mirrors that map to a GLib key file, with one
 * group per recording and a "recorder" group for the next id to give out. load() replaces the map
 * with what the file holds, and save() writes the whole file anew from the map. add(), remove()
 * and find() work in memory alone, so a change outlives the process only once save() has
 * succeeded. A state is stored as a word that state_name() writes and state_from() reads back, so
 * the two must agree.
 */
#include "recorder_store.h"

#include <glib/gstdio.h>

namespace recorder {

namespace {

// load() picks out the recordings' groups by this same prefix, so both must change together.
std::string group_of(guint32 id) { return "recording " + std::to_string(id); }

// A missing key reads as an empty string, so a group that lacks some keys still loads.
std::string get(GKeyFile* f, const char* group, const char* key) {
  gchar* v = g_key_file_get_string(f, group, key, nullptr);
  std::string s = v != nullptr ? v : "";
  g_free(v);
  return s;
}

// A missing or unknown word counts as scheduled.
State state_from(const std::string& s) {
  if (s == "recording") return State::kRecording;
  if (s == "failed") return State::kFailed;
  return State::kScheduled;
}

}  // namespace

const char* state_name(State s) {
  switch (s) {
    case State::kScheduled:
      return "scheduled";
    case State::kRecording:
      return "recording";
    case State::kFailed:
      return "failed";
  }
  return "";
}

void Store::load() {
  entries_.clear();
  GKeyFile* f = g_key_file_new();
  if (!g_key_file_load_from_file(f, file_.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(f);
    return;
  }
  next_id_ = static_cast<guint32>(g_key_file_get_uint64(f, "recorder", "next_id", nullptr));
  // Id 0 means "none" and load() skips such groups, so the counter must start at 1.
  if (next_id_ == 0) next_id_ = 1;
  gchar** groups = g_key_file_get_groups(f, nullptr);
  for (gchar** g = groups; *g != nullptr; ++g) {
    if (!g_str_has_prefix(*g, "recording ")) continue;
    Entry e;
    e.id = static_cast<guint32>(g_key_file_get_uint64(f, *g, "id", nullptr));
    if (e.id == 0) continue;
    e.owner = get(f, *g, "owner");
    e.title = get(f, *g, "title");
    e.description = get(f, *g, "description");
    e.uri = get(f, *g, "uri");
    e.channel = get(f, *g, "channel");
    e.icon = get(f, *g, "icon");
    e.channel_id = static_cast<guint32>(g_key_file_get_uint64(f, *g, "channel_id", nullptr));
    e.start = g_key_file_get_int64(f, *g, "start", nullptr);
    e.end = g_key_file_get_int64(f, *g, "end", nullptr);
    e.alarm_id = g_key_file_get_integer(f, *g, "alarm_id", nullptr);
    e.state = state_from(get(f, *g, "state"));
    e.failure = get(f, *g, "failure");
    // Keeps new ids clear of those read: with next_id 3 and an entry 7, the next add() gives 8.
    if (e.id >= next_id_) next_id_ = e.id + 1;
    entries_[e.id] = e;
  }
  g_strfreev(groups);
  g_key_file_free(f);
}

bool Store::save() const {
  GKeyFile* f = g_key_file_new();
  g_key_file_set_uint64(f, "recorder", "next_id", next_id_);
  for (const auto& [id, e] : entries_) {
    std::string g = group_of(id);
    const char* gr = g.c_str();
    g_key_file_set_uint64(f, gr, "id", e.id);
    g_key_file_set_string(f, gr, "owner", e.owner.c_str());
    g_key_file_set_string(f, gr, "title", e.title.c_str());
    g_key_file_set_string(f, gr, "description", e.description.c_str());
    g_key_file_set_string(f, gr, "uri", e.uri.c_str());
    g_key_file_set_string(f, gr, "channel", e.channel.c_str());
    g_key_file_set_string(f, gr, "icon", e.icon.c_str());
    g_key_file_set_uint64(f, gr, "channel_id", e.channel_id);
    g_key_file_set_int64(f, gr, "start", e.start);
    g_key_file_set_int64(f, gr, "end", e.end);
    g_key_file_set_integer(f, gr, "alarm_id", e.alarm_id);
    g_key_file_set_string(f, gr, "state", state_name(e.state));
    g_key_file_set_string(f, gr, "failure", e.failure.c_str());
  }
  gchar* dir = g_path_get_dirname(file_.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  bool ok = g_key_file_save_to_file(f, file_.c_str(), nullptr);
  g_key_file_free(f);
  return ok;
}

guint32 Store::add(Entry entry) {
  entry.id = next_id_++;
  guint32 id = entry.id;
  entries_[id] = std::move(entry);
  return id;
}

void Store::remove(guint32 id) { entries_.erase(id); }

// The pointer leads into the map: it holds until this entry is removed or load() runs again.
Entry* Store::find(guint32 id) {
  auto it = entries_.find(id);
  return it != entries_.end() ? &it->second : nullptr;
}

}  // namespace recorder
