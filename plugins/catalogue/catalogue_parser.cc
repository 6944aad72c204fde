// Feed parser plug-in for service catalogues: OPML 2.0 documents whose
// outlines are services. Fields that OPML lacks are attributes in our own
// namespace; a plain subscription list exported by a podcast client imports
// as vodcast services.
//
//   <opml version="2.0" xmlns:cnr="urn:x-cinerra:catalogue:1">
//     <body>
//       <outline type="rss" text="Title" xmlUrl="https://..." description="..."
//                cnr:serviceType="vodcast" cnr:protocol="rss20" cnr:icon="https://..."
//                cnr:account="https://..." cnr:iap="..." cnr:language="en"/>
//     </body>
//   </opml>
//
// An outline without an address is a folder; its children are read.
#include <cstring>
#include <string>

#include "feed_reader.h"
#include "plugin_abi.h"
#include "plugin_define.h"
#include "records.h"

using feedxml::Reader;

namespace {

constexpr char kCnr[] = "urn:x-cinerra:catalogue:1";

struct Name {
  const char* text;
  int value;
};

constexpr Name kServiceTypes[] = {{"vodcast", SERVICE_TYPE_VODCAST},
                                  {"podcast", SERVICE_TYPE_PODCAST},
                                  {"vod", SERVICE_TYPE_VOD},
                                  {"livetv", SERVICE_TYPE_LIVETV},
                                  {"videoremote", SERVICE_TYPE_VIDEOREMOTE},
                                  {"browser", SERVICE_TYPE_BROWSER},
                                  {"program-guide", SERVICE_TYPE_PROGRAM_GUIDE},
                                  {"catalogue", SERVICE_TYPE_SPF}};

constexpr Name kProtocols[] = {
    {"spf", PROTOCOL_TYPE_SPF},         {"rss20", PROTOCOL_TYPE_RSS20},
    {"dvb-ipi", PROTOCOL_TYPE_DVB_IPI}, {"http-prop", PROTOCOL_TYPE_HTTP_PROP},
    {"http", PROTOCOL_TYPE_HTTP},       {"xmltv", PROTOCOL_TYPE_XMLTV},
    {"mythtv", PROTOCOL_TYPE_MYTHTV}};

template <size_t N>
int lookup(const Name (&names)[N], const std::string& text, int fallback) {
  for (const Name& n : names)
    if (g_ascii_strcasecmp(n.text, text.c_str()) == 0) return n.value;
  return fallback;
}

class Parse {
 public:
  Parse(const char* fname, const feedxml::Sink& sink) : r_(fname), sink_(sink) {}
  bool run();
  const Reader& reader() const { return r_; }

 private:
  void service();
  Reader r_;
  feedxml::Sink sink_;
  guint srv_id_ = 0;
};

bool Parse::run() {
  bool in_body = false;
  while (r_.next()) {
    if (r_.depth() == 1 && r_.is("body")) {
      in_body = r_.is_start() && !r_.is_empty();
      continue;
    }
    if (in_body && r_.is_start() && r_.is("outline") && *r_.ns() == '\0') service();
  }
  return !r_.failed();
}

// An outline with an address is one service: its record, then its details.
void Parse::service() {
  std::string uri, t;
  if (!r_.attr("xmlUrl", &uri) || uri.empty()) r_.attr("url", &uri);
  if (uri.empty()) return;  // a folder
  service_data_t_v1 s = {};
  feedxml::set(&s.serviceURI, uri);
  std::string type;
  r_.attr("type", &type);
  int fallback = g_ascii_strcasecmp(type.c_str(), "link") == 0 ? SERVICE_TYPE_BROWSER
                                                               : SERVICE_TYPE_VODCAST;
  r_.attr_ns("serviceType", kCnr, &t);
  s.s_type = static_cast<service_type>(lookup(kServiceTypes, t, fallback));
  r_.attr_ns("protocol", kCnr, &t);
  int default_protocol = s.s_type == SERVICE_TYPE_BROWSER         ? PROTOCOL_TYPE_HTTP
                         : s.s_type == SERVICE_TYPE_PROGRAM_GUIDE ? PROTOCOL_TYPE_XMLTV
                                                                  : PROTOCOL_TYPE_RSS20;
  s.p_type = static_cast<protocol_type>(lookup(kProtocols, t, default_protocol));
  if (r_.attr_ns("icon", kCnr, &t)) feedxml::set(&s.iconURI, t);
  if (r_.attr_ns("account", kCnr, &t)) feedxml::set(&s.serviceAccountURI, t);
  if (r_.attr_ns("iap", kCnr, &t)) feedxml::set(&s.IAP, t);
  if (r_.attr_ns("username", kCnr, &t)) feedxml::set(&s.username, t);
  s.status = 1;
  sink_.service(++srv_id_, ACTION_ADD, &s, sink_.udata);
  feedxml::clear(&s);

  service_details_t_v1 d = {};
  if (!r_.attr("title", &t) || t.empty()) r_.attr("text", &t);
  feedxml::set(&d.title, t);
  if (r_.attr("description", &t)) feedxml::set(&d.description, t);
  if (r_.attr_ns("language", kCnr, &t) || r_.attr("language", &t))
    feedxml::set(&d.serviceLanguage, t);
  sink_.details(srv_id_, ACTION_ADD, &d, sink_.udata);
  feedxml::clear(&d);
}

}  // namespace

namespace {

// Files are claimed by their root element only.
bool claims(const std::string& root, const std::string& ns) { return root == "opml" && ns.empty(); }

}  // namespace

CNR_FEED_PLUGIN_DEFINE("catalogue", "Service catalogues (OPML 2.0)", claims, SERVICE_TYPE_SPF,
                       PROTOCOL_TYPE_SPF, Parse)
