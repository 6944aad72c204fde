/*
 * Answers HTTP requests on a loopback socket from prepared routes, with one thread accepting
 * connections and one worker thread for each connection. A worker reads the request head, records
 * it, builds the answer from the route stored for that path, then closes the socket. The mutex
 * guards the routes, the request log and the list of open sockets. The condition variable both
 * announces new requests to waiting tests and cuts a worker's pauses short on shutdown. The port
 * is known only after start() succeeds, so URLs must be built after it.
 */
#include "fault_peer.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

namespace cnrtest {

// Names must be given in lower case, as parse() stores them. A missing header and an empty one
// both give "", and has() tells them apart.
std::string PeerRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

std::string md5_hex(const std::string& data) {
  gchar* sum = g_compute_checksum_for_data(
      G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string s = sum;
  g_free(sum);
  return s;
}

FaultPeer::~FaultPeer() { stop(); }

bool FaultPeer::start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname() reads it
  // back. Listening begins before the acceptor thread exists, so clients can connect as soon as
  // start() returns.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// The order matters. Shutting the sockets down unblocks workers in recv() or send(), the notify
// ends their pauses, and shutting the listening socket makes accept4() fail. Once the acceptor is
// joined no worker can be added, so the swap below takes them all. A repeated call returns at
// once.
void FaultPeer::stop() {
  if (listen_fd_ < 0) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    // These are shut down but not closed, because serve() owns the close. Closing here would free
    // a number that a worker still uses.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  listen_fd_ = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> l(mu_);
    workers.swap(workers_);
  }
  // Joined without the lock, since serve() needs mu_ to finish and would otherwise deadlock with
  // this loop.
  for (auto& t : workers) t.join();
}

std::string FaultPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces an earlier route for the path but leaves its request count running. A request already
// being answered keeps the copy that respond() took.
void FaultPeer::route(const std::string& path, const PeerRoute& r) {
  std::lock_guard<std::mutex> l(mu_);
  routes_[path] = r;
}

std::vector<PeerRequest> FaultPeer::requests(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  if (path.empty()) return requests_;
  std::vector<PeerRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

int FaultPeer::open_responses() const {
  std::lock_guard<std::mutex> l(mu_);
  return open_responses_;
}

// Counts requests since the peer was created, not since this call, so ones that already arrived
// satisfy it.
bool FaultPeer::wait_requests(size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms),
                      [&] { return requests_.size() >= n; });
}

void FaultPeer::accept_loop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Held across the check and both insertions, so a connection accepted during stop() is closed
    // here and not added after stop() has walked the list.
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// One recv() may end mid-line or run past the blank line, so the whole buffer is searched again
// after each read. False means the client closed, an error occurred, or the head grew past 64 KiB.
bool read_head(int fd, std::string* head) {
  char buf[4096];
  while (head->find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head->append(buf, static_cast<size_t>(n));
    if (head->size() > 65536) return false;
  }
  return true;
}

PeerRequest parse(const std::string& head) {
  PeerRequest r;
  // Needs the blank line that read_head() waited for. Bytes after it are dropped.
  r.head = head.substr(0, head.find("\r\n\r\n") + 4);
  std::istringstream in(r.head);
  std::string line;
  std::getline(in, line);
  std::istringstream first(line);
  first >> r.method >> r.path;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    size_t v = line.find_first_not_of(' ', colon + 1);
    // A repeated header replaces the earlier value.
    r.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  return r;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// "bytes=N-" only, which is what resuming clients send.
long range_start(const PeerRequest& req) {
  // "bytes=100-" gives 100. A suffix form such as "bytes=-500" gives a negative number, which
  // respond() treats like no range.
  std::string range = req.header("range");
  if (range.rfind("bytes=", 0) != 0) return -1;
  return atol(range.c_str() + 6);
}

}  // namespace

bool FaultPeer::send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return, where SIGPIPE would end the test program.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void FaultPeer::serve(int fd) {
  std::string head;
  if (read_head(fd, &head)) {
    PeerRequest req = parse(head);
    {
      std::lock_guard<std::mutex> l(mu_);
      // Logged and counted under one lock before the notify, so a test woken by wait_requests()
      // finds both updated.
      requests_.push_back(req);
      ++open_responses_;
    }
    cv_.notify_all();
    respond(fd, req);
    std::lock_guard<std::mutex> l(mu_);
    --open_responses_;
  }
  std::lock_guard<std::mutex> l(mu_);
  // Removal and close share one lock, so stop() can't shut down a number that has since been given
  // to another socket.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

void FaultPeer::relay(int fd, const PeerRequest& req, int port) {
  int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // The upstream would keep the connection open for the next request.
  std::string head = req.head.substr(0, req.head.size() - 2) + "Connection: close\r\n\r\n";
  // The head was cut before its final CRLF to fit one more header in. As the upstream then closes
  // after its answer, recv() returning 0 marks the end.
  if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && send_all(up, head)) {
    char buf[65536];
    ssize_t n;
    while ((n = recv(up, buf, sizeof buf, 0)) > 0)
      if (!send_all(fd, std::string(buf, static_cast<size_t>(n)))) break;
  }
  close(up);
}

void FaultPeer::respond(int fd, const PeerRequest& req) {
  PeerRoute r;
  int nth = 0;
  {
    std::unique_lock<std::mutex> l(mu_);
    auto it = routes_.find(req.path);
    if (it == routes_.end()) {
      r.status = 404;
      r.body = "not here\n";
    } else {
      r = it->second;
    }
    // Zero for the first request to this path. Unknown and relayed paths are counted too.
    nth = served_[req.path]++;
    if (r.range_upstream_port != 0 && req.has("range")) {
      // Released first, because relaying lasts as long as the transfer and other workers need the
      // lock.
      l.unlock();
      relay(fd, req, r.range_upstream_port);
      return;
    }
  }
  if (r.stall) {
    // Until the client gives up or the peer stops.
    char sink[256];
    for (;;) {
      {
        std::lock_guard<std::mutex> l(mu_);
        if (stopping_) return;
      }
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      // The short timeout lets the loop notice stopping_. Readable bytes are discarded, and a
      // result of 0 or less means the client has gone.
      int n = poll(&p, 1, 50);
      if (n > 0 && recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
  }
  std::ostringstream h;
  std::string body = r.body;
  int status = r.status;
  std::string expected_auth;
  if (!r.basic_auth.empty()) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(r.basic_auth.data()),
                                 r.basic_auth.size());
    expected_auth = std::string("Basic ") + b64;
    g_free(b64);
  }
  // The first match wins: missing credentials hide the ETag check, which in turn goes before the
  // range.
  if (!expected_auth.empty() && req.header("authorization") != expected_auth) {
    status = 401;
    body = "who are you\n";
    h << "WWW-Authenticate: Basic realm=\"peer\"\r\n";
  } else if (!r.etag.empty() && req.header("if-none-match") == r.etag) {
    status = 304;
    body.clear();
  } else if (status == 200 && r.honour_range && range_start(req) >= 0 &&
             (!req.has("if-range") || req.header("if-range") == r.etag)) {
    // With a 10-byte body, "bytes=4-" sends 6 bytes and "bytes 4-9/10". The clamp keeps substr()
    // from throwing when the start is past the end.
    long from = std::min<long>(range_start(req), static_cast<long>(r.body.size()));
    status = 206;
    body = r.body.substr(static_cast<size_t>(from));
    h << "Content-Range: bytes " << from << "-" << r.body.size() - 1 << "/" << r.body.size()
      << "\r\n";
  }
  if (!r.etag.empty()) h << "ETag: " << r.etag << "\r\n";
  if (!r.location.empty()) h << "Location: " << r.location << "\r\n";
  for (const auto& line : r.headers) h << line << "\r\n";
  std::ostringstream out;
  if (r.endless) {
    out << "HTTP/1.1 " << status << " " << reason(status) << "\r\n"
        << h.str() << "Connection: close\r\n\r\n";
    // An empty body ends here, since the modulo below would divide by zero.
    if (!send_all(fd, out.str()) || body.empty()) return;
    for (size_t at = 0;; at = (at + 1) % body.size()) {
      std::string piece = r.byte_delay_ms > 0 ? body.substr(at, 1) : body;
      if (!send_all(fd, piece)) return;
      std::unique_lock<std::mutex> l(mu_);
      if (cv_.wait_for(l, std::chrono::milliseconds(r.byte_delay_ms), [&] { return stopping_; }))
        return;
    }
  }
  out << "HTTP/1.1 " << status << " " << reason(status) << "\r\n"
      << h.str() << "Content-Length: " << body.size() << "\r\nConnection: close\r\n\r\n";
  if (!send_all(fd, out.str())) return;
  // Content-Length has already announced the full body. With 10 bytes, drop_after 4 and drops 1,
  // the first request gets 4 bytes and the second gets 10.
  size_t limit = body.size();
  if (r.drop_after >= 0 && nth < r.drops)
    limit = std::min(limit, static_cast<size_t>(r.drop_after));
  for (size_t at = 0; at < limit;) {
    // With a delay, 2500 bytes go out as 1024, 1024 and 452, with two pauses between them.
    size_t n = std::min<size_t>(limit - at, r.chunk_delay_ms > 0 ? 1024 : limit - at);
    if (!send_all(fd, body.substr(at, n))) return;
    at += n;
    if (r.chunk_delay_ms > 0 && at < limit) {
      std::unique_lock<std::mutex> l(mu_);
      if (cv_.wait_for(l, std::chrono::milliseconds(r.chunk_delay_ms), [&] { return stopping_; }))
        return;
    }
  }
  shutdown(fd, SHUT_WR);
  // Lets the client read everything before the close.
  char sink[256];
  // Closing with unread input can reset the connection and lose data the client hasn't read, so
  // input is drained until it closes or stays silent for 2 seconds.
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0 && recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace cnrtest
