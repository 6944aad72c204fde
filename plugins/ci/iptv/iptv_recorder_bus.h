// The IPTV recorder's place on the session bus, shared by the plug-in (its
// client) and the recorder service itself.
//
// Methods (every one names the service the recordings belong to, "owner":
// the channel list's address):
//   add(owner, title, description, stream, channel, icon: s; channel_id: u;
//       start, end: x) -> (id: u)
//   remove(owner: s, id: u) -> (removed: b)
//   list(owner: s) -> (a(uusxxs): id, channel_id, title, start, end, state)
//   take_failures(owner: s) -> (as): what went wrong since last asked, once
//   alarm_fired(ssuuuuu): the alarm service's call at a recording's start
// Signal: changed(owner: s), after a recording started, ended or failed.
#pragma once

#define IPTV_RECORDER_NAME "com.corvane.cinerra.recorder"
#define IPTV_RECORDER_PATH "/com/corvane/cinerra/recorder"
#define IPTV_RECORDER_INTERFACE "com.corvane.cinerra.recorder"
