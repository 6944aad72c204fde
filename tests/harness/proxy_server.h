// A real HTTP proxy on loopback (tinyproxy from Debian) with Basic
// credentials, started with its own configuration in a temporary folder.
#pragma once

#include <memory>
#include <string>

#include "harness.h"

namespace cnrtest {

class ProxyServer {
 public:
  ProxyServer() = default;
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;
  // False when tinyproxy is missing or did not come up.
  bool start(const std::string& user, const std::string& password);
  void stop();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const;

 private:
  TempDir dir_{"cnrproxy"};
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace cnrtest
