/*
 * Runs programs and the servers they depend on in a controlled environment, and collects their
 * output and exit status. Commands started through spawn() lead their own process group, so a
 * signal to the group also reaches their helpers. Process empties the pipes while it waits, and
 * run() wraps it for a single command. The bus, X and web servers each start, wait for a sign of
 * readiness, and are ended and reaped by stop(). The bus must be started before program_env()
 * copies its address, and a syslog capture must exist before the command that is to log into it.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <glib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace cnrtest {

std::string source_dir() { return CNR_TEST_SOURCE_DIR; }
std::string build_dir() { return CNR_TEST_BUILD_DIR; }
std::string stage_dir() { return CNR_TEST_STAGE_DIR; }
std::string staged(const std::string& relative) { return stage_dir() + "/" + relative; }

bool running_as_root() { return geteuid() == 0; }

// Looked up once, on first use. Null means there is no such account, and test_uid() and test_gid()
// then fall back to the caller's own ids.
static const passwd* test_user_entry() {
  static const passwd* entry = getpwnam(kTestUser);
  return entry;
}

uid_t test_uid() {
  if (running_as_root() && test_user_entry() != nullptr) return test_user_entry()->pw_uid;
  return getuid();
}

gid_t test_gid() {
  if (running_as_root() && test_user_entry() != nullptr) return test_user_entry()->pw_gid;
  return getgid();
}

// Does nothing without root, as only root may give files away. lchown() changes a symbolic link
// itself, so a link inside the tree can't pass the ownership on to a file outside it.
void give_to_test_user(const std::string& path) {
  if (!running_as_root()) return;
  std::error_code ec;
  if (lchown(path.c_str(), test_uid(), test_gid()) != 0) return;
  if (!fs::is_directory(path, ec) || fs::is_symlink(path, ec)) return;
  for (auto& entry : fs::recursive_directory_iterator(path, ec))
    if (lchown(entry.path().c_str(), test_uid(), test_gid()) != 0) return;
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp() replaces the six X characters in place, so it needs this writable string.
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  path_ = made != nullptr ? made : "";
  if (!path_.empty()) {
    // mkdtemp() creates the directory for its owner alone. The wider mode lets programs running as
    // another user enter it.
    chmod(path_.c_str(), 0755);
    give_to_test_user(path_);
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Creates missing parent directories and replaces existing content. A failure to create them isn't
// reported by itself, but shows up when the file can't be opened.
bool write_file(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// An unreadable file gives nullopt, while an empty one gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat() doesn't follow links, so a dangling symbolic link counts as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- processes

namespace {

// Mounts a private /dev that holds every node of the real one plus our
// syslog socket at /dev/log, then runs the rest of the command line.
constexpr const char* kDevLogScript = R"(set -e
sock="$1"; shift
old=$(mktemp -d)
mount --rbind /dev "$old"
mount -t tmpfs -o mode=755 cnrdev /dev
for f in "$old"/* "$old"/.[!.]*; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  n=${f##*/}
  if [ -L "$f" ]; then cp -P "$f" "/dev/$n"
  elif [ -d "$f" ]; then mkdir "/dev/$n"; mount --rbind "$f" "/dev/$n"
  else : > "/dev/$n"; mount --bind "$f" "/dev/$n"
  fi
done
: > /dev/log
mount --bind "$sock" /dev/log
exec "$@"
)";

// Builds the command from the outside in: mount namespace, user switch, clean environment,
// program. The namespace comes first because it needs root, which runuser gives up. "env -i" comes
// last so that the program sees exactly options.env, whatever the outer layers had set.
std::vector<std::string> wrapped_command(const std::vector<std::string>& argv,
                                         const RunOptions& options) {
  std::vector<std::string> cmd;
  if (options.syslog != nullptr && options.syslog->ok()) {
    // The "sh" after the script becomes its $0 and the socket path its $1. The script shifts the
    // path off, and what remains is the command it executes.
    cmd = {"unshare",     "-m", "--propagation",
           "private",     "sh", "-c",
           kDevLogScript, "sh", options.syslog->socket_path()};
  }
  if (running_as_root() && options.as_test_user) {
    cmd.insert(cmd.end(), {"runuser", "-u", kTestUser, "--"});
  }
  cmd.insert(cmd.end(), {"env", "-i"});
  for (auto& [k, v] : options.env) cmd.push_back(k + "=" + v);
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  return cmd;
}

// Starts cmd in its own process group. With err_file set, standard error goes
// there (for daemons that outlive the pipe's reader) and *err_fd is -1. The
// child keeps only its standard streams: a server left behind must not hold
// what the test program was given (a lock taken around the run, for one).
// With die_with_parent the child is ended when the test program ends, also
// when it is killed and cannot stop the child itself.
pid_t spawn(const std::vector<std::string>& cmd, const std::string& cwd, int* out_fd, int* err_fd,
            const std::string& err_file = "", bool die_with_parent = false) {
  // Taken before the fork, so the child can later tell whether its parent is still the same
  // process.
  const pid_t parent = getpid();
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (pipe2(err, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Makes the child's pid its group id too, which is what lets kill(-pid) reach its descendants.
    setpgid(0, 0);
    dup2(out[1], 1);
    if (err_file.empty()) {
      dup2(err[1], 2);
    } else {
      int log = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) dup2(log, 2);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Must come after the dup2() calls, since it also closes the pipe ends they copied. The copies
    // on 0, 1 and 2 survive the exec because dup2() doesn't carry over close-on-exec.
    close_range(3, ~0U, 0);
    // The signal is sent only for a parent that ends after prctl(). If it ended between the fork
    // and this line, getppid() already differs and the child leaves by itself.
    if (die_with_parent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent))
      _exit(125);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& s : cmd) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the exec failed. 127 is also what a shell reports for a command it can't
    // find.
    _exit(127);
  }
  // The parent must give up its write ends, or its reads would never see end of file after the
  // child exits.
  close(out[1]);
  close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  if (!err_file.empty()) {
    close(err[0]);
    *err_fd = -1;
  }
  return pid;
}

// Follows the shell convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// A child that hasn't been reaped is killed with its group and then waited for, so no zombie stays
// behind.
Process::~Process() {
  if (pid_ > 0 && !status_) {
    kill_now(SIGKILL);
    wait(2000);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// True means only that the fork worked. A program that can't be executed still starts, and shows
// up as status 127 in wait().
bool Process::start(const std::vector<std::string>& argv, const RunOptions& options) {
  pid_ = spawn(wrapped_command(argv, options), options.cwd, &out_fd_, &err_fd_);
  return pid_ > 0;
}

// Waits up to timeout_ms for either pipe, then takes at most 4096 bytes from each. revents is also
// set on hang-up, where read() returns 0 and nothing is appended.
void Process::drain(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
  }
}

// Reaps the child as soon as it has ended. The status is kept because waitpid() can deliver it
// only once, and kill_now() and the destructor rely on it as the mark of a finished child.
bool Process::running() {
  if (status_) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = decode_status(status);
    return false;
  }
  return true;
}

// The negative pid addresses the whole group. After the child has been reaped its number may
// belong to another process, so no signal is sent then.
void Process::kill_now(int signal) {
  if (pid_ > 0 && !status_) ::kill(-pid_, signal);
}

RunResult Process::wait(int timeout_ms) {
  RunResult result;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Draining during the wait is essential: a child that fills a pipe blocks in write() and would
  // never exit. On timeout the group is killed, and the status is then normally 137.
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) {
      result.timed_out = true;
      kill_now(SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
      status_ = decode_status(status);
      break;
    }
    drain(20);
  }
  // Up to 50 reads of 4096 bytes, about 200 KiB for each pipe. The zero timeout avoids hanging on
  // a descendant that still holds a pipe open.
  for (int i = 0; i < 50; ++i) drain(0);  // what is left in the pipes
  // Set on both ways out of the loop, by running() or by the timeout branch.
  result.status = *status_;
  result.out = out_;
  result.err = err_;
  return result;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  Process p;
  if (!p.start(argv, options)) return {};
  return p.wait(options.timeout_ms);
}

// Built from nothing, because the program inherits no other variables. The data, config and cache
// directories lie under home, which keeps tests away from the real user's files. Only the
// sanitizer options are passed on from the caller, and an empty display leaves DISPLAY unset.
std::map<std::string, std::string> program_env(const std::string& home, const SessionBus& bus,
                                               const std::string& display) {
  std::map<std::string, std::string> env = {
      {"HOME", home},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"XDG_RUNTIME_DIR", home},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"LANG", "C.UTF-8"},
      {"NO_AT_BRIDGE", "1"},
  };
  if (!display.empty()) env["DISPLAY"] = display;
  if (const char* asan = getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
  if (const char* ubsan = getenv("UBSAN_OPTIONS")) env["UBSAN_OPTIONS"] = ubsan;
  return env;
}

// ---------------------------------------------------------------- session bus

SessionBus::SessionBus() : dir_("cnrbus") {}

SessionBus::~SessionBus() { stop(); }

bool SessionBus::start(const std::string& home,
                       const std::map<std::string, std::string>& extra_env) {
  fs::create_directories(service_dir());
  std::string config = dir_.file("bus.conf");
  std::ostringstream conf;
  conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
          "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
       << "<busconfig><type>session</type><listen>unix:tmpdir=" << dir_.path() << "</listen>\n"
       << "<auth>EXTERNAL</auth>\n"
       << "<servicedir>" << service_dir() << "</servicedir><standard_session_servicedirs/>\n"
       << "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" "
          "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
          "</busconfig>\n";
  write_file(config, conf.str());
  chmod(dir_.path().c_str(), 0777);  // the socket is made here; every test user may use it

  // The bus runs as the caller and passes this environment to what it starts.
  std::vector<std::string> cmd = {"env", "-i", "HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin",
                                  "XDG_RUNTIME_DIR=" + home};
  for (auto& [k, v] : extra_env) cmd.push_back(k + "=" + v);
  cmd.insert(cmd.end(),
             {"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config});
  int out_fd, err_fd;
  pid_ = spawn(cmd, "", &out_fd, &err_fd, dir_.file("bus.log"), true);
  if (pid_ <= 0) return false;
  // The daemon prints its address as one line once it listens, so a complete line also means it is
  // ready. Each byte may take up to 5 seconds. If the daemon exits without printing, the line
  // stays empty and start() returns false.
  std::string line;
  char c;
  pollfd pfd{out_fd, POLLIN, 0};
  while (poll(&pfd, 1, 5000) > 0 && read(out_fd, &c, 1) == 1 && c != '\n') line += c;
  out_fd_ = out_fd;  // kept open: the bus must never meet a closed pipe
  address_ = line;
  if (!address_.empty()) {
    // The socket belongs to the caller; let the test user connect too.
    for (auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("dbus-", 0) == 0) chmod(e.path().c_str(), 0777);
  }
  return !address_.empty();
}

// Waits without a limit until the daemon has ended. Resetting pid_ makes a second call, such as
// the one from the destructor, do nothing.
void SessionBus::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  address_.clear();
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

// Describes a service the bus can start on demand: a message to name makes the bus run exec. The
// file goes into the directory that start() names in the bus configuration.
bool SessionBus::add_service(const std::string& name, const std::string& exec) {
  return write_file(service_dir() + "/" + name + ".service",
                    "[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n");
}

// Asks the bus daemon itself, so the question doesn't start the service. False also covers a bus
// that can't be reached.
bool SessionBus::name_has_owner(const std::string& name) const {
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"DBUS_SESSION_BUS_ADDRESS", address_}};
  RunResult r = run(
      {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
      o);
  return r.status == 0 && r.out.find("boolean true") != std::string::npos;
}

// ---------------------------------------------------------------- X server

XServer::~XServer() { stop(); }

bool XServer::start() {
  // Made without close-on-exec, because the server must inherit the write end to report its
  // display number.
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets each time its last client
    // leaves, and a program that connects during the reset is refused
    // ("cannot open display"); tests start and end programs back to back.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x480x24", "-nolisten",
           "tcp", "-ac", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, a server that fails to start ends the read below at once
  // instead of after the 10 second timeout.
  close(fds[1]);
  std::string number;
  char c;
  pollfd pfd{fds[0], POLLIN, 0};
  while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // pid_ stays set on this path, so stop() still ends a server that was too slow to answer.
  if (number.empty()) return false;
  display_ = ":" + number;
  return true;
}

void XServer::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// ---------------------------------------------------------------- syslog

// Private mount namespaces need root and a real root mount (not a chroot).
static bool private_mounts_work() {
  // Tried once with a harmless command and remembered, since every capture asks and the answer
  // depends on the machine, not on the test.
  static const bool works = [] {
    if (!running_as_root()) return false;
    RunOptions o;
    o.as_test_user = false;
    o.env = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
    return run({"unshare", "-m", "--propagation", "private", "true"}, o).status == 0;
  }();
  return works;
}

SyslogCapture::SyslogCapture() : dir_("cnrlog") {
  path_ = dir_.file("log");
  // Without private mounts no socket is bound and no reader runs, so lines() stays empty.
  if (!private_mounts_work()) return;
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  // Programs under another user need write permission on the socket to send to it.
  chmod(path_.c_str(), 0666);
  reader_ = std::thread([this] { read_loop(); });
}

// The reader looks at stop_ at least every 50 ms or so. The socket is closed only after the join,
// so the thread never polls a closed descriptor.
SyslogCapture::~SyslogCapture() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
}

void SyslogCapture::read_loop() {
  char buf[8192];
  while (!stop_) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) continue;
    std::string msg(buf, static_cast<size_t>(n));
    // "<pri>Mmm dd hh:mm:ss ident[pid]: text" (no "[pid]" before openlog)
    size_t head = msg.find('>');
    // The timestamp takes 15 characters after '>', so head + 16 is the space behind it. In
    // "<13>Jan  5 10:20:30 prog[42]: hello" head is 3, the search starts at 19, and "hello" is
    // stored. A message that doesn't fit this form is kept whole.
    size_t colon = head == std::string::npos ? head : msg.find(": ", head + 16);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(colon == std::string::npos ? msg : msg.substr(colon + 2));
  }
}

std::vector<std::string> SyslogCapture::lines() {
  // Slept before taking the lock, as the reader needs the lock to store what arrives meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what is still in flight
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// ---------------------------------------------------------------- HTTP

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

// Binding to port 0 makes the kernel choose. The port is only found here, not reserved, so the
// caller should use it soon. 0 means failure.
int free_loopback_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Makes a real connection and drops it without sending anything, so the server sees one short
// visit for each call.
bool loopback_accepts(int port) {
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  bool up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(c);
  return up;
}

HttpServer::~HttpServer() { stop(); }

// Keeps the pid file, logs and temporary directories inside dir_, so the server needs none of the
// system's own paths. Running in the foreground without a master process makes pid_ the server
// itself. extra_config lands inside the server block, so it can hold locations but not http-level
// settings.
bool HttpServer::start(const std::string& root, const std::string& extra_config) {
  port_ = free_loopback_port();
  if (port_ == 0) return false;
  std::ostringstream conf;
  conf << "daemon off; master_process off; worker_processes 1; pid " << dir_.file("nginx.pid")
       << "; error_log " << dir_.file("error.log") << ";\n"
       << "events { worker_connections 64; }\n"
       << "http { access_log " << dir_.file("access.log") << "; client_body_temp_path "
       << dir_.file("body") << "; proxy_temp_path " << dir_.file("proxy") << "; fastcgi_temp_path "
       << dir_.file("fcgi") << "; uwsgi_temp_path " << dir_.file("uwsgi") << "; scgi_temp_path "
       << dir_.file("scgi") << ";\n"
       << "types { text/xml xml rss; video/mp4 mp4; image/png png; image/jpeg jpg; }\n"
       << "default_type application/octet-stream;\n"
       << "server { listen 127.0.0.1:" << port_ << "; root " << root << ";\n"
       << extra_config << "\n} }\n";
  write_file(dir_.file("nginx.conf"), conf.str());
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/sbin:/usr/bin:/bin"}};
  int out_fd, err_fd;
  pid_ = spawn({"nginx", "-p", dir_.path(), "-c", dir_.file("nginx.conf")}, "", &out_fd, &err_fd,
               dir_.file("stderr.log"));
  // Nothing reads the server's standard output. Its standard error goes to a file, so spawn() has
  // left no second descriptor to close.
  close(out_fd);
  // Readiness is tested by connecting, for up to 5 seconds. On failure the process, if any, is
  // left to stop().
  return eventually([&] { return loopback_accepts(port_); }, 5000);
}

void HttpServer::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// ---------------------------------------------------------------- GConf and X

bool gconf_set(const SessionBus& bus, const std::string& home, const std::string& type,
               const std::string& key, const std::string& value) {
  RunOptions o;
  o.env = program_env(home, bus);
  return run({"gconftool-2", "--type", type, "--set", key, value}, o).status == 0;
}

std::optional<std::string> gconf_get(const SessionBus& bus, const std::string& home,
                                     const std::string& key) {
  RunOptions o;
  o.env = program_env(home, bus);
  RunResult r = run({"gconftool-2", "--get", key}, o);
  // No output means no value, while a lone newline gives an empty string. Only one trailing
  // newline is removed, so newlines within the value survive.
  if (r.status != 0 || r.out.empty()) return std::nullopt;
  if (r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

bool close_window(const std::string& display, const std::string& name) {
  RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", display}};
  // A helper that finds no end within 10 seconds is killed, and its nonzero status then gives
  // false.
  o.timeout_ms = 10000;
  RunResult r = run({build_dir() + "/tests/cnr-close-window", name}, o);
  return r.status == 0;
}

void put_local_time_near_noon() {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  int offset = 12 - utc.tm_hour;  // hours east of UTC
  // The sign in TZ is reversed: "TST-3" lies east of UTC. At 09:40 UTC the offset is 3 and local
  // time is 12:40; at 20:10 it is -8, which gives "TST+8" and 12:10.
  std::string tz = offset >= 0 ? "TST-" + std::to_string(offset) : "TST+" + std::to_string(-offset);
  g_setenv("TZ", tz.c_str(), TRUE);
  tzset();
}

// Runs the default main context without blocking and sleeps 2 ms only when nothing was dispatched.
// done() is called once more at the end, so a condition met just as time runs out still counts. It
// must therefore bear being called again after it has returned true.
bool iterate_until(const std::function<bool()>& done, int timeout_ms) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  while (!done() && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

// Turns each run of other characters into one underscore, with none at either end: "Drops --
// twice!" becomes "Drops_twice". Descriptions that differ only in punctuation give the same name,
// so callers that need unique names must vary the words.
std::string case_name(const std::string& description) {
  std::string name;
  for (char c : description) {
    if (g_ascii_isalnum(c))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "unnamed" : name;
}

}  // namespace cnrtest
