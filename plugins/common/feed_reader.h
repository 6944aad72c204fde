// Stream reading of feed files from strangers, shared by the plug-ins.
//
// Files are read with libxml2's xmlTextReader: no network, no DTD loading,
// no entity substitution, the library's size limits left on, and an external
// entity loader that refuses everything. An entity reference in the content
// is an error, which stops billion-laughs and external-entity files before
// they expand.
#pragma once

#include <glib.h>
#include <libxml/xmlreader.h>

#include <ctime>
#include <string>

/* Errors of a plug-in's parse (domain "cnr-feed-parser"). */
#define CNR_FEED_PARSER_ERROR cnr_feed_parser_error_quark()
GQuark cnr_feed_parser_error_quark(void);

typedef enum {
  CNR_FEED_PARSER_ERROR_PARSE = 1 /* the file is no well-formed feed of its kind */
} CNRFeedParserError;

namespace feedxml {

// Longest text kept for one field; a longer one fails the parse.
constexpr size_t kMaxText = 1 << 20;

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

  int type() const { return xmlTextReaderNodeType(r_); }
  int depth() const { return xmlTextReaderDepth(r_); }
  bool is_start() const { return type() == XML_READER_TYPE_ELEMENT; }
  bool is_end() const { return type() == XML_READER_TYPE_END_ELEMENT; }
  bool is_empty() const { return xmlTextReaderIsEmptyElement(r_) == 1; }
  const char* name() const;  // local name
  const char* ns() const;    // namespace URI, "" when none
  bool is(const char* local) const;
  bool in_ns(const char* prefix_of_uri) const;

  // Attribute value (no namespace / with namespace), empty when absent.
  bool attr(const char* name, std::string* out) const;
  bool attr_ns(const char* name, const char* ns_uri, std::string* out) const;

  // Text content of the element the reader is on, descendants' text
  // included; leaves the reader on its end. False on a parse error or a
  // text longer than kMaxText.
  bool text(std::string* out);
  // Skips the element the reader is on with all its children.
  bool skip();

 private:
  static void on_error(void* self, const char* msg, xmlParserSeverities severity,
                       xmlTextReaderLocatorPtr locator);
  xmlTextReaderPtr r_ = nullptr;
  std::string error_;
};

// Local name and namespace of the root element, false when fname is no XML.
bool root_element(const char* fname, std::string* local, std::string* ns);

// Sets the plug-in's error from the reader's.
void report(const Reader& reader, const char* fname, GError** error);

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
