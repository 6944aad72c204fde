// Real memory cards for tests: the test program enters a private mount
// namespace before main() (while it is still one thread), puts a tmpfs over
// /media there, leaves a small root helper behind in that namespace and runs
// as the unprivileged test user. Cards are small file-system images that the
// helper loop-mounts at the device's mount points, so that GIO's
// volume monitor sees real mount events and statfs real free space. The host's
// /media is never touched. Without root nothing of this happens and the tests
// that need cards skip.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace cards {

inline constexpr const char* kRemovable = "/media/mmc1";
inline constexpr const char* kInternal = "/media/mmc2";
inline constexpr const char* kOther = "/media/other";

struct Namespace {
  bool ready = false;
  std::string why_not;
  uid_t uid = 0;
  gid_t gid = 0;
  int helper = -1;  // socket to the root helper
};

inline Namespace& ns() {
  static Namespace n;
  return n;
}

// The root helper: runs the commands it is sent (arguments separated by NUL)
// and answers with the exit status and the output. It lives in the test's
// mount namespace and ends with the test program.
// When the test program ends, however it ends, its socket closes and the
// helper detaches the cards: daemons the program started may outlive it in
// the namespace and would otherwise keep the images' loop devices.
[[noreturn]] inline void serve_as_root(int sock) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = recv(sock, buf.data(), buf.size() - 1, 0);
    if (n <= 0) {
      for (const char* point : {kRemovable, kInternal, kOther}) umount2(point, MNT_DETACH);
      _exit(0);
    }
    std::vector<char*> argv;
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(buf.data() + i)) + 1)
      argv.push_back(buf.data() + i);
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) _exit(1);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string reply(4, '\0');
    char chunk[4096];
    ssize_t got;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0)
      reply.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    memcpy(reply.data(), &code, 4);
    send(sock, reply.data(), std::min<size_t>(reply.size(), 60000), 0);
  }
}

inline void enter_private_media() {
  Namespace& n = ns();
  if (geteuid() != 0) {
    n.why_not = "needs root for a private mount namespace and loop mounts";
    return;
  }
  const passwd* pw = getpwnam(cnrtest::kTestUser);
  if (pw == nullptr) {
    n.why_not = "the test user does not exist";
    return;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("cnrmedia", "/media", "tmpfs", 0, "mode=0755") != 0) {
    n.why_not = "cannot make a private mount namespace here";
    return;
  }
  mkdir(kRemovable, 0755);
  mkdir(kInternal, 0755);
  mkdir(kOther, 0755);
  n.uid = pw->pw_uid;
  n.gid = pw->pw_gid;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) abort();
  pid_t helper = fork();
  if (helper < 0) abort();
  if (helper == 0) {
    close(pair[0]);
    serve_as_root(pair[1]);
  }
  close(pair[1]);
  n.helper = pair[0];
  // The test program itself is the unprivileged user, wholly.
  if (initgroups(pw->pw_name, pw->pw_gid) != 0 || setresgid(n.gid, n.gid, n.gid) != 0 ||
      setresuid(n.uid, n.uid, n.uid) != 0) {
    fprintf(stderr, "cannot switch to the test user\n");
    abort();
  }
  n.ready = true;
}

// Runs before main(): the namespace must be made while the process has one thread.
inline const bool entered = (enter_private_media(), true);

// Runs a command as root through the helper.
inline bool run_as_root(const std::vector<std::string>& argv, std::string* output = nullptr) {
  std::string message;
  for (const auto& a : argv) message.append(a).push_back('\0');
  if (send(ns().helper, message.data(), message.size(), 0) < 0) return false;
  std::vector<char> reply(65536);
  ssize_t n = recv(ns().helper, reply.data(), reply.size(), 0);
  if (n < 4) return false;
  int code = 0;
  memcpy(&code, reply.data(), 4);
  std::string out(reply.data() + 4, static_cast<size_t>(n - 4));
  if (code != 0) fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.c_str());
  if (output != nullptr) *output = out;
  return code == 0;
}

inline bool run_quiet(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gint status = -1;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gboolean ok = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             &out, &err, &status, nullptr);
  if (!ok || status != 0) fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), out, err);
  g_free(out);
  g_free(err);
  return ok && status == 0;
}

inline guint64 free_bytes(const std::string& path) {
  struct statfs s;
  if (statfs(path.c_str(), &s) != 0) return 0;
  return static_cast<guint64>(s.f_bfree) * s.f_bsize;
}

// One card: an image file and where it is mounted.
class Card {
 public:
  enum class Fs { kExt2, kVfat };
  Card(int mib, Fs fs = Fs::kExt2) : fs_(fs) {
    image_ = dir_.file("card.img");
    int fd = open(image_.c_str(), O_CREAT | O_WRONLY, 0600);
    ok_ = fd >= 0 && ftruncate(fd, static_cast<off_t>(mib) << 20) == 0;
    if (fd >= 0) close(fd);
    if (fs == Fs::kExt2) {
      ok_ = ok_ && run_quiet({"/usr/sbin/mkfs.ext2", "-q", "-F", "-m", "0", "-b", "1024", image_});
    } else {
      ok_ = ok_ && run_quiet({"/usr/sbin/mkfs.vfat", image_});
    }
  }
  ~Card() {
    if (!at_.empty()) unmount();
  }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  bool ok() const { return ok_; }

  bool mount_at(const std::string& point) {
    std::vector<std::string> argv{"/usr/bin/mount", "-o", "loop", image_, point};
    if (fs_ == Fs::kVfat) {
      argv[2] = "loop,uid=" + std::to_string(ns().uid) + ",gid=" + std::to_string(ns().gid) +
                ",umask=077";
    }
    if (!run_as_root(argv)) return false;
    if (fs_ == Fs::kExt2 &&
        !run_as_root(
            {"/usr/bin/chown", std::to_string(ns().uid) + ":" + std::to_string(ns().gid), point})) {
      return false;
    }
    at_ = point;
    return true;
  }
  bool unmount() {
    bool ok = run_as_root({"/usr/bin/umount", at_});
    if (ok) at_.clear();
    return ok;
  }
  // Detaches the file system at once, as a card pulled out: it lives on
  // unseen while files on it are open.
  bool unmount_lazily() {
    bool ok = run_as_root({"/usr/bin/umount", "-l", at_});
    if (ok) at_.clear();
    return ok;
  }
  // True once no loop device holds the image any more (nothing is open on it).
  bool released() {
    std::string out;
    return run_as_root({"/usr/sbin/losetup", "-j", image_}, &out) && out.empty();
  }
  const std::string& at() const { return at_; }

  // Writes filler files until statfs reports exactly target bytes free
  // (ext2 with 1 KiB blocks; small files use direct blocks only).
  bool fill_to(guint64 target) {
    if (free_bytes(at_) < target) return false;
    std::string dir = at_ + "/filler";
    mkdir(dir.c_str(), 0700);
    for (int n = 0; n < 100000; ++n) {
      guint64 now = free_bytes(at_);
      if (now == target) return true;
      if (now < target) {
        // A new directory block overshot: give the last file back, go by single blocks.
        if (n == 0 || unlink(last_.c_str()) != 0) return false;
        single_blocks_ = true;
        continue;
      }
      guint64 blocks = (now - target) / 1024;
      guint64 chunk = blocks > 4096 ? blocks - 2048
                                    : (single_blocks_ ? 1 : std::min<guint64>(blocks, 12));
      last_ = dir + "/f" + std::to_string(n);
      if (!write_blocks(last_, chunk)) return false;
    }
    return false;
  }

 private:
  bool write_blocks(const std::string& file, guint64 blocks) {
    int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::string block(1024, 'f');
    bool ok = true;
    for (guint64 i = 0; i < blocks && ok; ++i) ok = write(fd, block.data(), block.size()) == 1024;
    ok = fsync(fd) == 0 && ok;
    close(fd);
    return ok;
  }

  cnrtest::TempDir dir_{"cnrcard"};
  std::string image_;
  std::string at_;
  std::string last_;
  bool single_blocks_ = false;
  Fs fs_;
  bool ok_ = false;
};

// Runs the default main context until done() holds or timeout_ms passed.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  return cnrtest::iterate_until(done, timeout_ms);
}

// Whether cards can be had here: the namespace, and a loop mount that works
// (containers may lack loop devices). Tried once per program.
inline bool available() {
  static const bool ok = [] {
    if (!ns().ready) return false;
    Card probe(1);
    if (!probe.ok() || !probe.mount_at(kOther) || !probe.unmount()) {
      ns().why_not = "loop-mounting a file-system image fails here";
      return false;
    }
    return true;
  }();
  return ok;
}

#define CARDS_OR_SKIP()                                                                       \
  do {                                                                                        \
    if (!cards::available()) GTEST_SKIP() << "no real memory cards: " << cards::ns().why_not; \
  } while (0)

}  // namespace cards
