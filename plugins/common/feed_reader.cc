// Stream reading of feed files and the date formats of feeds.
#include "feed_reader.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

// Reads XML feed files block by block and turns the date, duration and number strings found in
// them into plain values. Reader is pulled by its caller with next(), while Stream::run() pushes
// the file through libxml2 and calls start(), text() and end() as content arrives. Both pass each
// block they read through a MarkupGuard before libxml2 gets it, and the guard keeps its state
// between blocks. The first error is kept and ends the pass, so a caller tells the end of the file
// from a failure with failed(). The value parsers at the end hold no state and return 0 for input
// they cannot use.
G_DEFINE_QUARK(cnr-feed-parser, cnr_feed_parser_error);

namespace feedxml {

namespace {

// XML_PARSE_HUGE, XML_PARSE_NOENT and XML_PARSE_DTDLOAD stay off on purpose.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING;

// 262144 bytes: the size of one read() and so of one guard scan. The lengths passed to libxml2 as
// int stay far below its limit.
constexpr size_t kReadAhead = 1 << 18;

// Returning null makes libxml2 treat the load as failed, so an external DTD or entity named by a
// feed is not fetched. The message goes to the generic error handler, which Reader and Stream set
// to silent().
xmlParserInputPtr refuse_entities(const char* url, const char*, xmlParserCtxtPtr ctxt) {
  if (ctxt != nullptr) {
    xmlGenericError(xmlGenericErrorContext, "refused to load %s\n", url != nullptr ? url : "?");
  }
  return nullptr;
}

// Passing a null function to xmlSetGenericErrorFunc() would bring back libxml2's default handler,
// which prints to stderr, so a function that does nothing is needed.
void silent(void*, const char*, ...) {}

struct Convention {
  const char* prefix;
  const char* uri;
};

// Used in both directions: name() goes from an undeclared prefix to its URI, and attr_ns() goes
// from a URI back to its prefix. Each URI must stay unique here, or attr_ns() would try only the
// last prefix listed for it.
constexpr Convention kConventions[] = {
    {"itunes", "http://www.itunes.com/dtds/podcast-1.0.dtd"},
    {"media", "http://search.yahoo.com/mrss/"},
    {"podcast", "https://podcastindex.org/namespace/1.0"},
    {"content", "http://purl.org/rss/1.0/modules/content/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"atom", "http://www.w3.org/2005/Atom"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"enc", "http://purl.oclc.org/net/rss_2.0/enc#"},
    {"cnr", "urn:x-cinerra:catalogue:1"},
};

// Encodings in which every byte below 0x80 is the ASCII character, so the
// guard's scan sees the markup libxml2 will see.
bool ascii_compatible(std::string name) {
  // Encoding names ignore case, so "ISO-8859-15" is lowered and then matches the "iso-8859-"
  // prefix. "UTF-16" and "ISO-2022-JP" match no entry and are refused.
  for (char& c : name) c = g_ascii_tolower(c);
  static const char* const kPrefixes[] = {"utf-8",     "utf8",  "us-ascii", "ascii",  "iso-8859-",
                                          "iso8859-",  "latin", "windows-", "cp125",  "koi8-",
                                          "shift_jis", "sjis",  "euc-",     "gb2312", "gbk",
                                          "gb18030",   "big5",  "tis-620"};
  for (const char* p : kPrefixes)
    if (g_str_has_prefix(name.c_str(), p)) return true;
  return false;
}

}  // namespace

// The match is exact and case-sensitive. The result is a static string the caller must not free,
// or null for a prefix that is not in the table.
const char* conventional_namespace(const std::string& prefix) {
  for (const Convention& c : kConventions)
    if (prefix == c.prefix) return c.uri;
  return nullptr;
}

void init_library() {
  static gsize once = 0;
  // One thread runs the block while others wait for g_once_init_leave(). The entity loader is
  // global to the process, so it is set once here and not per reader.
  if (g_once_init_enter(&once)) {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_entities);
    g_once_init_leave(&once, 1);
  }
}

/* The guard. */

namespace {

// The bytes that move the scan on inside a start or end tag.
struct TagStops {
  // Indexed by byte value, so a char must be cast to unsigned char first; a negative char would
  // index before the array.
  bool at[256] = {};
  constexpr TagStops() {
    for (unsigned char c : {'"', '\'', '=', '>'}) at[c] = true;
  }
};
constexpr TagStops kTagStops;

}  // namespace

// Takes the file in consecutive blocks; the state lives in members, so a tag, comment or quoted
// value may begin in one block and end in another. NUL and ESC are looked for over the whole block
// first, which is why the bulk skips below need not check for them. Returns false with *why set
// once the file is refused.
bool MarkupGuard::scan(const char* data, size_t len, std::string* why) {
  // Text and quoted values are most of a file: they are skipped in bulk up
  // to the next byte that can change the state.
  for (const char* bad : {static_cast<const char*>(std::memchr(data, 0, len)),
                          static_cast<const char*>(std::memchr(data, 0x1b, len))})
    if (bad != nullptr) {
      offset_ += static_cast<size_t>(bad - data);
      return step(static_cast<unsigned char>(*bad), why);
    }
  // The states most bytes are in (text, tags, quoted values) are followed
  // here; the rest go through step().
  size_t i = 0;
  while (i < len) {
    if (state_ == State::kText || state_ == State::kQuote) {
      char stop = state_ == State::kText ? '<' : quote_;
      const char* at = static_cast<const char*>(std::memchr(data + i, stop, len - i));
      // When the stop byte is not in this block, the run is the rest of the block and the state
      // stays as it is for the next call.
      size_t run = at != nullptr ? static_cast<size_t>(at - (data + i)) : len - i;
      // value_len_ adds up over blocks, so a value split between two reads is still measured
      // whole. A value of exactly kMaxText bytes passes.
      if (state_ == State::kQuote && (value_len_ += run) > kMaxText) {
        *why = "attribute value longer than " + std::to_string(kMaxText) + " bytes";
        return false;
      }
      i += run + 1;
      offset_ += run + 1;
      if (at == nullptr) return true;
      state_ = state_ == State::kText ? State::kOpen : State::kTag;
      continue;
    }
    // Once run_ is above 0 an end marker may be under way, and bytes go to step() one at a time.
    // In "a-b-->" the first '-' makes run_ 1, 'b' sets it back to 0, the scan jumps to the next
    // '-', and "--" followed by '>' ends the comment.
    if ((state_ == State::kComment || state_ == State::kCData) && run_ == 0) {
      // Until the first byte of its end marker, a comment or CDATA section
      // stays as it is.
      char mark = state_ == State::kComment ? '-' : ']';
      const char* at = static_cast<const char*>(std::memchr(data + i, mark, len - i));
      size_t run = at != nullptr ? static_cast<size_t>(at - (data + i)) : len - i;
      i += run;
      offset_ += run;
      if (at == nullptr) return true;
    }
    // The byte after '<' starts a name or is the '/' of an end tag. The state is changed before
    // the kTag test below, so this same byte is handled as part of the tag.
    if (state_ == State::kOpen && data[i] != '!' && data[i] != '?') {
      attributes_ = 0;
      state_ = State::kTag;
    }
    if (state_ == State::kTag) {
      // Names and blanks inside a tag change nothing: only a quote, an '='
      // or the end of the tag does.
      size_t start = i;
      while (i < len && !kTagStops.at[static_cast<unsigned char>(data[i])]) ++i;
      offset_ += i - start;
      if (i == len) return true;
      // The stop byte itself is not consumed by the loop above. It is handled here and then passed
      // by the common increment at the bottom.
      if (!tag_byte(static_cast<unsigned char>(data[i]), why)) return false;
    } else if (!step(static_cast<unsigned char>(data[i]), why)) {
      return false;
    }
    ++i;
    ++offset_;
  }
  return true;
}

// Shared by the fast path in scan() and by step(). Quoted values are handled in kQuote, so an '='
// or '>' inside a value never reaches this function and is neither counted nor taken for the end
// of the tag.
bool MarkupGuard::tag_byte(unsigned char c, std::string* why) {
  if (c == '"' || c == '\'') {
    quote_ = static_cast<char>(c);
    value_len_ = 0;
    state_ = State::kQuote;
  } else if (c == '=') {
    if (++attributes_ > kMaxAttributesPerElement) {
      *why = "more than " + std::to_string(kMaxAttributesPerElement) + " attributes on one element";
      return false;
    }
  } else if (c == '>') {
    // Adds the square of the element's attribute count to a total for the whole file. One element
    // with 100 attributes costs 10000, while ten elements with 10 each cost 1000, so many wide
    // elements reach the limit even if each is within the per-element one.
    work_ += static_cast<unsigned long long>(attributes_) * attributes_;
    if (work_ > kMaxAttributeWork) {
      *why = "too many attributes in the file";
      return false;
    }
    state_ = State::kText;
  }
  return true;
}

// The encoding named by the XML declaration, once its head is complete.
bool MarkupGuard::check_declaration(std::string* why) {
  // A declaration that names no encoding passes, since XML then defaults to UTF-8.
  size_t at = head_.find("encoding");
  if (at == std::string::npos) return true;
  size_t q = head_.find_first_of("\"'", at);
  if (q == std::string::npos) return true;
  // The closing quote must be the same character as the opening one: encoding='ISO-8859-1' gives
  // the name ISO-8859-1.
  size_t e = head_.find(head_[q], q + 1);
  if (e == std::string::npos) return true;
  std::string name = head_.substr(q + 1, e - q - 1);
  if (ascii_compatible(name)) return true;
  *why = "the encoding " + name + " is not accepted";
  return false;
}

// Handles one byte in whatever state the scan is in. scan() has shortcuts for the common states,
// so a change to what a state does here must be made there as well.
bool MarkupGuard::step(unsigned char c, std::string* why) {
  // No XML character is NUL or ESC in an ASCII-compatible encoding; they
  // mean UTF-16/32 or a shifting encoding the scan cannot follow.
  if (c == 0 || c == 0x1b) {
    *why = "byte " + std::to_string(c) + " at offset " + std::to_string(offset_) +
           ": not an ASCII-compatible encoding";
    return false;
  }
  switch (state_) {
    case State::kStart:
      // The mark is accepted only within the first three bytes. Later in the file's start these
      // bytes fall through to the '<' test and are refused.
      if (offset_ < 3 && (c == 0xef || c == 0xbb || c == 0xbf)) return true;  // UTF-8 mark
      if (g_ascii_isspace(c)) return true;
      // 0xFE and 0xFF open a UTF-16 byte order mark. They get a message of their own instead of
      // the general one below.
      if (c == 0xfe || c == 0xff) {
        *why = "a UTF-16 or UTF-32 file: not an ASCII-compatible encoding";
        return false;
      }
      if (c != '<') {
        *why = "the file does not begin with markup";
        return false;
      }
      state_ = State::kOpen;
      return true;
    case State::kText:
      if (c == '<') state_ = State::kOpen;
      return true;
    case State::kOpen:
      if (c == '!') {
        // "<!" may open a comment, a CDATA section or a declaration, so head_ collects bytes in
        // kBang until only one of them is possible.
        head_ = "<!";
        state_ = State::kBang;
      } else if (c == '?') {
        head_ = "<?";
        in_decl_head_ = true;
        // The '?' that opens the instruction is not counted, so "<?>" does not close itself; a
        // second '?' is needed before the '>'.
        run_ = 0;
        state_ = State::kPi;
      } else {
        attributes_ = 0;
        state_ = State::kTag;
        // The state has already changed, so the call handles the same byte as tag content and does
        // not come back to this case.
        return step(c, why);
      }
      return true;
    case State::kBang:
      head_ += static_cast<char>(c);
      if (head_ == "<!--") {
        run_ = 0;
        state_ = State::kComment;
      } else if (head_ == "<![CDATA[") {
        run_ = 0;
        state_ = State::kCData;
      } else if (std::string("<![CDATA[").compare(0, head_.size(), head_) != 0 &&
                 std::string("<!--").compare(0, std::min<size_t>(head_.size(), 4), head_) != 0) {
        // A declaration; its own quotes and brackets are followed.
        head_.clear();
        state_ = State::kDecl;
        // The byte that ruled out the other two belongs to the declaration, so it is handled again
        // in kDecl.
        return step(c, why);
      }
      return true;
    case State::kTag:
      return tag_byte(c, why);
    case State::kQuote:
      if (static_cast<char>(c) == quote_) {
        state_ = State::kTag;
      } else if (++value_len_ > kMaxText) {
        *why = "attribute value longer than " + std::to_string(kMaxText) + " bytes";
        return false;
      }
      return true;
    case State::kComment:
      if (c == '-') {
        ++run_;
      } else {
        // Two or more dashes before '>' close the comment, so "--->" does too. resume_ is kDecl
        // for a comment inside the internal subset, which must go back there and not to text.
        if (c == '>' && run_ >= 2) state_ = resume_;
        run_ = 0;
      }
      return true;
    case State::kCData:
      if (c == ']') {
        ++run_;
      } else {
        // A CDATA section is entered only from kBang, so it returns to text and has no use for
        // resume_. "]]]>" closes it as well.
        if (c == '>' && run_ >= 2) state_ = State::kText;
        run_ = 0;
      }
      return true;
    case State::kPi:
      // Set only for an instruction entered through kOpen. One inside the internal subset arrives
      // with it false and is just passed over.
      if (in_decl_head_) {
        // The cap keeps a long instruction from growing head_ without bound.
        if (head_.size() < 256) head_ += static_cast<char>(c);
        if (c == '>' && run_ == 1) {
          in_decl_head_ = false;
          // The encoding is checked when "?>" arrives. The block that holds the declaration has
          // not been given to libxml2 at that point.
          if (g_str_has_prefix(head_.c_str(), "<?xml") && !check_declaration(why)) return false;
        }
      }
      if (c == '>' && run_ == 1) {
        state_ = resume_;
        in_decl_head_ = false;
      }
      // Remembers only whether the last byte was '?', which is all that "?>" needs. The closing
      // '>' leaves it at 0 for the next user of run_.
      run_ = c == '?' ? 1 : 0;
      return true;
    case State::kDecl:
      // Quotes come first so that brackets and '>' inside them are ignored. In <!DOCTYPE r
      // [<!ENTITY a "x>">]> the '[' makes bracket_ 1, the quoted '>' is passed over, the '>' of
      // the ENTITY does not count at bracket_ 1, and only the last one, after ']' brings it back
      // to 0, ends the declaration.
      if (quote_ != 0) {
        if (static_cast<char>(c) == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = static_cast<char>(c);
      } else if (c == '[') {
        ++bracket_;
      } else if (c == ']') {
        if (bracket_ > 0) --bracket_;
      } else if (c == '<' && bracket_ > 0) {
        // A declaration inside the internal subset; comments and PIs there
        // come back here.
        head_ = "<";
      } else if (c == '>' && bracket_ == 0) {
        state_ = State::kText;
        resume_ = State::kText;
        head_.clear();
        return true;
      }
      // Collects the bytes after a '<' in the subset until they spell "<!--" or "<?", or cannot
      // any more. Comments must be told apart because their text is free: the apostrophe in <!--
      // don't --> would otherwise open a quote and hide the ']' that closes the subset. The '<'
      // itself is left out here, as it was stored just above.
      if (!head_.empty() && head_[0] == '<' && bracket_ > 0 && quote_ == 0 && c != '<') {
        head_ += static_cast<char>(c);
        if (head_ == "<!--") {
          head_.clear();
          run_ = 0;
          resume_ = State::kDecl;
          state_ = State::kComment;
        } else if (head_ == "<?") {
          head_.clear();
          run_ = 0;
          resume_ = State::kDecl;
          // Any other declaration, such as "<!E", is dropped from head_ and is then followed by
          // its quotes and brackets alone.
          state_ = State::kPi;
        } else if (head_.size() >= 4 || (head_.size() >= 2 && head_[1] != '!' && head_[1] != '?') ||
                   (head_.size() == 3 && head_[2] != '-')) {
          head_.clear();
        }
      }
      return true;
  }
  return true;
}

/* The reader. */

Reader::Reader(const char* fname) {
  /* Messages go to the reader's handler; nothing reaches stderr. */
  xmlSetGenericErrorFunc(nullptr, silent);
  // A failure here does not throw. It is recorded, next() then returns false, and the caller finds
  // the reason in error(). O_CLOEXEC keeps the descriptor out of programs the process starts.
  fd_ = fname != nullptr ? open(fname, O_RDONLY | O_CLOEXEC) : -1;
  if (fd_ < 0) {
    fail("cannot open the file");
    return;
  }
  // No close callback is given, so the descriptor stays the Reader's to close. libxml2 keeps the
  // this pointer, so the object must stay at the same address while r_ exists.
  r_ = xmlReaderForIO(on_read, nullptr, this, fname, nullptr, kOptions);
  if (r_ == nullptr) {
    fail("cannot read the file");
    return;
  }
  xmlTextReaderSetStructuredErrorHandler(r_, on_error, this);
}

Reader::~Reader() {
  // The reader goes first, because its input callback uses this object and the descriptor.
  if (r_ != nullptr) xmlFreeTextReader(r_);
  if (fd_ >= 0) close(fd_);
}

// The input callback of libxml2: returns the number of bytes given, 0 at the end of the file and
// -1 on failure. A whole block is read and scanned before its first byte is copied out, so the
// parser gets only bytes the guard has accepted. With requests of 4000 bytes, one full block of
// 262144 serves 66 calls.
int Reader::on_read(void* self, char* buffer, int len) {
  auto* reader = static_cast<Reader*>(self);
  if (reader->failed() || len <= 0) return reader->failed() ? -1 : 0;
  if (reader->ahead_at_ == reader->ahead_len_) {
    if (!reader->ahead_) reader->ahead_.reset(new char[kReadAhead]);
    ssize_t n;
    // EINTR means a signal arrived before any data was read, so the read is repeated and not
    // reported.
    do {
      n = read(reader->fd_, reader->ahead_.get(), kReadAhead);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      reader->fail("cannot read the file");
      return -1;
    }
    std::string why;
    if (!reader->guard_.scan(reader->ahead_.get(), static_cast<size_t>(n), &why)) {
      reader->fail(why);
      return -1;
    }
    // At the end of the file n is 0, both positions become 0, and the code below gives 0 bytes,
    // which tells libxml2 that the input is over.
    reader->ahead_at_ = 0;
    reader->ahead_len_ = static_cast<size_t>(n);
  }
  size_t give = std::min(static_cast<size_t>(len), reader->ahead_len_ - reader->ahead_at_);
  std::memcpy(buffer, reader->ahead_.get() + reader->ahead_at_, give);
  reader->ahead_at_ += give;
  return static_cast<int>(give);
}

namespace {

// The message of an error that fails a parse, "" for what does not.
std::string failure_of(xmlErrorPtr e) {
  // Errors that libxml2 could recover from fail the parse just like fatal ones. Only warnings and
  // the undeclared prefix below are let through.
  if (e == nullptr || e->level == XML_ERR_WARNING || e->level == XML_ERR_NONE) return {};
  /* Feeds in the wild use "itunes:" and the like without declaring them;
   * such names read by their conventional prefix (see name() and ns()). */
  if (e->domain == XML_FROM_NAMESPACE && e->code == XML_NS_ERR_UNDEFINED_NAMESPACE) return {};
  std::string text = e->message != nullptr ? e->message : "malformed XML";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "line " + std::to_string(e->line) + ": " + text;
}

}  // namespace

// failure_of() gives "" for what may be ignored, so storing its result leaves the reader running
// in that case. The first real message stays, since later ones tend to be consequences of it.
void Reader::on_error(void* self, xmlErrorPtr e) {
  auto* reader = static_cast<Reader*>(self);
  if (!reader->error_.empty()) return;
  reader->error_ = failure_of(e);
}

void Reader::fail(const std::string& why) {
  if (error_.empty()) error_ = why;
}

// Moves to the next node and forgets what was cached for the last one. False means either the end
// of the document or a failure, and only failed() tells which. Strings from name() and ns() are
// not to be used after this call.
bool Reader::next() {
  if (r_ == nullptr || failed()) return false;
  int ret = xmlTextReaderRead(r_);
  type_ = XML_READER_TYPE_NONE;
  depth_ = -1;
  name_ = nullptr;
  ns_uri_ = nullptr;
  if (ret < 0) {
    // Has an effect only if on_error() or on_read() has not already stored a more exact reason.
    fail("malformed XML");
    return false;
  }
  // An error reported during the read counts even when libxml2 recovered and delivered a node.
  if (failed()) return false;
  if (ret == 0) return false;
  type_ = xmlTextReaderNodeType(r_);
  // These nodes appear because entity replacement is off. Character references and the predefined
  // entities such as &amp; arrive as ordinary text and are not affected.
  if (type_ == XML_READER_TYPE_ENTITY_REFERENCE) {
    fail("entity references are not accepted");
    return false;
  }
  return true;
}

int Reader::depth() const {
  // -1 means not asked for yet; next() sets it back to that for each node.
  if (depth_ < 0) depth_ = xmlTextReaderDepth(r_);
  return depth_;
}

// An element or attribute named "prefix:local" with no namespace: libxml2
// keeps the whole name when the prefix was never declared. The namespace is
// only looked up for a name with a colon, or when asked for.
const char* Reader::name() const {
  if (name_ != nullptr) return name_;
  const char* n = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(r_));
  if (n == nullptr) return name_ = "";
  const char* colon = std::strchr(n, ':');
  // A name without a colon, or with one at either end, is kept whole. The namespace is left for
  // ns() to look up, which spares that work for most names.
  if (colon == nullptr || colon == n || colon[1] == '\0') return name_ = n;
  const xmlChar* uri = xmlTextReaderConstNamespaceUri(r_);
  if (uri != nullptr && *uri != '\0') {
    ns_uri_ = reinterpret_cast<const char*>(uri);
    return name_ = n;
  }
  // An undeclared "itunes:author" becomes "author" with the itunes URI from the table, and
  // "foo:bar" becomes "bar" in "urn:x-cinerra:undeclared:foo". ns_ holds the string that ns_uri_
  // points into, so it must not change while the node is current.
  std::string prefix(n, static_cast<size_t>(colon - n));
  const char* conventional = conventional_namespace(prefix);
  /* An unknown prefix stays apart from plain elements. */
  ns_ = conventional != nullptr ? conventional : "urn:x-cinerra:undeclared:" + prefix;
  ns_uri_ = ns_.c_str();
  return name_ = colon + 1;
}

const char* Reader::ns() const {
  // name() goes first because only it can work out the namespace of an undeclared prefix. If it
  // leaves ns_uri_ unset, libxml2 is asked, and a node without a namespace gives "" and not null.
  if (ns_uri_ == nullptr) name();
  if (ns_uri_ == nullptr) {
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(r_);
    ns_uri_ = uri != nullptr ? reinterpret_cast<const char*>(uri) : "";
  }
  return ns_uri_;
}

bool Reader::is(const char* local) const { return std::strcmp(name(), local) == 0; }

// Tests how the URI begins, not whether it is equal, so leaving off a trailing slash matches both
// spellings of a URI. An empty argument matches every node.
bool Reader::in_ns(const char* prefix_of_uri) const {
  return g_str_has_prefix(ns(), prefix_of_uri);
}

static void trim(std::string* s) {
  size_t end = s->size();
  while (end > 0 && g_ascii_isspace((*s)[end - 1])) --end;
  size_t start = 0;
  while (start < end && g_ascii_isspace((*s)[start])) ++start;
  // Text of nothing but whitespace ends with start and end both 0 and becomes empty. The string is
  // copied only if there is something to cut.
  if (start > 0 || end < s->size()) *s = s->substr(start, end - start);
}

// Takes ownership of value and frees it on every path. An absent value only returns false, while
// one over the limit also fails the reader, so after false the caller can tell the two apart with
// failed().
bool Reader::take(xmlChar* value, std::string* out) {
  if (value == nullptr) {
    out->clear();
    return false;
  }
  size_t len = std::strlen(reinterpret_cast<const char*>(value));
  if (len > kMaxText) {
    fail("attribute value longer than " + std::to_string(kMaxText) + " bytes");
    xmlFree(value);
    out->clear();
    return false;
  }
  out->assign(reinterpret_cast<const char*>(value), len);
  xmlFree(value);
  return true;
}

bool Reader::attr(const char* attr_name, std::string* out) {
  return take(xmlTextReaderGetAttribute(r_, reinterpret_cast<const xmlChar*>(attr_name)), out);
}

bool Reader::attr_ns(const char* attr_name, const char* ns_uri, std::string* out) {
  if (take(xmlTextReaderGetAttributeNs(r_, reinterpret_cast<const xmlChar*>(attr_name),
                                       reinterpret_cast<const xmlChar*>(ns_uri)),
           out))
    return true;
  /* "prefix:name" with the conventional prefix of ns_uri, never declared. */
  const char* prefix = nullptr;
  // A URI outside the table has no conventional prefix, so the search ends with the plain lookup
  // above.
  for (const Convention& c : kConventions)
    if (std::strcmp(c.uri, ns_uri) == 0) prefix = c.prefix;
  if (prefix == nullptr) return false;
  // If the prefix is bound here, the lookup by namespace has already given the right answer, and a
  // binding to another URI makes "prefix:name" a different attribute.
  xmlChar* bound = xmlTextReaderLookupNamespace(r_, reinterpret_cast<const xmlChar*>(prefix));
  if (bound != nullptr) {
    xmlFree(bound);
    return false;
  }
  std::string qname = std::string(prefix) + ":" + attr_name;
  bool found = false;
  while (!found && xmlTextReaderMoveToNextAttribute(r_) == 1) {
    const xmlChar* n = xmlTextReaderConstName(r_);
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(r_);
    if ((uri == nullptr || *uri == '\0') && n != nullptr &&
        std::strcmp(reinterpret_cast<const char*>(n), qname.c_str()) == 0)
      found = take(xmlTextReaderValue(r_), out);
  }
  // The loop leaves the reader on an attribute. Without this step later calls that ask for the
  // node's name, depth or value would read the attribute and not its element.
  xmlTextReaderMoveToElement(r_);
  return found;
}

// Must be called on a start element and leaves the reader on its end tag. Text of nested elements
// is included: <d> a<b>b</b> </d> gives "ab", as only an end tag at the starting depth stops the
// loop and blanks are trimmed from the whole result.
bool Reader::text(std::string* out) {
  out->clear();
  // An empty element such as <title/> gives no end node. Waiting for one would run on into the
  // elements that follow.
  if (is_empty()) return true;
  int d = depth();
  while (next()) {
    int t = type();
    if (t == XML_READER_TYPE_END_ELEMENT && depth() == d) {
      trim(out);
      return true;
    }
    if (t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA ||
        t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || t == XML_READER_TYPE_WHITESPACE) {
      const xmlChar* v = xmlTextReaderConstValue(r_);
      if (v != nullptr) out->append(reinterpret_cast<const char*>(v));
      // Checked after each node is added, before trimming, so the string can pass the limit by at
      // most one node's text.
      if (out->size() > kMaxText) {
        fail("text longer than " + std::to_string(kMaxText) + " bytes");
        return false;
      }
    }
  }
  // If next() stopped because of an error, fail() keeps that one and this message is dropped.
  fail("document ends inside an element");
  return false;
}

// Leaves the reader on the element's end tag, as text() does. The content is still parsed, so
// malformed XML inside it fails the reader.
bool Reader::skip() {
  if (is_empty()) return true;
  int d = depth();
  while (next()) {
    if (type() == XML_READER_TYPE_END_ELEMENT && depth() == d) return true;
  }
  fail("document ends inside an element");
  return false;
}

/* The stream pass. */

namespace {

// The pass running on this thread: libxml2 hands its callbacks the parser
// context only.
thread_local Stream* running = nullptr;

}  // namespace

Stream::Stream(const char* fname) : fname_(fname != nullptr ? fname : "") {
  xmlSetGenericErrorFunc(nullptr, silent);
  fd_ = fname != nullptr ? open(fname, O_RDONLY | O_CLOEXEC) : -1;
  if (fd_ < 0) fail("cannot open the file");
}

Stream::~Stream() {
  if (fd_ >= 0) close(fd_);
}

void Stream::fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  // Stops libxml2 from parsing on. Callbacks it may still make are dropped by of(), which returns
  // null once the stream has failed.
  if (ctxt_ != nullptr) xmlStopParser(ctxt_);
}

// Only the pass's own context: libxml2 checks an entity's text with a
// context of its own and the same callbacks, and that text is not the
// file's (its reference fails the pass anyway).
Stream* Stream::of(void* ctx) {
  Stream* s = running;
  return s != nullptr && ctx == s->ctxt_ && !s->failed() ? s : nullptr;
}

// libxml2 gives five pointers per attribute: local name, prefix, URI, start of the value and its
// end. The Tag only points at this memory, so start() must copy whatever it wants to keep after it
// returns.
void Stream::on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int,
                      const xmlChar**, int count, int, const xmlChar** attrs) {
  Stream* s = of(ctx);
  if (s == nullptr) return;
  Tag tag;
  tag.stream_ = s;
  tag.name_ = reinterpret_cast<const char*>(local);
  tag.prefix_ = reinterpret_cast<const char*>(prefix);
  tag.count_ = count;
  tag.attrs_ = attrs;
  // The depth is passed before it is raised, and on_end() lowers it before passing it, so both
  // calls for an element carry the same number. A root with one child gives start 0, start 1, end
  // 1, end 0.
  s->start(tag, s->depth_++);
}

void Stream::on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Stream* s = of(ctx);
  if (s != nullptr) s->end(--s->depth_);
}

// libxml2 may deliver the text of one element in several pieces, and data is not NUL-terminated,
// so text() has to append by length.
void Stream::on_text(void* ctx, const xmlChar* data, int len) {
  Stream* s = of(ctx);
  if (s != nullptr && len > 0)
    s->text(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
}

void Stream::on_reference(void* ctx, const xmlChar*) {
  Stream* s = of(ctx);
  if (s != nullptr) s->fail("entity references are not accepted");
}

// Unlike the other callbacks this one does not compare the context, so an error libxml2 raises
// with a context of its own during the pass fails it too.
void Stream::on_error(void*, xmlErrorPtr e) {
  Stream* s = running;
  if (s == nullptr || s->failed()) return;
  std::string why = failure_of(e);
  if (!why.empty()) s->fail(why);
}

bool Stream::Tag::is(const char* local) const { return std::strcmp(name_, local) == 0; }

// Finds attributes written without a prefix only. Returns true for an empty value, and false with
// out empty when the attribute is absent. A value over the limit also returns false, but fails the
// stream as well.
bool Stream::Tag::attr(const char* attr_name, std::string* out) const {
  out->clear();
  xmlDocPtr doc = stream_->ctxt_->myDoc;
  xmlChar* made = nullptr;
  const char* value = nullptr;
  size_t len = 0;
  for (int i = 0; i < count_ && value == nullptr; ++i) {
    const xmlChar* const* a = attrs_ + 5 * i;
    if (a[1] != nullptr || std::strcmp(reinterpret_cast<const char*>(a[0]), attr_name) != 0)
      continue;
    if (*a[4] != 0) {
      // Read in place: the value ends at its quote.
      value = reinterpret_cast<const char*>(a[3]);
      len = static_cast<size_t>(a[4] - a[3]);
    } else {
      // A value that held a reference, as libxml2's tree would read it.
      xmlNodePtr list = xmlStringLenGetNodeList(doc, a[3], static_cast<int>(a[4] - a[3]));
      // The result is a new string, freed at the end of the function. Null stands for an empty
      // value here, so the attribute still counts as present.
      made = xmlNodeListGetString(doc, list, 1);
      xmlFreeNodeList(list);
      value = made != nullptr ? reinterpret_cast<const char*>(made) : "";
      len = std::strlen(value);
    }
  }
  if (value == nullptr && doc != nullptr && doc->intSubset != nullptr) {
    // A default the document type declares, as the tree reads it too.
    std::string element = prefix_ != nullptr ? std::string(prefix_) + ":" + name_ : name_;
    const auto* e = reinterpret_cast<const xmlChar*>(element.c_str());
    const auto* n = reinterpret_cast<const xmlChar*>(attr_name);
    xmlAttributePtr decl = xmlGetDtdQAttrDesc(doc->intSubset, e, n, nullptr);
    if (decl == nullptr && doc->extSubset != nullptr)
      decl = xmlGetDtdQAttrDesc(doc->extSubset, e, n, nullptr);
    if (decl != nullptr && decl->defaultValue != nullptr) {
      value = reinterpret_cast<const char*>(decl->defaultValue);
      len = std::strlen(value);
    }
  }
  if (value == nullptr) return false;
  bool ok = len <= kMaxText;
  if (ok)
    out->assign(value, len);
  else
    stream_->fail("attribute value longer than " + std::to_string(kMaxText) + " bytes");
  // Freed only now, since value may point into it until the copy above is done. It is null when
  // the value was read in place, which xmlFree() accepts.
  xmlFree(made);
  return ok;
}

// Called once per block in file order, then once more with no bytes and last set. An empty file
// makes only that final call, which still creates the parser and so lets libxml2 report the
// missing document.
bool Stream::feed(const char* data, size_t len, bool last) {
  std::string why;
  if (len > 0 && !guard_.scan(data, len, &why)) {
    fail(why);
    return false;
  }
  if (ctxt_ == nullptr) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // libxml2's own handlers for the document type (its entities and
    // attribute defaults), ours for the content.
    xmlSAXVersion(&sax, 2);
    // Replacing the element and text handlers means no tree is built for the content, so memory
    // does not grow with the file.
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;
    sax.cdataBlock = on_text;
    sax.reference = on_reference;
    // libxml2's own handlers for these would add nodes to the document. Null leaves them out.
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.serror = on_error;
    // libxml2 tells the encoding from the first four bytes, as for the
    // reader.
    size_t head = std::min<size_t>(len, 4);
    // With null as user data, libxml2 passes the parser context itself to the callbacks, which is
    // what of() compares. The sax structure is copied, so it may live on the stack.
    ctxt_ = xmlCreatePushParserCtxt(&sax, nullptr, data, static_cast<int>(head), fname_.c_str());
    if (ctxt_ == nullptr) {
      fail("cannot read the file");
      return false;
    }
    xmlCtxtUseOptions(ctxt_, kOptions);
    // The parser already holds these bytes, so they must not be sent twice: of a full first block,
    // 4 go in above and 262140 below.
    data += head;
    len -= head;
  }
  // Pieces are at most kReadAhead long.
  xmlParseChunk(ctxt_, data, static_cast<int>(len), last ? 1 : 0);
  // Catches a document that libxml2 gave up on without a message. An undeclared prefix clears only
  // nsWellFormed, so such a feed still passes here.
  if (!failed() && last && !ctxt_->wellFormed) fail("malformed XML");
  return !failed();
}

bool Stream::run() {
  if (failed()) return false;
  // Restored at the end, so a callback may run another Stream on the same thread without losing
  // this one.
  Stream* outer = running;
  running = this;
  std::unique_ptr<char[]> piece(new char[kReadAhead]);
  for (;;) {
    ssize_t n;
    do {
      n = read(fd_, piece.get(), kReadAhead);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      fail("cannot read the file");
      break;
    }
    // A read of 0 bytes is the end of the file: it is fed as the last piece, and then the loop
    // ends.
    if (!feed(piece.get(), static_cast<size_t>(n), n == 0) || n == 0) break;
  }
  if (ctxt_ != nullptr) {
    // xmlFreeParserCtxt() does not free the document, which exists here for its document type, so
    // it is freed separately. ctxt_ is cleared so that a later fail() does not touch the freed
    // context.
    xmlFreeDoc(ctxt_->myDoc);
    ctxt_->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt_);
    ctxt_ = nullptr;
  }
  running = outer;
  return !failed();
}

// Reads no further than the first start tag, so an error later in the file goes unnoticed. On
// false, for a failure or a file without an element, both outputs are left as they were.
bool root_element(const char* fname, std::string* local, std::string* ns) {
  Reader r(fname);
  while (r.next()) {
    if (r.is_start()) {
      // Copied, because the strings belong to the reader and go away with it on return.
      local->assign(r.name());
      ns->assign(r.ns());
      return true;
    }
  }
  return false;
}

void report(const Reader& reader, const char* fname, GError** error) {
  // The file name and the message are passed as arguments and not as the format, so a '%' in
  // either is printed as it is.
  g_set_error(error, CNR_FEED_PARSER_ERROR, CNR_FEED_PARSER_ERROR_PARSE, "%s: %s", fname,
              reader.error().c_str());
}

void report(const Stream& stream, const char* fname, GError** error) {
  g_set_error(error, CNR_FEED_PARSER_ERROR, CNR_FEED_PARSER_ERROR_PARSE, "%s: %s", fname,
              stream.error().c_str());
}

/* Dates. */

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, and taking off that
  // constant gives 0.
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Gives 0 for a field out of range or a time not after 1970-01-01 00:00 UTC, and the parsers below
// pass that 0 on as their sign of failure. Second 60 is let in for leap seconds and counts as the
// first second of the next minute. offset_s is east of UTC, so it is subtracted: 12:00 at +0100 is
// 11:00 UTC.
time_t make_time(int y, int mo, int d, int h, int mi, int s, int offset_s) {
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 60)
    return 0;
  long long t = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                h * 3600 + mi * 60 + s - offset_s;
  return t > 0 ? static_cast<time_t>(t) : 0;
}

// Compares three letters without case, so "Jun", "JUNE" and "june" all give 6. The 0 for no match
// is also how parse_rfc822() recognises a weekday.
int month_of(const std::string& name) {
  static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() < 3) return 0;
  char a = g_ascii_tolower(name[0]), b = g_ascii_tolower(name[1]), c = g_ascii_tolower(name[2]);
  for (int i = 0; i < 12; ++i)
    if (months[i][0] == a && months[i][1] == b && months[i][2] == c) return i + 1;
  return 0;
}

bool all_digits(const std::string& s) {
  // Empty text counts as not a number, so callers need no check of their own.
  if (s.empty()) return false;
  for (char c : s)
    if (!g_ascii_isdigit(c)) return false;
  return true;
}

// "+0100", "-05:00", "+01" as seconds east of UTC.
bool numeric_zone(const std::string& z, int* offset) {
  // *offset is written only on success, so a caller's default stays in place otherwise. "-05:00"
  // gives digits 0, 5, 0, 0 and so -18000, and "+0530" gives 19800.
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-')) return false;
  int digits[4];
  size_t count = 0;
  for (size_t i = 1; i < z.size(); ++i) {
    if (z[i] == ':') continue;
    // The count test also keeps a fifth digit from being written past the array.
    if (!g_ascii_isdigit(z[i]) || count == 4) return false;
    digits[count++] = z[i] - '0';
  }
  if (count != 4 && count != 2) return false;
  int h = digits[0] * 10 + digits[1];
  int m = count == 4 ? digits[2] * 10 + digits[3] : 0;
  *offset = (z[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
  return true;
}

// Names are compared without case. Abbreviations used in more than one region have one fixed
// reading: CST is -6 hours and BST is +1.
int named_zone(const std::string& z) {
  static const struct {
    const char* name;
    int hours;
  } zones[] = {{"UT", 0},    {"UTC", 0},   {"GMT", 0},   {"Z", 0},     {"EST", -5},
               {"EDT", -4},  {"CST", -6},  {"CDT", -5},  {"MST", -7},  {"MDT", -6},
               {"PST", -8},  {"PDT", -7},  {"CET", 1},   {"CEST", 2},  {"BST", 1},
               {"EET", 2},   {"EEST", 3},  {"WET", 0},   {"WEST", 1},  {"JST", 9},
               {"AEST", 10}, {"AEDT", 11}, {"AKST", -9}, {"AKDT", -8}, {"HST", -10}};
  for (const auto& zone : zones)
    if (g_ascii_strcasecmp(z.c_str(), zone.name) == 0) return zone.hours * 3600;
  return 0;  // unknown names and military letters count as UTC
}

// "hh:mm" or "hh:mm:ss".
bool clock(const std::string& s, int* h, int* m, int* sec) {
  // Each part has one or two digits: "9:05" gives 9, 5, 0, while "12" alone and "12:345" are
  // refused. Ranges are not checked here but in make_time().
  int parts[3] = {0, 0, 0};
  int n = 0;
  size_t i = 0;
  while (n < 3) {
    size_t start = i;
    while (i < s.size() && g_ascii_isdigit(s[i]) && i - start < 2)
      parts[n] = parts[n] * 10 + (s[i++] - '0');
    if (i == start) return false;
    ++n;
    if (i == s.size()) break;
    if (s[i++] != ':') return false;
  }
  if (n < 2 || i != s.size()) return false;
  *h = parts[0];
  *m = parts[1];
  *sec = parts[2];
  return true;
}

}  // namespace

// "Tue, 10 Jun 2003 04:00:00 GMT" splits into six tokens; "Tue" is neither a number nor a month
// and is passed over, and the rest gives 1055217600. Commas count as blanks, so "Tue,10 Jun"
// splits the same way.
time_t parse_rfc822(const std::string& text) {
  std::vector<std::string> tokens;
  tokens.reserve(8);
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) tokens.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tokens.push_back(cur);
  size_t i = 0;
  if (i < tokens.size() && !all_digits(tokens[i]) && month_of(tokens[i]) == 0) ++i;  // weekday
  // Day, month and year are required. The time and the zone may be missing, which gives midnight
  // and UTC.
  if (i + 2 >= tokens.size()) return 0;
  std::string day = tokens[i], mon = tokens[i + 1], year = tokens[i + 2];
  if (!all_digits(day) && all_digits(mon)) std::swap(day, mon);  // "Jun 10 2003"
  int d = all_digits(day) ? std::atoi(day.c_str()) : 0;
  int mo = month_of(mon);
  if (!all_digits(year)) return 0;
  int y = std::atoi(year.c_str());
  // "03" becomes 2003 and "99" becomes 1999. "50" to "69" become 1950 to 1969, which make_time()
  // turns into 0.
  if (year.size() <= 2) y += y < 50 ? 2000 : 1900;
  int h = 0, mi = 0, s = 0;
  int offset = 0;
  if (i + 3 < tokens.size()) {
    if (!clock(tokens[i + 3], &h, &mi, &s)) return 0;
    if (i + 4 < tokens.size() && !numeric_zone(tokens[i + 4], &offset))
      offset = named_zone(tokens[i + 4]);
  }
  return make_time(y, mo, d, h, mi, s, offset);
}

time_t parse_rfc3339(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // %n stores how many characters were read and is not counted in the result, so 3 means all three
  // fields were found.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return 0;
  std::string rest = text.substr(static_cast<size_t>(used));
  int offset = 0;
  if (!rest.empty() && (rest[0] == 'T' || rest[0] == 't' || rest[0] == ' ')) {
    int n = 0;
    // Seconds are required: "18:30Z" gives 0 for the whole date.
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &n) != 3) return 0;
    rest = rest.substr(static_cast<size_t>(n) + 1);
    size_t p = 0;
    // The fraction is dropped, not rounded. In "2003-12-13T18:30:02.25+01:00" what is left after
    // ".25" is the zone, and the result is 17:30:02 UTC. Without a zone the time is taken as UTC.
    if (p < rest.size() && rest[p] == '.') {
      ++p;
      while (p < rest.size() && g_ascii_isdigit(rest[p])) ++p;
    }
    rest = rest.substr(p);
    if (!rest.empty() && rest != "Z" && rest != "z" && !numeric_zone(rest, &offset)) return 0;
  }
  return make_time(y, mo, d, h, mi, s, offset);
}

// A guide holds two of these per programme: read in place, digit by digit.
time_t parse_xmltv(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && g_ascii_isdigit(text[n])) ++n;
  // The date is required. The time digits may be cut short.
  if (n < 8) return 0;
  auto field = [&](size_t at, size_t len) {
    int value = 0;
    // A field the digits do not fully cover reads as 0, so "202401151830" has 0 seconds.
    // "20240115183000 +0100" gives 18:30 at an offset of 3600, which is 17:30 UTC.
    if (at + len > n) return 0;
    for (size_t i = at; i < at + len; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  int offset = 0;
  size_t zone_at = n;
  while (zone_at < text.size() && text[zone_at] == ' ') ++zone_at;
  if (zone_at < text.size()) {
    std::string zone = text.substr(zone_at);
    if (!numeric_zone(zone, &offset)) offset = named_zone(zone);
  }
  return make_time(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2),
                   offset);
}

// Accepts seconds, "mm:ss" or "hh:mm:ss". Each part multiplies the total so far by 60: "1:02:03"
// goes 1, 62, 3723, and "02:30" gives 150.
guint parse_duration(const std::string& text) {
  guint total = 0;
  size_t start = 0;
  int parts = 0;
  // start may equal the size after a trailing colon; the part is then empty and all_digits()
  // refuses it, so "1:" gives 0.
  while (start <= text.size() && parts < 3) {
    size_t colon = text.find(':', start);
    std::string part = text.substr(start,
                                   colon == std::string::npos ? std::string::npos : colon - start);
    size_t dot = part.find('.');
    if (dot != std::string::npos) part.resize(dot);
    if (!all_digits(part)) return 0;
    total = total * 60 + static_cast<guint>(std::strtoul(part.c_str(), nullptr, 10));
    ++parts;
    if (colon == std::string::npos) return total;
    start = colon + 1;
  }
  // Reached when a third part is followed by another colon, so four or more parts give 0.
  return 0;
}

guint parse_uint(const std::string& text) {
  if (!all_digits(text)) return 0;
  // strtoull() stops at its maximum when the digits are too many, so a number of any length ends
  // up as G_MAXUINT below and does not wrap.
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  return v > G_MAXUINT ? G_MAXUINT : static_cast<guint>(v);
}

// The caller owns the copy and frees it with g_free(). Empty text gives null, so a missing and an
// empty value look the same afterwards.
gchar* dup_or_null(const std::string& text) {
  return text.empty() ? nullptr : g_strndup(text.data(), text.size());
}

}  // namespace feedxml
