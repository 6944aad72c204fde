// A small HTTP/1.1 server of our own on loopback, for what real servers do
// only by accident: dropping a transfer part-way, answering 401/404/500,
// redirecting elsewhere, stalling, ignoring Range. It records every request
// it received, headers included. Each response closes its connection.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cnrtest {

struct PeerRequest {
  std::string method;
  std::string path;
  std::string head;                            // the raw request head, CRLFs included
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lower_name) const;
  bool has(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
};

struct PeerRoute {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::string etag;                  // sent as ETag; If-None-Match with it gives 304
  // Closes the connection after this many body bytes, for the first `drops`
  // requests of the route (a negative value: never).
  long drop_after = -1;
  int drops = 1;
  bool honour_range = true;
  std::string basic_auth;  // "user:password": 401 with a Basic challenge until given
  std::string location;    // with status 3xx
  bool stall = false;      // answers nothing until the peer stops
  int chunk_delay_ms = 0;  // pause between 1 KiB body chunks
  // A body without a length that never ends: the body repeated until the
  // client closes (or, with byte_delay_ms, one byte of it every so often).
  bool endless = false;
  int byte_delay_ms = 0;
  // Requests with a Range header go to this loopback port instead (a real
  // server), and its answer comes back unchanged.
  int range_upstream_port = 0;
};

class FaultPeer {
 public:
  FaultPeer() = default;
  ~FaultPeer();
  FaultPeer(const FaultPeer&) = delete;
  FaultPeer& operator=(const FaultPeer&) = delete;

  bool start();
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void route(const std::string& path, const PeerRoute& r);

  std::vector<PeerRequest> requests(const std::string& path = "") const;
  // Connections whose response has not ended yet.
  int open_responses() const;
  // Waits until the peer has received n requests in all (true) or time ran out.
  bool wait_requests(size_t n, int timeout_ms = 10000) const;

 private:
  void accept_loop();
  void serve(int fd);
  void respond(int fd, const PeerRequest& req);
  void relay(int fd, const PeerRequest& req, int port);
  bool send_all(int fd, const std::string& data);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, PeerRoute> routes_;
  std::map<std::string, int> served_;
  std::vector<PeerRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  int open_responses_ = 0;
};

// MD5 of a text, in hex.
std::string md5_hex(const std::string& data);

}  // namespace cnrtest
