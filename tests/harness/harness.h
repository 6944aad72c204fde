// Real parts for tests: temporary homes, a private session bus (with GConf
// and our own activatable services), Xvfb, programs run as the unprivileged
// test user, syslog capture and a loopback HTTP server.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace cnrtest {

// Locations of the build under test (set at compile time).
std::string source_dir();
std::string build_dir();
// The install prefix that the tests' build installs into before they run.
std::string stage_dir();
std::string staged(const std::string& relative);  // stage_dir() + "/" + relative

// The unprivileged user that runs cinerra when the tests run as root.
constexpr const char* kTestUser = "cnrtest";
bool running_as_root();
// uid/gid of the test user when running as root, else of the caller.
uid_t test_uid();
gid_t test_gid();

// A temporary directory removed with all its contents; owned by the test
// user when the tests run as root, so programs run as that user can write it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "cnrtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes text to path (creating parents); returns false on failure.
bool write_file(const std::string& path, const std::string& text);
std::optional<std::string> read_file(const std::string& path);
bool file_exists(const std::string& path);
// Gives path (recursively) to the test user when running as root.
void give_to_test_user(const std::string& path);

// A private session bus. Service files written into service_dir() are
// activatable; GConf comes from the standard session service directories and
// keeps its values under the home given to start().
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  // Starts dbus-daemon with home as HOME of the programs it activates.
  bool start(const std::string& home, const std::map<std::string, std::string>& extra_env = {});
  void stop();
  const std::string& address() const { return address_; }
  std::string service_dir() const { return dir_.file("services"); }
  // Writes an activatable service file for name running exec.
  bool add_service(const std::string& name, const std::string& exec);
  // True when someone owns name on this bus.
  bool name_has_owner(const std::string& name) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string address_;
};

// A virtual X display (Xvfb 800x480x24).
class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool start();
  void stop();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Captures what a program writes to syslog: a datagram socket that a
// private mount namespace puts at /dev/log for the program. ok() is false
// where that cannot be done (not root, or inside a chroot).
class SyslogCapture {
 public:
  SyslogCapture();
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& socket_path() const { return path_; }
  // Messages received so far (the text after "ident[pid]: ").
  std::vector<std::string> lines();

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  // A unix datagram socket queues only a few messages before the sender
  // blocks, so a thread takes them as they come.
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  void read_loop();
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // the whole environment of the program
  bool as_test_user = true;                // ignored unless running as root
  int timeout_ms = 30000;
  SyslogCapture* syslog = nullptr;  // capture syslog (needs root)
  std::string cwd;
};

// Runs argv to its end (killing it at the time-out).
RunResult run(const std::vector<std::string>& argv, const RunOptions& options);

// A program left running in the background.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool start(const std::vector<std::string>& argv, const RunOptions& options);
  bool running();
  // Waits for the end; returns the result (killing the program at the time-out).
  RunResult wait(int timeout_ms);
  void kill_now(int signal = 9);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
  void drain(int timeout_ms);
};

// The usual environment of a program under test: HOME, the bus, the display.
std::map<std::string, std::string> program_env(const std::string& home, const SessionBus& bus,
                                               const std::string& display = "");

// Polls pred every 20 ms until it holds or timeout_ms passed.
template <typename Pred>
bool eventually(Pred pred, int timeout_ms = 10000);

// A loopback TCP port that is free when asked (0 when none could be had),
// for a server about to start on it.
int free_loopback_port();
// True when something accepts connections on that loopback port.
bool loopback_accepts(int port);

// A static-file HTTP server on loopback (nginx) serving root.
class HttpServer {
 public:
  HttpServer() = default;
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // extra_config is placed inside the server block.
  bool start(const std::string& root, const std::string& extra_config = "");
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // nginx's access log: one line per request, written as each one ends.
  std::string access_log() const { return dir_.file("access.log"); }

 private:
  TempDir dir_{"cnrhttp"};
  pid_t pid_ = -1;
  int port_ = 0;
};

// gconftool-2 against the given bus: sets KEY to VALUE of TYPE (int, string, bool).
bool gconf_set(const SessionBus& bus, const std::string& home, const std::string& type,
               const std::string& key, const std::string& value);
std::optional<std::string> gconf_get(const SessionBus& bus, const std::string& home,
                                     const std::string& key);

// Sends WM_DELETE_WINDOW to the top-level window whose title contains name,
// as a window manager does on close.
bool close_window(const std::string& display, const std::string& name);

// Runs the default main context until done() holds or timeout_ms passed;
// returns done(). (UI tests use ui_test_util.h's pump_until, which lets go
// of the GDK lock.)
bool iterate_until(const std::function<bool()>& done, int timeout_ms = 15000);

// Puts the process's local time at about noon whatever the machine's clock
// says (a zone east or west of UTC), so the programmes around now fall inside
// today's guide day.
void put_local_time_near_noon();

// A case's description as a parameterised test's name ("whole series by
// id" -> "whole_series_by_id"): letters and digits kept, the rest one '_'.
std::string case_name(const std::string& description);

}  // namespace cnrtest

#include "harness_inl.h"
