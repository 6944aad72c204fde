// DIDL-Lite listings of a UPnP ContentDirectory as content-interface records.
#pragma once

#include <glib.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "ci_plugin.h"

namespace upnp {

struct Entry {
  CIFileDetails* details;  // owned by the caller of parse_didl
  std::string play_url;    // the resource the player should fetch (items)
  bool seekable = false;   // the server allows byte ranges on it
};

// Appends the objects of one DIDL-Lite document to list (CIFileDetails) and
// records every item's play resource in resources by object id. Returns the
// number of objects read, -1 when the document is not DIDL-Lite.
gint parse_didl(const gchar* didl, GList** list, std::unordered_map<std::string, Entry>* resources);

}  // namespace upnp
