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
  Receiver* to;
  bool first = true;
};

// A guide is megabytes: its announced length is told before the first
// piece, so that the text is made room for at once rather than by doubling
// and copying it as it comes.
size_t append(char* data, size_t size, size_t n, void* out) {
  auto* sink = static_cast<Sink*>(out);
  if (sink->first) {
    sink->first = false;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length < (curl_off_t{1} << 30))
      sink->to->expect(static_cast<size_t>(length));
  }
  // Anything but the whole piece makes libcurl end the transfer.
  return sink->to->take(data, size * n) ? size * n : 0;
}

class Text : public Receiver {
 public:
  explicit Text(std::string* body) : body_(body) {}
  void expect(size_t n) override { body_->reserve(n); }
  bool take(const char* data, size_t n) override {
    body_->append(data, n);
    return true;
  }

 private:
  std::string* body_;
};

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr size_t kUnpackPiece = 1 << 18;

}  // namespace

// The packed forms, unpacked piece by piece into out.
struct Unpacker::Inflater {
  virtual ~Inflater() = default;
  // False when the data is damaged (*error set) or out stopped.
  virtual bool feed(const char* data, size_t n, Receiver* out, std::string* error) = 0;
  // False when the data ended inside a packed stream.
  virtual bool end(Receiver* out, std::string* error) = 0;
  std::unique_ptr<char[]> buf{new char[kUnpackPiece]};
};

namespace {

class Gzip : public Unpacker::Inflater {
 public:
  // 15 + 32: a gzip or zlib header, told apart by zlib.
  Gzip() : ready_(inflateInit2(&z_, 15 + 32) == Z_OK) {}
  ~Gzip() override {
    if (ready_) inflateEnd(&z_);
  }
  bool feed(const char* data, size_t n, Receiver* out, std::string* error) override {
    if (!ready_) return damaged(error);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      if (ended_) {
        if (z_.avail_in == 0) return true;
        // Concatenated members, as some guides are made.
        inflateReset(&z_);
        ended_ = false;
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf.get());
      z_.avail_out = static_cast<uInt>(kUnpackPiece);
      int r = inflate(&z_, Z_NO_FLUSH);
      size_t made = kUnpackPiece - z_.avail_out;
      if (made > 0 && !out->take(buf.get(), made)) return false;
      if (r == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      // Z_BUF_ERROR: all of this piece is taken in; more is needed.
      if (r == Z_BUF_ERROR) return true;
      if (r != Z_OK) return damaged(error);
      if (z_.avail_in == 0 && z_.avail_out != 0) return true;
    }
  }
  // Data that ended inside a member is damaged.
  bool end(Receiver*, std::string* error) override { return ended_ || damaged(error); }

 private:
  static bool damaged(std::string* error) {
    *error = "the gzip data is damaged";
    return false;
  }
  z_stream z_{};
  bool ready_;
  bool ended_ = false;
};

class Xz : public Unpacker::Inflater {
 public:
  Xz() : ready_(lzma_stream_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK) {}
  ~Xz() override { lzma_end(&s_); }
  bool feed(const char* data, size_t n, Receiver* out, std::string* error) override {
    if (!ready_) return damaged(error);
    s_.next_in = reinterpret_cast<const uint8_t*>(data);
    s_.avail_in = n;
    lzma_ret r;
    do {
      if (!code(LZMA_RUN, out, &r)) return false;
      // Concatenated streams end only once told that the data has ended.
      if (r != LZMA_OK) return damaged(error);
    } while (s_.avail_in > 0 || s_.avail_out == 0);
    return true;
  }
  bool end(Receiver* out, std::string* error) override {
    if (!ready_) return damaged(error);
    s_.next_in = nullptr;
    s_.avail_in = 0;
    for (;;) {
      lzma_ret r;
      if (!code(LZMA_FINISH, out, &r)) return false;
      if (r == LZMA_STREAM_END) return true;
      if (r != LZMA_OK) return damaged(error);
    }
  }

 private:
  // One step; false when out stopped.
  bool code(lzma_action action, Receiver* out, lzma_ret* r) {
    s_.next_out = reinterpret_cast<uint8_t*>(buf.get());
    s_.avail_out = kUnpackPiece;
    *r = lzma_code(&s_, action);
    size_t made = kUnpackPiece - s_.avail_out;
    return made == 0 || out->take(buf.get(), made);
  }
  static bool damaged(std::string* error) {
    *error = "the xz data is damaged";
    return false;
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ready_;
};

}  // namespace

bool fetch(const std::string& url, Reach reach, Receiver* to, std::string* error) {
  init_curl();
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
  Sink sink{c, to};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  CURLcode r = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (r != CURLE_OK) {
    *error = url + ": " + (message[0] != '\0' ? message : curl_easy_strerror(r));
    return false;
  }
  return true;
}

bool fetch(const std::string& url, Reach reach, std::string* body, std::string* error) {
  body->clear();
  Text text(body);
  if (fetch(url, reach, &text, error)) return true;
  body->clear();
  return false;
}

Unpacker::Unpacker(Receiver* out) : out_(out) {}

Unpacker::~Unpacker() = default;

void Unpacker::expect(size_t n) { expected_ = n; }

// The form is told by the first bytes: 1f 8b for gzip, FD "7zXZ" 00 for xz.
bool Unpacker::start(const char* data, size_t n) {
  static const unsigned char xz_magic[] = {0xFD, '7', 'z', 'X', 'Z', 0};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  if (n >= 2 && byte(0) == 0x1f && byte(1) == 0x8b) {
    inflater_ = std::make_unique<Gzip>();
    if (expected_ > 0) out_->expect(expected_ * 6);
  } else if (n >= 6 && memcmp(data, xz_magic, 6) == 0) {
    inflater_ = std::make_unique<Xz>();
    if (expected_ > 0) out_->expect(expected_ * 8);
  } else if (expected_ > 0) {
    out_->expect(expected_);
  }
  decided_ = true;
  return inflater_ ? inflater_->feed(data, n, out_, &error_) : out_->take(data, n);
}

bool Unpacker::take(const char* data, size_t n) {
  if (decided_) return inflater_ ? inflater_->feed(data, n, out_, &error_) : out_->take(data, n);
  if (head_.empty() && n >= 6) return start(data, n);
  head_.append(data, n);
  if (head_.size() < 6) return true;
  std::string head;
  head.swap(head_);
  return start(head.data(), head.size());
}

bool Unpacker::finish(std::string* error) {
  if (!error_.empty()) {
    *error = error_;
    return false;
  }
  if (!decided_) {
    std::string head;
    head.swap(head_);
    if (!start(head.data(), head.size())) {
      if (!error_.empty()) *error = error_;
      return false;
    }
  }
  if (inflater_ && !inflater_->end(out_, &error_)) {
    if (!error_.empty()) *error = error_;
    return false;
  }
  return true;
}

}  // namespace iptv
