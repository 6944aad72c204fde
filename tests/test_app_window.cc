// The installed cinerra opens its window on a virtual display, with its
// texts from the catalogue, answers the full-screen key and closes cleanly.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "test_env.h"

namespace {

using namespace cnrtest;

std::string xdotool(const std::string& display, const std::vector<std::string>& args) {
  RunOptions o;
  o.env = {{"DISPLAY", display}, {"PATH", "/usr/bin:/bin"}};
  o.as_test_user = false;
  o.timeout_ms = 5000;
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, o);
  return r.status == 0 ? r.out : "";
}

TEST(AppWindow, OpensWithItsTitleAndClosesOnRequest) {
  const std::string display = env().display();
  ASSERT_FALSE(display.empty());
  RunOptions o;
  o.env = program_env(env().home(), env().bus(), display);
  o.timeout_ms = 30000;
  Process app;
  ASSERT_TRUE(app.start({staged("bin/cinerra")}, o));

  std::string id;
  ASSERT_TRUE(eventually(
      [&] {
        id = xdotool(display, {"search", "--onlyvisible", "--name", "^Cinerra$"});
        return !id.empty();
      },
      15000))
      << "no window titled Cinerra (a raw text id would show instead)";
  id = id.substr(0, id.find('\n'));

  std::string shot = build_dir() + "/cinerra-window.png";
  RunOptions io;
  io.env = {{"DISPLAY", display}, {"PATH", "/usr/bin:/bin"}};
  io.as_test_user = false;
  EXPECT_EQ(run({"import", "-window", "root", shot}, io).status, 0);

  // Keys that move about the overview leave the program running (Return
  // would open the Internet videos view, which asks whether to refresh).
  xdotool(display, {"key", "--window", id, "F6", "Down", "Up", "F6"});
  EXPECT_TRUE(app.running());

  ASSERT_TRUE(eventually([&] { return close_window(display, "Cinerra"); }, 10000));
  RunResult r = app.wait(15000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
