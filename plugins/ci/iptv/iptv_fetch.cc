// libcurl transfers and zlib / liblzma unpacking.
#include "iptv_fetch.h"

#include <curl/curl.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <mutex>

namespace iptv {

namespace {

struct Sink {
  CURL* handle;
  std::string* body;
};

// A guide is megabytes: its announced length is made room for at once
// rather than by doubling and copying the text as it comes.
size_t append(char* data, size_t size, size_t n, void* out) {
  auto* sink = static_cast<Sink*>(out);
  if (sink->body->empty()) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length < (curl_off_t{1} << 30))
      sink->body->reserve(static_cast<size_t>(length));
  }
  sink->body->append(data, size * n);
  return size * n;
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool gunzip(std::string* data, std::string* error) {
  z_stream z{};
  // 15 + 32: a gzip or zlib header, told apart by zlib.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
  std::string out;
  out.reserve(data->size() * 6);
  z.next_in = reinterpret_cast<Bytef*>(data->data());
  z.avail_in = static_cast<uInt>(data->size());
  char buf[1 << 16];
  int r = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (r == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      // Concatenated members, as some guides are made.
      inflateReset(&z);
      continue;
    }
    // Z_BUF_ERROR here: the data ended inside a member.
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
  if (r != Z_STREAM_END) {
    *error = "the gzip data is damaged";
    return false;
  }
  data->swap(out);
  return true;
}

bool unxz(std::string* data, std::string* error) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return false;
  std::string out;
  out.reserve(data->size() * 8);
  s.next_in = reinterpret_cast<const uint8_t*>(data->data());
  s.avail_in = data->size();
  uint8_t buf[1 << 16];
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    r = lzma_code(&s, s.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - s.avail_out);
  }
  lzma_end(&s);
  if (r != LZMA_STREAM_END) {
    *error = "the xz data is damaged";
    return false;
  }
  data->swap(out);
  return true;
}

}  // namespace

bool fetch(const std::string& url, Reach reach, std::string* body, std::string* error) {
  init_curl();
  body->clear();
  CURL* c = curl_easy_init();
  if (c == nullptr) {
    *error = "no transfer handle";
    return false;
  }
  const char* protocols = reach == Reach::kNetwork ? "http,https" : "http,https,file";
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // A server's redirect never leads to a local file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  // A stalled server: less than 1 byte/s for 30 s ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "cinerra/1.0");
  // Larger reads than the default 16 KiB: a guide comes in fewer pieces.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 1L << 19);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  Sink sink{c, body};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  CURLcode r = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (r != CURLE_OK) {
    *error = url + ": " + (message[0] != '\0' ? message : curl_easy_strerror(r));
    body->clear();
    return false;
  }
  return true;
}

bool unpack(std::string* data, std::string* error) {
  if (data->size() >= 2 && static_cast<unsigned char>((*data)[0]) == 0x1f &&
      static_cast<unsigned char>((*data)[1]) == 0x8b)
    return gunzip(data, error);
  static const char xz_magic[] =
      "\xFD"
      "7zXZ";
  if (data->size() >= 6 && memcmp(data->data(), xz_magic, 6) == 0) return unxz(data, error);
  return true;
}

}  // namespace iptv
