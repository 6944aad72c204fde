// Stream reading of feed files and the date formats of feeds.
#include "feed_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <cstdlib>
#include <cstring>
#include <vector>

G_DEFINE_QUARK(cnr-feed-parser, cnr_feed_parser_error);

namespace feedxml {

namespace {

// XML_PARSE_HUGE, XML_PARSE_NOENT and XML_PARSE_DTDLOAD stay off on purpose.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING;

xmlParserInputPtr refuse_entities(const char* url, const char*, xmlParserCtxtPtr ctxt) {
  if (ctxt != nullptr) {
    xmlGenericError(xmlGenericErrorContext, "refused to load %s\n", url != nullptr ? url : "?");
  }
  return nullptr;
}

void silent(void*, const char*, ...) {}

}  // namespace

void init_library() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_entities);
    g_once_init_leave(&once, 1);
  }
}

Reader::Reader(const char* fname) {
  /* Messages go to the reader's handler; nothing reaches stderr. */
  xmlSetGenericErrorFunc(nullptr, silent);
  r_ = xmlReaderForFile(fname, nullptr, kOptions);
  if (r_ == nullptr) {
    error_ = "cannot open the file";
    return;
  }
  xmlTextReaderSetErrorHandler(r_, on_error, this);
}

Reader::~Reader() {
  if (r_ != nullptr) xmlFreeTextReader(r_);
}

void Reader::on_error(void* self, const char* msg, xmlParserSeverities severity,
                      xmlTextReaderLocatorPtr locator) {
  auto* reader = static_cast<Reader*>(self);
  if (severity == XML_PARSER_SEVERITY_WARNING || severity == XML_PARSER_SEVERITY_VALIDITY_WARNING)
    return;
  if (!reader->error_.empty()) return;
  std::string text = msg != nullptr ? msg : "malformed XML";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  int line = locator != nullptr ? xmlTextReaderLocatorLineNumber(locator) : 0;
  reader->error_ = "line " + std::to_string(line) + ": " + text;
}

void Reader::fail(const std::string& why) {
  if (error_.empty()) error_ = why;
}

bool Reader::next() {
  if (r_ == nullptr || failed()) return false;
  int ret = xmlTextReaderRead(r_);
  if (ret < 0) {
    fail("malformed XML");
    return false;
  }
  if (ret == 0) return false;
  if (type() == XML_READER_TYPE_ENTITY_REFERENCE) {
    fail("entity references are not accepted");
    return false;
  }
  return true;
}

const char* Reader::name() const {
  const xmlChar* n = xmlTextReaderConstLocalName(r_);
  return n != nullptr ? reinterpret_cast<const char*>(n) : "";
}

const char* Reader::ns() const {
  const xmlChar* n = xmlTextReaderConstNamespaceUri(r_);
  return n != nullptr ? reinterpret_cast<const char*>(n) : "";
}

bool Reader::is(const char* local) const { return std::strcmp(name(), local) == 0; }

bool Reader::in_ns(const char* prefix_of_uri) const {
  return g_str_has_prefix(ns(), prefix_of_uri);
}

static void trim(std::string* s) {
  size_t end = s->size();
  while (end > 0 && g_ascii_isspace((*s)[end - 1])) --end;
  size_t start = 0;
  while (start < end && g_ascii_isspace((*s)[start])) ++start;
  if (start > 0 || end < s->size()) *s = s->substr(start, end - start);
}

static bool take(xmlChar* value, std::string* out) {
  if (value == nullptr) {
    out->clear();
    return false;
  }
  out->assign(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return true;
}

bool Reader::attr(const char* attr_name, std::string* out) const {
  return take(xmlTextReaderGetAttribute(r_, reinterpret_cast<const xmlChar*>(attr_name)), out);
}

bool Reader::attr_ns(const char* attr_name, const char* ns_uri, std::string* out) const {
  return take(xmlTextReaderGetAttributeNs(r_, reinterpret_cast<const xmlChar*>(attr_name),
                                          reinterpret_cast<const xmlChar*>(ns_uri)),
              out);
}

bool Reader::text(std::string* out) {
  out->clear();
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
      if (out->size() > kMaxText) {
        fail("text longer than " + std::to_string(kMaxText) + " bytes");
        return false;
      }
    }
  }
  fail("document ends inside an element");
  return false;
}

bool Reader::skip() {
  if (is_empty()) return true;
  int d = depth();
  while (next()) {
    if (type() == XML_READER_TYPE_END_ELEMENT && depth() == d) return true;
  }
  fail("document ends inside an element");
  return false;
}

bool root_element(const char* fname, std::string* local, std::string* ns) {
  Reader r(fname);
  while (r.next()) {
    if (r.is_start()) {
      local->assign(r.name());
      ns->assign(r.ns());
      return true;
    }
  }
  return false;
}

void report(const Reader& reader, const char* fname, GError** error) {
  g_set_error(error, CNR_FEED_PARSER_ERROR, CNR_FEED_PARSER_ERROR_PARSE, "%s: %s", fname,
              reader.error().c_str());
}

/* Dates. */

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

time_t make_time(int y, int mo, int d, int h, int mi, int s, int offset_s) {
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 60)
    return 0;
  long long t = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                h * 3600 + mi * 60 + s - offset_s;
  return t > 0 ? static_cast<time_t>(t) : 0;
}

int month_of(const std::string& name) {
  static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (g_ascii_strncasecmp(name.c_str(), months[i], 3) == 0) return i + 1;
  return 0;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!g_ascii_isdigit(c)) return false;
  return true;
}

// "+0100", "-05:00", "+01" as seconds east of UTC.
bool numeric_zone(const std::string& z, int* offset) {
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-')) return false;
  std::string digits;
  for (size_t i = 1; i < z.size(); ++i)
    if (z[i] != ':') digits += z[i];
  if (!all_digits(digits) || (digits.size() != 4 && digits.size() != 2)) return false;
  int h = std::atoi(digits.substr(0, 2).c_str());
  int m = digits.size() == 4 ? std::atoi(digits.substr(2, 2).c_str()) : 0;
  *offset = (z[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
  return true;
}

int named_zone(const std::string& z) {
  static const struct {
    const char* name;
    int hours;
  } zones[] = {{"UT", 0},    {"UTC", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5},
               {"EDT", -4},  {"CST", -6},  {"CDT", -5}, {"MST", -7}, {"MDT", -6},
               {"PST", -8},  {"PDT", -7},  {"CET", 1},  {"CEST", 2}, {"BST", 1},
               {"EET", 2},   {"EEST", 3},  {"WET", 0},  {"WEST", 1}, {"JST", 9},
               {"AEST", 10}, {"AEDT", 11}, {"AKST", -9}, {"AKDT", -8}, {"HST", -10}};
  for (const auto& zone : zones)
    if (g_ascii_strcasecmp(z.c_str(), zone.name) == 0) return zone.hours * 3600;
  return 0;  // unknown names and military letters count as UTC
}

// "hh:mm" or "hh:mm:ss".
bool clock(const std::string& s, int* h, int* m, int* sec) {
  int parts[3] = {0, 0, 0};
  int n = 0;
  size_t i = 0;
  while (n < 3) {
    size_t start = i;
    while (i < s.size() && g_ascii_isdigit(s[i]) && i - start < 2) parts[n] = parts[n] * 10 + (s[i++] - '0');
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

time_t parse_rfc822(const std::string& text) {
  std::vector<std::string> tokens;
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
  if (i + 2 >= tokens.size()) return 0;
  std::string day = tokens[i], mon = tokens[i + 1], year = tokens[i + 2];
  if (!all_digits(day) && all_digits(mon)) std::swap(day, mon);  // "Jun 10 2003"
  int d = all_digits(day) ? std::atoi(day.c_str()) : 0;
  int mo = month_of(mon);
  if (!all_digits(year)) return 0;
  int y = std::atoi(year.c_str());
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
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return 0;
  std::string rest = text.substr(static_cast<size_t>(used));
  int offset = 0;
  if (!rest.empty() && (rest[0] == 'T' || rest[0] == 't' || rest[0] == ' ')) {
    int n = 0;
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &n) != 3) return 0;
    rest = rest.substr(static_cast<size_t>(n) + 1);
    size_t p = 0;
    if (p < rest.size() && rest[p] == '.') {
      ++p;
      while (p < rest.size() && g_ascii_isdigit(rest[p])) ++p;
    }
    rest = rest.substr(p);
    if (!rest.empty() && rest != "Z" && rest != "z" && !numeric_zone(rest, &offset)) return 0;
  }
  return make_time(y, mo, d, h, mi, s, offset);
}

time_t parse_xmltv(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && g_ascii_isdigit(text[n])) ++n;
  if (n < 8) return 0;
  auto field = [&](size_t at, size_t len) {
    return at + len <= n ? std::atoi(text.substr(at, len).c_str()) : 0;
  };
  int offset = 0;
  std::string zone = text.substr(n);
  while (!zone.empty() && zone[0] == ' ') zone.erase(0, 1);
  if (!zone.empty() && !numeric_zone(zone, &offset)) offset = named_zone(zone);
  return make_time(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2),
                   offset);
}

guint parse_duration(const std::string& text) {
  guint total = 0;
  size_t start = 0;
  int parts = 0;
  while (start <= text.size() && parts < 3) {
    size_t colon = text.find(':', start);
    std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    size_t dot = part.find('.');
    if (dot != std::string::npos) part.resize(dot);
    if (!all_digits(part)) return 0;
    total = total * 60 + static_cast<guint>(std::strtoul(part.c_str(), nullptr, 10));
    ++parts;
    if (colon == std::string::npos) return total;
    start = colon + 1;
  }
  return 0;
}

guint parse_uint(const std::string& text) {
  if (!all_digits(text)) return 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  return v > G_MAXUINT ? G_MAXUINT : static_cast<guint>(v);
}

gchar* dup_or_null(const std::string& text) {
  return text.empty() ? nullptr : g_strndup(text.data(), text.size());
}

}  // namespace feedxml
