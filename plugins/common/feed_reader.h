// Stream reading of feed files from strangers, shared by the plug-ins.
//
// Files are read with libxml2's xmlTextReader: no network, no DTD loading,
// no entity substitution, the library's size limits left on, and an external
// entity loader that refuses everything. An entity reference in the content
// is an error, which stops billion-laughs and external-entity files before
// they expand.
//
// The bytes reach libxml2 through a scan of our own (MarkupGuard) that bounds
// what libxml2 handles slowly: attributes per element and in the whole file,
// and the length of one attribute value. libxml2 never opens the file itself,
// so it never decompresses anything behind the size caps of the downloads.
//
// Undeclared namespace prefixes, common in real feeds ("itunes:author"
// without xmlns:itunes), are warnings: such elements and attributes read as
// if the conventional prefix had been declared. Every other error fails.
#pragma once

#include <glib.h>
#include <libxml/xmlreader.h>

#include <ctime>
#include <memory>
#include <string>

/* Errors of a plug-in's parse (domain "cnr-feed-parser"). */
#define CNR_FEED_PARSER_ERROR cnr_feed_parser_error_quark()
GQuark cnr_feed_parser_error_quark(void);

typedef enum {
  CNR_FEED_PARSER_ERROR_PARSE = 1 /* the file is no well-formed feed of its kind */
} CNRFeedParserError;

namespace feedxml {

// Longest text kept for one field or attribute value; a longer one fails
// the parse.
constexpr size_t kMaxText = 1 << 20;
// libxml2 builds an element's attributes with a walk of the list so far, so
// the cost of an element grows with the square of its attribute count.
constexpr unsigned kMaxAttributesPerElement = 256;
// The sum of those squares over the whole file.
constexpr unsigned long long kMaxAttributeWork = 1ull << 26;

// The byte scan in front of libxml2. It follows markup just far enough to
// count attributes (an '=' inside a start tag, outside quotes) and to measure
// quoted values, across comments, CDATA, processing instructions and the
// document type declaration. It accepts only ASCII-compatible encodings,
// where those bytes mean what they say.
class MarkupGuard {
 public:
  // False (with why) when the bytes break a bound.
  bool scan(const char* data, size_t len, std::string* why);

 private:
  enum class State { kStart, kText, kOpen, kBang, kTag, kQuote, kComment, kCData, kPi, kDecl };
  bool step(unsigned char c, std::string* why);
  bool tag_byte(unsigned char c, std::string* why);
  bool check_declaration(std::string* why);
  State state_ = State::kStart;
  State resume_ = State::kText;  // where a comment or PI inside the DTD returns
  std::string head_;             // first bytes of "<!..." or the XML declaration
  bool in_decl_head_ = false;
  char quote_ = 0;
  int run_ = 0;  // matched bytes of an end marker ("-->", "]]>", "?>")
  int bracket_ = 0;
  unsigned attributes_ = 0;
  unsigned long long work_ = 0;
  size_t value_len_ = 0;
  size_t offset_ = 0;
};

// Once per process, from "plugin_info" (which runs on the main thread).
void init_library();

class Reader {
 public:
  explicit Reader(const char* fname);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Moves to the next node; false at the end of the document or on an error
  // (then failed() is true).
  bool next();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(const std::string& why);

  // What is asked of a node is read from libxml2 once per node: a parser
  // asks every child element for its name and namespace many times.
  int type() const { return type_; }
  int depth() const;
  bool is_start() const { return type_ == XML_READER_TYPE_ELEMENT; }
  bool is_end() const { return type_ == XML_READER_TYPE_END_ELEMENT; }
  bool is_empty() const { return xmlTextReaderIsEmptyElement(r_) == 1; }
  const char* name() const;  // local name
  const char* ns() const;    // namespace URI, "" when none
  bool is(const char* local) const;
  bool in_ns(const char* prefix_of_uri) const;

  // Attribute value (no namespace / with namespace), empty when absent.
  // A value longer than kMaxText fails the parse.
  bool attr(const char* name, std::string* out);
  bool attr_ns(const char* name, const char* ns_uri, std::string* out);

  // Text content of the element the reader is on, descendants' text
  // included; leaves the reader on its end. False on a parse error or a
  // text longer than kMaxText.
  bool text(std::string* out);
  // Skips the element the reader is on with all its children.
  bool skip();

 private:
  static void on_error(void* self, xmlErrorPtr error);
  static int on_read(void* self, char* buffer, int len);
  bool take(xmlChar* value, std::string* out);
  xmlTextReaderPtr r_ = nullptr;
  int fd_ = -1;
  MarkupGuard guard_;
  // The file is read ahead in large pieces, each scanned by the guard once;
  // libxml2 asks for 4 KB at a time.
  std::unique_ptr<char[]> ahead_;
  size_t ahead_at_ = 0, ahead_len_ = 0;
  std::string error_;
  // The node the reader is on; depth and names are read when first asked.
  int type_ = XML_READER_TYPE_NONE;
  mutable int depth_ = -1;
  mutable const char* name_ = nullptr;
  mutable const char* ns_uri_ = nullptr;
  mutable std::string ns_;  // namespace of an undeclared prefix
};

// A pass over a file that hands elements and text to the subclass as
// libxml2 parses them, without the node the stream reader makes for each:
// for files of tens of thousands of records (program guides). The guard,
// the parser's options, the errors and what an attribute reads as are the
// reader's; an entity reference in the content fails the pass as there.
class Stream {
 public:
  explicit Stream(const char* fname);
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Parses the whole file; false on an error (then failed() is true).
  bool run();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Ends the pass; the first reason is kept.
  void fail(const std::string& why);

  // A start tag, for the length of start().
  class Tag {
   public:
    const char* name() const { return name_; }  // local name
    bool is(const char* local) const;
    // As Reader::attr: the value of the attribute without namespace, empty
    // (and false) when absent; a value longer than kMaxText fails the pass.
    bool attr(const char* name, std::string* out) const;

   private:
    friend class Stream;
    Stream* stream_;
    const char* name_;
    const char* prefix_;
    int count_;
    const unsigned char* const* attrs_;  // five per attribute, as libxml2 hands them
  };

 protected:
  // The root is at depth 0.
  virtual void start(const Tag& tag, int depth) = 0;
  virtual void end(int depth) = 0;
  // Character data (text, CDATA, white space) inside the innermost open
  // element.
  virtual void text(const char* data, size_t len) = 0;

 private:
  static void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                       int, const xmlChar**, int count, int, const xmlChar** attrs);
  static void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*);
  static void on_text(void* ctx, const xmlChar* data, int len);
  static void on_reference(void* ctx, const xmlChar* name);
  static void on_error(void* ctx, xmlErrorPtr error);
  static Stream* of(void* ctx);
  bool feed(const char* data, size_t len, bool last);
  std::string fname_;
  int fd_ = -1;
  xmlParserCtxtPtr ctxt_ = nullptr;
  MarkupGuard guard_;
  int depth_ = 0;
  std::string error_;
};

// The namespace a feed means by a conventional prefix ("itunes", "media",
// ...), or nullptr.
const char* conventional_namespace(const std::string& prefix);

// Local name and namespace of the root element, false when fname is no XML.
bool root_element(const char* fname, std::string* local, std::string* ns);

// Sets the plug-in's error from the reader's.
void report(const Reader& reader, const char* fname, GError** error);
void report(const Stream& stream, const char* fname, GError** error);

// Dates of feeds; 0 when the text is not a date.
time_t parse_rfc822(const std::string& text);
time_t parse_rfc3339(const std::string& text);
time_t parse_xmltv(const std::string& text);
// "3600", "59:30", "1:02:03" as seconds; 0 when unreadable.
guint parse_duration(const std::string& text);
guint parse_uint(const std::string& text);

// Newly allocated copy for a record, NULL for an empty text.
gchar* dup_or_null(const std::string& text);

}  // namespace feedxml
