// Feed parser plug-in for video feeds: RSS 2.0 (with enclosures, Media RSS
// and iTunes tags), RSS 1.0 (RDF, with the enclosure module) and Atom 1.0,
// all reported as vodcasts.
#include <cstring>
#include <string>

#include "feed_reader.h"
#include "plugin_abi.h"
#include "plugin_define.h"
#include "records.h"

using feedxml::Reader;

namespace {

// Namespace names are compared as plain strings, so a trailing slash or # is part of the name.
// Prefixes do not matter.
constexpr char kAtom[] = "http://www.w3.org/2005/Atom";
constexpr char kMedia[] = "http://search.yahoo.com/mrss";
constexpr char kItunes[] = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr char kContent[] = "http://purl.org/rss/1.0/modules/content/";
constexpr char kDc[] = "http://purl.org/dc/elements/1.1/";
constexpr char kRdf[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char kRss1[] = "http://purl.org/rss/1.0/";
constexpr char kEnc[] = "http://purl.oclc.org/net/rss_2.0/enc#";

// The three formats differ in where their own elements live.
enum class Format { kRss2, kRss1, kAtom };

// What an item offers; the program record is built from it at its end.
struct Item {
  // guid also holds an Atom id or the rdf:about of an RSS 1.0 item. content_encoded also holds
  // Atom content, and alt_description comes from itunes:summary or media:description.
  std::string title, link, description, guid, enclosure, enclosure_type, media_url, media_type,
      thumbnail, itunes_image, content_encoded, alt_description;
  // Zero means not given, here and in pub_date, and lets a later fallback element fill the value.
  guint enclosure_length = 0, media_size = 0, duration = 0;
  time_t pub_date = 0;
  // True once media_url comes from a video; no later media:content replaces it then.
  bool media_is_video = false;
};

// Details gathered until the first item or entry. The channel is sent at that point, so elements
// that follow it are read but not reported.
struct Channel {
  std::string title, link, description, copyright, image, itunes_image, local_id;
  time_t last_build = 0;
  guint ttl = 0;
  // Bit n stands for hour n in skip_hours and for day n in skip_days, with Sunday as day 0.
  guint skip_hours = 0, skip_days = 0;
};

// Reads the document in one forward pass. run() picks a method by element, and that method sends
// the channel once, then each item as soon as it has been read. Every element method is entered on
// a start tag and leaves the reader past that element's content. A false result travels straight
// up to run() and ends the parse.
class Parse {
 public:
  Parse(const char* fname, const feedxml::Sink& sink) : r_(fname), sink_(sink) {}
  bool run();
  const Reader& reader() const { return r_; }

 private:
  bool rss_channel();
  bool rss_image(Channel* c, Format f);
  bool skip_list(const char* entry, guint* bits);
  bool rdf();
  bool rdf_channel(Channel* c);
  bool item(int depth, Item* it, Format f);
  bool media(Item* it);
  bool media_content(Item* it);
  bool atom_feed();
  bool atom_link(std::string* alt, Item* it);
  void send_channel(const Channel& c);
  void send_program(const Item& it);
  bool text(std::string* out) { return r_.text(out); }

  Reader r_;
  feedxml::Sink sink_;
  guint ch_id_ = 0;
  // Runs on across the channels of a file and is not restarted for each one.
  guint prg_id_ = 0;
  // Belongs to the current channel: the channel methods reset it when they take a new ch_id_.
  bool channel_sent_ = false;
};

// An rss root has no branch of its own: the loop walks into it and takes each channel without a
// namespace at depth 1, so one file may give several channels.
bool Parse::run() {
  while (r_.next()) {
    if (!r_.is_start()) continue;
    if (r_.depth() == 0 && r_.is("feed") && r_.in_ns(kAtom)) {
      if (!atom_feed()) return false;
    } else if (r_.depth() == 0 && r_.is("RDF") && r_.in_ns(kRdf)) {
      if (!rdf()) return false;
    } else if (r_.depth() == 1 && r_.is("channel") && *r_.ns() == '\0') {
      if (!rss_channel()) return false;
    }
  }
  // next() returns false both at the end of the document and on an error; failed() tells them
  // apart.
  return !r_.failed();
}

// Must run before the first send_program() of a channel, so that the host knows ch_id_ when
// programs refer to it.
void Parse::send_channel(const Channel& c) {
  channel_sent_ = true;
  channel_data_t_v1 rec = {};
  feedxml::set(&rec.title, c.title);
  feedxml::set(&rec.description, c.description);
  feedxml::set(&rec.link, c.link);
  feedxml::set(&rec.iconURI, !c.image.empty() ? c.image : c.itunes_image);
  feedxml::set(&rec.copyright, c.copyright);
  feedxml::set(&rec.channelLocalID, c.local_id);
  rec.lastBuildDate = c.last_build;
  rec.ttl = c.ttl;
  rec.skipHours = c.skip_hours;
  rec.skipDays = c.skip_days;
  sink_.channel(1, ch_id_, ACTION_ADD, &rec, sink_.udata);
  // The strings were copied by set() and are freed here, after the callback has returned.
  feedxml::clear(&rec);
}

// The record's strings point into it, so the item must stay unchanged until the callback returns,
// and the record must not be passed to clear().
void Parse::send_program(const Item& it) {
  program_data_t_v1 rec = {};
  const std::string& uri = !it.enclosure.empty() ? it.enclosure : it.media_url;
  rec.programURI = feedxml::borrow(uri);
  rec.title = feedxml::borrow(it.title);
  rec.link = feedxml::borrow(it.link);
  rec.description = feedxml::borrow(!it.description.empty()       ? it.description
                                    : !it.content_encoded.empty() ? it.content_encoded
                                                                  : it.alt_description);
  rec.programLocalID = feedxml::borrow(it.guid);
  rec.contentLocation = feedxml::borrow(it.media_url);
  rec.iconURI = feedxml::borrow(!it.thumbnail.empty() ? it.thumbnail : it.itunes_image);
  // Type and length follow the element that gave programURI. With an enclosure that has no type
  // and a media:content of video/mp4, MIMEType is NULL and not video/mp4.
  rec.MIMEType = feedxml::borrow(!it.enclosure.empty() ? it.enclosure_type : it.media_type);
  rec.length = !it.enclosure.empty() ? it.enclosure_length : it.media_size;
  rec.duration = it.duration;
  rec.pubDate = it.pub_date;
  sink_.program(1, ch_id_, ++prg_id_, ACTION_ADD, &rec, sink_.udata);
}

bool Parse::rss_channel() {
  Channel c;
  ++ch_id_;
  channel_sent_ = false;
  // An empty element has no end tag to stop the loop below, so it is handled first. The channel is
  // still reported, without details.
  if (r_.is_empty()) {
    send_channel(c);
    return true;
  }
  std::string t;
  while (r_.next()) {
    if (r_.is_end() && r_.depth() == 1) break;
    if (!r_.is_start()) continue;
    // RSS 2.0 elements have no namespace. Without this test a media:title or itunes:title in the
    // channel would overwrite its title.
    bool plain = *r_.ns() == '\0';
    bool ok = true;
    if (plain && r_.is("item")) {
      if (!channel_sent_) send_channel(c);
      Item it;
      // An item that fails part way is not sent; those before it have already reached the host.
      if (!item(r_.depth(), &it, Format::kRss2)) return false;
      send_program(it);
      continue;
    }
    if (plain && r_.is("title"))
      ok = text(&c.title);
    else if (plain && r_.is("link"))
      ok = text(&c.link);
    else if (plain && r_.is("description"))
      ok = text(&c.description);
    else if (plain && r_.is("copyright"))
      ok = text(&c.copyright);
    else if (plain && r_.is("lastBuildDate")) {
      ok = text(&t);
      c.last_build = feedxml::parse_rfc822(t);
    } else if (plain && r_.is("ttl")) {
      ok = text(&t);
      c.ttl = feedxml::parse_uint(t);
    } else if (plain && r_.is("skipHours"))
      ok = skip_list("hour", &c.skip_hours);
    else if (plain && r_.is("skipDays"))
      ok = skip_list("day", &c.skip_days);
    else if (plain && r_.is("image"))
      ok = rss_image(&c, Format::kRss2);
    else if (r_.in_ns(kItunes) && r_.is("image")) {
      // Attributes have to be read before skip(), which moves the reader off the element.
      r_.attr("href", &c.itunes_image);
      ok = r_.skip();
    } else
      ok = r_.skip();
    if (!ok) return false;
  }
  if (r_.failed()) return false;
  // A channel without items is reported too.
  if (!channel_sent_) send_channel(c);
  return true;
}

bool Parse::rss_image(Channel* c, Format f) {
  if (r_.is_empty()) return true;
  int d = r_.depth();
  while (r_.next()) {
    if (r_.is_end() && r_.depth() == d) return true;
    if (!r_.is_start()) continue;
    // Both formats name the address url, but RSS 1.0 puts it in its own namespace.
    bool core = f == Format::kRss1 ? r_.in_ns(kRss1) : *r_.ns() == '\0';
    bool ok = r_.is("url") && core ? text(&c->image) : r_.skip();
    if (!ok) return false;
  }
  // Reached only when the reader stops before the image's end tag.
  return false;
}

// <skipHours><hour>0..23</hour>...</skipHours> and <skipDays><day>Monday</day>
// ...</skipDays> as bit sets; entries that name no hour or day are ignored.
bool Parse::skip_list(const char* entry, guint* bits) {
  // The position is the bit number: Monday is at 1 and sets the value 2. Case is ignored in the
  // comparison.
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  if (r_.is_empty()) return true;
  int d = r_.depth();
  std::string t;
  while (r_.next()) {
    if (r_.is_end() && r_.depth() == d) return true;
    if (!r_.is_start()) continue;
    if (!r_.is(entry) || *r_.ns() != '\0') {
      if (!r_.skip()) return false;
      continue;
    }
    if (!text(&t)) return false;
    if (std::strcmp(entry, "hour") == 0) {
      // Only one or two digits pass, so 7 and 07 both set bit 7, while 123 or -1 is ignored.
      if (!t.empty() && t.size() <= 2 && g_ascii_isdigit(t[0]) &&
          (t.size() == 1 || g_ascii_isdigit(t[1]))) {
        guint h = feedxml::parse_uint(t);
        if (h == 24) h = 0;  // some feeds count 1..24
        // Values from 25 to 99 are dropped here, which also keeps the shift within the width of
        // guint.
        if (h < 24) *bits |= 1u << h;
      }
    } else {
      for (guint i = 0; i < 7; ++i)
        if (g_ascii_strcasecmp(t.c_str(), kDays[i]) == 0) *bits |= 1u << i;
    }
  }
  return false;
}

// RSS 1.0: the channel and its items are siblings under rdf:RDF.
bool Parse::rdf() {
  // Kept at this level because the channel's image is read outside the channel element; sending
  // waits until the first item or the end.
  Channel c;
  ++ch_id_;
  channel_sent_ = false;
  if (r_.is_empty()) {
    send_channel(c);
    return true;
  }
  while (r_.next()) {
    if (r_.is_end() && r_.depth() == 0) break;
    if (!r_.is_start()) continue;
    bool ok = true;
    if (r_.in_ns(kRss1) && r_.is("channel")) {
      ok = rdf_channel(&c);
    } else if (r_.in_ns(kRss1) && r_.is("image") && !channel_sent_) {
      ok = rss_image(&c, Format::kRss1);
    } else if (r_.in_ns(kRss1) && r_.is("item")) {
      if (!channel_sent_) send_channel(c);
      Item it;
      // rdf:about identifies the item. It is an attribute of the item element, so it is read
      // before item() moves on.
      r_.attr_ns("about", kRdf, &it.guid);
      if (!item(r_.depth(), &it, Format::kRss1)) return false;
      send_program(it);
    } else {
      ok = r_.skip();
    }
    if (!ok) return false;
  }
  if (r_.failed()) return false;
  if (!channel_sent_) send_channel(c);
  return true;
}

// Only fills c. rdf() sends it, since the image may still follow the channel's end tag.
bool Parse::rdf_channel(Channel* c) {
  if (r_.is_empty()) return true;
  int d = r_.depth();
  std::string t;
  while (r_.next()) {
    if (r_.is_end() && r_.depth() == d) return true;
    if (!r_.is_start()) continue;
    bool core = r_.in_ns(kRss1);
    bool ok = true;
    if (core && r_.is("title"))
      ok = text(&c->title);
    else if (core && r_.is("link"))
      ok = text(&c->link);
    else if (core && r_.is("description"))
      ok = text(&c->description);
    else if (r_.in_ns(kDc) && r_.is("rights"))
      ok = text(&c->copyright);
    else if (r_.in_ns(kDc) && r_.is("date")) {
      ok = text(&t);
      // dc:date is in the ISO style, unlike the RFC 822 dates of RSS 2.0.
      c->last_build = feedxml::parse_rfc3339(t);
    } else
      ok = r_.skip();
    if (!ok) return false;
  }
  return false;
}

// Reads an RSS item or an Atom entry, the element at depth.
bool Parse::item(int depth, Item* it, Format f) {
  // An empty item counts as read, and the caller still sends a program for it.
  if (r_.is_empty()) return true;
  bool atom = f == Format::kAtom;
  std::string t;
  while (r_.next()) {
    if (r_.is_end() && r_.depth() == depth) return true;
    if (!r_.is_start()) continue;
    bool ok = true;
    // True for elements in the format's own namespace. The extension elements further down are
    // accepted in all three formats.
    bool core = atom ? r_.in_ns(kAtom) : f == Format::kRss1 ? r_.in_ns(kRss1) : *r_.ns() == '\0';
    if (core && r_.is("title"))
      ok = text(&it->title);
    else if (core && !atom && r_.is("link"))
      ok = text(&it->link);
    else if (core && atom && r_.is("link"))
      ok = atom_link(&it->link, it);
    else if (core && (r_.is(atom ? "summary" : "description")))
      ok = text(&it->description);
    else if (core && atom && r_.is("content"))
      ok = text(&it->content_encoded);
    else if (core && r_.is(atom ? "id" : "guid"))
      ok = text(&it->guid);
    else if (core && r_.is(atom ? "published" : "pubDate")) {
      ok = text(&t);
      it->pub_date = atom ? feedxml::parse_rfc3339(t) : feedxml::parse_rfc822(t);
    } else if (core && atom && r_.is("updated")) {
      ok = text(&t);
      // updated only fills a gap, while published overwrites, so published wins whichever comes
      // first. dc:date below is a fallback in the same way.
      if (it->pub_date == 0) it->pub_date = feedxml::parse_rfc3339(t);
    } else if (core && !atom && r_.is("enclosure")) {
      // The first enclosure with an address is kept; later ones are skipped.
      if (it->enclosure.empty()) {
        r_.attr("url", &it->enclosure);
        r_.attr("type", &it->enclosure_type);
        if (r_.attr("length", &t)) it->enclosure_length = feedxml::parse_uint(t);
      }
      ok = r_.skip();
    } else if (r_.in_ns(kEnc) && r_.is("enclosure")) {
      if (it->enclosure.empty()) {
        // In this module the attributes are namespaced too: the address is rdf:resource, and type
        // and length are in the enclosure namespace.
        r_.attr_ns("resource", kRdf, &it->enclosure);
        r_.attr_ns("type", kEnc, &it->enclosure_type);
        if (r_.attr_ns("length", kEnc, &t)) it->enclosure_length = feedxml::parse_uint(t);
      }
      ok = r_.skip();
    } else if (r_.in_ns(kMedia))
      ok = media(it);
    else if (r_.in_ns(kItunes) && r_.is("image")) {
      r_.attr("href", &it->itunes_image);
      ok = r_.skip();
    } else if (r_.in_ns(kItunes) && r_.is("duration")) {
      ok = text(&t);
      // Overwrites a duration taken from media:content, which itself is used only while none is
      // set, so the order does not matter.
      it->duration = feedxml::parse_duration(t);
    } else if (r_.in_ns(kItunes) && r_.is("summary"))
      ok = text(&it->alt_description);
    else if (r_.in_ns(kContent) && r_.is("encoded"))
      ok = text(&it->content_encoded);
    else if (r_.in_ns(kDc) && r_.is("date")) {
      ok = text(&t);
      if (it->pub_date == 0) it->pub_date = feedxml::parse_rfc3339(t);
    } else
      ok = r_.skip();
    if (!ok) return false;
  }
  // Gives the reader an error, which report() receives once run() has returned false.
  r_.fail("document ends inside an item");
  return false;
}

// A Media RSS element anywhere in an item: content, thumbnail, group, texts.
bool Parse::media(Item* it) {
  // media() and media_content() call each other, so contents, thumbnails and texts are found at
  // any nesting of groups and contents.
  if (r_.is("content")) return media_content(it);
  if (r_.is("thumbnail")) {
    if (it->thumbnail.empty()) r_.attr("url", &it->thumbnail);
    return r_.skip();
  }
  if (r_.is("description")) {
    std::string t;
    // The text is read even if it is not needed, because that takes the reader past the element.
    // It is kept only where nothing is set yet.
    if (!text(&t)) return false;
    if (it->alt_description.empty()) it->alt_description = t;
    return true;
  }
  if (r_.is("title")) {
    std::string t;
    if (!text(&t)) return false;
    if (it->title.empty()) it->title = t;
    return true;
  }
  if (r_.is("group")) {
    if (r_.is_empty()) return true;
    int d = r_.depth();
    while (r_.next()) {
      if (r_.is_end() && r_.depth() == d) return true;
      if (!r_.is_start()) continue;
      bool ok = r_.in_ns(kMedia) ? media(it) : r_.skip();
      if (!ok) return false;
    }
    return false;
  }
  return r_.skip();
}

// The first video (or else the first) media:content gives the address.
bool Parse::media_content(Item* it) {
  std::string url, type, medium, t;
  r_.attr("url", &url);
  r_.attr("type", &type);
  r_.attr("medium", &medium);
  bool video = medium == "video" || g_str_has_prefix(type.c_str(), "video/");
  // With audio/mpeg, video/mp4 and video/webm in this order, the audio is taken first, the mp4
  // replaces it, and the webm is ignored because media_is_video is set by then.
  if (!url.empty() && (it->media_url.empty() || (video && !it->media_is_video))) {
    it->media_url = url;
    it->media_type = type;
    it->media_is_video = video;
    // Reset to 0 when absent, so the size of a replaced content does not stay with the new
    // address.
    it->media_size = r_.attr("fileSize", &t) ? feedxml::parse_uint(t) : 0;
    if (it->duration == 0 && r_.attr("duration", &t)) it->duration = feedxml::parse_duration(t);
  }
  // The content may hold its own thumbnail, title or description, which go to the same item.
  if (r_.is_empty()) return true;
  int d = r_.depth();
  while (r_.next()) {
    if (r_.is_end() && r_.depth() == d) return true;
    if (!r_.is_start()) continue;
    bool ok = r_.in_ns(kMedia) ? media(it) : r_.skip();
    if (!ok) return false;
  }
  return false;
}

// An Atom link: rel="enclosure" is the video, rel="alternate" (the default)
// the web page.
bool Parse::atom_link(std::string* alt, Item* it) {
  std::string rel, href, t;
  r_.attr("rel", &rel);
  r_.attr("href", &href);
  // For a link of the feed itself it is null, so an enclosure there is ignored. A second enclosure
  // of an entry matches neither branch and is skipped as well.
  if (rel == "enclosure" && it != nullptr && it->enclosure.empty()) {
    it->enclosure = href;
    r_.attr("type", &it->enclosure_type);
    if (r_.attr("length", &t)) it->enclosure_length = feedxml::parse_uint(t);
  } else if ((rel.empty() || rel == "alternate") && alt->empty()) {
    *alt = href;
  }
  return r_.skip();
}

bool Parse::atom_feed() {
  Channel c;
  ++ch_id_;
  channel_sent_ = false;
  std::string t;
  // Kept apart until the channel is sent, since logo is preferred to icon and either may come
  // first.
  std::string icon, logo;
  // An empty feed skips the loop and still reports its channel at the end.
  bool empty = r_.is_empty();
  while (!empty && r_.next()) {
    if (r_.is_end() && r_.depth() == 0) break;
    if (!r_.is_start()) continue;
    bool core = r_.in_ns(kAtom);
    bool ok = true;
    if (core && r_.is("entry")) {
      if (!channel_sent_) {
        c.image = !logo.empty() ? logo : icon;
        send_channel(c);
      }
      Item it;
      if (!item(r_.depth(), &it, Format::kAtom)) return false;
      send_program(it);
      continue;
    }
    if (core && r_.is("title"))
      ok = text(&c.title);
    else if (core && r_.is("subtitle"))
      ok = text(&c.description);
    else if (core && r_.is("link"))
      ok = atom_link(&c.link, nullptr);
    else if (core && r_.is("rights"))
      ok = text(&c.copyright);
    else if (core && r_.is("id"))
      ok = text(&c.local_id);
    else if (core && r_.is("icon"))
      ok = text(&icon);
    else if (core && r_.is("logo"))
      ok = text(&logo);
    else if (core && r_.is("updated")) {
      ok = text(&t);
      c.last_build = feedxml::parse_rfc3339(t);
    } else if (r_.in_ns(kItunes) && r_.is("image")) {
      r_.attr("href", &c.itunes_image);
      ok = r_.skip();
    } else
      ok = r_.skip();
    if (!ok) return false;
  }
  if (r_.failed()) return false;
  if (!channel_sent_) {
    c.image = !logo.empty() ? logo : icon;
    send_channel(c);
  }
  return true;
}

}  // namespace

namespace {

// Files are claimed by their root element only.
bool claims(const std::string& root, const std::string& ns) {
  // An rss root is accepted only without a namespace; the other two need theirs. Nothing below the
  // root is checked, so a claimed file may turn out to hold no channel.
  return (root == "rss" && ns.empty()) || (root == "feed" && ns == kAtom) ||
         (root == "RDF" && ns == kRdf);
}

}  // namespace

// The protocol type is the same for all three formats, so the host cannot tell from it which one a
// file uses.
CNR_FEED_PLUGIN_DEFINE("rss", "RSS 2.0, RSS 1.0 and Atom 1.0 video feeds", claims,
                       SERVICE_TYPE_VODCAST, PROTOCOL_TYPE_RSS20, Parse)
