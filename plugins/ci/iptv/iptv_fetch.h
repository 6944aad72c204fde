// Fetching what a service's settings name: the playlist, the guide (plain,
// gzip or xz, told by its first bytes) and channel logos.
#pragma once

#include <string>

namespace iptv {

enum class Reach {
  kNetwork,       // http and https only: addresses taken from a playlist
  kNetworkOrFile  // also file: the addresses the user typed in the settings
};

// The body of a successful fetch of url into *body; false with a reason in
// *error otherwise.
bool fetch(const std::string& url, Reach reach, std::string* body, std::string* error);

// Unpacks gzip or xz data in place; other data is left as it is. False with
// a reason when packed data is damaged.
bool unpack(std::string* data, std::string* error);

}  // namespace iptv
