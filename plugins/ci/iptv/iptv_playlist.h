// M3U channel lists as IPTV providers and tuner servers publish them: an
// "#EXTM3U" header (with the guide address some put there), then one
// "#EXTINF" line per channel with its attributes and title, followed by the
// channel's stream address.
#pragma once

#include <string>
#include <vector>

namespace iptv {

struct Channel {
  unsigned id = 0;      // position in the playlist, from 1
  unsigned number = 0;  // tvg-chno when given, else the position
  std::string title;    // the text after the #EXTINF attributes
  std::string tvg_id, tvg_name, logo, group;
  std::string url;  // the stream, resolved against the playlist's address
};

struct Playlist {
  std::vector<Channel> channels;
  std::string guide_url;  // url-tvg / x-tvg-url of the header, may be empty
};

// Parses text fetched from base (the playlist's own address, for relative
// stream and logo addresses). Lines that are neither directives nor
// addresses are skipped; a file without any channel gives an empty list.
Playlist parse_playlist(const std::string& text, const std::string& base);

}  // namespace iptv
