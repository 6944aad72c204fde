// The provider's XMLTV guide turned into the guide document the program
// imports: the playlist's channels (named by their playlist ids, in playlist
// order) and the programmes of a time span on them. A guide channel belongs
// to a playlist entry by tvg-id, or else by name (tvg-name or title against
// any of the guide channel's display names, ignoring case).
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "iptv_playlist.h"

namespace iptv {

// Writes the document to file. guide is the unpacked XMLTV text (empty:
// channels only). Programmes overlapping [start, end) are kept. False with
// a reason when the guide is not XMLTV or the file cannot be written.
bool write_guide(const std::string& guide, const std::vector<Channel>& channels, time_t start,
                 time_t end, const std::string& file, std::string* error);

// An XMLTV time ("20270101093000 +0100", seconds and zone optional); -1
// when the text is not one.
time_t parse_xmltv_time(const char* text);

}  // namespace iptv
