#include "proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace cnrtest {

namespace {

int free_loopback_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool accepts(int port) {
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(c);
  return up;
}

}  // namespace

ProxyServer::~ProxyServer() { stop(); }

bool ProxyServer::start(const std::string& user, const std::string& password) {
  if (access("/usr/bin/tinyproxy", X_OK) != 0) return false;
  port_ = free_loopback_port();
  std::ostringstream conf;
  conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
       << "LogFile \"" << dir_.file("proxy.log") << "\"\nLogLevel Info\n"
       << "PidFile \"" << dir_.file("proxy.pid") << "\"\nAllow 127.0.0.1\n"
       << "BasicAuth " << user << " " << password << "\n";
  if (!write_file(dir_.file("proxy.conf"), conf.str())) return false;
  give_to_test_user(dir_.path());
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.timeout_ms = 600000;
  process_ = std::make_unique<Process>();
  if (!process_->start({"/usr/bin/tinyproxy", "-d", "-c", dir_.file("proxy.conf")}, o))
    return false;
  return eventually([&] { return accepts(port_); }, 5000);
}

void ProxyServer::stop() {
  if (process_) {
    process_->kill_now(15);
    process_->wait(5000);
    process_.reset();
  }
}

std::string ProxyServer::log() const { return read_file(dir_.file("proxy.log")).value_or(""); }

}  // namespace cnrtest
