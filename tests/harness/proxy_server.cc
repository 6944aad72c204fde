/*
 * Writes a tinyproxy configuration with a free port and the given credentials into a temporary
 * folder, runs the proxy in the foreground and waits until it accepts connections. Stopping ends
 * the process but leaves the folder, so the log can be read until the object goes away.
 */
#include "proxy_server.h"

#include <unistd.h>

#include <sstream>

namespace cnrtest {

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
  return eventually([&] { return loopback_accepts(port_); }, 5000);
}

void ProxyServer::stop() {
  // Null before start() and after an earlier stop(), so the destructor can call this in either
  // case.
  if (process_) {
    process_->kill_now(15);
    process_->wait(5000);
    process_.reset();
  }
}

std::string ProxyServer::log() const { return read_file(dir_.file("proxy.log")).value_or(""); }

}  // namespace cnrtest
