// A library of generated feeds for the start-up and refresh benchmarks: the
// feeds (each item with its own thumbnail) served by nginx on loopback, an
// OPML catalogue of them, and the library built from that catalogue by the
// engine's own catalogue import, as a first start does.
#ifndef CNR_BENCH_LIBRARY_H
#define CNR_BENCH_LIBRARY_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine_if.h"
#include "harness.h"
#include "iptv_config.h"
#include "kesto.h"
#include "netvo.h"
#include "network.h"
#include "test_env.h"

namespace bench {

inline double now_s() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline int env_int(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? atoi(v) : fallback;
}

inline bool pump_until(const std::function<bool()>& done, double timeout_s) {
  double end = now_s() + timeout_s;
  while (!done() && now_s() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  return done();
}

inline size_t files_in(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Lines of nginx's access log, and how many of them ask for a path under
// the given prefix.
inline std::vector<std::string> log_lines(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline size_t requests_for(const std::vector<std::string>& lines, const std::string& prefix,
                           const std::string& status = "") {
  size_t n = 0;
  for (const auto& l : lines) {
    size_t q = l.find("\"GET " + prefix);
    if (q == std::string::npos) continue;
    if (!status.empty() && l.find("\" " + status + " ", q) == std::string::npos) continue;
    ++n;
  }
  return n;
}

// The feeds, the catalogue and the thumbnails, served on loopback.
class FeedServer {
 public:
  FeedServer(int feeds, int items) : feeds_(feeds), items_(items) {}

  bool start() {
    chmod(www_.path().c_str(), 0755);
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    gdk_pixbuf_fill(p, 0x3366aaff);
    bool saved = gdk_pixbuf_save(p, www_.file("thumb.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
    if (!saved) return false;
    // Every thumbnail address is answered with the one image.
    if (!nginx_.start(www_.path(), "location /t/ { try_files /thumb.png =404; }")) return false;
    write_all(0);
    std::string opml =
        "<?xml version=\"1.0\"?>\n<opml version=\"2.0\" xmlns:cnr=\"urn:x-cinerra:catalogue:1\">"
        "<head><title>Bench catalogue</title></head><body>\n";
    for (int f = 0; f < feeds_; ++f)
      opml += "<outline type=\"rss\" text=\"Bench feed " + std::to_string(f) + "\" xmlUrl=\"" +
              feed_url(f) + "\" cnr:serviceType=\"vod\"/>\n";
    return cnrtest::write_file(www_.file("catalogue.opml"), opml + "</body></opml>\n");
  }

  // Writes every feed again; a new generation differs in its build date
  // only, so the items stay the same but the server sends the file again.
  void write_all(int generation) {
    for (int f = 0; f < feeds_; ++f) {
      std::string path = www_.file("f/" + std::to_string(f) + ".rss");
      g_mkdir_with_parents(www_.file("f").c_str(), 0755);
      cnrtest::write_file(path, feed(f, generation));
      // nginx's entity tag is modification time and size.
      struct timespec t[2] = {{0, UTIME_NOW}, {1700000000 + generation * 1000, 0}};
      utimensat(AT_FDCWD, path.c_str(), t, 0);
    }
  }

  std::string feed(int f, int generation) const {
    std::string base = nginx_.url("");
    std::string n = std::to_string(f);
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:media=\"http://search.yahoo.com/mrss/\">\n<channel>\n"
        "<title>Bench feed " +
        n + "</title><link>" + base +
        "/</link>"
        "<description>Generated feed " +
        n +
        "</description>"
        "<lastBuildDate>Tue, 15 Dec 2026 " +
        std::to_string(10 + generation % 10) +
        ":00:00 +0000</lastBuildDate>\n"
        "<image><url>" +
        base + "/t/logo-" + n + ".png</url><title>Bench</title><link>" + base +
        "/</link></image>\n";
    std::string filler(760, 'x');
    for (int i = 0; i < items_; ++i) {
      std::string id = n + "-" + std::to_string(i);
      s += "<item><title>Episode " + id + "</title><link>" + base + "/e/" + id +
           "</link>"
           "<guid isPermaLink=\"false\">bench-" +
           id +
           "</guid>"
           "<pubDate>Tue, 15 Dec 2026 20:00:00 +0000</pubDate>"
           "<description><![CDATA[<p>Episode " +
           id + ": " + filler +
           "</p>]]></description>"
           "<enclosure url=\"" +
           base + "/v/" + id +
           ".mp4\" length=\"12345678\" type=\"video/mp4\"/>"
           "<media:thumbnail url=\"" +
           base + "/t/" + id + ".png\"/></item>\n";
    }
    return s + "</channel>\n</rss>\n";
  }

  std::string feed_url(int f) const { return nginx_.url("/f/" + std::to_string(f) + ".rss"); }
  std::string catalogue_url() const { return nginx_.url("/catalogue.opml"); }
  std::string catalogue_file() const { return www_.file("catalogue.opml"); }
  std::string access_log() const { return nginx_.access_log(); }
  int feeds() const { return feeds_; }
  int items() const { return items_; }

 private:
  int feeds_, items_;
  cnrtest::TempDir www_{"cnrbenchwww"};
  cnrtest::HttpServer nginx_;
};

// The engine of this process, on the harness's bus and home.
class InProcessEngine {
 public:
  bool start() {
    kesto_ = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
    if (kesto_ == nullptr) return false;
    config_ = iptv_get_application_config(kesto_);
    if (config_ == nullptr) return false;
    config_->memory_type = 1;
    netvo_force_state(NETVO_FORCE_ONLINE);
    GError* error = nullptr;
    if (!UIC_init_engine(config_, kesto_, TRUE, &error)) {
      fprintf(stderr, "engine: %s\n", error != nullptr ? error->message : "?");
      return false;
    }
    network_connect();
    return pump_until([] { return network_connected() != FALSE; }, 5);
  }
  void stop() {
    if (config_ == nullptr) return;
    UIC_shutdown_engine();
    iptv_free_config(config_);
    config_ = nullptr;
    kesto_deinitialize(kesto_);
    kesto_ = nullptr;
  }
  ~InProcessEngine() { stop(); }

 private:
  kesto_context_t* kesto_ = nullptr;
  iptv_application_config_t* config_ = nullptr;
};

struct Results {
  std::atomic<int> done{0}, failed{0};
  static void on_result(gint, UIC_service_status_t status, gpointer self) {
    auto* r = static_cast<Results*>(self);
    if (status != UIC_SERVICE_OK) r->failed++;
    r->done++;
  }
};

inline std::string cache_dir() { return std::string(g_get_home_dir()) + "/cinerra/cache"; }

// Waits until the icon cache has stopped growing for a moment.
inline size_t settle_icons(double quiet_s, double timeout_s) {
  size_t last = files_in(cache_dir());
  double changed = now_s(), end = now_s() + timeout_s;
  while (now_s() < end && now_s() - changed < quiet_s) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(20000);
    size_t n = files_in(cache_dir());
    if (n != last) {
      last = n;
      changed = now_s();
    }
  }
  return last;
}

// Builds the library of this process's home from the server's catalogue.
// Returns the seconds the catalogue took until every feed was reported.
inline double build_library(FeedServer& server, InProcessEngine& engine) {
  if (!engine.start()) return -1;
  Results r;
  double t0 = now_s();
  UIC_add_service_from_file(SERVICE_TYPE_SPF, server.catalogue_url().c_str(), nullptr, nullptr,
                            Results::on_result, &r, nullptr, nullptr);
  if (!pump_until([&] { return r.done.load() >= server.feeds(); }, 300)) return -1;
  double took = now_s() - t0;
  if (r.failed.load() > 0) fprintf(stderr, "%d feeds failed\n", r.failed.load());
  settle_icons(1.5, 300);
  return took;
}

// A program run as the test user, with its peak resident set.
struct Child {
  pid_t pid = -1;
  double started = 0;
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    started = now_s();
    // Closed by the exec: until then the child is a copy of this process,
    // and its high water mark would be ours.
    int exec_done[2];
    if (pipe2(exec_done, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid != 0) {
      close(exec_done[1]);
      char c;
      while (pid > 0 && read(exec_done[0], &c, 1) < 0 && errno == EINTR) {
      }
      close(exec_done[0]);
      return pid > 0;
    }
    close(exec_done[0]);
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (cnrtest::running_as_root()) {
      if (setgroups(0, nullptr) != 0 || setgid(cnrtest::test_gid()) != 0 ||
          setuid(cnrtest::test_uid()) != 0)
        _exit(126);
    }
    std::vector<std::string> kv;
    for (const auto& [k, v] : env) kv.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : kv) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // Non-blocking; true once it ended. The peak is the program's own high
  // water mark, read while it runs: the rusage of wait4 would report at
  // least this process's size, which the child carried until its exec.
  bool ended(int* status, long* peak_kb) {
    *peak_kb = std::max(*peak_kb, high_water_kb());
    pid_t r = waitpid(pid, status, WNOHANG);
    return r == pid;
  }
  long high_water_kb() const {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
  }
  void kill_all() {
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
};

}  // namespace bench

#endif
