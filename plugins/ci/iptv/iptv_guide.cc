// One streaming pass over the guide: channel declarations are collected,
// and each programme of a matched channel inside the span is copied as it
// stands, its channel attribute replaced by the playlist id.
//
// A guide is mostly programmes, and the engine parses the document again,
// so in the plain form almost every guide has the programmes are copied as
// bytes, found by a tag-level pass (only channel declarations are parsed),
// less the lang attributes of their elements: the import reads none, and
// each costs the engine's parser an attribute node.
// Any other form goes through libxml2's reader and is written out again.
//
// The guide is converted while it comes: each piece is added to the text
// and the pass goes on over the children that have come whole (one cut
// short is read again from its start with the next piece). What is written
// so far stands on what came before it only, as in a pass over the whole
// text: channels declared later are matched from then on, as they are
// there. Only the libxml2 reader waits for the whole text.
#include "iptv_guide.h"

#include <fcntl.h>
#include <glib.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "iptv_xmltv_scan.h"

namespace iptv {

namespace {

std::string folded(const std::string& s) {
  gchar* norm = g_utf8_normalize(s.c_str(), -1, G_NORMALIZE_DEFAULT);
  if (norm == nullptr) return {};
  gchar* f = g_utf8_casefold(norm, -1);
  std::string out = g_strstrip(f);
  g_free(f);
  g_free(norm);
  return out;
}

std::string escaped(const std::string& s) {
  gchar* e = g_markup_escape_text(s.c_str(), -1);
  std::string out = e;
  g_free(e);
  return out;
}

std::string attr(xmlTextReaderPtr r, const char* name) {
  xmlChar* v = xmlTextReaderGetAttribute(r, BAD_CAST name);
  std::string out = v != nullptr ? reinterpret_cast<char*>(v) : "";
  xmlFree(v);
  return out;
}

constexpr size_t kPiece = 1 << 20;

// The file to write, emptied. The engine hands over a new empty file: it is
// not truncated then, since ext4 flushes a file truncated to nothing at its
// close (for programs that write a file over again without syncing it),
// which would put the guide's write-back on the refresh.
int open_empty(const std::string& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The document's bytes, gathered in pieces of 1 MiB that a thread of its
// own writes to the file: the conversion goes on while the file system
// takes the last piece (a guide's document is megabytes).
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    stop_writer();
    if (fd_ >= 0) close(fd_);
  }
  bool open(const std::string& file) {
    fd_ = open_empty(file);
    pending_.reserve(kPiece);
    return fd_ >= 0;
  }
  void put(const char* data, size_t n) {
    pending_.append(data, n);
    if (pending_.size() >= kPiece) hand_over();
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  // How much was put so far.
  size_t size() const { return handed_ + pending_.size(); }
  // Takes back what was put after the first mark bytes.
  bool take_back(size_t mark) {
    if (mark >= handed_) {
      pending_.resize(mark - handed_);
      return true;
    }
    stop_writer();
    pending_.clear();
    handed_ = mark;
    return !failed_ && ftruncate(fd_, static_cast<off_t>(mark)) == 0 &&
           lseek(fd_, static_cast<off_t>(mark), SEEK_SET) == static_cast<off_t>(mark);
  }
  // Everything on the file; false when a write failed.
  bool finish() {
    if (!pending_.empty()) hand_over();
    stop_writer();
    return !failed_;
  }

 private:
  void hand_over() {
    handed_ += pending_.size();
    if (!started_) {
      started_ = true;
      try {
        writer_ = std::thread([this] { write_queued(); });
      } catch (const std::system_error&) {
        // No thread to be had: the pieces are written here.
      }
    }
    if (!writer_.joinable()) {
      if (!write_all(fd_, pending_.data(), pending_.size())) failed_ = true;
      pending_.clear();
      return;
    }
    std::string next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(pending_));
      ready_.notify_one();
      if (!spare_.empty()) {
        next.swap(spare_.back());
        spare_.pop_back();
      }
    }
    pending_.swap(next);
    pending_.clear();
    pending_.reserve(kPiece);
  }
  void write_queued() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      std::string piece = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      bool ok = failed_written_ || write_all(fd_, piece.data(), piece.size());
      lock.lock();
      if (!ok) failed_written_ = true;
      piece.clear();
      spare_.push_back(std::move(piece));
    }
  }
  // Waits for the queued pieces; the thread starts again with the next.
  void stop_writer() {
    if (writer_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        ready_.notify_one();
      }
      writer_.join();
      closing_ = false;
      started_ = false;
    }
    if (failed_written_) failed_ = true;
  }

  int fd_ = -1;
  std::string pending_;
  size_t handed_ = 0;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;  // written pieces, their room kept
  bool started_ = false, closing_ = false, failed_written_ = false;
  std::thread writer_;
};

// A guide's own entities (declared in its internal subset) are left as
// references by the reader, which expands none; written out as they are
// they would name entities the document does not declare, and the import
// would refuse the whole guide. An internal entity becomes its text; any
// other reference is dropped.
void inline_entities(xmlDocPtr doc, xmlNodePtr first) {
  for (xmlNodePtr n = first; n != nullptr;) {
    xmlNodePtr next = n->next;
    if (n->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr e = xmlGetDocEntity(doc, n->name);
      xmlNodePtr text = e != nullptr && e->etype == XML_INTERNAL_GENERAL_ENTITY
                            ? xmlNewDocText(doc, e->content)
                            : nullptr;
      if (text != nullptr)
        xmlReplaceNode(n, text);
      else
        xmlUnlinkNode(n);
      xmlFreeNode(n);
    } else if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next)
        inline_entities(doc, a->children);
      inline_entities(doc, n->children);
    }
    n = next;
  }
}

}  // namespace

class GuideWriter::Converter {
 public:
  Converter(const std::vector<Channel>& channels, time_t start, time_t end)
      : channels_(channels), start_(start), end_(end) {}
  ~Converter() { xmlBufferFree(buffer_); }
  bool open(const std::string& file, std::string* error);
  void expect(size_t n) { text_.reserve(n); }
  void take(const char* data, size_t n);
  bool finish(std::string* error);

 private:
  enum class Stage {
    kProlog,    // the root's start tag not read yet
    kChildren,  // the tag-level pass goes on
    kWhole,     // the pass cannot read this guide: libxml2 reads it at the end
    kEnded
  };
  void pump(bool whole);
  bool copy_child(const xmltv_scan::Element& e);
  bool read(std::string* error);
  bool copy_declaration(const xmltv_scan::Element& e);
  bool copy_programme(const xmltv_scan::Element& e);
  void put(const char* from, const char* to);
  void declare(const std::string& id, xmlNodePtr node);
  void programme(xmlTextReaderPtr r);
  void match();
  bool in_span(const std::string& start, const std::string& stop) const;

  const std::vector<Channel>& channels_;
  time_t start_, end_;
  Output out_;
  bool opened_ = false;
  std::string file_name_;
  size_t mark_ = 0;  // where the programmes begin in the file
  xmlBufferPtr buffer_ = xmlBufferCreate();
  // The guide as it came so far, and the pass over it.
  std::string text_;
  xmltv_scan::Scanner scan_{std::string_view()};
  xmltv_scan::Element element_;
  Stage stage_ = Stage::kProlog;
  size_t wait_for_ = 0;  // the text's length before the pass tries again
  // Declared guide channel id -> its folded display names.
  std::unordered_map<std::string, std::vector<std::string>> declared_;
  // Guide channel id -> the playlist ids it feeds.
  std::unordered_map<std::string, std::vector<std::string>> targets_;
  bool stale_ = true;
  std::string scratch_[3];
};

using Converter = GuideWriter::Converter;

void Converter::declare(const std::string& id, xmlNodePtr node) {
  std::vector<std::string> names;
  for (xmlNodePtr c = node != nullptr ? node->children : nullptr; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || xmlStrcmp(c->name, BAD_CAST "display-name") != 0) continue;
    xmlChar* t = xmlNodeGetContent(c);
    if (t != nullptr) names.push_back(folded(reinterpret_cast<char*>(t)));
    xmlFree(t);
  }
  if (!id.empty()) {
    declared_[id] = std::move(names);
    stale_ = true;
  }
}

// Each playlist entry to one guide channel: its tvg-id when the guide
// declares it, else the first declared channel with its name, else its
// tvg-id still (programmes may name channels the guide never declares).
void Converter::match() {
  targets_.clear();
  std::unordered_map<std::string, std::string> by_name;
  for (const auto& [id, names] : declared_)
    for (const auto& n : names) {
      auto it = by_name.find(n);
      if (it == by_name.end() || id < it->second) by_name[n] = id;
    }
  for (const Channel& c : channels_) {
    std::string guide_id;
    if (!c.tvg_id.empty() && declared_.count(c.tvg_id) != 0) {
      guide_id = c.tvg_id;
    } else {
      for (const std::string& name : {c.tvg_name, c.title}) {
        if (name.empty()) continue;
        auto it = by_name.find(folded(name));
        if (it != by_name.end()) {
          guide_id = it->second;
          break;
        }
      }
      if (guide_id.empty()) guide_id = c.tvg_id;
    }
    if (!guide_id.empty()) targets_[guide_id].push_back(std::to_string(c.id));
  }
  stale_ = false;
}

bool Converter::in_span(const std::string& start_text, const std::string& stop_text) const {
  time_t start = parse_xmltv_time(start_text.c_str());
  time_t stop = stop_text.empty() ? start + 1 : parse_xmltv_time(stop_text.c_str());
  return start >= 0 && stop >= 0 && stop > start_ && start < end_;
}

void Converter::programme(xmlTextReaderPtr r) {
  if (stale_) match();
  auto it = targets_.find(attr(r, "channel"));
  if (it == targets_.end() || !in_span(attr(r, "start"), attr(r, "stop"))) return;
  xmlNodePtr node = xmlTextReaderExpand(r);
  if (node == nullptr) return;
  for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
    inline_entities(node->doc, a->children);
  inline_entities(node->doc, node->children);
  for (const std::string& id : it->second) {
    xmlSetProp(node, BAD_CAST "channel", BAD_CAST id.c_str());
    xmlBufferEmpty(buffer_);
    xmlNodeDump(buffer_, node->doc, node, 0, 0);
    out_.put(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
             static_cast<size_t>(xmlBufferLength(buffer_)));
  }
}

// A channel declaration is small: parsed on its own.
bool Converter::copy_declaration(const xmltv_scan::Element& e) {
  std::string& id = scratch_[0];
  const xmltv_scan::Attr* a = e.attr("id");
  if (a == nullptr) return true;
  if (!xmltv_scan::decode(a->value, &id)) return false;
  xmlDocPtr doc = xmlReadMemory(e.begin, static_cast<int>(e.end - e.begin), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  if (!id.empty()) declare(id, xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return true;
}

void Converter::put(const char* from, const char* to) {
  out_.put(from, static_cast<size_t>(to - from));
}

bool Converter::copy_programme(const xmltv_scan::Element& e) {
  if (stale_) match();
  const xmltv_scan::Attr* channel = e.attr("channel");
  std::string& id = scratch_[0];
  if (channel == nullptr) return true;
  if (!xmltv_scan::decode(channel->value, &id)) return false;
  auto it = targets_.find(id);
  if (it == targets_.end()) return true;
  const xmltv_scan::Attr* start = e.attr("start");
  const xmltv_scan::Attr* stop = e.attr("stop");
  if (!xmltv_scan::decode(start != nullptr ? start->value : "", &scratch_[1]) ||
      !xmltv_scan::decode(stop != nullptr ? stop->value : "", &scratch_[2]))
    return false;
  if (!in_span(scratch_[1], scratch_[2])) return true;
  for (const std::string& target : it->second) {
    put(e.begin, channel->begin);
    out_.put("channel=\"");
    out_.put(target);
    out_.put("\"");
    // The rest without its lang attributes: the import reads none.
    const char* from = channel->end;
    for (const auto& [cut, past] : e.langs) {
      put(from, cut);
      from = past;
    }
    put(from, e.end);
  }
  return true;
}

bool Converter::copy_child(const xmltv_scan::Element& e) {
  return e.name == "programme" ? copy_programme(e)
         : e.name == "channel" ? copy_declaration(e)
                               : true;
}

// The tag-level pass over what has come; whole: nothing more will. A part
// of the text that cannot be read yet is tried again once the text is
// longer by as much again, so that a guide the pass gives up on late is not
// read again and again.
void Converter::pump(bool whole) {
  scan_.extend(text_);
  xmltv_scan::Element& e = element_;
  if (stage_ == Stage::kProlog) {
    bool opened = scan_.open(&e);
    if (!whole && (!opened || scan_.root_empty())) {
      scan_ = xmltv_scan::Scanner(text_);
      wait_for_ = text_.size() * 2;
      return;
    }
    if (!opened || e.name != "tv") {
      stage_ = Stage::kWhole;
      return;
    }
    stage_ = Stage::kChildren;
  }
  for (;;) {
    size_t at = scan_.offset();
    if (scan_.next(&e)) {
      if (!copy_child(e)) {
        stage_ = Stage::kWhole;
        return;
      }
      continue;
    }
    if (!whole) {
      scan_.seek(at);
      wait_for_ = text_.size() + (text_.size() - at);
      return;
    }
    stage_ = scan_.done() ? Stage::kEnded : Stage::kWhole;
    return;
  }
}

void Converter::take(const char* data, size_t n) {
  text_.append(data, n);
  if (stage_ == Stage::kProlog || stage_ == Stage::kChildren) {
    if (text_.size() >= wait_for_) pump(false);
  }
}

bool Converter::open(const std::string& file, std::string* error) {
  opened_ = out_.open(file);
  if (!opened_) {
    *error = "cannot write " + file;
    return false;
  }
  // No line breaks between the root's children: the engine's reader would
  // take each for a text node of its own and ask its ancestors whether
  // white space is kept there.
  out_.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"cinerra\">");
  for (const Channel& c : channels_) {
    std::string e = "<channel id=\"" + std::to_string(c.id) + "\"><display-name>" +
                    escaped(c.title) + "</display-name>";
    if (!c.logo.empty()) e += "<icon src=\"" + escaped(c.logo) + "\"/>";
    e += "<url>" + escaped(c.url) + "</url></channel>";
    out_.put(e);
  }
  mark_ = out_.size();
  file_name_ = file;
  return true;
}

bool Converter::finish(std::string* error) {
  if (!opened_) {
    *error = "no file to write";
    return false;
  }
  if (!text_.empty()) {
    if (stage_ == Stage::kProlog || stage_ == Stage::kChildren) pump(true);
    if (stage_ == Stage::kWhole && !read(error)) return false;
  }
  out_.put("</tv>\n");
  if (!out_.finish()) {
    *error = "cannot write " + file_name_;
    return false;
  }
  return true;
}

// The guide the tag-level pass does not read: what it wrote is taken back
// and libxml2's reader goes over the whole text.
bool Converter::read(std::string* error) {
  const std::string& guide = text_;
  if (!out_.take_back(mark_)) {
    *error = "cannot write the guide";
    return false;
  }
  declared_.clear();
  stale_ = true;
  {
    // No network, no entity expansion: the guide is data only.
    xmlTextReaderPtr r = xmlReaderForMemory(
        guide.data(), static_cast<int>(guide.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
    if (r == nullptr) {
      *error = "the guide cannot be read";
      return false;
    }
    int status = xmlTextReaderRead(r);
    bool root_seen = false;
    while (status == 1) {
      if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) {
        status = xmlTextReaderRead(r);
        continue;
      }
      const xmlChar* name = xmlTextReaderConstLocalName(r);
      int depth = xmlTextReaderDepth(r);
      if (depth == 0) {
        if (xmlStrcmp(name, BAD_CAST "tv") != 0) break;
        root_seen = true;
        status = xmlTextReaderRead(r);
        continue;
      }
      if (depth == 1 && xmlStrcmp(name, BAD_CAST "programme") == 0)
        programme(r);
      else if (depth == 1 && xmlStrcmp(name, BAD_CAST "channel") == 0)
        declare(attr(r, "id"), xmlTextReaderExpand(r));
      status = xmlTextReaderNext(r);
    }
    xmlFreeTextReader(r);
    if (!root_seen || status < 0) {
      *error = root_seen ? "the guide is not well-formed XML" : "the guide is not an XMLTV guide";
      return false;
    }
  }
  return true;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

time_t parse_xmltv_time(const char* t) {
  int digits = 0;
  while (g_ascii_isdigit(t[digits])) ++digits;
  if (digits < 12) return -1;
  auto num = [&](int at, int n) {
    long v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  long y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2);
  long s = digits >= 14 ? num(12, 2) : 0;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return -1;
  long value = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
               h * 3600 + mi * 60 + s;
  const char* z = t + digits;
  while (*z == ' ') ++z;
  if ((*z == '+' || *z == '-') && g_ascii_isdigit(z[1]) && g_ascii_isdigit(z[2]) &&
      g_ascii_isdigit(z[3]) && g_ascii_isdigit(z[4])) {
    long off = ((z[1] - '0') * 10 + (z[2] - '0')) * 3600 + ((z[3] - '0') * 10 + (z[4] - '0')) * 60;
    value -= *z == '+' ? off : -off;
  }
  return static_cast<time_t>(value);
}

GuideWriter::GuideWriter(const std::vector<Channel>& channels, time_t start, time_t end)
    : conv_(std::make_unique<Converter>(channels, start, end)) {}

GuideWriter::~GuideWriter() = default;

bool GuideWriter::open(const std::string& file, std::string* error) {
  return conv_->open(file, error);
}

void GuideWriter::expect(size_t n) { conv_->expect(n); }

bool GuideWriter::take(const char* data, size_t n) {
  conv_->take(data, n);
  return true;
}

bool GuideWriter::finish(std::string* error) { return conv_->finish(error); }

bool write_guide(const std::string& guide, const std::vector<Channel>& channels, time_t start,
                 time_t end, const std::string& file, std::string* error) {
  GuideWriter writer(channels, start, end);
  return writer.open(file, error) && writer.take(guide.data(), guide.size()) &&
         writer.finish(error);
}

}  // namespace iptv
