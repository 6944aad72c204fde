// CPU use of a recording: the IPTV recorder (cnr-iptv-recorder, started by
// the private session bus as the device starts it) recording a loopback
// HTTP MPEG-TS stream (ffmpeg -listen from the test harness: 1280x720 H.264
// at 4 Mbit/s with AAC sound), beside `ffmpeg -i URL -c copy -t SPAN` of the
// same stream, alternately in the same run. Ours: the recorder process's
// user+system time from the request until the recording is in My Videos
// (the recorder runs already; what its start costs is printed apart).
// Theirs: the whole ffmpeg process (getrusage of the child). Needs the
// staged installation (ctest -R stage_install).
//
//   bench_iptv_record     (BENCH_RUNS, default 5; BENCH_SECONDS, default 20;
//                          BENCH_KBPS, default 4000)
//
// Prints medians, the bytes each wrote and the ratio (goal: at most 1.2).
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cnrsd_fixture.h"
#include "harness.h"
#include "iptv_recorder_bus.h"
#include "live_streams.h"

namespace {

namespace fs = std::filesystem;

int env_int(const char* name, int fallback) {
  const char* v = g_getenv(name);
  return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

double now_s() { return g_get_monotonic_time() / 1e6; }

// User plus system time of a process so far, in seconds (its finished
// threads included).
double cpu_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = atof(f.c_str());
    if (i == 15) stime = atof(f.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::uintmax_t bytes_in(const std::string& dir) {
  std::uintmax_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

struct Sample {
  double cpu = -1;   // seconds
  double wall = -1;  // seconds
  std::uintmax_t bytes = 0;
};

class RecordBench : public ::testing::Test {
 protected:
  void SetUp() override {
    cnrtest::SessionBus& bus = cnrtest::env().bus();
    ASSERT_TRUE(cnrtest::gconf_set(bus, cnrsdtest::home(), "string",
                                   "/apps/cinerra/internal_mmc_path", library_.path()));
    cnrsdtest::prepare_services();
    ASSERT_TRUE(bus.add_service(
        IPTV_RECORDER_NAME,
        cnrsdtest::service_exec(cnrtest::staged("bin/cnr-iptv-recorder"), cnrsdtest::cnrsd_log())));
    ASSERT_TRUE(stream_.start());
    changed_ = g_dbus_connection_signal_subscribe(
        cnrsdtest::bus(), IPTV_RECORDER_NAME, IPTV_RECORDER_INTERFACE, "changed",
        IPTV_RECORDER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer p) { ++*static_cast<int*>(p); },
        &changes_, nullptr);
  }
  void TearDown() override {
    g_dbus_connection_signal_unsubscribe(cnrsdtest::bus(), changed_);
    if (HasFailure())
      fprintf(stderr, "%s\n", cnrtest::read_file(cnrsdtest::cnrsd_log()).value_or("").c_str());
  }

  void wait_for_server() {
    cnrtest::eventually([&] { return cnrtest::loopback_listening(stream_.port()); }, 10000);
  }

  std::string list() {
    return cnrsdtest::call(IPTV_RECORDER_NAME, IPTV_RECORDER_PATH, IPTV_RECORDER_INTERFACE, "list",
                           g_variant_new("(s)", kOwner));
  }

  // One recording of `seconds` through the recorder's bus interface, as the
  // plug-in asks for one that is due.
  Sample ours(int seconds) {
    Sample s;
    if (list().rfind("error", 0) == 0) return s;  // starts the recorder
    pid_t pid = cnrsdtest::owner_pid(IPTV_RECORDER_NAME);
    start_cpu_.push_back(cpu_of(pid));
    wait_for_server();
    std::uintmax_t before = bytes_in(library_.path());
    double cpu0 = cpu_of(pid), t0 = now_s();
    gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    std::string added = cnrsdtest::call(
        IPTV_RECORDER_NAME, IPTV_RECORDER_PATH, IPTV_RECORDER_INTERFACE, "add",
        g_variant_new("(ssssssuxx)", kOwner, "Bench Recording", "", stream_.url().c_str(), "Bench",
                      "", 1u, now, now + seconds));
    if (added.rfind("error", 0) == 0) {
      fprintf(stderr, "add: %s\n", added.c_str());
      return s;
    }
    // Each change is signalled; the list is asked only then, so that the
    // asking costs the recorder next to nothing.
    bool done = false;
    double limit = t0 + seconds + 30;
    while (!done && now_s() < limit) {
      int seen = changes_;
      while (changes_ == seen && now_s() < limit) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
      }
      done = list() == "([],)";
    }
    if (!done) return s;
    s.cpu = cpu_of(pid) - cpu0;
    s.wall = now_s() - t0;
    s.bytes = bytes_in(library_.path()) - before;
    std::string failures = cnrsdtest::call(IPTV_RECORDER_NAME, IPTV_RECORDER_PATH,
                                           IPTV_RECORDER_INTERFACE, "take_failures",
                                           g_variant_new("(s)", kOwner));
    if (failures != "([],)") {
      fprintf(stderr, "recorder: %s\n", failures.c_str());
      s.cpu = -1;
    }
    clear(library_.file("cinerra/videos"));
    return s;
  }

  Sample theirs(int seconds) {
    Sample s;
    wait_for_server();
    std::string out = copies_.file("copy.ts");
    std::string span = std::to_string(seconds);
    double t0 = now_s();
    pid_t pid = fork();
    if (pid == 0) {
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-nostats", "-loglevel", "error", "-i",
             stream_.url().c_str(), "-c", "copy", "-t", span.c_str(), "-f", "mpegts", "-y",
             out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      return s;
    s.wall = now_s() - t0;
    s.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
            ru.ru_stime.tv_usec / 1e6;
    s.bytes = bytes_in(copies_.path());
    clear(copies_.path());
    return s;
  }

  static void clear(const std::string& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
  }

  static constexpr const char* kOwner = "http://bench.invalid/list.m3u";
  cnrtest::TempDir library_{"cnrbenchrec"};
  cnrtest::TempDir copies_{"cnrbenchcopy"};
  cnrtest::LiveStream stream_{cnrtest::LiveKind::kHttpTs, {1280, 720, env_int("BENCH_KBPS", 4000)}};
  guint changed_ = 0;
  int changes_ = 0;
  std::vector<double> start_cpu_;
};

TEST_F(RecordBench, RecordingCpuBesideFfmpegCopy) {
  int runs = env_int("BENCH_RUNS", 5), seconds = env_int("BENCH_SECONDS", 20);
  std::vector<Sample> ours_s, theirs_s;
  for (int i = 0; i < runs; ++i) {
    // Turn about, so that a change in the machine's load falls on both.
    Sample a, b;
    if (i % 2 == 0) {
      a = ours(seconds);
      b = theirs(seconds);
    } else {
      b = theirs(seconds);
      a = ours(seconds);
    }
    printf(
        "run %d: recorder %.2f s CPU in %.1f s (%.1f MB), ffmpeg %.2f s CPU in %.1f s (%.1f MB)\n",
        i + 1, a.cpu, a.wall, a.bytes / 1e6, b.cpu, b.wall, b.bytes / 1e6);
    fflush(stdout);
    EXPECT_GT(a.cpu, 0) << "run " << i + 1;
    EXPECT_GT(b.cpu, 0) << "run " << i + 1;
    if (a.cpu > 0) ours_s.push_back(a);
    if (b.cpu > 0) theirs_s.push_back(b);
  }
  auto med = [](const std::vector<Sample>& v, double Sample::*field) {
    std::vector<double> x;
    for (const Sample& s : v) x.push_back(s.*field);
    return median(x);
  };
  auto mb = [](const std::vector<Sample>& v) {
    std::vector<double> x;
    for (const Sample& s : v) x.push_back(s.bytes / 1e6);
    return median(x);
  };
  double o = med(ours_s, &Sample::cpu), t = med(theirs_s, &Sample::cpu);
  printf("\nHTTP MPEG-TS 1280x720 H.264 + AAC at %d kbit/s, %d s recordings, %d runs, medians\n",
         env_int("BENCH_KBPS", 4000), seconds, runs);
  printf("%-30s %12s %14s %8s\n", "measure", "recorder", "ffmpeg -c copy", "ratio");
  printf("%-30s %10.3f s %12.3f s %8.2f\n", "CPU (user+system)", o, t, t > 0 ? o / t : -1.0);
  printf("%-30s %10.1f s %12.1f s\n", "wall", med(ours_s, &Sample::wall),
         med(theirs_s, &Sample::wall));
  printf("%-30s %9.1f MB %11.1f MB\n", "written", mb(ours_s), mb(theirs_s));
  printf("%-30s %10.3f s\n", "recorder start (not counted)", median(start_cpu_));
  printf("(goal: ratio <= 1.2)\n");
}

}  // namespace
