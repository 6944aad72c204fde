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
//
// A guide is tens of thousands of programmes: it is read in one stream pass
// (feedxml::Stream) that sees each element once as libxml2 parses it.
#include <string>
#include <unordered_map>

#include "feed_reader.h"
#include "plugin_abi.h"
#include "plugin_define.h"
#include "records.h"

namespace {

class Parse : public feedxml::Stream {
 public:
  Parse(const char* fname, const feedxml::Sink& sink) : Stream(fname), sink_(sink) {}
  bool run();
  const Stream& reader() const { return *this; }

 private:
  void start(const Tag& tag, int depth) override;
  void end(int depth) override;
  void text(const char* data, size_t len) override;

  void channel_child(const Tag& tag);
  void programme_child(const Tag& tag);
  void channel_end();
  void programme_end();
  void child_end();
  guint channel_for(const std::string& id);

  feedxml::Sink sink_;
  std::unordered_map<std::string, guint> ch_ids_;
  // Channels made from an id alone, still waiting for their declaration.
  std::unordered_map<std::string, guint> made_;
  guint ch_count_ = 0;
  guint prg_id_ = 0;
  guint unnamed_ = 0;

  // What the element at depth 1 is, and what is read of its child at
  // depth 2 (of a rating's child at depth 3): its text, descendants' text
  // included, goes to text_ while text_depth_ is open.
  enum class Record { kNone, kChannel, kProgramme };
  enum class Field {
    kNone,
    kDisplayName,
    kChannelUrl,
    kTitle,
    kSubtitle,
    kDescription,
    kLink,
    kCategory,
    kRating,
    kRatingValue,
    kLength
  };
  Record record_ = Record::kNone;
  Field field_ = Field::kNone;
  int text_depth_ = -1;
  std::string text_;
  channel_data_t_v1 channel_ = {};
  std::string channel_id_;
  program_data_t_v1 program_ = {};
  // The texts of the programme being read: kept from one programme to the
  // next, so that their buffers are made once for the whole guide.
  struct Texts {
    std::string title, subtitle, description, link, genres, icon, rating, channel, units, scratch;
  } p_;
};

bool Parse::run() {
  bool ok = Stream::run();
  feedxml::clear(&channel_);
  if (ok && unnamed_ > 0)
    g_message("xmltv: %u programmes without a channel were left out", unnamed_);
  return ok;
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

void Parse::start(const Tag& tag, int depth) {
  if (text_depth_ >= 0) return;  // inside a text that is read whole
  if (depth == 1) {
    field_ = Field::kNone;
    if (tag.is("channel")) {
      record_ = Record::kChannel;
      feedxml::clear(&channel_);
      tag.attr("id", &channel_id_);
      feedxml::set(&channel_.channelLocalID, channel_id_);
    } else if (tag.is("programme")) {
      record_ = Record::kProgramme;
      program_ = {};
      Texts& p = p_;
      for (std::string* t : {&p.title, &p.subtitle, &p.description, &p.link, &p.genres, &p.icon,
                             &p.rating, &p.channel})
        t->clear();
      if (tag.attr("start", &p.scratch)) program_.startTime = feedxml::parse_xmltv(p.scratch);
      if (tag.attr("stop", &p.scratch)) program_.endTime = feedxml::parse_xmltv(p.scratch);
      tag.attr("channel", &p.channel);
    } else {
      record_ = Record::kNone;
    }
  } else if (depth == 2 && record_ == Record::kChannel) {
    channel_child(tag);
  } else if (depth == 2 && record_ == Record::kProgramme) {
    programme_child(tag);
  } else if (depth == 3 && field_ == Field::kRating && tag.is("value")) {
    field_ = Field::kRatingValue;
  } else {
    return;
  }
  // Of the fields read as text, the element's text is gathered from here.
  if (field_ != Field::kNone && field_ != Field::kRating) {
    text_depth_ = depth;
    text_.clear();
  }
}

void Parse::channel_child(const Tag& tag) {
  if (tag.is("display-name")) {
    field_ = Field::kDisplayName;
  } else if (tag.is("url")) {
    field_ = Field::kChannelUrl;
  } else {
    field_ = Field::kNone;
    std::string& t = p_.scratch;
    if (tag.is("icon") && channel_.iconURI == nullptr && tag.attr("src", &t))
      feedxml::set(&channel_.iconURI, t);
  }
}

void Parse::programme_child(const Tag& tag) {
  field_ = tag.is("title")       ? Field::kTitle
           : tag.is("sub-title") ? Field::kSubtitle
           : tag.is("desc")      ? Field::kDescription
           : tag.is("url")       ? Field::kLink
           : tag.is("category")  ? Field::kCategory
           : tag.is("rating")    ? Field::kRating
           : tag.is("length")    ? Field::kLength
                                 : Field::kNone;
  if (field_ == Field::kLength)
    tag.attr("units", &p_.units);
  else if (field_ == Field::kNone && tag.is("icon") && p_.icon.empty())
    tag.attr("src", &p_.icon);
}

void Parse::text(const char* data, size_t len) {
  if (text_depth_ < 0) return;
  text_.append(data, len);
  if (text_.size() > feedxml::kMaxText)
    fail("text longer than " + std::to_string(feedxml::kMaxText) + " bytes");
}

namespace {

void trim(std::string* s) {
  size_t end = s->size();
  while (end > 0 && g_ascii_isspace((*s)[end - 1])) --end;
  size_t start = 0;
  while (start < end && g_ascii_isspace((*s)[start])) ++start;
  if (start > 0 || end < s->size()) *s = s->substr(start, end - start);
}

// Keeps the first of repeated elements (display-name, title, desc in
// several languages) that has a text.
void first(std::string* field, std::string* text) {
  if (field->empty()) field->swap(*text);
}

void first(gchar** field, const std::string& text) {
  if (*field == nullptr) feedxml::set(field, text);
}

}  // namespace

// The end of a text read whole: it goes to its field.
void Parse::child_end() {
  text_depth_ = -1;
  trim(&text_);
  Texts& p = p_;
  switch (field_) {
    case Field::kDisplayName:
      first(&channel_.title, text_);
      break;
    case Field::kChannelUrl:
      first(&channel_.channelURI, text_);
      break;
    case Field::kTitle:
      first(&p.title, &text_);
      break;
    case Field::kSubtitle:
      first(&p.subtitle, &text_);
      break;
    case Field::kDescription:
      first(&p.description, &text_);
      break;
    case Field::kLink:
      first(&p.link, &text_);
      break;
    case Field::kCategory:
      if (!text_.empty()) {
        if (!p.genres.empty()) p.genres += ", ";
        p.genres += text_;
      }
      if (p.genres.size() > feedxml::kMaxText)
        fail("categories longer than " + std::to_string(feedxml::kMaxText) + " bytes");
      break;
    case Field::kRatingValue:
      first(&p.rating, &text_);
      // Back in the rating, for its next value.
      field_ = Field::kRating;
      return;
    case Field::kLength: {
      guint n = feedxml::parse_uint(text_);
      program_.duration = p.units == "hours" ? n * 3600 : p.units == "minutes" ? n * 60 : n;
      break;
    }
    default:
      break;
  }
  field_ = Field::kNone;
}

void Parse::end(int depth) {
  if (text_depth_ >= 0) {
    if (depth == text_depth_) child_end();
    return;
  }
  if (depth == 2) {
    field_ = Field::kNone;
  } else if (depth == 1 && record_ == Record::kChannel) {
    channel_end();
  } else if (depth == 1 && record_ == Record::kProgramme) {
    programme_end();
  }
  if (depth == 1) record_ = Record::kNone;
}

void Parse::channel_end() {
  channel_data_t_v1& rec = channel_;
  const std::string& id = channel_id_;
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
  feedxml::clear(&rec);
}

void Parse::programme_end() {
  Texts& p = p_;
  if (p.channel.empty()) {
    ++unnamed_;
    return;
  }
  program_data_t_v1& rec = program_;
  rec.title = feedxml::borrow(p.title);
  rec.subtitle = feedxml::borrow(p.subtitle);
  rec.description = feedxml::borrow(p.description);
  rec.link = feedxml::borrow(p.link);
  rec.genre = feedxml::borrow(p.genres);
  rec.iconURI = feedxml::borrow(p.icon);
  rec.parentalRating = feedxml::borrow(p.rating);
  guint ch_id = channel_for(p.channel);
  sink_.program(1, ch_id, ++prg_id_, ACTION_ADD, &rec, sink_.udata);
  program_ = {};
}

}  // namespace

namespace {

// Files are claimed by their root element only.
bool claims(const std::string& root, const std::string& ns) { return root == "tv" && ns.empty(); }

}  // namespace

CNR_FEED_PLUGIN_DEFINE("xmltv", "XMLTV program guides", claims, SERVICE_TYPE_PROGRAM_GUIDE,
                       PROTOCOL_TYPE_XMLTV, Parse)
