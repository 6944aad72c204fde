// The recorder's list of recordings, kept in a key file under the user's
// data folder (written by rename), so that it outlives the process.
#pragma once

#include <glib.h>

#include <map>
#include <string>

namespace recorder {

enum class State { kScheduled, kRecording, kFailed };

struct Entry {
  guint32 id = 0;
  std::string owner;  // the service the recording belongs to
  std::string title, description, uri, channel, icon;
  guint32 channel_id = 0;
  gint64 start = 0, end = 0;  // time_t
  gint32 alarm_id = 0;        // the alarm service's event, 0: none
  State state = State::kScheduled;
  std::string failure;  // kFailed: what to tell the user
};

const char* state_name(State s);

class Store {
 public:
  explicit Store(std::string file) : file_(std::move(file)) {}
  void load();
  bool save() const;
  guint32 add(Entry entry);  // gives it a new id
  void remove(guint32 id);
  Entry* find(guint32 id);
  std::map<guint32, Entry>& entries() { return entries_; }

 private:
  std::string file_;
  std::map<guint32, Entry> entries_;
  guint32 next_id_ = 1;
};

}  // namespace recorder
