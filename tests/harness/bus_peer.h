// A peer on the test's session bus: a thread with its own main context that
// owns a bus name, standing in for one of our services or a platform one.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace cnrtest {

class BusNameOwner {
 public:
  // prepare runs on the peer's thread with its connection before the name is
  // requested (register objects or filters there); the constructor returns
  // once the request was answered.
  BusNameOwner(std::string name, std::function<void(GDBusConnection*)> prepare);
  ~BusNameOwner();  // quits the loop, closes the connection, joins
  BusNameOwner(const BusNameOwner&) = delete;
  BusNameOwner& operator=(const BusNameOwner&) = delete;

  bool owns_name() const { return owns_; }
  // The peer thread's context and connection; valid while the peer lives.
  GMainContext* context() const { return context_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  void run();

  std::string name_;
  std::function<void(GDBusConnection*)> prepare_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owns_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace cnrtest
