// Content-interface plug-in for UPnP / DLNA media servers, over GUPnP and
// GUPnP-AV. A service names its server by address and port (found by SSDP
// among the media servers that answer) or by its device description URL.
//
// One object serves one server. Its calls come from any thread and block
// while the server answers; a mutex keeps one exchange at a time per object.
// The GUPnP objects belong to a main context of the plug-in's own, iterated
// only while it waits for SSDP answers.
#include <gmodule.h>
#include <libgssdp/gssdp.h>
#include <libgupnp/gupnp.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ci_plugin.h"
#include "upnp_didl.h"

namespace {

// The target of the SSDP search. find_device() is looser and takes a media server of any version.
constexpr const char* kMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr const char* kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr guint kPageSize = 200;  // items asked for per Browse
constexpr guint kSsdpWaitMs = 4000;
constexpr int kContextAttempts = 4;
// Pages asked for at once: the server makes one while others are read.
constexpr int kPageWorkers = 3;
// Capability bits of the store (capabilities_t).
constexpr guint kCapGeneral = 1, kCapContentBrowsing = 8, kCapStreaming = 128,
                kCapContentDownloading = 4096;

// One download from open to close. download_open() fills in url and seekable, the first read
// starts the transfer, and a seek drops it so that the next read starts another one at the new
// offset. A null stream means that no transfer is running. The struct has no destructor:
// close_stream() must run before an entry is dropped.
struct Download {
  std::string url;
  SoupMessage* msg = nullptr;
  GInputStream* stream = nullptr;
  guint64 offset = 0;     // bytes handed out so far, from the file's start
  guint64 total = 0;      // the whole file's length, 0 when unknown
  bool seekable = false;  // the server takes byte ranges on it
  bool sought = false;    // the transfer must start at offset exactly
};

// What the calls on one plug-in object share, guarded by mutex. Much of it is made on demand:
// make_context() makes context, and connect_server() makes the device, the proxies and the page
// sessions, after which they stay until finalize(). A set cds marks a finished connection. error
// keeps the text of the latest failure for check_connection() to hand out.
struct Server {
  std::mutex mutex;
  GMainContext* main_context = nullptr;
  GUPnPContext* context = nullptr;
  GUPnPDeviceInfo* device = nullptr;
  GUPnPServiceProxy* cds = nullptr;
  GUPnPServiceProxy* cds_pages[kPageWorkers] = {};  // one per page worker
  SoupSession* page_sessions[kPageWorkers] = {};
  std::string control_url;
  SoupSession* session = nullptr;
  // Transfers of downloads, each keeping its connection while it lasts.
  SoupSession* download_session = nullptr;
  std::string location;
  std::string error;
  // Grows with each listing and each single lookup, so that a later get_uri() or download_open()
  // needs no exchange with the server.
  std::unordered_map<std::string, upnp::Entry> resources;  // object id -> play resource
  std::map<gint, Download> downloads;
  gint next_download = 1;
};

// GObject casts between the instance and its parent type, so parent must stay the first member.
// The C++ state sits behind a pointer, because GObject allocates the instance itself and runs no
// constructors.
struct UpnpPlugin {
  CIPlugin parent;
  Server* server;
};
struct UpnpPluginClass {
  CIPluginClass parent;
};

GType upnp_type = 0;
// Set in class_init() and needed by finalize() to pass on to the parent class.
gpointer upnp_parent_class = nullptr;

// The capability interfaces pass the same instance pointer under their own types, which is why one
// cast serves all the methods below.
Server* server_of(gpointer self) { return reinterpret_cast<UpnpPlugin*>(self)->server; }

// Gives the value without surrounding blanks, or an empty string when the parameter is unset, so
// callers test for emptiness alone.
std::string param(gpointer self, const char* key) {
  gchar* v = ci_plugin_get_parameter(CI_PLUGIN(self), key);
  std::string s = v != nullptr ? g_strstrip(v) : "";
  g_free(v);
  return s;
}

/* --- HTTP ------------------------------------------------------------------ */

void add_credentials(gpointer self, SoupMessage* msg) {
  // The parameters are read for each request, so a changed user name or password counts from the
  // next one on.
  std::string user = param(self, "username"), password = param(self, "password");
  // Without a user name the request goes out with no Authorization header at all.
  if (user.empty()) return;
  // HTTP Basic authentication takes the Base64 form of "user:password": user a with password b
  // makes "a:b", sent as "Basic YTpi".
  gchar* pair = g_strconcat(user.c_str(), ":", password.c_str(), nullptr);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(pair), strlen(pair));
  gchar* header = g_strconcat("Basic ", b64, nullptr);
  soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization", header);
  g_free(header);
  g_free(b64);
  memset(pair, 0, strlen(pair));
  g_free(pair);
}

/* The body of a GET of url (2xx only), or nullptr. */
GBytes* fetch(gpointer self, Server* s, const std::string& url) {
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  // libsoup gives null for an address it cannot parse.
  if (msg == nullptr) return nullptr;
  add_credentials(self, msg);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read(s->session, msg, nullptr, &error);
  // The status belongs to the message, so it is read before the message is released.
  guint status = soup_message_get_status(msg);
  g_object_unref(msg);
  // Two kinds of failure meet here. A broken transfer sets error, while an HTTP refusal such as
  // 404 is a success to libsoup and even brings a body, which has to be released as well.
  if (error != nullptr || status < 200 || status >= 300) {
    if (error != nullptr)
      s->error = error->message;
    else
      s->error = "HTTP status " + std::to_string(status);
    g_clear_error(&error);
    if (body != nullptr) g_bytes_unref(body);
    return nullptr;
  }
  return body;
}

/* --- Finding the server ------------------------------------------------------ */

/* The local address that reaches host (a UDP socket "connected" to it sends
 * nothing but learns its route). */
GInetAddress* local_address_for(const std::string& host) {
  GResolver* resolver = g_resolver_get_default();
  // A failed lookup gives an empty list; the loop then does nothing and the result is null, which
  // make_context() reports as unreachable.
  GList* addresses = g_resolver_lookup_by_name(resolver, host.c_str(), nullptr, nullptr);
  g_object_unref(resolver);
  GInetAddress* local = nullptr;
  // A host may have several addresses, IPv6 and IPv4 mixed. The first one with a route decides,
  // and an address without one is passed over.
  for (GList* l = addresses; l != nullptr && local == nullptr; l = l->next) {
    auto* addr = G_INET_ADDRESS(l->data);
    GSocket* sock = g_socket_new(g_inet_address_get_family(addr), G_SOCKET_TYPE_DATAGRAM,
                                 G_SOCKET_PROTOCOL_UDP, nullptr);
    if (sock == nullptr) continue;
    GSocketAddress* remote = g_inet_socket_address_new(addr, 1900);
    if (g_socket_connect(sock, remote, nullptr, nullptr)) {
      GSocketAddress* mine = g_socket_get_local_address(sock, nullptr);
      if (mine != nullptr) {
        // The inner address belongs to mine, which is released next, so the caller needs a
        // reference of its own.
        local = G_INET_ADDRESS(
            g_object_ref(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(mine))));
        g_object_unref(mine);
      }
    }
    g_object_unref(remote);
    g_object_unref(sock);
  }
  g_resolver_free_addresses(addresses);
  return local;
}

// Works in two ways. With servers null, host and port are compared and the first match lands in
// found. With servers set, each location is collected there and host, port and found play no part.
struct Search {
  std::string host;
  guint port;
  std::string found;
  GList** servers;  // every location, for discovery
};

// Runs from within the loop of ssdp_search(), on the thread that holds the server's mutex, so it
// must not lock again.
void on_resource(GSSDPResourceBrowser*, const char*, GList* locations, gpointer data) {
  auto* search = static_cast<Search*>(data);
  for (GList* l = locations; l != nullptr; l = l->next) {
    const char* location = static_cast<const char*>(l->data);
    // The strings in locations belong to the signal's sender, so the list gets copies;
    // list_servers() frees them.
    if (search->servers != nullptr) {
      *search->servers = g_list_append(*search->servers, g_strdup(location));
      continue;
    }
    GUri* uri = g_uri_parse(location, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) continue;
    gint port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 80;
    // Hosts are compared as text, with no name lookup. GUri gives an IPv6 literal without its
    // brackets, the form to which find_location() has brought the configured one. Once found is
    // set, later answers do not replace it.
    if (g_ascii_strcasecmp(g_uri_get_host(uri), search->host.c_str()) == 0 &&
        static_cast<guint>(port) == search->port && search->found.empty())
      search->found = location;
    g_uri_unref(uri);
  }
}

/* Sends an SSDP search for media servers on the context's interface and
 * collects answers until one matches or the time is up. */
void ssdp_search(Server* s, Search* search, guint wait_ms) {
  // The browser searches through s->context, so make_context() must have succeeded before.
  GSSDPResourceBrowser* browser = gssdp_resource_browser_new(GSSDP_CLIENT(s->context),
                                                             kMediaServer);
  g_signal_connect(browser, "resource-available", G_CALLBACK(on_resource), search);
  gssdp_resource_browser_set_active(browser, TRUE);
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(wait_ms) * 1000;
  // Discovery waits out the whole time, since more servers may still answer. A search for one
  // server ends with its first match.
  while (g_get_monotonic_time() < end && (search->servers != nullptr || search->found.empty())) {
    // The iteration does not block, so the deadline is checked even when no packet arrives. The 5
    // ms sleep keeps the idle loop from using up a processor.
    if (!g_main_context_iteration(s->main_context, FALSE)) g_usleep(5000);
  }
  gssdp_resource_browser_set_active(browser, FALSE);
  g_object_unref(browser);
}

bool make_context(Server* s, const std::string& host) {
  // The context is made once and kept, so host counts only until the first success.
  if (s->context != nullptr) return true;
  GInetAddress* local = local_address_for(host);
  if (local == nullptr) {
    s->error = "Server " + host + " cannot be reached";
    return false;
  }
  /* GUPnP binds its HTTP server to the TCP port equal to the UDP port the
   * kernel gave its search socket; a TCP connection already holding that
   * local port makes the bind fail. Another try draws another port. */
  GError* error = nullptr;
  // GLib sources made meanwhile attach to the thread's default context. With the plug-in's own
  // pushed, they run in ssdp_search() and not in the caller's main loop. The pop below must happen
  // on the same thread.
  g_main_context_push_thread_default(s->main_context);
  for (int attempt = 0; attempt < kContextAttempts; ++attempt) {
    // A GError variable must be null again before it is handed to another call.
    g_clear_error(&error);
    s->context = gupnp_context_new_for_address(local, 0, GSSDP_UDA_VERSION_1_0, &error);
    // Only the error that a taken port gives is worth another try. Others, which a new port would
    // not cure, end the loop at once.
    if (s->context != nullptr ||
        !g_error_matches(error, GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER))
      break;
  }
  g_main_context_pop_thread_default(s->main_context);
  g_object_unref(local);
  if (s->context == nullptr) {
    s->error = error != nullptr ? error->message : "no UPnP context";
    g_clear_error(&error);
    return false;
  }
  return true;
}

/* The device description's location: the URL given, or the media server
 * that answers SSDP from the address and port given. */
bool find_location(gpointer self, Server* s) {
  // A description URL wins over address and port: with one given, no SSDP search takes place and
  // the URL's host only serves to choose the local interface.
  std::string url = param(self, "description_url");
  std::string host = param(self, "server_address");
  // An empty or unreadable port becomes 0, which the check below turns down.
  guint port = static_cast<guint>(
      g_ascii_strtoull(param(self, "server_port").c_str(), nullptr, 10));
  if (!url.empty()) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    // A URI may parse and still have no host, as "desc.xml" would if it had a scheme such as
    // "file:" before it; there is then nothing to connect to.
    if (uri == nullptr || g_uri_get_host(uri) == nullptr) {
      if (uri != nullptr) g_uri_unref(uri);
      s->error = "Invalid description URL";
      return false;
    }
    // Copied before the URI that owns the string is released.
    host = g_uri_get_host(uri);
    g_uri_unref(uri);
    s->location = url;
    return make_context(s, host);
  }
  if (host.empty() || port == 0) {
    s->error = "Server address and port are needed";
    return false;
  }
  /* A bracketed IPv6 literal resolves without its brackets. */
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (!make_context(s, host)) return false;
  // The null last member selects the search for one server.
  Search search{host, port, "", nullptr};
  ssdp_search(s, &search, kSsdpWaitMs);
  if (search.found.empty()) {
    s->error = "No media server answers at " + host + ":" + std::to_string(port);
    return false;
  }
  s->location = search.found;
  return true;
}

// Walks the tree depth first and tests a device before those nested in it. A media server embedded
// in another device is found too: a root of another type whose deviceList holds a MediaServer:2
// yields the inner element. The result belongs to the document and lasts as long as it does.
xmlNode* find_device(xmlNode* node) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlStrcmp(n->name, BAD_CAST "device") == 0) {
      for (xmlNode* c = n->children; c != nullptr; c = c->next) {
        // Only direct children are looked at, so an outer device is not mistaken for the one it
        // contains.
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST "deviceType") == 0) {
          xmlChar* type = xmlNodeGetContent(c);
          bool server = type != nullptr &&
                        g_str_has_prefix(reinterpret_cast<char*>(type),
                                         "urn:schemas-upnp-org:device:MediaServer:");
          xmlFree(type);
          if (server) return n;
        }
      }
    }
    // Reached for each element that did not match, so wrappers such as root and deviceList are
    // searched as well.
    if (xmlNode* found = find_device(n->children)) return found;
  }
  return nullptr;
}

// Looks at direct children only, which keeps an embedded device's UDN or name from being taken for
// the outer one's. A missing element and an empty one both give an empty string.
std::string child_text(xmlNode* node, const char* name) {
  for (xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) {
      xmlChar* t = xmlNodeGetContent(c);
      std::string s = t != nullptr ? g_strstrip(reinterpret_cast<char*>(t)) : "";
      xmlFree(t);
      return s;
    }
  }
  return "";
}

/* Reads the description and makes the device and ContentDirectory proxies. */
bool connect_server(gpointer self, Server* s) {
  // cds is set only after each check below has passed, so a set pointer means that device, control
  // address and page sessions are there as well.
  if (s->cds != nullptr) return true;
  if (s->location.empty() && !find_location(self, s)) return false;
  GBytes* body = fetch(self, s, s->location);
  if (body == nullptr) return false;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  xmlDoc* doc = xmlReadMemory(data, static_cast<int>(size), s->location.c_str(), nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The parsed tree holds copies of its text, so the body can go already.
  g_bytes_unref(body);
  xmlNode* element = doc != nullptr ? find_device(xmlDocGetRootElement(doc)) : nullptr;
  if (element == nullptr) {
    if (doc != nullptr) xmlFreeDoc(doc);
    s->error = "Not a media server description: " + s->location;
    return false;
  }
  // The wrapper now owns doc, which is why no xmlFreeDoc() follows. The device takes a reference
  // to the wrapper, and that keeps element valid after the unref below.
  GUPnPXMLDoc* xml = gupnp_xml_doc_new(doc);
  std::string udn = child_text(element, "UDN");
  std::string base = child_text(xmlDocGetRootElement(doc), "URLBase");
  GUri* url_base = g_uri_parse(base.empty() ? s->location.c_str() : base.c_str(), G_URI_FLAGS_NONE,
                               nullptr);
  g_main_context_push_thread_default(s->main_context);
  // The proxy is built straight from the fetched document, without waiting for an SSDP
  // announcement, so a server known only by its description URL works the same way.
  s->device = GUPNP_DEVICE_INFO(g_object_new(
      GUPNP_TYPE_DEVICE_PROXY, "resource-factory", gupnp_resource_factory_get_default(), "context",
      s->context, "location", s->location.c_str(), "udn", udn.c_str(), "url-base", url_base,
      "document", xml, "element", element, nullptr));
  GUPnPServiceInfo* cds = gupnp_device_info_get_service(s->device, kContentDirectory);
  g_main_context_pop_thread_default(s->main_context);
  if (url_base != nullptr) g_uri_unref(url_base);
  g_object_unref(xml);
  // The resource factory decides which class is made, so the type is checked before the cast to a
  // proxy.
  if (cds == nullptr || !GUPNP_IS_SERVICE_PROXY(cds)) {
    if (cds != nullptr) g_object_unref(cds);
    // Leaves no half-made connection behind: cds is still null, and the next call starts over with
    // a new device.
    g_clear_object(&s->device);
    s->error = "The server offers no content directory";
    return false;
  }
  // Takes over the reference that the lookup returned.
  s->cds = GUPNP_SERVICE_PROXY(cds);
  /* A proxy of its own for each page worker: a proxy is used by one thread
   * at a time. */
  for (auto*& p : s->cds_pages) {
    GUPnPServiceInfo* other = gupnp_device_info_get_service(s->device, kContentDirectory);
    p = other != nullptr ? GUPNP_SERVICE_PROXY(other) : GUPNP_SERVICE_PROXY(g_object_ref(cds));
  }
  // Comes back as an absolute address. soap_browse() posts to it directly; an empty one makes it
  // fail with "Invalid control address".
  gchar* control = gupnp_service_info_get_control_url(cds);
  s->control_url = control != nullptr ? control : "";
  g_free(control);
  for (auto*& ps : s->page_sessions)
    ps = soup_session_new_with_options("timeout", 15, "user-agent", "cinerra/1.0", nullptr);
  return true;
}

/* --- Content directory ------------------------------------------------------ */

/* One Browse page; FALSE when the server did not answer it. */
bool browse_page(Server* s, GUPnPServiceProxy* proxy, const char* id, const char* flag, guint start,
                 std::string* didl, guint* returned, guint* total, std::string* failure) {
  // BrowseMetadata describes the object itself, BrowseDirectChildren what is in it. The filter "*"
  // asks for the optional properties too; without it a server may leave out the resources and the
  // album art that parse_didl() reads.
  GUPnPServiceProxyAction* action = gupnp_service_proxy_action_new(
      "Browse", "ObjectID", G_TYPE_STRING, id, "BrowseFlag", G_TYPE_STRING, flag, "Filter",
      G_TYPE_STRING, "*", "StartingIndex", G_TYPE_UINT, start, "RequestedCount", G_TYPE_UINT,
      kPageSize, "SortCriteria", G_TYPE_STRING, "", nullptr);
  GError* error = nullptr;
  (void)s;
  // Blocks until the server has answered. On success done is the same object as action, with no
  // reference added, so only action is released at the end.
  GUPnPServiceProxyAction* done = gupnp_service_proxy_call_action(proxy, action, nullptr, &error);
  bool ok = false;
  if (done != nullptr && error == nullptr) {
    gchar* result = nullptr;
    // A SOAP fault also shows up here, through error. A listing that is absent without an error is
    // caught by the null test and gets its own message below.
    ok = gupnp_service_proxy_action_get_result(done, &error, "Result", G_TYPE_STRING, &result,
                                               "NumberReturned", G_TYPE_UINT, returned,
                                               "TotalMatches", G_TYPE_UINT, total, nullptr) &&
         result != nullptr;
    // Copied, since result is freed on the next line.
    if (ok) *didl = result;
    g_free(result);
  }
  if (error != nullptr)
    *failure = error->message;
  else if (!ok)
    *failure = "The server's answer lacks its listing";
  g_clear_error(&error);
  gupnp_service_proxy_action_unref(action);
  return ok;
}

/* One Browse page on the main proxy (the caller holds the mutex). */
bool browse_page(Server* s, const char* id, const char* flag, guint start, std::string* didl,
                 guint* returned, guint* total) {
  return browse_page(s, s->cds, id, flag, start, didl, returned, total, &s->error);
}

// Object ids are the server's own text and may hold characters that XML reserves: an id with an
// ampersand would break the envelope if put in as it is.
gchar* escaped(const char* text) { return g_markup_escape_text(text, -1); }

// Depth first, in document order, through node, its later siblings and what they contain. libxml2
// keeps the namespace prefix apart from the name, so it does not matter which prefix a server puts
// on an element.
xmlNode* find_element(xmlNode* node, const char* name) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    if (xmlNode* found = find_element(n->children, name)) return found;
  }
  return nullptr;
}

/* A BrowseDirectChildren page asked for on a page worker's own HTTP
 * session, with the envelope GUPnP sends. The proxies of GUPnP share their
 * context's one session; pages on sessions of their own come back side by
 * side (measured: a 10,000-file listing in about half the time). */
bool soap_browse(Server* s, SoupSession* session, const char* id, guint start, std::string* didl,
                 guint* returned, guint* total, std::string* failure) {
  // Safeguards the envelope's form; the numbers and the service type put in beside it need no
  // escaping.
  gchar* object = escaped(id);
  gchar* body = g_strdup_printf(
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse "
      "xmlns:u=\"%s\"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
      "<Filter>*</Filter><StartingIndex>%u</StartingIndex><RequestedCount>%u</RequestedCount>"
      "<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>",
      kContentDirectory, object, start, kPageSize);
  g_free(object);
  SoupMessage* msg = soup_message_new("POST", s->control_url.c_str());
  if (msg == nullptr) {
    g_free(body);
    *failure = "Invalid control address";
    return false;
  }
  // The bytes take over body, so it is freed with them and not here.
  GBytes* request = g_bytes_new_take(body, strlen(body));
  soup_message_set_request_body_from_bytes(msg, "text/xml; charset=\"utf-8\"", request);
  g_bytes_unref(request);
  // SOAP 1.1 over HTTP names the action in this header, in quotes: the service type, a hash sign
  // and Browse.
  gchar* action = g_strdup_printf("\"%s#Browse\"", kContentDirectory);
  soup_message_headers_replace(soup_message_get_request_headers(msg), "SOAPAction", action);
  g_free(action);
  GError* error = nullptr;
  GBytes* reply = soup_session_send_and_read(session, msg, nullptr, &error);
  guint status = soup_message_get_status(msg);
  g_object_unref(msg);
  // A SOAP fault arrives with status 500 and a body of its own, so a reply alone does not mean
  // success.
  if (reply == nullptr || status != 200) {
    *failure = error != nullptr ? error->message : "HTTP status " + std::to_string(status);
    g_clear_error(&error);
    if (reply != nullptr) g_bytes_unref(reply);
    return false;
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
  xmlDoc* doc = xmlReadMemory(data, static_cast<int>(size), "reply.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  g_bytes_unref(reply);
  xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  xmlNode* result = root != nullptr ? find_element(root, "Result") : nullptr;
  bool ok = result != nullptr;
  if (ok) {
    // Result carries the DIDL-Lite document as escaped text. Reading the node's content undoes one
    // level of escaping, so didl can be parsed as XML by itself.
    xmlChar* text = xmlNodeGetContent(result);
    *didl = reinterpret_cast<const char*>(text);
    xmlFree(text);
    // A missing or unreadable count gives 0. For TotalMatches that is also how a server says it
    // does not know, and ls() handles both alike.
    auto number = [&](const char* name) {
      xmlNode* n = find_element(root, name);
      xmlChar* t = n != nullptr ? xmlNodeGetContent(n) : nullptr;
      guint v = t != nullptr
                    ? static_cast<guint>(g_ascii_strtoull(reinterpret_cast<char*>(t), nullptr, 10))
                    : 0;
      xmlFree(t);
      return v;
    };
    *returned = number("NumberReturned");
    *total = number("TotalMatches");
  } else {
    *failure = "The server's answer lacks its listing";
  }
  if (doc != nullptr) xmlFreeDoc(doc);
  return ok;
}

/* One page of a listing, fetched and read by a page worker. */
struct Page {
  // Set by ls() before the workers start. The other fields are written by the one worker that
  // draws the page, so they need no lock; ls() takes them over after the join.
  guint start = 0;
  GList* list = nullptr;
  std::unordered_map<std::string, upnp::Entry> resources;
  bool ok = false;
  std::string failure;
};

/* The pages after the first, several at a time: while the server makes one
 * page the others are read, so reading the listing costs little beyond the
 * server's own time. */
bool fetch_pages(Server* s, const char* id, std::vector<Page>& pages) {
  // Shared by the workers, and each draw gives a different page. With five pages and three
  // workers, pages 0, 1 and 2 go out first, and whoever is done first draws page 3.
  std::atomic<size_t> next{0};
  // Runs while the calling thread holds the server's mutex, so it must not lock it. Of the shared
  // state it only reads the control address; failures go into the page, since s->error cannot be
  // written by several threads at once.
  auto worker = [&](SoupSession* session) {
    for (size_t i = next++; i < pages.size(); i = next++) {
      // The reference relies on pages keeping its size until the threads are joined.
      Page& p = pages[i];
      std::string didl;
      guint returned = 0, total = 0;
      // Parsing happens in the worker too, into the page's own list and map. If it is the parsing
      // that fails, failure stays empty, by which the loop below tells the two cases apart.
      p.ok = soap_browse(s, session, id, p.start, &didl, &returned, &total, &p.failure) &&
             upnp::parse_didl(didl.c_str(), &p.list, &p.resources) >= 0;
    }
  };
  std::vector<std::thread> others;
  for (int w = 1; w < kPageWorkers; ++w) others.emplace_back(worker, s->page_sessions[w]);
  // The calling thread works as well, so one thread fewer than kPageWorkers is started. Each has a
  // session to itself.
  worker(s->page_sessions[0]);
  // From here on no other thread touches the pages, and they can be read without a lock.
  for (std::thread& t : others) t.join();
  bool ok = true;
  for (Page& p : pages) {
    // Reports the first failed page in listing order, whichever failed first in time.
    if (!p.ok && ok) {
      ok = false;
      s->error = p.failure.empty() ? "The server's listing is not DIDL-Lite" : p.failure;
    }
  }
  return ok;
}

// Returns 1 on success and 0 on failure, and sets *list only on success. An empty container is a
// success with an empty list.
gint ls(CapContentBrowsing* self, const gchar* dir, GList** list) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!connect_server(self, s)) return 0;
  // The root container's id is "0" in ContentDirectory; no directory, an empty one and "/" all
  // stand for it.
  const char* id = dir != nullptr && *dir != '\0' && strcmp(dir, "/") != 0 ? dir : "0";
  GList* all = nullptr;
  std::string didl;
  guint returned = 0, total = 0;
  // The first page is fetched alone, because it tells the total and how many entries this server
  // really gives per page.
  if (!soap_browse(s, s->page_sessions[0], id, 0, &didl, &returned, &total, &s->error)) return 0;
  if (upnp::parse_didl(didl.c_str(), &all, &s->resources) < 0) {
    s->error = "The server's listing is not DIDL-Lite";
    // Whatever was appended to all before the failure is still owned here.
    ci_file_details_list_free(all);
    return 0;
  }
  guint start = returned;
  // With an empty first page the other branch is taken, where the loop ends before its first
  // round.
  if (total != 0 && returned != 0) {
    /* The total is known: the other pages can be asked for at once. */
    std::vector<Page> pages;
    // Steps by what the first page brought, not by kPageSize, as a server may cap its pages. With
    // 50 returned of 120, pages start at 50 and 100; with 200 of 450, at 200 and 400.
    for (guint at = start; at < total; at += returned) {
      pages.emplace_back();
      pages.back().start = at;
    }
    // The result is looked at only after the lists are joined, so that on failure a single call
    // frees the pages that did arrive.
    bool ok = fetch_pages(s, id, pages);
    for (Page& p : pages) {
      // Joining by page index keeps the server's order, whatever order the pages came in. The
      // list's nodes move over to all.
      all = g_list_concat(all, p.list);
      // merge() leaves an id that is already in the map with the entry it has.
      s->resources.merge(p.resources);
    }
    if (!ok) {
      ci_file_details_list_free(all);
      return 0;
    }
  } else {
    /* A server that reports no total (0) pages until an empty page. */
    while (returned != 0) {
      // The first page's parsing already filled all, and each further page is appended to it.
      // total is overwritten here but no longer decides anything.
      if (!soap_browse(s, s->page_sessions[0], id, start, &didl, &returned, &total, &s->error) ||
          upnp::parse_didl(didl.c_str(), &all, &s->resources) < 0) {
        ci_file_details_list_free(all);
        return 0;
      }
      // Moves on by what really came, so a short page leaves no gap.
      start += returned;
    }
  }
  *list = all;
  return 1;
}

// Returns the picture's length and hands its buffer to the caller. 0 with *data null means that
// there is none or that it could not be fetched.
guint get_thumbnail(CapContentBrowsing* self, const CIFileDetails* details, guchar** data) {
  *data = nullptr;
  if (details == nullptr || details->thumbnail_uri == nullptr) return 0;
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  // The session exists only after plugin_load(). No connection to the content directory is needed,
  // as the thumbnail's address is complete.
  if (s->session == nullptr) return 0;
  GBytes* body = fetch(self, s, details->thumbnail_uri);
  if (body == nullptr) return 0;
  // The call below gives up body and turns it into a plain buffer that now belongs to the caller,
  // so body must not be released again.
  gsize size = 0;
  *data = static_cast<guchar*>(g_bytes_unref_to_data(body, &size));
  return static_cast<guint>(size);
}

/* The play resource of an object id, from the listings or asked for. */
bool resource_of(gpointer self, Server* s, const char* id, upnp::Entry* out) {
  auto it = s->resources.find(id);
  if (it == s->resources.end()) {
    // An id from an earlier run may be asked for before anything was listed, so connecting can be
    // due here.
    if (!connect_server(self, s)) return false;
    std::string didl;
    guint returned = 0, total = 0;
    GList* one = nullptr;
    // parse_didl() enters the item into the map, and the second lookup finds it there. A container
    // or an item without a usable resource enters nothing, and the function returns false.
    if (browse_page(s, id, "BrowseMetadata", 0, &didl, &returned, &total))
      upnp::parse_didl(didl.c_str(), &one, &s->resources);
    // The details are only a by-product; what is wanted is the entry in the map.
    ci_file_details_list_free(one);
    it = s->resources.find(id);
    if (it == s->resources.end()) return false;
  }
  *out = it->second;
  return true;
}

// Gives a new string that the caller owns, or null when the object has nothing to play. The
// address is the server's own, handed out unchanged.
gchar* get_uri(CapStream* self, const gchar* file_name) {
  if (file_name == nullptr) return nullptr;
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  upnp::Entry e{};
  return resource_of(self, s, file_name, &e) ? g_strdup(e.play_url.c_str()) : nullptr;
}

/* --- General ---------------------------------------------------------------- */

void get_capabilities(CapGeneral*, guint* caps) {
  *caps = kCapGeneral | kCapContentBrowsing | kCapStreaming | kCapContentDownloading;
}

gboolean check_connection(CapGeneral* self, gchar** message) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  // connect_server() returns true at once when connected earlier, so by itself it says nothing
  // about the server's present state.
  if (connect_server(self, s)) {
    /* The description may be old: the server must also answer a Browse. */
    std::string didl;
    guint returned = 0, total = 0;
    if (browse_page(s, "0", "BrowseMetadata", 0, &didl, &returned, &total)) return TRUE;
  }
  // A copy, because s->error may change as soon as the lock is gone.
  if (message != nullptr) *message = g_strdup(s->error.c_str());
  return FALSE;
}

CIServiceInfo* get_info(CapGeneral* self) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!connect_server(self, s)) return nullptr;
  // Zeroed, so what the server does not tell stays null or 0.
  auto* info = g_new0(CIServiceInfo, 1);
  // The call returns a new string, which info takes over.
  info->server_name = gupnp_device_info_get_friendly_name(s->device);
  GUri* uri = g_uri_parse(s->location.c_str(), G_URI_FLAGS_NONE, nullptr);
  // Copied, since the host belongs to uri. g_strdup() passes null through if there is no host.
  info->server_ip = g_strdup(uri != nullptr ? g_uri_get_host(uri) : nullptr);
  if (uri != nullptr) g_uri_unref(uri);
  gchar* model = gupnp_device_info_get_model_name(s->device);
  gchar* maker = gupnp_device_info_get_manufacturer(s->device);
  // The comma appears only between two parts: model "M1" and maker "X" give "M1, X", the maker
  // alone gives "X".
  info->details = g_strdup_printf("%s%s%s", model ? model : "", model && maker ? ", " : "",
                                  maker ? maker : "");
  g_free(model);
  g_free(maker);
  /* ContentDirectory has no free-space query; servers that report it do so
   * in the root container's upnp:storageFree. */
  std::string didl;
  guint returned = 0, total = 0;
  // If this Browse fails, the call still succeeds, only without the free space.
  if (browse_page(s, "0", "BrowseMetadata", 0, &didl, &returned, &total)) {
    // Searches the text itself, because parse_didl() does not carry this property over. The first
    // hit is the opening tag, and the number ends at the next character that is no digit.
    const char* tag = strstr(didl.c_str(), "storageFree>");
    if (tag != nullptr) {
      gint64 free_bytes = g_ascii_strtoll(tag + strlen("storageFree>"), nullptr, 10);
      // A missing number reads as 0 and a negative one holds no size; both leave the field at 0.
      if (free_bytes > 0) info->free_space = static_cast<guint64>(free_bytes);
    }
  }
  info->time = time(nullptr);
  return info;
}

// On each early return *length and *data stay as they were, so the caller has to preset them.
void get_service_icon(CapGeneral* self, guint* length, guchar** data) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!connect_server(self, s)) return;
  // Asks for an icon of any type and depth near 120 by 120 pixels, rather larger than smaller if
  // none fits exactly.
  gchar* url = gupnp_device_info_get_icon_url(s->device, nullptr, -1, 120, 120, TRUE, nullptr,
                                              nullptr, nullptr, nullptr);
  if (url == nullptr) return;
  GBytes* body = fetch(self, s, url);
  g_free(url);
  if (body == nullptr) return;
  gsize size = 0;
  *data = static_cast<guchar*>(g_bytes_unref_to_data(body, &size));
  *length = static_cast<guint>(size);
}

/* --- Downloads -------------------------------------------------------------- */

void close_stream(Download& d) {
  // Resets both pointers, so it may run again on the same download, as start_transfer() does on
  // each start.
  if (d.stream != nullptr) {
    g_input_stream_close(d.stream, nullptr, nullptr);
    g_clear_object(&d.stream);
  }
  g_clear_object(&d.msg);
}

/* Starts the transfer at d.offset; FALSE when the server refused, or did not
 * start where a seek asked it to. */
bool start_transfer(gpointer self, Server* s, Download& d) {
  close_stream(d);
  d.msg = soup_message_new("GET", d.url.c_str());
  if (d.msg == nullptr) return false;
  add_credentials(self, d.msg);
  SoupMessageHeaders* headers = soup_message_get_request_headers(d.msg);
  // Offset 1000 asks for "bytes=1000-", from there to the end. At offset 0 no range is sent, so a
  // server that knows no ranges can still deliver whole files.
  if (d.offset > 0) soup_message_headers_set_range(headers, static_cast<goffset>(d.offset), -1);
  GError* error = nullptr;
  // Returns once the headers are in. The body is read later from the stream by download_read().
  d.stream = soup_session_send(s->download_session, d.msg, nullptr, &error);
  // 200 brings the whole file and 206 the range asked for. Any other status counts as a failure,
  // even when its body opened a stream.
  guint status = soup_message_get_status(d.msg);
  if (d.stream == nullptr || (status != 200 && status != 206)) {
    s->error = error != nullptr ? error->message : "HTTP status " + std::to_string(status);
    g_clear_error(&error);
    close_stream(d);
    return false;
  }
  SoupMessageHeaders* reply = soup_message_get_response_headers(d.msg);
  goffset start = 0, end = 0, total = 0;
  // Content-Range tells where the part really starts and how long the whole file is: "bytes
  // 1000-4999/5000" gives start 1000 and total 5000. An unknown total leaves d.total as it was.
  if (status == 206 && soup_message_headers_get_content_range(reply, &start, &end, &total)) {
    if (total > 0) d.total = static_cast<guint64>(total);
  } else {
    /* The whole file from its first byte. */
    start = 0;
    // Is 0 when the server sends no length, as with chunked transfers; d.total then keeps its
    // value.
    goffset length = soup_message_headers_get_content_length(reply);
    if (length > 0) d.total = static_cast<guint64>(length);
  }
  // A server that ignores the range answers 200 from byte 0. After a seek to 1000 the caller would
  // take those bytes for the ones at 1000, so the transfer is refused.
  if (d.sought && static_cast<guint64>(start) != d.offset) {
    s->error = "the server did not start at the asked offset";
    close_stream(d);
    return false;
  }
  // Follows the server's real start, because progress and the end-of-file test in download_read()
  // count from here.
  d.offset = static_cast<guint64>(start);
  return true;
}

/* Opening only finds the resource: the transfer starts with the first read,
 * so that downloads added but not yet running hold no connection. */
CapDownloadResult download_open(CapDownload* self, const gchar* file_name, gint* id) {
  if (file_name == nullptr || id == nullptr) return CAP_DOWNLOAD_ERROR;
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  upnp::Entry e{};
  if (!resource_of(self, s, file_name, &e)) return CAP_DOWNLOAD_ERROR;
  Download d;
  d.url = e.play_url;
  d.seekable = e.seekable;
  *id = s->next_download++;
  // The copy is made while msg and stream are still null, so the two structs share no reference.
  s->downloads[*id] = d;
  return CAP_DOWNLOAD_OK;
}

// Answers from what the listing said about the resource, without asking the server.
CapDownloadResult download_support_seek(CapDownload* self, gint id) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->downloads.find(id);
  return it != s->downloads.end() && it->second.seekable ? CAP_DOWNLOAD_OK : CAP_DOWNLOAD_ERROR;
}

CapDownloadResult download_seek(CapDownload* self, gint id, guint64 offset) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->downloads.find(id);
  // Same condition as in download_support_seek(), so a seek there denied also fails here.
  if (it == s->downloads.end() || !it->second.seekable) return CAP_DOWNLOAD_ERROR;
  Download& d = it->second;
  // The running transfer is at the wrong place. The next read finds no stream and starts one at
  // the new offset, so a server's refusal shows up there and not in this call.
  close_stream(d);
  d.offset = offset;
  d.sought = true;
  return CAP_DOWNLOAD_OK;
}

// Each successful call gives between 1 and size bytes. The mutex is held throughout, so other
// calls on this object wait while the data comes in.
CapDownloadResult download_read(CapDownload* self, gint id, gchar* buffer, guint64 size,
                                guint64* read) {
  *read = 0;
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->downloads.find(id);
  if (it == s->downloads.end()) return CAP_DOWNLOAD_ERROR;
  Download& d = it->second;
  // True on the first read, after a seek and after a start that failed, so a later read tries
  // again.
  if (d.stream == nullptr && !start_transfer(self, s, d)) return CAP_DOWNLOAD_ERROR;
  GError* error = nullptr;
  gsize n = 0;
  /* A full buffer per call: callers go chunk by chunk, each with its own
   * bookkeeping, and the socket hands out far less at a time. */
  if (!g_input_stream_read_all(d.stream, buffer, static_cast<gsize>(size), &n, nullptr, &error)) {
    s->error = error->message;
    g_error_free(error);
    return CAP_DOWNLOAD_ERROR;
  }
  // read_all() comes back short only at the stream's end, so 0 bytes for a buffer of some size
  // mean that the body is over. With total 5000, stopping at offset 5000 is the end of the file
  // and stopping at 3000 an error; with no known total the end is believed.
  if (n == 0) {
    /* A connection that ends early is an error, not the end of the file. */
    return d.total == 0 || d.offset >= d.total ? CAP_DOWNLOAD_EOF : CAP_DOWNLOAD_ERROR;
  }
  d.offset += static_cast<guint64>(n);
  *read = static_cast<guint64>(n);
  return CAP_DOWNLOAD_OK;
}

void download_get_progress(CapDownload* self, gint id, gint* percent) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->downloads.find(id);
  // The total is known only once a transfer has started. Until then *percent is left alone, so the
  // caller must preset it. 250 of 1000 bytes give 25.
  if (it == s->downloads.end() || it->second.total == 0) return;
  *percent = static_cast<gint>(MIN(100, it->second.offset * 100 / it->second.total));
}

void download_close(CapDownload* self, gint id) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->downloads.find(id);
  if (it == s->downloads.end()) return;
  // Must come before the erase, which would lose the pointers without releasing them.
  close_stream(it->second);
  s->downloads.erase(it);
}

/* --- Discovery ---------------------------------------------------------------- */

GList* list_servers(CapDiscovery* self, guint timeout_ms) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  std::string host = param(self, "server_address");
  // The host is needed only to choose the network interface. Without a configured server, SSDP's
  // multicast address stands in, and its route decides.
  if (!make_context(s, host.empty() ? "239.255.255.250" : host)) return nullptr;
  GList* locations = nullptr;
  // Passes the address of the list's head, since appending to an empty list changes it. A set
  // servers member makes the search collect everything for the whole of timeout_ms.
  Search search{"", 0, "", &locations};
  ssdp_search(s, &search, timeout_ms);
  GList* servers = nullptr;
  std::map<std::string, bool> seen;
  for (GList* l = locations; l != nullptr; l = l->next) {
    std::string location = static_cast<const char*>(l->data);
    // A server can be reported more than once. Looking up a new location inserts it as false, so
    // its first sight goes on to the fetch.
    if (seen[location]) continue;
    seen[location] = true;
    GBytes* body = fetch(self, s, location);
    // A server that answered SSDP but not this request is left out, and the others are still
    // listed.
    if (body == nullptr) continue;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    xmlDoc* doc = xmlReadMemory(data, static_cast<int>(size), location.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    g_bytes_unref(body);
    xmlNode* device = doc != nullptr ? find_device(xmlDocGetRootElement(doc)) : nullptr;
    if (device != nullptr) {
      auto* info = g_new0(CIServiceInfo, 1);
      info->server_name = g_strdup(child_text(device, "friendlyName").c_str());
      GUri* uri = g_uri_parse(location.c_str(), G_URI_FLAGS_NONE, nullptr);
      info->server_ip = g_strdup(uri != nullptr ? g_uri_get_host(uri) : nullptr);
      if (uri != nullptr) g_uri_unref(uri);
      // Here details holds the description's address, unlike in get_info(), where it holds model
      // and maker.
      info->details = g_strdup(location.c_str());
      servers = g_list_append(servers, info);
    }
    if (doc != nullptr) xmlFreeDoc(doc);
  }
  // The strings are the copies made in on_resource().
  g_list_free_full(locations, g_free);
  return servers;
}

/* --- The type ------------------------------------------------------------------ */

void plugin_load(CIPlugin* self) {
  Server* s = server_of(self);
  std::lock_guard<std::mutex> lock(s->mutex);
  // fetch() depends on this session, so load has to run before the calls that reach the server.
  s->session = soup_session_new_with_options("timeout", 15, "idle-timeout", 30, "user-agent",
                                             "cinerra/1.0", nullptr);
  // A running download keeps its connection to the end. Under libsoup's low default limit per
  // host, further ones to the same server would have to wait, hence the raised limits.
  s->download_session = soup_session_new_with_options("timeout", 15, "idle-timeout", 30,
                                                      "user-agent", "cinerra/1.0", "max-conns", 64,
                                                      "max-conns-per-host", 32, nullptr);
}

void instance_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<UpnpPlugin*>(instance);
  // Plain new runs the constructors of the mutex, the strings and the maps, which zeroed instance
  // memory would not do.
  self->server = new Server();
  self->server->main_context = g_main_context_new();
}

void finalize(GObject* object) {
  Server* s = server_of(object);
  // Open transfers go first, while the session they run on still exists.
  for (auto& [id, d] : s->downloads) close_stream(d);
  // From here on users are released before what they use: proxies, then the device, then the
  // context, and the main context last.
  g_clear_object(&s->cds);
  for (auto*& p : s->cds_pages) g_clear_object(&p);
  for (auto*& ps : s->page_sessions) g_clear_object(&ps);
  g_clear_object(&s->device);
  g_clear_object(&s->context);
  g_clear_object(&s->session);
  g_clear_object(&s->download_session);
  /* Sources the context attached are released with it. */
  while (g_main_context_iteration(s->main_context, FALSE)) {
  }
  // Only after the loop above has dispatched what was still pending from the released objects.
  g_main_context_unref(s->main_context);
  delete s;
  // The parent class has its own part of the object to release.
  G_OBJECT_CLASS(upnp_parent_class)->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  // Fetched while the class is set up, so it is there before the first instance can be finalized.
  upnp_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* ci = static_cast<CIPluginClass*>(klass);
  ci->load = plugin_load;
  // The names here are the ones param() is called with above; renaming one means changing both
  // places.
  for (const char* key :
       {"server_address", "server_port", "description_url", "username", "password"})
    ci_plugin_class_add_parameter(ci, key);
}

void general_init(gpointer g, gpointer) {
  // GObject passes the interface's method table, and this and the functions below fill in the
  // slots with this plug-in's methods.
  auto* iface = static_cast<CapGeneralInterface*>(g);
  iface->get_capabilities = get_capabilities;
  iface->check_connection = check_connection;
  iface->get_info = get_info;
  iface->get_service_icon = get_service_icon;
}
void content_init(gpointer g, gpointer) {
  auto* iface = static_cast<CapContentBrowsingInterface*>(g);
  iface->ls = ls;
  iface->get_thumbnail = get_thumbnail;
}
void stream_init(gpointer g, gpointer) { static_cast<CapStreamInterface*>(g)->get_uri = get_uri; }
void download_init(gpointer g, gpointer) {
  // The methods share a download's id: open gives it out, the others look it up, and close ends
  // it.
  auto* iface = static_cast<CapDownloadInterface*>(g);
  iface->open = download_open;
  iface->support_seek = download_support_seek;
  iface->seek = download_seek;
  iface->read = download_read;
  iface->get_progress = download_get_progress;
  iface->close = download_close;
}
void discovery_init(gpointer g, gpointer) {
  static_cast<CapDiscoveryInterface*>(g)->list_servers = list_servers;
}

}  // namespace

extern "C" G_MODULE_EXPORT GType register_ci_plugin(GTypeModule* module) {
  // The sizes tell GObject how much to allocate for class and instance, so they must be those of
  // the structs that embed the parents.
  static const GTypeInfo info = {
      sizeof(UpnpPluginClass), nullptr, nullptr,       class_init, nullptr, nullptr,
      sizeof(UpnpPlugin),      0,       instance_init, nullptr};
  // Registers the type as part of the module, which lets GLib load and unload the code behind it.
  // It must exist before interfaces can be added to it.
  upnp_type = g_type_module_register_type(module, CI_TYPE_PLUGIN, "CIUpnpPlugin", &info,
                                          static_cast<GTypeFlags>(0));
  const struct {
    GType (*iface)(void);
    GInterfaceInitFunc init;
  } caps[] = {{cap_general_get_type, general_init},
              {cap_content_browsing_get_type, content_init},
              {cap_stream_get_type, stream_init},
              {cap_download_get_type, download_init},
              {cap_discovery_get_type, discovery_init}};
  // Each pair joins an interface type to the function that fills its table. A new capability needs
  // a line in caps and such a function.
  for (const auto& c : caps) {
    GInterfaceInfo i = {c.init, nullptr, nullptr};
    g_type_module_add_interface(module, upnp_type, c.iface(), &i);
  }
  return upnp_type;
}
