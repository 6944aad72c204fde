/*
 * Walks the guide text in place through base_, p_ and end_, so the names and values it gives out
 * are views into the caller's buffer. open() takes what precedes the root and its start tag; then
 * next() reads one child per call, its own tag in full with start_tag() and the rest with
 * extent(), which only matches tags. Failure is a plain false, and p_ may then stand inside the
 * child, so a caller that means to try again takes offset() before the call and hands it to seek()
 * after. extend() carries over only the scanner's own pointers and root_; an Element filled
 * earlier still points into the old text.
 */
#include "iptv_xmltv_scan.h"

#include <cstring>

namespace iptv::xmltv_scan {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length is compared first, so memcmp stays inside the text; a prefix cut off by the end
// counts as no match.
bool starts(const char* p, const char* end, std::string_view s) {
  return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// For example U+20AC takes the three-byte branch: 0xe0 | 2, 0x80 | 0x02, 0x80 | 0x2c, giving e2 82
// ac. The caller has already ruled out values above 0x10ffff.
void put_utf8(unsigned long c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xc0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xe0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool char_ref(std::string_view ref, std::string* out) {
  // "x41" is 4 * 16 + 1 = 65, the same as "65". A lone "x" is not taken as hexadecimal and fails
  // below as a decimal digit.
  bool hex = ref.size() > 1 && ref[0] == 'x';
  size_t i = hex ? 1 : 0;
  if (i == ref.size()) return false;
  unsigned long c = 0;
  for (; i < ref.size(); ++i) {
    char d = ref[i];
    int v = d >= '0' && d <= '9'          ? d - '0'
            : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
            : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                          : -1;
    if (v < 0) return false;
    c = c * (hex ? 16 : 10) + static_cast<unsigned long>(v);
    // Tested after each digit, so c is small before the next multiplication and a long row of
    // digits cannot overflow it.
    if (c > 0x10ffff) return false;
  }
  // Zero and the surrogate range are not characters in XML, even when written as references.
  if (c == 0 || (c >= 0xd800 && c <= 0xdfff)) return false;
  put_utf8(c, out);
  return true;
}

}  // namespace

// The pointer leads into attrs and goes stale when the element is read into again. If a name
// occurs twice, the first one wins.
const Attr* Element::attr(std::string_view n) const {
  for (const Attr& a : attrs)
    if (a.name == n) return &a;
  return nullptr;
}

// Whatever *out held is replaced. On false it is left with the part decoded before the bad
// reference.
bool decode(std::string_view v, std::string* out) {
  // Most values (times, channel ids) have nothing to decode; a space
  // stays as it is.
  size_t plain = 0;
  while (plain < v.size() && v[plain] != '&' && (v[plain] == ' ' || !is_space(v[plain]))) ++plain;
  out->assign(v.data(), plain);
  for (size_t i = plain; i < v.size(); ++i) {
    char c = v[i];
    if (c == '&') {
      size_t semi = v.find(';', i);
      if (semi == std::string_view::npos) return false;
      std::string_view ref = v.substr(i + 1, semi - i - 1);
      if (ref == "amp")
        *out += '&';
      else if (ref == "lt")
        *out += '<';
      else if (ref == "gt")
        *out += '>';
      else if (ref == "quot")
        *out += '"';
      else if (ref == "apos")
        *out += '\'';
      else if (ref.empty() || ref[0] != '#' || !char_ref(ref.substr(1), out))
        return false;
      // The loop's own step then passes the ';'. What a reference gave is not looked at again:
      // "&amp;lt;" becomes "&lt;", and "&#10;" stays a line feed instead of turning into a space.
      i = semi;
    } else if (c == '\r') {
      // A line end is one character, then a space.
      if (i + 1 == v.size() || v[i + 1] != '\n') *out += ' ';
    } else {
      *out += is_space(c) ? ' ' : c;
    }
  }
  return true;
}

void Scanner::extend(std::string_view text) {
  // Both this offset and root_'s are distances from the old base_, so they must be taken before
  // base_ changes.
  size_t at = offset();
  if (!root_.empty()) root_ = std::string_view(text.data() + (root_.data() - base_), root_.size());
  base_ = text.data();
  p_ = base_ + at;
  end_ = base_ + text.size();
}

bool Scanner::skip_to(std::string_view closing) {
  std::string_view rest(p_, static_cast<size_t>(end_ - p_));
  size_t at = rest.find(closing);
  if (at == std::string_view::npos) return false;
  p_ += at + closing.size();
  return true;
}

bool Scanner::skip_misc() {
  for (;;) {
    while (p_ < end_ && is_space(*p_)) ++p_;
    if (starts(p_, end_, "<!--")) {
      // Past the opening first, or the "-->" in "<!-->" would count as its end.
      p_ += 4;
      if (!skip_to("-->")) return false;
    } else if (starts(p_, end_, "<?")) {
      p_ += 2;
      if (!skip_to("?>")) return false;
    } else {
      return true;
    }
  }
}

// At a '<' that opens a start tag: its name and attributes.
bool Scanner::start_tag(Element* e, bool* empty) {
  // p_ itself moves only when the whole tag has been read; on false it still stands at the '<',
  // while *e may be partly filled.
  e->begin = p_;
  e->attrs.clear();
  e->langs.clear();
  const char* q = p_ + 1;
  const char* name = q;
  while (q < end_ && !is_space(*q) && *q != '>' && *q != '/' && *q != '<' && *q != '=') ++q;
  if (q == name || q == end_) return false;
  e->name = std::string_view(name, static_cast<size_t>(q - name));
  if (e->name.find(':') != std::string_view::npos) return false;
  for (;;) {
    bool spaced = false;
    while (q < end_ && is_space(*q)) {
      ++q;
      spaced = true;
    }
    if (q == end_) return false;
    if (*q == '>') {
      p_ = q + 1;
      *empty = false;
      return true;
    }
    if (*q == '/') {
      if (q + 1 == end_ || q[1] != '>') return false;
      p_ = q + 2;
      *empty = true;
      return true;
    }
    // Attributes need white space before them: a="1"b="2" is refused. A tag name stopped by '<' or
    // '=' ends here too.
    if (!spaced) return false;
    const char* an = q;
    while (q < end_ && !is_space(*q) && *q != '=' && *q != '>' && *q != '/' && *q != '<') ++q;
    if (q == an) return false;
    std::string_view attr_name(an, static_cast<size_t>(q - an));
    // Without namespace declarations only the xml prefix is bound.
    if (attr_name.find(':') != std::string_view::npos && attr_name.substr(0, 4) != "xml:")
      return false;
    while (q < end_ && is_space(*q)) ++q;
    if (q == end_ || *q != '=') return false;
    ++q;
    while (q < end_ && is_space(*q)) ++q;
    if (q == end_ || (*q != '"' && *q != '\'')) return false;
    const char* open = q + 1;
    auto* close = static_cast<const char*>(std::memchr(open, *q, static_cast<size_t>(end_ - open)));
    if (close == nullptr) return false;
    std::string_view value(open, static_cast<size_t>(close - open));
    if (value.find('<') != std::string_view::npos) return false;
    e->attrs.push_back({attr_name, value, an, close + 1});
    q = close + 1;
  }
}

namespace {

// The attribute whose value opens at quote (its name after from), noted
// when it is a lang attribute.
void note_lang(Element* e, const char* from, const char* quote, const char* past) {
  const char* c = quote;
  while (c > from && is_space(c[-1])) --c;
  if (c == from || c[-1] != '=') return;
  --c;
  while (c > from && is_space(c[-1])) --c;
  // Five bytes are needed, the white space and "lang", so that a longer name such as "xlang" is
  // not taken for it.
  if (c - from < 5 || std::memcmp(c - 4, "lang", 4) != 0 || !is_space(c[-5])) return;
  const char* space = c - 5;
  while (space > from && is_space(space[-1])) --space;
  e->langs.emplace_back(space, past);
}

}  // namespace

// A start tag inside a child: only its name is needed; its attributes are
// checked no further than their quotes.
bool Scanner::skip_start_tag(Element* e, std::string_view* name, bool* empty) {
  const char* q = p_ + 1;
  const char* n = q;
  while (q < end_ && !is_space(*q) && *q != '>' && *q != '/' && *q != '<' && *q != '=' && *q != ':')
    ++q;
  if (q == n || q == end_ || *q == '<' || *q == '=' || *q == ':') return false;
  *name = std::string_view(n, static_cast<size_t>(q - n));
  for (;;) {
    // This '>' may lie inside a value. In <a t="x>y"> the quote comes before it, so the search
    // starts again past the closing quote and finds the real end.
    auto* gt = static_cast<const char*>(std::memchr(q, '>', static_cast<size_t>(end_ - q)));
    if (gt == nullptr) return false;
    const char* quote = nullptr;
    for (const char* c = q; c < gt; ++c) {
      if (*c == '"' || *c == '\'' || *c == '<' || *c == ':') {
        quote = c;
        break;
      }
    }
    if (quote == nullptr) {
      *empty = gt[-1] == '/';
      p_ = gt + 1;
      return true;
    }
    // A prefixed attribute name or a '<' is a form for the full parser.
    if (*quote == '<' || *quote == ':') {
      if (*quote == '<') return false;
      if (quote - q < 3 || std::memcmp(quote - 3, "xml", 3) != 0) return false;
      // With q past the colon, note_lang() finds no white space before the name, so xml:lang is
      // not noted.
      q = quote + 1;
      continue;
    }
    auto* close = static_cast<const char*>(
        std::memchr(quote + 1, *quote, static_cast<size_t>(end_ - quote - 1)));
    if (close == nullptr ||
        std::memchr(quote + 1, '<', static_cast<size_t>(close - quote - 1)) != nullptr)
      return false;
    note_lang(e, q, quote, close + 1);
    q = close + 1;
  }
}

// Past comments, character data and processing instructions to the next
// tag; false when the text ends first or one of them is left open.
bool Scanner::to_tag() {
  for (;;) {
    auto* lt = static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
    if (lt == nullptr) return false;
    p_ = lt;
    if (starts(p_, end_, "<!--")) {
      p_ += 4;
      if (!skip_to("-->")) return false;
    } else if (starts(p_, end_, "<![CDATA[")) {
      // A '<' inside CDATA is text and must not be taken for a tag.
      p_ += 9;
      if (!skip_to("]]>")) return false;
    } else if (starts(p_, end_, "<?")) {
      p_ += 2;
      if (!skip_to("?>")) return false;
    } else {
      // p_ is at a start tag, an end tag or some other "<!", which may be a comment opening cut
      // off by the end of the text; callers test for the last.
      return true;
    }
  }
}

// Past the end tag of name at p_; false when the tag there is another.
bool Scanner::end_tag(std::string_view name) {
  const char* q = p_ + 2;
  if (!starts(q, end_, name)) return false;
  q += name.size();
  while (q < end_ && is_space(*q)) ++q;
  // This also turns away longer names: for "a", the tag "</ab>" has 'b' where '>' must be.
  if (q == end_ || *q != '>') return false;
  p_ = q + 1;
  return true;
}

// From past a child's start tag to past its end tag: every tag inside
// must close in order.
bool Scanner::extent(Element* e, bool empty) {
  // A child given up halfway leaves its names here.
  open_.clear();
  // For <p><t>x</t></p> the stack goes p, then p t, then p, then empty, and the child ends there.
  // An empty child skips the loop and ends at its "/>".
  if (!empty) open_.push_back(e->name);
  while (!open_.empty()) {
    if (!to_tag()) return false;
    if (starts(p_, end_, "</")) {
      if (!end_tag(open_.back())) return false;
      open_.pop_back();
    } else if (p_ + 1 < end_ && p_[1] == '!') {
      return false;
    } else {
      bool inner_empty = false;
      std::string_view name;
      if (!skip_start_tag(e, &name, &inner_empty)) return false;
      if (!inner_empty) open_.push_back(name);
    }
  }
  e->end = p_;
  return true;
}

bool Scanner::open(Element* root) {
  if (starts(p_, end_, "\xef\xbb\xbf")) p_ += 3;
  // The white space tells the declaration from an instruction such as <?xml-stylesheet, which
  // skip_misc() passes over.
  if (starts(p_, end_, "<?xml") && p_ + 5 < end_ && is_space(p_[5])) {
    const char* decl = p_;
    p_ += 5;
    if (!skip_to("?>")) return false;
    std::string_view d(decl, static_cast<size_t>(p_ - decl));
    size_t at = d.find("encoding");
    // Without an encoding the text is read as UTF-8; any other named encoding is refused, since
    // the scan works on bytes.
    if (at != std::string_view::npos) {
      size_t q = d.find_first_of("\"'", at);
      if (q == std::string_view::npos) return false;
      size_t close = d.find(d[q], q + 1);
      if (close == std::string_view::npos) return false;
      std::string_view enc = d.substr(q + 1, close - q - 1);
      if (!ascii_iequal(enc, "utf-8") && !ascii_iequal(enc, "utf8")) return false;
    }
  }
  if (!skip_misc()) return false;
  if (starts(p_, end_, "<!DOCTYPE")) {
    // An external identifier only: an internal subset may declare entities.
    const char* q = p_ + 9;
    // Inside quotes neither '[' nor '>' counts, as an identifier may hold them.
    char quote = 0;
    for (; q < end_; ++q) {
      if (quote != 0) {
        if (*q == quote) quote = 0;
      } else if (*q == '"' || *q == '\'') {
        quote = *q;
      } else if (*q == '[') {
        return false;
      } else if (*q == '>') {
        break;
      }
    }
    if (q == end_) return false;
    p_ = q + 1;
    if (!skip_misc()) return false;
  }
  if (p_ == end_ || *p_ != '<' || p_ + 1 == end_ || p_[1] == '!' || p_[1] == '/') return false;
  if (!start_tag(root, &root_empty_)) return false;
  // Prefixed declarations have already failed in start_tag() for their colon; this catches the
  // default one.
  for (const Attr& a : root->attrs)
    if (a.name.substr(0, 5) == "xmlns") return false;
  root_ = root->name;
  if (root_empty_) {
    // Set for an empty root only; otherwise root->end is not written.
    root->end = p_;
    done_ = skip_misc() && p_ == end_;
  }
  return true;
}

bool Scanner::next(Element* e) {
  if (root_empty_ || done_ || !to_tag()) return false;
  if (starts(p_, end_, "</")) {
    // Only white space, comments and instructions may follow the root. While text is still coming,
    // done_ can be true just because it stops here; seek() clears it.
    if (end_tag(root_)) done_ = skip_misc() && p_ == end_;
    return false;
  }
  if (p_ + 1 < end_ && p_[1] == '!') return false;
  bool empty = false;
  if (!start_tag(e, &empty)) return false;
  return extent(e, empty);
}

}  // namespace iptv::xmltv_scan
