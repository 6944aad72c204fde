// Real UPnP media servers for tests: minidlna and rygel serving a folder of
// GStreamer-made media, on loopback inside a private network namespace that
// the test program enters before main(), so that nothing they announce or
// serve leaves the machine. Without root there is no namespace, and the tests
// that need the servers skip.
#pragma once

#include <glib.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "harness.h"
#include "test_env.h"

namespace upnptest {

struct NetNamespace {
  bool ready = false;
  std::string why_not = "the media-server tests need root for a private network namespace";
};

inline NetNamespace& netns() {
  static NetNamespace n;
  return n;
}

inline bool sh(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Loopback up, with multicast, and the SSDP group routed to it.
inline void enter_private_network() {
  // libsoup's proxy lookup reads GSettings; through dconf that means a bus
  // connection of dconf's own, which ends the program with SIGTERM when the
  // harness stops the private bus at the end.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (geteuid() != 0) return;
  if (unshare(CLONE_NEWNET) != 0) {
    netns().why_not = "cannot make a private network namespace here";
    return;
  }
  if (!sh("ip link set lo up && ip link set lo multicast on && "
          "ip route add 239.0.0.0/8 dev lo")) {
    netns().why_not = "cannot set up loopback in the private network namespace";
    return;
  }
  netns().ready = true;
}

// Runs before main(), while the process has one thread.
inline const bool net_entered = (enter_private_network(), true);

#define SERVERS_OR_SKIP()                                                    \
  do {                                                                       \
    if (!upnptest::netns().ready) GTEST_SKIP() << upnptest::netns().why_not; \
  } while (0)

enum class Kind { kMinidlna, kRygel };

inline const char* name_of(Kind k) { return k == Kind::kMinidlna ? "minidlna" : "rygel"; }
inline int port_of(Kind k) { return k == Kind::kMinidlna ? 18200 : 18300; }

// The media folder: a one-second clip with its cover, a sub-folder, and a
// folder of `many` hard links to the clip.
class Media {
 public:
  explicit Media(int many) {
    clip_ = dir_.file("media/clip.mp4");
    std::string m = dir_.path() + "/media";
    ok_ = sh("mkdir -p " + m + "/sub " + m + "/many && cd " + m +
             " && gst-launch-1.0 -q videotestsrc num-buffers=25 ! "
             "video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast "
             "bitrate=256 ! mp4mux ! filesink location=clip.mp4 && "
             "gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=ball ! "
             "video/x-raw,width=160,height=120 ! jpegenc ! filesink location=clip.jpg && "
             "gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=ball ! "
             "video/x-raw,width=128,height=96 ! pngenc ! filesink location=../clip.png && "
             "cp clip.mp4 sub/inner.mp4 && cd many && i=0 && while [ $i -lt " +
             std::to_string(many) +
             " ]; do ln ../clip.mp4 f$(printf %05d $i).mp4; i=$((i+1)); done");
  }
  bool ok() const { return ok_; }
  std::string folder() const { return dir_.path() + "/media"; }
  const std::string& clip() const { return clip_; }
  // The clip's thumbnail in the freedesktop thumbnail cache form.
  std::string thumbnail() const { return dir_.file("clip.png"); }

 private:
  cnrtest::TempDir dir_{"cnrmedia"};
  std::string clip_;
  bool ok_ = false;
};

// One server program over the media folder, with its own state folder.
class Server {
 public:
  Server(Kind kind, const Media& media) : kind_(kind), media_(media) {}
  ~Server() { stop(); }
  bool start() {
    std::string d = state_.path();
    cnrtest::RunOptions o;
    o.as_test_user = false;
    if (kind_ == Kind::kMinidlna) {
      cnrtest::write_file(state_.file("minidlna.conf"),
                          "media_dir=V," + media_.folder() + "\ndb_dir=" + d + "/db\nlog_dir=" + d +
                              "\nport=18200\nnetwork_interface=lo\ninotify=no\n"
                              "friendly_name=Test MiniDLNA\nlog_level=general,artwork,database,"
                              "inotify,scanner,metadata,http,ssdp,tivo=off" +
                              std::string(log_requests_ ? ",http=debug" : "") + "\n");
      o.env = {{"PATH", "/usr/sbin:/usr/bin:/bin"}, {"HOME", d}};
      return process_.start({"/bin/sh", "-c",
                             "exec setpriv --pdeathsig KILL minidlnad -S -f " + d +
                                 "/minidlna.conf -P " + d + "/minidlna.pid > " + d + "/log 2>&1"},
                            o);
    }
    // rygel takes video thumbnails from the desktop's thumbnail cache.
    gchar* uri = g_filename_to_uri(media_.clip().c_str(), nullptr, nullptr);
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
    std::string cache = d + "/cache/thumbnails/normal";
    sh("mkdir -p " + cache + " && cp " + media_.thumbnail() + " " + cache + "/" + md5 + ".png");
    g_free(md5);
    g_free(uri);
    cnrtest::write_file(
        state_.file("config/rygel.conf"),
        "[general]\ninterface=lo\nport=18300\nipv6=false\nenable-transcoding=false\n"
        "[MediaExport]\nenabled=true\nuris=" +
            media_.folder() +
            "\n[Tracker]\nenabled=false\n[Tracker3]\nenabled=false\n"
            "[Playbin]\nenabled=false\n[GstLaunch]\nenabled=false\n");
    o.env = {{"PATH", "/usr/bin:/bin"},
             {"HOME", d},
             {"XDG_CONFIG_HOME", d + "/config"},
             {"XDG_CACHE_HOME", d + "/cache"},
             {"XDG_DATA_HOME", d + "/data"},
             {"DBUS_SESSION_BUS_ADDRESS", cnrtest::env().bus().address()}};
    return process_.start(
        {"/bin/sh", "-c", "exec setpriv --pdeathsig KILL rygel > " + d + "/log 2>&1"}, o);
  }
  void stop() {
    if (process_.pid() > 0 && process_.running()) {
      process_.kill_now(SIGTERM);
      process_.wait(5000);
    }
  }
  Kind kind() const { return kind_; }
  // Before start: minidlna logs every HTTP request it answers.
  void log_requests(bool on) { log_requests_ = on; }
  // The logged requests for paths that begin with prefix ("/AlbumArt/").
  int requests(const std::string& prefix) const {
    std::string log = cnrtest::read_file(state_.file("minidlna.log")).value_or("");
    std::string needle = "HTTP REQUEST: GET " + prefix;
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  bool log_requests_ = false;
  Kind kind_;
  const Media& media_;
  cnrtest::TempDir state_{"cnrupnpd"};
  cnrtest::Process process_;
};

// minidlna and rygel over one media folder, for the tests that run on both;
// the media outlives them.
class BothServers {
 public:
  explicit BothServers(const Media& media, bool log_requests = false) {
    for (Kind k : {Kind::kMinidlna, Kind::kRygel}) {
      at(k) = std::make_unique<Server>(k, media);
      at(k)->log_requests(log_requests);
    }
  }
  // Starts both; a failure names the server that did not come up.
  testing::AssertionResult start() {
    for (auto& s : servers_)
      if (!s->start()) return testing::AssertionFailure() << name_of(s->kind()) << " did not start";
    return testing::AssertionSuccess();
  }
  Server& operator[](Kind k) { return *at(k); }

 private:
  std::unique_ptr<Server>& at(Kind k) { return servers_[static_cast<int>(k)]; }
  std::unique_ptr<Server> servers_[2];
};

}  // namespace upnptest
