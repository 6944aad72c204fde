/* Download manager over the libcurl easy interface. */
#include "download-manager.h"

#include <curl/curl.h>
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "mmc.h"
#include "network.h"

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.8.1.3) Gecko/20061201 Firefox/2.0.0.3 "
    "(Ubuntu-feisty)";
constexpr const char* kDefaultCardPath = "/media/mmc1";
constexpr const char* kDefaultDevicePath = "/media/mmc2";

constexpr guint64 kExceededBelow = 20971520; /* 20 MiB */
constexpr guint64 kWarningBelow = 36700160;  /* 35 MiB */
constexpr guint64 kDeletionBelow = 52428800; /* 50 MiB */
constexpr guint kCheckIntervalMs = 5000;

/* A stalled server must not hold a pool thread (the metadata pool has only
 * one) for ever, and a server that always closes early must not be retried
 * in a tight loop. */
constexpr long kConnectTimeoutS = 30;
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedTimeS = 60;
constexpr int kMaxResumeAttempts = 5;
constexpr int kFirstBackoffMs = 100;
constexpr long kMaxRedirects = 10;
/* The size curl's own command-line tool reads with. */
constexpr long kReceiveBufferBytes = 256 * 1024;

typedef enum {
  CNR_STOP_NONE = 0,
  CNR_STOP_USER = 1,
  CNR_STOP_DISK_FULL = 2,
  CNR_STOP_DISCONNECTED = 3,
  CNR_STOP_MMC_REMOVED = 4,
  CNR_STOP_TOO_LARGE = 5,
  CNR_STOP_DEADLINE = 6
} cnr_stop_code_t;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GStr = std::unique_ptr<gchar, GFreeDeleter>;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

/* Owned copies of what was given to libcurl. */
struct CNRCurlOptions {
  GStr source, dest, proxy_addr, proxy_usrpwd, httpauth_usrpwd;
  struct curl_slist* http_headers = nullptr;
  ~CNRCurlOptions() { curl_slist_free_all(http_headers); }
  void set_headers(struct curl_slist* list) {
    curl_slist_free_all(http_headers);
    http_headers = list;
  }
};

struct thread_data_t {
  GThreadPool* pool = nullptr;
  CurlHandle curl_handle;
  CNRCurlOptions curl_options;
  std::atomic<int> stop_code{CNR_STOP_NONE};
  gint file_descriptor = -1;
  gboolean owns_descriptor = FALSE;
  std::atomic<gint> interrupt{0};
  GStr user_agent;
  CNRDownloadInfo* download_info = nullptr;
  gdouble progress_offset = 0;
  gboolean local_file = FALSE;
  /* The strong tag of the entity being received, for If-Range. */
  std::string response_etag;
  int response_status = 0;
  /* The caller's tag, sent as If-None-Match; empty for none. */
  std::string request_etag;
  /* Body bytes written by this download, for max_bytes. */
  guint64 received = 0;
  /* Monotonic end of the deadline, 0 for none. */
  gint64 deadline = 0;
  /* Freshness the server gave: max-age (seconds, -1 none) and Expires less
   * Date (seconds from now, or an absolute time when Date was missing). */
  gint64 max_age = -1;
  gint64 expires = 0, date = 0;
  /* libcurl's own words on a failure, which say which time-out it was. */
  char curl_message[CURL_ERROR_SIZE] = {};

  ~thread_data_t() {
    if (owns_descriptor && file_descriptor >= 0) close(file_descriptor);
  }
  void close_own_descriptor() {
    if (owns_descriptor && file_descriptor >= 0) close(file_descriptor);
    if (owns_descriptor) file_descriptor = -1;
  }
};

struct listener_t {
  cnr_disk_space_event* cb;
  gpointer user_data;
};

struct download_manager_t {
  GThreadPool* icon_pool = nullptr;
  GThreadPool* content_pool = nullptr;
  GThreadPool* metadata_pool = nullptr;
  GHashTable* thread_data_map = nullptr;
  GAsyncQueue* queue = nullptr;
  std::atomic<guint> disk_space_checker_id{0};
  std::atomic<gint> running_threads{0};
  GMutex* map_lock = nullptr; /* guards callbacks */
  GList* callbacks = nullptr;
  gboolean connected = FALSE;
  std::atomic<gboolean> abort{FALSE};
};

std::atomic<download_manager_t*> manager{nullptr};
GRecMutex lock;  /* guards thread_data_map */
GMutex iap_lock; /* serialises the restart of parked downloads */
std::atomic<bool> mmc_memory_full{false};
std::atomic<bool> local_memory_full{false};

bool has_text(const gchar* s) { return s != nullptr && *s != '\0'; }

bool is_card_id(guint32 id) { return id != 0 && id != CNR_DOWNLOAD_NO_MMC_CHECK; }

bool has_control_chars(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

/* The stored tag is the only text of a request header that comes from
 * elsewhere; one with line breaks would add headers of its own. */
bool usable_etag(const gchar* etag) {
  return has_text(etag) && g_ascii_strcasecmp(etag, "(NULL)") != 0 && !has_control_chars(etag);
}

/* ---------- checks shared by the curl callbacks ---------- */

void set_stop(thread_data_t* td, cnr_stop_code_t code) {
  int none = CNR_STOP_NONE;
  td->stop_code.compare_exchange_strong(none, code);
}

bool interrupted(thread_data_t* td) {
  download_manager_t* m = manager.load();
  return td->interrupt.load() != 0 || m == nullptr || m->abort.load();
}

/* The network, card and stop checks of every callback; false (with the stop
 * code set) when the transfer has to end. */
bool transfer_may_go_on(thread_data_t* td) {
  if (!td->local_file && !network_connected()) {
    set_stop(td, CNR_STOP_DISCONNECTED);
    return false;
  }
  guint32 id = td->download_info->mmc_id;
  if (is_card_id(id) && id != cnr_mmc_get_id()) {
    set_stop(td, CNR_STOP_MMC_REMOVED);
    return false;
  }
  if (interrupted(td)) {
    set_stop(td, CNR_STOP_USER);
    return false;
  }
  return true;
}

bool target_memory_full(thread_data_t* td) {
  guint32 id = td->download_info->mmc_id;
  if (id == CNR_DOWNLOAD_NO_MMC_CHECK) return false;
  return id != 0 ? mmc_memory_full.load(std::memory_order_relaxed)
                 : local_memory_full.load(std::memory_order_relaxed);
}

size_t my_fwrite(char* data, size_t size, size_t nmemb, void* user) {
  auto* td = static_cast<thread_data_t*>(user);
  size_t total = size * nmemb;
  if (td->file_descriptor < 0 || !transfer_may_go_on(td)) return 0;
  if (target_memory_full(td)) {
    set_stop(td, CNR_STOP_DISK_FULL);
    return 0;
  }
  guint64 cap = td->download_info->max_bytes;
  if (cap != 0 && td->received + total > cap) {
    set_stop(td, CNR_STOP_TOO_LARGE);
    return 0;
  }
  td->received += total;
  size_t done = 0;
  while (done < total) {
    ssize_t n = write(td->file_descriptor, data + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno == ENOSPC && td->download_info->mmc_id != CNR_DOWNLOAD_NO_MMC_CHECK)
        set_stop(td, CNR_STOP_DISK_FULL);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

gint clamp_to_int(gdouble v) {
  if (v <= 0) return 0;
  if (v >= static_cast<gdouble>(G_MAXINT)) return G_MAXINT;
  return static_cast<gint>(v);
}

/* The checks run before the size test so that a stop also ends a transfer
 * that is still waiting for its first bytes. */
int my_progress_func(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* td = static_cast<thread_data_t*>(user);
  if (!transfer_may_go_on(td)) return 1;
  if (td->deadline != 0 && g_get_monotonic_time() > td->deadline) {
    set_stop(td, CNR_STOP_DEADLINE);
    return 1;
  }
  if (static_cast<gdouble>(total) < 1024.0) return 0;
  /* A whole entity sent again instead of the rest is not counted on top of
   * the bytes already held; the transfer starts again from 0. */
  if (td->progress_offset > 0 && td->response_status == 200) return 0;
  CNRDownloadInfo* info = td->download_info;
  if (info->status_func != nullptr)
    info->status_func(info, clamp_to_int(td->progress_offset + static_cast<gdouble>(done)),
                      clamp_to_int(td->progress_offset + static_cast<gdouble>(total)));
  return 0;
}

/* ---------- header lines ---------- */

std::string_view trim(std::string_view s) {
  while (!s.empty() && g_ascii_isspace(s.front())) s.remove_prefix(1);
  while (!s.empty() && g_ascii_isspace(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         g_ascii_strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

/* Characters that the My Videos store replaces in file names. */
bool name_char_replaced(char c) {
  static constexpr std::string_view kSet = "!\"#%&/()=?*'-_<>@$[]}\\";
  return kSet.find(c) != std::string_view::npos;
}

/* A server's file name reduced to a base name that cannot point anywhere
 * else: no directories, no hidden or special names, no control characters.
 * NULL when nothing usable is left. */
gchar* cnr_download_safe_file_name(const gchar* raw) {
  if (raw == nullptr) return nullptr;
  std::string_view v = trim(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  std::string text(v);
  for (char& c : text)
    if (c == '\\') c = '/';
  GStr base(g_path_get_basename(text.c_str()));
  std::string name(base.get());
  if (name.empty() || name == "." || name == ".." || name == "/" || name[0] == '.' ||
      has_control_chars(name) || !g_utf8_validate(name.c_str(), -1, nullptr))
    return nullptr;
  for (char& c : name)
    if (name_char_replaced(c)) c = '_';
  if (name.size() > 100) {
    const gchar* end = name.c_str() + 100;
    const gchar* cut = g_utf8_find_prev_char(name.c_str(), end + 1);
    name.resize(static_cast<size_t>(cut - name.c_str()));
  }
  return g_strdup(name.c_str());
}

/* RFC 6266: filename* (percent-encoded, with a charset) wins over filename. */
gchar* name_from_disposition(std::string_view value) {
  GStr plain, extended;
  gchar** parts = g_strsplit(std::string(value).c_str(), ";", -1);
  for (gchar** p = parts; *p != nullptr; ++p) {
    std::string_view part = trim(*p);
    if (starts_with_nocase(part, "filename*=")) {
      std::string_view v = part.substr(10);
      size_t quote = v.find("''");
      if (quote != std::string_view::npos && starts_with_nocase(v, "utf-8")) {
        std::string encoded(v.substr(quote + 2));
        extended.reset(g_uri_unescape_string(encoded.c_str(), nullptr));
      }
    } else if (starts_with_nocase(part, "filename=")) {
      plain.reset(g_strdup(std::string(part.substr(9)).c_str()));
    }
  }
  g_strfreev(parts);
  return cnr_download_safe_file_name(extended ? extended.get() : plain.get());
}

gchar* name_from_location(std::string_view value) {
  size_t at = value.find("http");
  if (at == std::string_view::npos) return nullptr;
  std::string url(trim(value.substr(at)));
  CurlUrl u(curl_url());
  char* path = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK)
    return nullptr;
  gchar* name = cnr_download_safe_file_name(path);
  curl_free(path);
  return name;
}

void take_etag(thread_data_t* td, std::string_view value) {
  std::string_view tag = trim(value);
  if (tag.empty() || has_control_chars(tag)) return;
  CNRDownloadInfo* info = td->download_info;
  g_free(info->etag);
  info->etag = g_strndup(tag.data(), tag.size());
  td->response_etag = starts_with_nocase(tag, "W/") ? "" : std::string(tag);
}

/* An HTTP date as seconds since 1970, 0 when unreadable. An Expires of "0"
 * or any other unreadable text means already stale. */
gint64 http_date(std::string_view value) {
  std::string v(trim(value));
  time_t t = curl_getdate(v.c_str(), nullptr);
  return t > 0 ? static_cast<gint64>(t) : 0;
}

/* max-age=N gives freshness; no-store, no-cache and max-age=0 say none. */
void take_cache_control(thread_data_t* td, std::string_view value) {
  gchar** parts = g_strsplit(std::string(value).c_str(), ",", -1);
  for (gchar** p = parts; *p != nullptr; ++p) {
    std::string_view d = trim(*p);
    if (starts_with_nocase(d, "max-age=")) {
      std::string n(d.substr(8));
      if (!n.empty() && n[0] == '"') n.erase(0, 1);
      gchar* end = nullptr;
      guint64 age = g_ascii_strtoull(n.c_str(), &end, 10);
      if (end != n.c_str())
        td->max_age = static_cast<gint64>(MIN(age, static_cast<guint64>(G_MAXINT32)));
    } else if (g_ascii_strcasecmp(std::string(d).c_str(), "no-cache") == 0 ||
               g_ascii_strcasecmp(std::string(d).c_str(), "no-store") == 0) {
      td->max_age = 0;
    }
  }
  g_strfreev(parts);
}

/* max-age wins over Expires; Expires counts from the server's Date, since
 * the two clocks need not agree. */
gint64 fresh_until(const thread_data_t* td, gint64 now) {
  if (td->max_age >= 0) return now + td->max_age;
  if (td->expires == 0) return 0;
  if (td->date != 0) return now + MAX(td->expires - td->date, static_cast<gint64>(0));
  return td->expires;
}

void take_suggested_name(thread_data_t* td, gchar* name) {
  if (name == nullptr) return;
  CNRDownloadInfo* info = td->download_info;
  g_free(info->suggested_name);
  info->suggested_name = name;
}

size_t my_header_func(char* data, size_t size, size_t nmemb, void* user) {
  auto* td = static_cast<thread_data_t*>(user);
  size_t total = size * nmemb;
  if (!transfer_may_go_on(td)) return 0;
  std::string_view line(data, total);
  if (starts_with_nocase(line, "HTTP/")) {
    size_t sp = line.find(' ');
    td->response_status = sp == std::string_view::npos
                              ? 0
                              : atoi(std::string(line.substr(sp + 1, 3)).c_str());
    td->response_etag.clear();
    return total;
  }
  bool final_entity = (td->response_status >= 200 && td->response_status < 300) ||
                      td->response_status == 304;
  if (starts_with_nocase(line, "ETag:")) {
    if (final_entity) take_etag(td, line.substr(5));
  } else if (starts_with_nocase(line, "Cache-Control:")) {
    if (final_entity) take_cache_control(td, line.substr(14));
  } else if (starts_with_nocase(line, "Expires:")) {
    if (final_entity) td->expires = http_date(line.substr(8));
  } else if (starts_with_nocase(line, "Date:")) {
    if (final_entity) td->date = http_date(line.substr(5));
  } else if (starts_with_nocase(line, "Content-Disposition:")) {
    take_suggested_name(td, name_from_disposition(line.substr(20)));
  } else if (starts_with_nocase(line, "Location:")) {
    take_suggested_name(td, name_from_location(line.substr(9)));
  }
  return total;
}

/* ---------- errors ---------- */

GError* make_error(CNRDownloadErrorCode code, const gchar* format, ...) G_GNUC_PRINTF(2, 3);
GError* make_error(CNRDownloadErrorCode code, const gchar* format, ...) {
  va_list args;
  va_start(args, format);
  GError* e = g_error_new_valist(CNR_DOWNLOAD_ERROR, code, format, args);
  va_end(args);
  return e;
}

GError* http_error(CURL* h, const gchar* text) {
  long rc = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &rc);
  if (rc >= 500)
    return make_error(CNR_DOWNLOAD_ERROR_HTTP_SERVER, "HTTP server error (%ld): %s", rc, text);
  if (rc == 401)
    return make_error(CNR_DOWNLOAD_ERROR_HTTP_AUTH, "HTTP authentication required: %s", text);
  if (rc >= 400)
    return make_error(CNR_DOWNLOAD_ERROR_HTTP_CLIENT, "HTTP client error (%ld): %s", rc, text);
  return make_error(CNR_DOWNLOAD_ERROR_HTTP_OTHER, "HTTP error (%ld): %s", rc, text);
}

/* libcurl's results and what they are reported as: the code and the start of
 * the message, which ends with libcurl's own text. */
struct CurlErrorMapping {
  CURLcode curl;
  CNRDownloadErrorCode code;
  const gchar* what;
};
constexpr CurlErrorMapping kCurlErrors[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, CNR_DOWNLOAD_ERROR_UNSUPPORTED_PROTOCOL, "Unsupported protocol"},
    {CURLE_URL_MALFORMAT, CNR_DOWNLOAD_ERROR_URL_MALFORMAT, "URL malformatted"},
    {CURLE_COULDNT_RESOLVE_PROXY, CNR_DOWNLOAD_ERROR_RESOLVE_PROXY, "Proxy resolving failed"},
    {CURLE_COULDNT_RESOLVE_HOST, CNR_DOWNLOAD_ERROR_RESOLVE_HOST, "Host resolving failed"},
    {CURLE_COULDNT_CONNECT, CNR_DOWNLOAD_ERROR_CONNECT, "Connection failed"},
    {CURLE_OUT_OF_MEMORY, CNR_DOWNLOAD_ERROR_OUT_OF_MEMORY, "Out of memory"},
    {CURLE_OPERATION_TIMEDOUT, CNR_DOWNLOAD_ERROR_TIMEOUT, "Operation timeouted"},
    {CURLE_SSL_CONNECT_ERROR, CNR_DOWNLOAD_ERROR_SSL_CONNECT, "SSL connection failed"},
    {CURLE_BAD_DOWNLOAD_RESUME, CNR_DOWNLOAD_ERROR_RESUME, "Resume failed"},
    /* 46 was CURLE_BAD_PASSWORD_ENTERED; libcurl no longer names it. */
    {static_cast<CURLcode>(46), CNR_DOWNLOAD_ERROR_BAD_PASSWORD, "Bad password entered"},
    {CURLE_LOGIN_DENIED, CNR_DOWNLOAD_ERROR_LOGIN_DENIED, "Login denied"},
    {CURLE_FILESIZE_EXCEEDED, CNR_DOWNLOAD_ERROR_TOO_LARGE, "Download larger than allowed"},
};

GError* mapped_curl_error(CURLcode res) {
  const gchar* text = curl_easy_strerror(res);
  for (const CurlErrorMapping& m : kCurlErrors)
    if (m.curl == res) return make_error(m.code, "%s: %s", m.what, text);
  return make_error(CNR_DOWNLOAD_ERROR_UNKNOWN, "Unknown CURL error: %s", text);
}

GError* curl_error(CURL* h, CURLcode res) {
  if (res == CURLE_OK) {
    long rc = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &rc);
    /* libcurl also drops the body of a 200 whose date says the copy held
     * is as new: that copy stays too. */
    long unmet = 0;
    curl_easy_getinfo(h, CURLINFO_CONDITION_UNMET, &unmet);
    return rc == 304 || unmet != 0
               ? make_error(CNR_DOWNLOAD_ERROR_NOT_MODIFIED, "HTTP 304 not modified")
               : nullptr;
  }
  if (res == CURLE_HTTP_RETURNED_ERROR) return http_error(h, curl_easy_strerror(res));
  return mapped_curl_error(res);
}

/* The stop code decides, whatever libcurl returned. */
GError* transfer_error(thread_data_t* td, CURLcode res) {
  /* A length above the cap is refused before any byte is written. */
  if (res == CURLE_FILESIZE_EXCEEDED) set_stop(td, CNR_STOP_TOO_LARGE);
  switch (td->stop_code.load()) {
    case CNR_STOP_USER:
      return make_error(CNR_DOWNLOAD_ERROR_STOPPED, "Stopped by user");
    case CNR_STOP_DISK_FULL:
      return make_error(CNR_DOWNLOAD_ERROR_DISK_FULL, "Disk full");
    case CNR_STOP_DISCONNECTED:
      return make_error(CNR_DOWNLOAD_ERROR_DISCONNECTED, "Network disconnected");
    case CNR_STOP_MMC_REMOVED:
      return make_error(CNR_DOWNLOAD_ERROR_MMC_REMOVED, "MMC removed");
    case CNR_STOP_TOO_LARGE:
      return make_error(CNR_DOWNLOAD_ERROR_TOO_LARGE, "Download larger than %llu bytes",
                        static_cast<unsigned long long>(td->download_info->max_bytes));
    case CNR_STOP_DEADLINE:
      return make_error(CNR_DOWNLOAD_ERROR_TIMEOUT, "Operation timeouted: not done within %u s",
                        td->download_info->deadline_s);
    default:
      if (res == CURLE_OPERATION_TIMEDOUT && td->curl_message[0] != '\0')
        return make_error(CNR_DOWNLOAD_ERROR_TIMEOUT, "Operation timeouted: %s", td->curl_message);
      return curl_error(td->curl_handle.get(), res);
  }
}

/* ---------- the map, the parked queue, the pools ---------- */

void map_insert(thread_data_t* td) {
  g_rec_mutex_lock(&lock);
  g_hash_table_insert(manager.load()->thread_data_map, td->download_info, td);
  g_rec_mutex_unlock(&lock);
}

void map_remove(thread_data_t* td) {
  g_rec_mutex_lock(&lock);
  download_manager_t* m = manager.load();
  if (m != nullptr && m->thread_data_map != nullptr &&
      g_hash_table_lookup(m->thread_data_map, td->download_info) == td)
    g_hash_table_remove(m->thread_data_map, td->download_info);
  g_rec_mutex_unlock(&lock);
}

/* Frees a download that ends without its finish callback. */
void drop(thread_data_t* td) {
  map_remove(td);
  delete td;
}

void start_disk_space_checker();

void restart_parked() {
  g_mutex_lock(&iap_lock);
  download_manager_t* m = manager.load();
  if (m != nullptr && !m->abort.load() && network_connected()) {
    bool any = false;
    while (auto* td = static_cast<thread_data_t*>(g_async_queue_try_pop(m->queue))) {
      g_thread_pool_push(td->pool, td, nullptr);
      any = true;
    }
    /* The periodic check ends while nothing transfers, parked time included. */
    if (any) start_disk_space_checker();
  }
  g_mutex_unlock(&iap_lock);
}

/* A connection that came up between the test and the parking would
 * otherwise leave the download parked until the next event. */
void park(thread_data_t* td) {
  network_connect();
  g_async_queue_push(manager.load()->queue, td);
  if (network_connected()) restart_parked();
}

void cnr_download_iap_callback(gpointer) { restart_parked(); }

GError* open_error(const CNRDownloadInfo* info) {
  return g_error_new(CNR_DOWNLOAD_ERROR, CNR_DOWNLOAD_ERROR_OPEN_DESTINATION,
                     "Unable to open destination file:%s",
                     info->destination != nullptr ? info->destination : "");
}

constexpr mode_t kDestinationMode = 0600;

/* A destination is made (and emptied) at the start, so that a bad path
 * fails the call, but it is held open only while its transfer runs:
 * thousands of queued icon and feed downloads must not each keep a
 * descriptor, or the process runs out of them. */
bool open_target(thread_data_t* td, CNRDownloadInfo* info, GError** error) {
  if (info->destination != nullptr) {
    g_strchomp(info->destination);
    /* Private from the start, as the store keeps every video (0600). */
    int fd = open(info->destination, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kDestinationMode);
    if (fd >= 0) close(fd);
    td->file_descriptor = -1;
    td->owns_descriptor = TRUE;
    td->curl_options.dest.reset(g_strdup(info->destination));
    if (fd < 0) {
      g_propagate_error(error, open_error(info));
      return false;
    }
    return true;
  }
  td->file_descriptor = info->file_descriptor;
  if (td->file_descriptor < 0) {
    g_propagate_error(error, open_error(info));
    return false;
  }
  return true;
}

/* Opens a destination the manager owns when its transfer begins. */
bool reopen_target(thread_data_t* td) {
  if (!td->owns_descriptor || td->file_descriptor >= 0) return true;
  td->file_descriptor = open(td->curl_options.dest.get(), O_RDWR | O_CREAT | O_CLOEXEC,
                             kDestinationMode);
  return td->file_descriptor >= 0;
}

/* ---------- the worker ---------- */

bool sleep_unless_interrupted(thread_data_t* td, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (interrupted(td)) return false;
    g_usleep(20 * G_TIME_SPAN_MILLISECOND);
  }
  return !interrupted(td);
}

void set_request_headers(thread_data_t* td, bool resuming) {
  struct curl_slist* list = nullptr;
  if (!resuming && !td->request_etag.empty()) {
    std::string h = "If-None-Match: " + td->request_etag;
    list = curl_slist_append(list, h.c_str());
  }
  if (resuming && !td->response_etag.empty()) {
    std::string h = "If-Range: " + td->response_etag;
    list = curl_slist_append(list, h.c_str());
  }
  td->curl_options.set_headers(list);
  curl_easy_setopt(td->curl_handle.get(), CURLOPT_HTTPHEADER, list);
}

/* Where the next attempt starts: after what the file holds, or from byte 0
 * when the server sent the whole entity again instead of the rest. Only a
 * regular file can be resumed or started again. */
bool prepare_resume(thread_data_t* td, CURLcode res) {
  CURL* h = td->curl_handle.get();
  struct stat st {};
  if (fstat(td->file_descriptor, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  curl_off_t from = 0;
  /* A decoded body's length says nothing about the encoded bytes a range
   * would count, so such a download starts again. */
  if (res == CURLE_RANGE_ERROR || td->download_info->accept_encoding) {
    td->received = 0;
    if (ftruncate(td->file_descriptor, 0) != 0 || lseek(td->file_descriptor, 0, SEEK_SET) != 0)
      return false;
  } else {
    from = st.st_size;
  }
  td->progress_offset = static_cast<gdouble>(from);
  curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, from);
  set_request_headers(td, from > 0);
  return true;
}

CURLcode perform_with_resume(thread_data_t* td) {
  guint deadline_s = td->download_info->deadline_s;
  if (deadline_s != 0)
    td->deadline = g_get_monotonic_time() + static_cast<gint64>(deadline_s) * G_USEC_PER_SEC;
  CURLcode res = curl_easy_perform(td->curl_handle.get());
  for (int attempt = 0; attempt < kMaxResumeAttempts; ++attempt) {
    if (td->stop_code.load() != CNR_STOP_NONE || interrupted(td)) break;
    bool resumable = res == CURLE_PARTIAL_FILE ||
                     (res == CURLE_RANGE_ERROR && td->progress_offset > 0);
    if (!resumable) break;
    if (!sleep_unless_interrupted(td, kFirstBackoffMs << attempt)) break;
    if (!prepare_resume(td, res)) break;
    res = curl_easy_perform(td->curl_handle.get());
  }
  return res;
}

void finish(thread_data_t* td, GError* error) {
  td->close_own_descriptor();
  map_remove(td);
  CNRDownloadInfo* info = td->download_info;
  info->fresh_until = fresh_until(td, static_cast<gint64>(time(nullptr)));
  curl_off_t modified = -1;
  if (curl_easy_getinfo(td->curl_handle.get(), CURLINFO_FILETIME_T, &modified) != CURLE_OK)
    modified = -1;
  info->last_modified = modified > 0 ? static_cast<gint64>(modified) : 0;
  if (info->finish_func != nullptr)
    info->finish_func(info, error);
  else if (error != nullptr)
    g_error_free(error);
}

void cnr_download_thread(gpointer data, gpointer) {
  auto* td = static_cast<thread_data_t*>(data);
  download_manager_t* m = manager.load();
  if (m == nullptr) return;
  if (m->abort.load()) return drop(td);
  if (td->interrupt.load() != 0) {
    set_stop(td, CNR_STOP_USER);
    finish(td, transfer_error(td, CURLE_OK));
    delete td;
    return;
  }
  if (!td->local_file && !network_connected()) return park(td);
  if (!reopen_target(td)) {
    finish(td, open_error(td->download_info));
    delete td;
    return;
  }
  m->running_threads++;
  start_disk_space_checker();
  CURLcode res = perform_with_resume(td);
  if (m->abort.load()) {
    drop(td);
  } else {
    finish(td, transfer_error(td, res));
    delete td;
  }
  m->running_threads--;
}

/* ---------- starting ---------- */

GThreadPool* pool_for(download_manager_t* m, CNRDownloadType type) {
  switch (type) {
    case CNR_DOWNLOAD_TYPE_ICON:
      return m->icon_pool;
    case CNR_DOWNLOAD_TYPE_METADATA:
      return m->metadata_pool;
    case CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT:
      return m->content_pool;
    default:
      return nullptr;
  }
}

/* Checked before anything is opened, so that bad input writes nothing. */
bool check_source(const CNRDownloadInfo* info, bool* local_file, GError** error) {
  CurlUrl u(curl_url());
  char* scheme = nullptr;
  if (!has_text(info->source) ||
      curl_url_set(u.get(), CURLUPART_URL, info->source, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    g_propagate_error(error, mapped_curl_error(CURLE_URL_MALFORMAT));
    return false;
  }
  std::string s(scheme);
  curl_free(scheme);
  *local_file = s == "file";
  bool ok = s == "http" || s == "https" || s == "ftp" || (*local_file && info->allow_local_file);
  if (!ok) g_propagate_error(error, mapped_curl_error(CURLE_UNSUPPORTED_PROTOCOL));
  return ok;
}

void set_options(thread_data_t* td) {
  CNRDownloadInfo* info = td->download_info;
  CURL* h = td->curl_handle.get();
  CNRCurlOptions& o = td->curl_options;
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, td->curl_message);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, my_progress_func);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, td);
  /* Always on: the progress function is where stops reach a quiet transfer. */
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, my_fwrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, td);
  curl_easy_setopt(h, CURLOPT_URL, o.source.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, my_header_func);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, td);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  /* Credentials stay with the host they were given for. */
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, td->local_file ? "file" : "http,https,ftp");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  td->user_agent.reset(g_strdup(kUserAgent));
  curl_easy_setopt(h, CURLOPT_USERAGENT, td->user_agent.get());
  if (has_text(info->proxy_address)) {
    o.proxy_addr.reset(g_strdup(info->proxy_address));
    curl_easy_setopt(h, CURLOPT_PROXY, o.proxy_addr.get());
  } else {
    /* No proxy means none: not one from the environment either. */
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  if (has_text(info->proxy_usrpwd)) {
    o.proxy_usrpwd.reset(g_strdup(info->proxy_usrpwd));
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, o.proxy_usrpwd.get());
  }
  if (has_text(info->httpauth_usrpwd)) {
    o.httpauth_usrpwd.reset(g_strdup(info->httpauth_usrpwd));
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(h, CURLOPT_USERPWD, o.httpauth_usrpwd.get());
  }
  if (usable_etag(info->etag)) td->request_etag = trim(info->etag);
  curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
  /* A local file's time has whole seconds only: a file rewritten within the
   * second would read as unchanged. */
  if (info->if_modified_since > 0 && !td->local_file) {
    curl_easy_setopt(h, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
    curl_easy_setopt(h, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(info->if_modified_since));
  }
  set_request_headers(td, false);
  if (info->accept_encoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (info->max_bytes != 0)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(info->max_bytes));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                   info->min_speed != 0 ? static_cast<long>(info->min_speed) : kLowSpeedBytes);
  curl_easy_setopt(
      h, CURLOPT_LOW_SPEED_TIME,
      info->min_speed_time_s != 0 ? static_cast<long>(info->min_speed_time_s) : kLowSpeedTimeS);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
}

bool fail(GError** error, CNRDownloadErrorCode code, const gchar* message) {
  g_set_error_literal(error, CNR_DOWNLOAD_ERROR, code, message);
  return false;
}

/* ---------- free space ---------- */

/* The timer ends itself when no transfer runs, while a transfer may be
 * starting on a pool thread: the end and every start decide under this lock,
 * and a transfer makes sure of a timer once it counts as running, so that no
 * transfer ever runs unchecked. */
GMutex checker_lock;

void start_disk_space_checker() {
  download_manager_t* m = manager.load();
  if (m == nullptr) return;
  g_mutex_lock(&checker_lock);
  if (m->disk_space_checker_id.load() == 0)
    m->disk_space_checker_id = g_timeout_add(kCheckIntervalMs, cnr_check_disk_space,
                                             GINT_TO_POINTER(1));
  g_mutex_unlock(&checker_lock);
}

const gchar* configured(const gchar* value, const gchar* fallback) {
  return has_text(value) ? value : fallback;
}

/* Mount points of the two memories, set by the owner of the configuration;
 * read by the free-space check on the main loop and on callers' threads. */
GMutex memory_paths_lock;
std::string card_path = kDefaultCardPath;
std::string device_path = kDefaultDevicePath;

void memory_paths(std::string* card, std::string* device) {
  g_mutex_lock(&memory_paths_lock);
  *card = card_path;
  *device = device_path;
  g_mutex_unlock(&memory_paths_lock);
}

bool free_bytes(const gchar* path, guint64* bytes) {
  struct statfs st {};
  if (statfs(path, &st) != 0) return false;
  /* What the user may write, not the blocks kept for root. */
  *bytes = static_cast<guint64>(st.f_bsize) * static_cast<guint64>(st.f_bavail);
  return true;
}

/* Sets the memory's full flag from its free space; with notify, also tells
 * the listeners how low it is. */
void check_memory(const gchar* path, guint32 id, std::atomic<bool>* full, bool log, bool notify) {
  guint64 free = 0;
  if (!free_bytes(path, &free)) return;
  full->store(free < kExceededBelow);
  if (!notify) return;
  if (free < kExceededBelow) {
    if (log) g_log(nullptr, G_LOG_LEVEL_WARNING, "DISK SPACE EXCEEDED");
    cnr_download_call_back(id, CNR_DISK_SPACE_EXCEEDED);
  } else if (free < kWarningBelow) {
    if (log) g_log(nullptr, G_LOG_LEVEL_WARNING, "DISK SPACE WARNING");
    cnr_download_call_back(id, CNR_DISK_SPACE_WARNING);
  } else if (free < kDeletionBelow) {
    cnr_download_call_back(id, CNR_DELETION_WARNING);
  }
}

void check_memories(bool notify) {
  std::string card, device;
  memory_paths(&card, &device);
  if (cnr_mmc_is_present(1))
    check_memory(card.c_str(), cnr_mmc_get_id(), &mmc_memory_full, false, notify);
  check_memory(device.c_str(), 0, &local_memory_full, true, notify);
}

gboolean notify_free_space_once(gpointer) {
  if (manager.load() != nullptr) check_memories(true);
  return G_SOURCE_REMOVE;
}

void free_listener(gpointer p) { g_free(p); }

}  // namespace

G_DEFINE_QUARK(cnr-download-error, cnr_download_error);

void cnr_download_initialize(void) {
  if (manager.load() != nullptr) return;
  static gsize curl_ready = 0;
  if (g_once_init_enter(&curl_ready)) {
    curl_global_init(CURL_GLOBAL_ALL);
    g_once_init_leave(&curl_ready, 1);
  }
  auto* m = new download_manager_t;
  m->icon_pool = g_thread_pool_new(cnr_download_thread, nullptr, 2, TRUE, nullptr);
  m->content_pool = g_thread_pool_new(cnr_download_thread, nullptr, 5, TRUE, nullptr);
  m->metadata_pool = g_thread_pool_new(cnr_download_thread, nullptr, 1, TRUE, nullptr);
  m->thread_data_map = g_hash_table_new(g_direct_hash, g_direct_equal);
  m->queue = g_async_queue_new();
  m->map_lock = g_new0(GMutex, 1);
  g_mutex_init(m->map_lock);
  mmc_memory_full = false;
  local_memory_full = false;
  manager.store(m);
  network_register_callback(cnr_download_iap_callback, nullptr);
}

namespace {

void interrupt_one(gpointer, gpointer value, gpointer) {
  auto* td = static_cast<thread_data_t*>(value);
  set_stop(td, CNR_STOP_USER);
  td->interrupt++;
}

}  // namespace

void cnr_download_deinitialize(void) {
  download_manager_t* m = manager.load();
  if (m == nullptr) return;
  network_unregister_callback(cnr_download_iap_callback, nullptr);
  m->abort = TRUE;
  g_rec_mutex_lock(&lock);
  g_hash_table_foreach(m->thread_data_map, interrupt_one, nullptr);
  g_rec_mutex_unlock(&lock);
  GList* parked = nullptr;
  g_mutex_lock(&iap_lock);
  while (gpointer td = g_async_queue_try_pop(m->queue)) parked = g_list_prepend(parked, td);
  g_mutex_unlock(&iap_lock);
  for (GList* l = parked; l != nullptr; l = l->next) drop(static_cast<thread_data_t*>(l->data));
  g_list_free(parked);
  /* Queued work still runs, but only to free itself; running transfers end
   * at their next callback. Nothing below may go before they have. */
  for (GThreadPool* pool : {m->icon_pool, m->content_pool, m->metadata_pool})
    g_thread_pool_free(pool, FALSE, TRUE);
  g_mutex_lock(&checker_lock);
  guint id = m->disk_space_checker_id.exchange(0);
  g_mutex_unlock(&checker_lock);
  if (id != 0) g_source_remove(id);
  g_async_queue_unref(m->queue);
  g_rec_mutex_lock(&lock);
  g_hash_table_destroy(m->thread_data_map);
  m->thread_data_map = nullptr;
  manager.store(nullptr);
  g_rec_mutex_unlock(&lock);
  g_list_free_full(m->callbacks, free_listener);
  g_mutex_clear(m->map_lock);
  g_free(m->map_lock);
  delete m;
  cnr_download_set_memory_paths(nullptr, nullptr);
}

gboolean cnr_download_start(CNRDownloadInfo* info, CNRDownloadType type, GError** error) {
  g_return_val_if_fail(info != nullptr, FALSE);
  download_manager_t* m = manager.load();
  if (m == nullptr)
    return fail(error, CNR_DOWNLOAD_ERROR_NOT_INITIALIZED,
                "Download manager not initialized: call cnr_download_initialize()");
  if (m->abort.load())
    return fail(error, CNR_DOWNLOAD_ERROR_CONNECT, "Download manager in shutdown mode");
  GThreadPool* pool = pool_for(m, type);
  if (pool == nullptr)
    return fail(error, CNR_DOWNLOAD_ERROR_INVALID_TYPE, "Invalid type of download");
  if (is_card_id(info->mmc_id) && info->mmc_id != cnr_mmc_get_id())
    return fail(error, CNR_DOWNLOAD_ERROR_MMC_ID, "Given MMC ID don't match with current one");
  bool local_file = false;
  if (!check_source(info, &local_file, error)) return FALSE;
  CurlHandle handle(curl_easy_init());
  if (!handle)
    return fail(error, CNR_DOWNLOAD_ERROR_NO_HANDLE, "Cannot get curl handle for download");

  auto td = std::make_unique<thread_data_t>();
  td->pool = pool;
  td->curl_handle = std::move(handle);
  td->download_info = info;
  td->curl_options.source.reset(g_strdup(info->source));
  td->local_file = local_file;
  if (!open_target(td.get(), info, error)) return FALSE;
  g_clear_pointer(&info->suggested_name, g_free);
  set_options(td.get());

  /* The flags before the first write, so that a full memory is known when it
   * comes. The listeners hear of low space on the main loop: the caller may
   * be any thread, or hold the GDK lock the views' listeners take. */
  if (m->disk_space_checker_id.load() == 0) {
    start_disk_space_checker();
    check_memories(false);
    g_idle_add(notify_free_space_once, nullptr);
  }
  thread_data_t* raw = td.release();
  map_insert(raw);
  if (raw->local_file || network_connected())
    g_thread_pool_push(pool, raw, nullptr);
  else
    park(raw);
  return TRUE;
}

gboolean cnr_download_stop(CNRDownloadInfo* info, GError**) {
  download_manager_t* m = manager.load();
  if (m == nullptr || info == nullptr) return FALSE;
  g_rec_mutex_lock(&lock);
  auto* td = static_cast<thread_data_t*>(g_hash_table_lookup(m->thread_data_map, info));
  if (td != nullptr) {
    set_stop(td, CNR_STOP_USER);
    td->interrupt++;
    /* A parked download would otherwise wait for a connection to end. */
    g_mutex_lock(&iap_lock);
    if (g_async_queue_remove(m->queue, td)) g_thread_pool_push(td->pool, td, nullptr);
    g_mutex_unlock(&iap_lock);
  }
  g_rec_mutex_unlock(&lock);
  return td != nullptr;
}

void cnr_download_register_listener(cnr_disk_space_event* cb, gpointer user_data) {
  download_manager_t* m = manager.load();
  if (cb == nullptr || m == nullptr) return;
  auto* l = g_new0(listener_t, 1);
  l->cb = cb;
  l->user_data = user_data;
  g_mutex_lock(m->map_lock);
  m->callbacks = g_list_append(m->callbacks, l);
  g_mutex_unlock(m->map_lock);
}

void cnr_download_call_back(guint32 mmc_id, CNRDiskSpaceEvent event) {
  download_manager_t* m = manager.load();
  if (m == nullptr) return;
  g_mutex_lock(m->map_lock);
  GList* copy = nullptr;
  for (GList* l = m->callbacks; l != nullptr; l = l->next)
    copy = g_list_prepend(copy, g_memdup2(l->data, sizeof(listener_t)));
  g_mutex_unlock(m->map_lock);
  copy = g_list_reverse(copy);
  for (GList* l = copy; l != nullptr; l = l->next) {
    auto* listener = static_cast<listener_t*>(l->data);
    listener->cb(mmc_id, event, listener->user_data);
  }
  g_list_free_full(copy, free_listener);
}

gboolean cnr_check_disk_space(gpointer data) {
  download_manager_t* m = manager.load();
  if (m == nullptr) return FALSE;
  if (data != nullptr) {
    g_mutex_lock(&checker_lock);
    bool idle = m->running_threads.load() == 0;
    if (idle) m->disk_space_checker_id = 0;
    g_mutex_unlock(&checker_lock);
    if (idle) return FALSE;
  }
  check_memories(true);
  return TRUE;
}

void cnr_download_set_memory_paths(const gchar* card, const gchar* device) {
  g_mutex_lock(&memory_paths_lock);
  card_path = configured(card, kDefaultCardPath);
  device_path = configured(device, kDefaultDevicePath);
  g_mutex_unlock(&memory_paths_lock);
}

void cnr_download_free_info(CNRDownloadInfo* info) {
  if (info == nullptr) return;
  g_free(info->source);
  g_free(info->destination);
  g_free(info->proxy_address);
  g_free(info->proxy_usrpwd);
  g_free(info->httpauth_usrpwd);
  g_free(info->etag);
  g_free(info->suggested_name);
  g_free(info);
}
