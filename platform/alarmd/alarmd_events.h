/* Alarm events of the alarm service: parsing the registration message and
 * keeping the events in a file, so that they outlive the process. */
#ifndef ALARMD_EVENTS_H
#define ALARMD_EVENTS_H

#include <glib.h>

#include <map>
#include <string>

namespace alarmd {

/* Alarm times the service schedules: from the epoch's first second to the
 * last second of the year 9999. Anything else cannot be a real alarm, and a
 * time near the int64 limit would overflow any millisecond arithmetic. */
constexpr gint64 kFirstTime = 1;
constexpr gint64 kLastTime = 253402300799;
inline bool time_in_range(gint64 t) { return t >= kFirstTime && t <= kLastTime; }

/* Milliseconds from now_ms until time_s, saturated: 0 when due, at most
 * cap_ms (the service looks again at least that often). */
gint64 delay_until_ms(gint64 time_s, gint64 now_ms, gint64 cap_ms);

struct Event {
  gint32 id = 0;
  gint64 time = 0; /* when the alarm fires, time_t */
  /* The unique bus name that registered the event; only it, or whoever owns
   * the call-back service, may delete it. */
  std::string owner;
  /* Whom to call back: bus name, object path, interface and member. */
  std::string service, path, interface, name;
  std::string title, description;
  guint32 program_time = 0, service_id = 0, program_id = 0, channel_id = 0;
  gint32 flags = 0;
};

/* Reads the flat key/value list of "add_event". A string that is a known key
 * starts a new pair, so keys sent without a value are skipped. FALSE (with
 * the reason in *error) when the time is missing or out of range, or a valid
 * call-back target is missing. */
bool parse_add_event(GVariant* body, Event* event, std::string* error);

class EventStore {
 public:
  explicit EventStore(std::string file) : file_(std::move(file)) {}
  /* Loads the file; a missing file is an empty store. Events that cannot
   * be scheduled (time out of range, no valid target) are dropped with a
   * line on stderr; returns how many were dropped. */
  int load();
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
