/* Alarm events of the alarm service: parsing the registration message and
 * keeping the events in a file, so that they outlive the process. */
#ifndef ALARMD_EVENTS_H
#define ALARMD_EVENTS_H

#include <glib.h>

#include <map>
#include <string>

namespace alarmd {

struct Event {
  gint32 id = 0;
  gint64 time = 0; /* when the alarm fires, time_t */
  /* Whom to call back: bus name, object path, interface and member. */
  std::string service, path, interface, name;
  std::string title, description;
  guint32 program_time = 0, service_id = 0, program_id = 0, channel_id = 0;
  gint32 flags = 0;
};

/* Reads the flat key/value list of "add_event". A string that is a known key
 * starts a new pair, so keys sent without a value are skipped. FALSE (with
 * the reason in *error) when the time or a valid call-back target is missing. */
bool parse_add_event(GVariant* body, Event* event, std::string* error);

class EventStore {
 public:
  explicit EventStore(std::string file) : file_(std::move(file)) {}
  /* Loads the file; a missing file is an empty store. */
  void load();
  bool save() const;
  /* Gives the event a new non-zero id and keeps it. */
  gint32 add(Event event);
  void remove(gint32 id);
  const std::map<gint32, Event>& events() const { return events_; }

 private:
  std::string file_;
  std::map<gint32, Event> events_;
  gint32 next_id_ = 1;
};

}  // namespace alarmd

#endif
