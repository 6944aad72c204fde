// Feed parser plug-in for XMLTV program guides, reported as program-guide
// files: every channel in file order, then each programme with the running
// number of its channel.
//
// Guides in the wild name channels they never declare, and some put their
// programmes before the channels. A programme whose channel is not known yet
// gets a channel made from the id (named by the id); when the declaration
// comes later, that channel is sent again with ACTION_UPDATE and its real
// details. A programme that names no channel at all is dropped and counted
// in one log line.
#include <string>
#include <unordered_map>

#include "feed_reader.h"
#include "plugin_abi.h"
#include "plugin_define.h"
#include "records.h"

using feedxml::Reader;

namespace {

class Parse {
 public:
  Parse(const char* fname, const feedxml::Sink& sink) : r_(fname), sink_(sink) {}
  bool run();
  const Reader& reader() const { return r_; }

 private:
  bool channel();
  bool programme();
  bool first_text(gchar** field);
  bool first_text(std::string* field);

  guint channel_for(const std::string& id);

  Reader r_;
  feedxml::Sink sink_;
  std::unordered_map<std::string, guint> ch_ids_;
  // Channels made from an id alone, still waiting for their declaration.
  std::unordered_map<std::string, guint> made_;
  guint ch_count_ = 0;
  guint prg_id_ = 0;
  guint unnamed_ = 0;
  // The texts of the programme being read: kept from one programme to the
  // next, so that their buffers are made once for the whole guide.
  struct Texts {
    std::string title, subtitle, description, link, genres, icon, rating, channel, units, scratch;
  } p_;
};

bool Parse::run() {
  while (r_.next()) {
    if (!r_.is_start() || r_.depth() != 1) continue;
    bool ok = r_.is("channel") ? channel() : r_.is("programme") ? programme() : r_.skip();
    if (!ok) return false;
  }
  if (unnamed_ > 0 && !r_.failed())
    g_message("xmltv: %u programmes without a channel were left out", unnamed_);
  return !r_.failed();
}

// The running number of the channel with this id, made from the id when the
// file has not declared it (yet).
guint Parse::channel_for(const std::string& id) {
  auto it = ch_ids_.find(id);
  if (it != ch_ids_.end()) return it->second;
  channel_data_t_v1 rec = {};
  feedxml::set(&rec.channelLocalID, id);
  feedxml::set(&rec.title, id);
  guint ch_id = ++ch_count_;
  ch_ids_.emplace(id, ch_id);
  made_.emplace(id, ch_id);
  sink_.channel(1, ch_id, ACTION_ADD, &rec, sink_.udata);
  feedxml::clear(&rec);
  return ch_id;
}

// Keeps the first of repeated elements (display-name, title, desc in
// several languages).
bool Parse::first_text(gchar** field) {
  std::string t;
  if (!r_.text(&t)) return false;
  if (*field == nullptr) feedxml::set(field, t);
  return true;
}

bool Parse::first_text(std::string* field) { return r_.text(field->empty() ? field : &p_.scratch); }

bool Parse::channel() {
  channel_data_t_v1 rec = {};
  std::string id, t;
  r_.attr("id", &id);
  feedxml::set(&rec.channelLocalID, id);
  bool ok = true;
  if (!r_.is_empty()) {
    while ((ok = r_.next())) {
      if (r_.is_end() && r_.depth() == 1) break;
      if (!r_.is_start()) continue;
      if (r_.is("display-name"))
        ok = first_text(&rec.title);
      else if (r_.is("url"))
        ok = first_text(&rec.channelURI);
      else if (r_.is("icon")) {
        if (rec.iconURI == nullptr && r_.attr("src", &t)) feedxml::set(&rec.iconURI, t);
        ok = r_.skip();
      } else
        ok = r_.skip();
      if (!ok) break;
    }
  }
  if (ok) {
    auto made = made_.find(id);
    if (made != made_.end()) {
      /* Its programmes came first: the channel made for them gets these
       * details. */
      if (rec.title == nullptr) feedxml::set(&rec.title, id);
      sink_.channel(1, made->second, ACTION_UPDATE, &rec, sink_.udata);
      made_.erase(made);
    } else {
      /* A repeated id is a channel of its own; its programmes stay with the
       * first one, as before. */
      guint ch_id = ++ch_count_;
      ch_ids_.emplace(id, ch_id);
      sink_.channel(1, ch_id, ACTION_ADD, &rec, sink_.udata);
    }
  } else if (!r_.failed()) {
    r_.fail("document ends inside a channel");
  }
  feedxml::clear(&rec);
  return ok;
}

bool Parse::programme() {
  program_data_t_v1 rec = {};
  Texts& p = p_;
  for (std::string* t :
       {&p.title, &p.subtitle, &p.description, &p.link, &p.genres, &p.icon, &p.rating, &p.channel})
    t->clear();
  std::string& t = p.scratch;
  if (r_.attr("start", &t)) rec.startTime = feedxml::parse_xmltv(t);
  if (r_.attr("stop", &t)) rec.endTime = feedxml::parse_xmltv(t);
  r_.attr("channel", &p.channel);
  bool ok = true;
  if (!r_.is_empty()) {
    while ((ok = r_.next())) {
      if (r_.is_end() && r_.depth() == 1) break;
      if (!r_.is_start()) continue;
      if (r_.is("title"))
        ok = first_text(&p.title);
      else if (r_.is("sub-title"))
        ok = first_text(&p.subtitle);
      else if (r_.is("desc"))
        ok = first_text(&p.description);
      else if (r_.is("url"))
        ok = first_text(&p.link);
      else if (r_.is("category")) {
        ok = r_.text(&t);
        if (ok && !t.empty()) {
          if (!p.genres.empty()) p.genres += ", ";
          p.genres += t;
        }
        if (ok && p.genres.size() > feedxml::kMaxText) {
          r_.fail("categories longer than " + std::to_string(feedxml::kMaxText) + " bytes");
          ok = false;
        }
      } else if (r_.is("icon")) {
        if (p.icon.empty()) r_.attr("src", &p.icon);
        ok = r_.skip();
      } else if (r_.is("rating")) {
        int d = r_.depth();
        bool empty = r_.is_empty();
        while (!empty && ok && (ok = r_.next()) && !(r_.is_end() && r_.depth() == d)) {
          if (r_.is_start()) ok = r_.is("value") ? first_text(&p.rating) : r_.skip();
        }
      } else if (r_.is("length")) {
        r_.attr("units", &p.units);
        ok = r_.text(&t);
        guint n = feedxml::parse_uint(t);
        rec.duration = p.units == "hours" ? n * 3600 : p.units == "minutes" ? n * 60 : n;
      } else
        ok = r_.skip();
      if (!ok) break;
    }
  }
  if (ok && p.channel.empty()) {
    ++unnamed_;
  } else if (ok) {
    rec.title = feedxml::borrow(p.title);
    rec.subtitle = feedxml::borrow(p.subtitle);
    rec.description = feedxml::borrow(p.description);
    rec.link = feedxml::borrow(p.link);
    rec.genre = feedxml::borrow(p.genres);
    rec.iconURI = feedxml::borrow(p.icon);
    rec.parentalRating = feedxml::borrow(p.rating);
    guint ch_id = channel_for(p.channel);
    sink_.program(1, ch_id, ++prg_id_, ACTION_ADD, &rec, sink_.udata);
  } else if (!r_.failed()) {
    r_.fail("document ends inside a programme");
  }
  return ok;
}

}  // namespace

namespace {

// Files are claimed by their root element only.
bool claims(const std::string& root, const std::string& ns) { return root == "tv" && ns.empty(); }

}  // namespace

CNR_FEED_PLUGIN_DEFINE("xmltv", "XMLTV program guides", claims, SERVICE_TYPE_PROGRAM_GUIDE,
                       PROTOCOL_TYPE_XMLTV, Parse)
