/*
 * Holds the one process-wide channel selection as an id and a private copy of the record, and
 * frees channel and program records for the widgets. cnr_epg_shared_select replaces the pair and,
 * if the id changed, calls the registered followers other than the one that made the change.
 * Instances are kept as bare pointers, so each has to unfollow before it is destroyed.
 */
#include "cnr_epg_shared.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

CnrEpgChannelFreeFunc channel_free = nullptr;
CnrEpgProgramFreeFunc program_free = nullptr;

gint selected_id = -1;
channel_data_t* selected_copy = nullptr;
std::vector<std::pair<gpointer, CnrEpgSelectionFollower>> followers;

void free_channel_fields(channel_data_t* c) {
  for (gchar* s : {c->channelLocalID, c->title, c->description, c->channelURI, c->iconURI, c->genre,
                   c->link, c->copyright, c->username, c->password, c->etag})
    g_free(s);
}

void free_program_fields(program_data_t* p) {
  for (gchar* s :
       {p->programLocalID, p->title, p->subtitle, p->description, p->genre, p->programURI,
        p->MIMEType, p->iconURI, p->contentLocation, p->link, p->parentalRating})
    g_free(s);
}

// The struct assignment leaves both records sharing strings until each is duplicated; g_strdup
// passes null through. Strings duplicated here must match those released in free_channel_fields.
channel_data_t* copy_channel(const channel_data_t* c) {
  auto* n = g_new(channel_data_t, 1);
  *n = *c;
  n->channelLocalID = g_strdup(c->channelLocalID);
  n->title = g_strdup(c->title);
  n->description = g_strdup(c->description);
  n->channelURI = g_strdup(c->channelURI);
  n->iconURI = g_strdup(c->iconURI);
  n->genre = g_strdup(c->genre);
  n->link = g_strdup(c->link);
  n->copyright = g_strdup(c->copyright);
  n->username = g_strdup(c->username);
  n->password = g_strdup(c->password);
  n->etag = g_strdup(c->etag);
  return n;
}

void drop_copy() {
  if (selected_copy == nullptr) return;
  // Released without channel_free, since this copy comes from copy_channel and g_new whatever
  // allocator callers use.
  free_channel_fields(selected_copy);
  g_free(selected_copy);
  selected_copy = nullptr;
}

}  // namespace

void cnr_epg_shared_free_channel(channel_data_t* channel) {
  if (channel == nullptr) return;
  if (channel_free != nullptr) {
    channel_free(channel);
    return;
  }
  free_channel_fields(channel);
  g_free(channel);
}

void cnr_epg_shared_free_program(program_data_t* program) {
  if (program == nullptr) return;
  if (program_free != nullptr) {
    program_free(program);
    return;
  }
  free_program_fields(program);
  g_free(program);
}

// Looked up when a record is freed, so a change also governs records already held; null restores
// the field-by-field free.
void cnr_epg_shared_set_channel_free(CnrEpgChannelFreeFunc func) { channel_free = func; }
void cnr_epg_shared_set_program_free(CnrEpgProgramFreeFunc func) { program_free = func; }

gint cnr_epg_shared_selected_id(void) { return selected_id; }
channel_data_t* cnr_epg_shared_selected_data(void) { return selected_copy; }

gint cnr_epg_shared_id_of(const channel_data_t* channel) {
  // Larger ids would turn negative in a gint, so they count as none: 2147483648 gives -1.
  if (channel == nullptr || channel->channelID > static_cast<guint>(G_MAXINT)) return -1;
  return static_cast<gint>(channel->channelID);
}

void cnr_epg_shared_follow(gpointer instance, CnrEpgSelectionFollower follower) {
  followers.emplace_back(instance, follower);
}

void cnr_epg_shared_unfollow(gpointer instance) {
  followers.erase(std::remove_if(followers.begin(), followers.end(),
                                 [instance](const auto& f) { return f.first == instance; }),
                  followers.end());
}

void cnr_epg_shared_select(const channel_data_t* channel, gpointer origin) {
  gint id = cnr_epg_shared_id_of(channel);
  // The copy is made before the old one goes: channel may be that copy.
  channel_data_t* copy = id < 0 ? nullptr : copy_channel(channel);
  drop_copy();
  selected_copy = copy;
  gint before = selected_id;
  selected_id = id;
  // The copy has been refreshed by now even for the same id; followers hear only of a changed id.
  if (before == id) return;
  // A follower may go (be destroyed) while told: walk a snapshot.
  auto snapshot = followers;
  for (const auto& [instance, follow] : snapshot) {
    if (instance == origin) continue;
    // followers is searched again for each entry because an earlier callback may have unfollowed
    // that instance.
    bool still = std::any_of(followers.begin(), followers.end(),
                             [&](const auto& f) { return f.first == instance; });
    if (still) follow(instance, id);
  }
}
