// Refresh at library scale: a library of generated feeds (default 100 x 200,
// built by the engine's catalogue import from nginx on loopback) refreshed
// with every feed unchanged (the server answers 304) and with every feed
// changed (the same items in a new file, 200), timed until the engine has
// reported every service finished, with the requests read from nginx's log;
// beside `gpo update` on the same feeds when gPodder is installed. Medians of
// BENCH_RUNS (default 5) runs of each.
//
//   bench_refresh        (BENCH_FEEDS, BENCH_ITEMS, BENCH_RUNS)
#include <gtest/gtest.h>

#include "library.h"

namespace {

struct Pass {
  double seconds = 0;
  size_t feeds = 0, feeds_200 = 0, images = 0;
};

// Counts what the server was asked for since the log had `from` lines.
void count_requests(const bench::FeedServer& server, size_t from, Pass* p) {
  auto lines = bench::log_lines(server.access_log());
  std::vector<std::string> since(lines.begin() + static_cast<long>(std::min(from, lines.size())),
                                 lines.end());
  p->feeds = bench::requests_for(since, "/f/");
  p->feeds_200 = bench::requests_for(since, "/f/", "200");
  p->images = bench::requests_for(since, "/t/");
}

Pass cinerra_refresh(bench::FeedServer& server, GArray* ids) {
  Pass p;
  size_t before = bench::log_lines(server.access_log()).size();
  bench::Results r;
  double t0 = bench::now_s();
  UIC_update_services(ids, bench::Results::on_result, &r, nullptr);
  bench::pump_until([&] { return r.done.load() >= static_cast<int>(ids->len); }, 300);
  p.seconds = bench::now_s() - t0;
  if (r.failed.load() > 0) fprintf(stderr, "%d refreshes failed\n", r.failed.load());
  // Icon requests a refresh starts come after its result: let them end
  // (the server's log stands still for a second).
  size_t lines = 0;
  double still = bench::now_s(), end = bench::now_s() + 300;
  while (bench::now_s() - still < 1.0 && bench::now_s() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(20000);
    size_t n = bench::log_lines(server.access_log()).size();
    if (n != lines) {
      lines = n;
      still = bench::now_s();
    }
  }
  count_requests(server, before, &p);
  return p;
}

Pass gpo_update(bench::FeedServer& server, const std::string& home) {
  Pass p;
  size_t before = bench::log_lines(server.access_log()).size();
  cnrtest::RunOptions o;
  o.env = cnrtest::program_env(home, cnrtest::env().bus(), "");
  o.env["GPODDER_HOME"] = home + "/gPodder";
  o.timeout_ms = 600000;
  double t0 = bench::now_s();
  cnrtest::RunResult r = cnrtest::run({"/usr/bin/gpo", "update"}, o);
  p.seconds = bench::now_s() - t0;
  if (r.status != 0) fprintf(stderr, "gpo update ended with %d\n", r.status);
  g_usleep(200000);  // nginx writes its log line as each request ends
  count_requests(server, before, &p);
  return p;
}

struct Series {
  std::vector<double> s;
  Pass last;
  void add(const Pass& p) {
    s.push_back(p.seconds);
    last = p;
  }
  double m() const { return bench::median(s); }
};

void row(const char* what, const Series& x) {
  printf("%-34s %8.3f s   requests: %zu feeds (%zu answered 200), %zu images\n", what, x.m(),
         x.last.feeds, x.last.feeds_200, x.last.images);
}

TEST(Bench, Refresh) {
  const int feeds = bench::env_int("BENCH_FEEDS", 100), items = bench::env_int("BENCH_ITEMS", 200);
  const int runs = bench::env_int("BENCH_RUNS", 5);
  bench::FeedServer server(feeds, items);
  ASSERT_TRUE(server.start());
  bench::InProcessEngine engine;
  double built = bench::build_library(server, engine);
  ASSERT_GT(built, 0);
  printf("library: %d feeds x %d items imported in %.2f s, %zu icons cached\n", feeds, items, built,
         bench::files_in(bench::cache_dir()));
  GArray* ids = g_array_new(FALSE, TRUE, sizeof(gint));
  ASSERT_TRUE(UIC_get_service_ids(SERVICE_TYPE_VODCAST, ids, nullptr));
  ASSERT_EQ(ids->len, static_cast<guint>(feeds));

  bool gpodder = access("/usr/bin/gpo", X_OK) == 0;
  cnrtest::TempDir gp_home("cnrbenchgp");
  if (gpodder) {
    cnrtest::give_to_test_user(gp_home.path());
    cnrtest::RunOptions o;
    o.env = cnrtest::program_env(gp_home.path(), cnrtest::env().bus(), "");
    o.env["GPODDER_HOME"] = gp_home.path() + "/gPodder";
    o.timeout_ms = 600000;
    cnrtest::run({"/usr/bin/gpo", "import", server.catalogue_file()}, o);
  }

  Series c_same, c_changed, g_same, g_changed;
  int generation = 0;
  for (int i = 0; i < runs; ++i) {
    server.write_all(++generation);
    c_changed.add(cinerra_refresh(server, ids));
    if (gpodder) g_changed.add(gpo_update(server, gp_home.path()));
    c_same.add(cinerra_refresh(server, ids));
    if (gpodder) g_same.add(gpo_update(server, gp_home.path()));
  }
  printf("\nmedians of %d runs, %d feeds\n", runs, feeds);
  row("cinerra, all unchanged (304)", c_same);
  row("cinerra, all changed (200)", c_changed);
  if (gpodder) {
    row("gpo update, all unchanged", g_same);
    row("gpo update, all changed", g_changed);
    printf("\nunchanged: cinerra / gPodder %.3f   goal <= 0.05\n", c_same.m() / g_same.m());
    printf("changed:   cinerra / gPodder %.3f   goal <= 0.10\n", c_changed.m() / g_changed.m());
  } else {
    printf("gPodder is not installed: its columns are skipped (apt-get install gpodder)\n");
  }
  printf("changed refresh, image requests for cached icons: %zu   goal 0\n", c_changed.last.images);
  g_array_free(ids, TRUE);
}

}  // namespace
