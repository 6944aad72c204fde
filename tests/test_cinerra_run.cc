// cinerra started as a real program: on the private bus, on Xvfb, as the
// unprivileged user, with its syslog captured.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cases.h"
#include "harness.h"
#include "test_env.h"

namespace {

// Ownership of this name on the private bus is how the tests tell that the program is up.
// take_bus_name() requests the same name to make a start fail.
const std::string kBusName = "com.corvane.cinerra";

// Every test gets a fresh home folder, so nothing from one run is found by the next. A test
// prepares files under home, hands them to the test user, starts the program with cinerra() and
// options(), polls up(), and then ends it with close_app() followed by a wait on the process.
class CinerraRun : public testing::Test {
 protected:
  void SetUp() override { display = cnrtest::env().display(); }

  // The log is held by pointer, so the capture must outlive the run. With the default null no
  // syslog is captured, for tests that look only at output, status or files.
  cnrtest::RunOptions options(cnrtest::SyslogCapture* log = nullptr) {
    cnrtest::RunOptions o;
    o.env = cnrtest::program_env(home.path(), cnrtest::env().bus(), display);
    o.syslog = log;
    return o;
  }
  // The arguments come by value, so the insert changes a copy: cinerra({"-x"}) gives the staged
  // program path followed by "-x".
  std::vector<std::string> cinerra(std::vector<std::string> args = {}) {
    args.insert(args.begin(), cnrtest::staged("bin/cinerra"));
    return args;
  }
  // True for whichever process owns the name, so a rival made by take_bus_name() would count as
  // well.
  bool up() { return cnrtest::env().bus().name_has_owner(kBusName); }

  // Closes the program's window as a window manager would; a program that
  // ended meanwhile stops the wait at once, with what it said.
  void close_app(cnrtest::Process& app) {
    // These record why the wait stopped. If both are still false afterwards, 30 seconds passed
    // with the program running and no window to close.
    bool sent = false, ended = false;
    cnrtest::eventually(
        [&] {
          ended = !app.running();
          // The process is checked first, so the short circuit sends no close request after it has
          // ended. The assignment keeps the outcome for the assertion below.
          return ended || (sent = cnrtest::close_window(display, "cinerra"));
        },
        30000);
    if (ended) {
      // The process has already ended, so this short wait just collects its status and output for
      // the message. FAIL leaves this function but not the test, which is why callers wrap the
      // call in ASSERT_NO_FATAL_FAILURE.
      cnrtest::RunResult r = app.wait(1000);
      FAIL() << "cinerra ended before its window closed, with " << r.status << ": " << r.out
             << r.err;
    }
    // A sent request does not mean that the program has gone; the caller still has to wait for the
    // process.
    ASSERT_TRUE(sent) << "no window to close";
  }

  cnrtest::TempDir home{"cnrapphome"};
  std::string display;
  // Built from home, which must therefore stay declared above it: members are initialised in the
  // order of their declaration.
  std::string lock = home.file("cinerra/.cnr_lock");
};

// Lines of `want` must appear in `got` in this order.
void expect_in_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // Index of the first line not yet used up. With got {A, X, B} and want {A, B}, A is found at 0
  // and at becomes 1, then B is found at 2 and at becomes 3. Extra lines such as X are allowed.
  size_t at = 0;
  for (const auto& w : want) {
    auto it = std::find(got.begin() + static_cast<long>(at), got.end(), w);
    // The assertion returns on a miss, so the index below is not worked out from end().
    ASSERT_NE(it, got.end()) << "missing or out of order: " << w;
    // One past the match, so a line listed twice in want needs two lines in got.
    at = static_cast<size_t>(it - got.begin()) + 1;
  }
}

TEST_F(CinerraRun, StartsAndShutsDownInOrderAfterAStaleLock) {
  // A lock file left behind by a crash does not stop the start.
  ASSERT_TRUE(cnrtest::write_file(lock, ""));
  // The lock and its folder were made by this process, so they change hands before the program,
  // running as another user, has to work with them.
  cnrtest::give_to_test_user(home.path());
  // An application folder left open to everyone is closed again.
  chmod(home.file("cinerra").c_str(), 0777);
  // Declared before the process, so it is destroyed after it and the capture outlasts the program
  // even when an assertion returns early.
  cnrtest::SyslogCapture log;
  cnrtest::Process app;
  ASSERT_TRUE(app.start(cinerra(), options(&log)));
  // An early exit also ends the wait, so a failed start is reported at once with its output
  // instead of after 20 seconds.
  ASSERT_TRUE(cnrtest::eventually([&] { return up() || !app.running(); }, 20000));
  if (!app.running()) {
    cnrtest::RunResult r = app.wait(1000);
    FAIL() << "cinerra ended with " << r.status << ": " << r.out << r.err;
  }

  struct stat st;
  ASSERT_EQ(stat(home.file("cinerra").c_str(), &st), 0);
  // The mask drops the file type bits: a directory mode of 040700 becomes 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(home.file("cinerra/cache").c_str(), &st), 0);
  // Present while the program runs and gone after its exit below. This check cannot tell the stale
  // lock from a new one.
  EXPECT_TRUE(cnrtest::file_exists(lock));

  ASSERT_NO_FATAL_FAILURE(close_app(app));
  cnrtest::RunResult r = app.wait(20000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(cnrtest::file_exists(lock));
  EXPECT_FALSE(up());

  // The skip comes last, so the checks of status, lock and bus name have run even where syslog
  // cannot be captured.
  if (!log.ok()) GTEST_SKIP() << "syslog capture needs a private mount namespace (root, no chroot)";
  expect_in_order(log.lines(),
                  {"Starting log writing", "Shutting down engine", "Freeing graphics cache",
                   "Releaseing dbus callback", "Unlinking lock file", "Freeing config",
                   "Shutting down VFS", "Deinitializing kesto"});
}

TEST_F(CinerraRun, OptionsAreReadWithGetopt) {
  cnrtest::SyslogCapture log;
  cnrtest::Process app;
  // The unknown -x must draw a complaint on stderr without stopping the start, while -c must still
  // be noticed and logged.
  ASSERT_TRUE(app.start(cinerra({"-x", "-c", "ignored-argument"}), options(&log)));
  // This also passes when the program has ended; close_app() then fails with its status and
  // output.
  ASSERT_TRUE(cnrtest::eventually([&] { return up() || !app.running(); }, 20000));
  ASSERT_NO_FATAL_FAILURE(close_app(app));
  cnrtest::RunResult r = app.wait(20000);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("invalid option -- 'x'"), std::string::npos) << r.err;

  if (!log.ok()) GTEST_SKIP() << "syslog capture needs a private mount namespace (root, no chroot)";
  std::vector<std::string> lines = log.lines();
  // "main:<line>: Option: Create database selected"
  auto is_create_line = [](const std::string& l) {
    // In "main:123: Option: Create database selected" the head takes 5 characters and the tail 34,
    // which leaves "123". The number is left open because it changes whenever the source moves.
    const std::string head = "main:", tail = ": Option: Create database selected";
    // The length comes first: it keeps the subtraction below from wrapping round on a short line,
    // and the strict comparison leaves at least one character for the number.
    if (l.size() <= head.size() + tail.size() || l.compare(0, head.size(), head) != 0) return false;
    if (l.compare(l.size() - tail.size(), tail.size(), tail) != 0) return false;
    std::string number = l.substr(head.size(), l.size() - head.size() - tail.size());
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
  };
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), is_create_line));
}

// Start-up timing runs the program with --close-after-startup: it ends by
// itself, in the same order as a closed window, once the window is drawn.
TEST_F(CinerraRun, CloseAfterStartupEndsOnceDrawn) {
  cnrtest::give_to_test_user(home.path());
  cnrtest::SyslogCapture log;
  // run() returns when the program has ended, and no close request is sent here, so a zero status
  // means that it left by itself.
  cnrtest::RunResult r = cnrtest::run(cinerra({"--close-after-startup"}), options(&log));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(up());
  if (!log.ok()) GTEST_SKIP() << "syslog capture needs a private mount namespace (root, no chroot)";
  expect_in_order(log.lines(), {"Starting log writing", "Shutting down engine",
                                "Unlinking lock file", "Deinitializing kesto"});
}

// The desktop's file opener starts "cinerra CATALOGUE": the first start adds
// the catalogue once its window is up; a second start while it runs hands
// its catalogue to the running one and ends at once.
TEST_F(CinerraRun, CatalogueOnTheCommandLineIsAddedOrHandedToTheRunningOne) {
  cnrtest::TempDir site{"cnrsite"};
  // The title also goes into the guid, "A" giving "A-1", so the items of the two feeds stay
  // distinct.
  auto feed = [](const std::string& title) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
           "</title><link>http://127.0.0.1/</link><description>d</description><item><title>one</title>"
           "<guid>" +
           title +
           "-1</guid><enclosure url=\"http://127.0.0.1/v.webm\" type=\"video/webm\" "
           "length=\"1\"/></item></channel></rss>\n";
  };
  ASSERT_TRUE(cnrtest::write_file(site.file("a.rss"), feed("A")));
  ASSERT_TRUE(cnrtest::write_file(site.file("b.rss"), feed("B")));
  cnrtest::HttpServer http;
  ASSERT_TRUE(http.start(site.path()));
  cnrtest::give_to_test_user(site.path());
  // Writes a catalogue with a single feed under home and returns its path. The address comes from
  // the server, which must be running before this is called.
  auto catalogue = [&](const std::string& name, const std::string& feed_path) {
    std::string file = home.file(name);
    cnrtest::write_file(
        file,
        "<?xml version=\"1.0\"?><opml version=\"2.0\" "
        "xmlns:cnr=\"urn:x-cinerra:catalogue:1\"><head><title>c</title></head><body>"
        "<outline type=\"rss\" text=\"" +
            name + "\" xmlUrl=\"" + http.url(feed_path) +
            "\" cnr:serviceType=\"vod\"/></body></opml>");
    return file;
  };
  std::string first = catalogue("first.opml", "/a.rss");
  std::string second = catalogue("second.opml", "/b.rss");
  std::string messages = home.file("messages.log");
  cnrtest::give_to_test_user(home.path());
  auto added = [&] {
    // A log that does not exist yet reads as empty and counts as 0, so polling can begin before
    // the program has written anything.
    std::string text = cnrtest::read_file(messages).value_or("");
    size_t n = 0;
    // Stepping on by one finds the next match: two lines "Service added" are found at 0 and 14,
    // giving 2.
    for (size_t at = 0; (at = text.find("Service added", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  cnrtest::RunOptions o = options();
  // Both starts share these options and so the same log, which makes added() a total over both
  // processes.
  o.env["TALVIK_MESSAGE_LOG"] = messages;
  cnrtest::Process app;
  ASSERT_TRUE(app.start(cinerra({first}), o));
  EXPECT_TRUE(cnrtest::eventually([&] { return added() == 1; }, 20000)) << "the first catalogue";

  // Bounds the second start, which is expected to end by itself after handing over its catalogue.
  o.timeout_ms = 20000;
  cnrtest::RunResult handed = cnrtest::run(cinerra({second}), o);
  EXPECT_EQ(handed.status, 0) << handed.out << handed.err;
  EXPECT_TRUE(cnrtest::eventually([&] { return added() == 2; }, 20000))
      << "the running cinerra added the second catalogue";
  EXPECT_TRUE(app.running());
  // Banners are windows of the program too: close until the main one went.
  ASSERT_TRUE(cnrtest::eventually(
      [&] {
        // The result is ignored because the window closed may have been a banner. The inner wait
        // gives the program 2 seconds to leave before the next attempt.
        cnrtest::close_window(display, "cinerra");
        return cnrtest::eventually([&] { return !app.running(); }, 2000);
      },
      30000));
  EXPECT_EQ(app.wait(20000).status, 0);
}

// A damaged primary.db is set aside and made anew from the template, and the
// window says so once; the next start finds a sound file and says nothing.
TEST_F(CinerraRun, DamagedStoreIsReplacedAndTheUserToldOnce) {
  // The filler is easy to recognise: the same 4096 bytes are looked for at the end in the copy
  // that was set aside.
  ASSERT_TRUE(cnrtest::write_file(home.file("cinerra/primary.db"), std::string(4096, 'x')));
  std::string messages = home.file("messages.log");
  cnrtest::give_to_test_user(home.path());
  auto notes = [&] {
    std::vector<std::string> out;
    std::string text = cnrtest::read_file(messages).value_or("");
    // A note runs from "note: " to the end of the line holding ".broken-", so it may span several
    // lines. Without that marker both searches give npos and the rest of the text is taken.
    for (size_t at = 0; (at = text.find("note: ", at)) != std::string::npos; ++at)
      out.push_back(text.substr(at, text.find('\n', text.find(".broken-", at)) - at));
    return out;
  };
  // Both rounds use the same home and the same log. The notes add up, so a single one at the end
  // shows that the second start added none.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "damaged" : "sound");
    cnrtest::RunOptions o = options();
    o.env["TALVIK_MESSAGE_LOG"] = messages;
    cnrtest::Process app;
    ASSERT_TRUE(app.start(cinerra(), o));
    ASSERT_TRUE(cnrtest::eventually([&] { return up() || !app.running(); }, 20000));
    // The note is awaited just on the first round; otherwise the program could be closed before it
    // had spoken.
    if (start == 0) {
      EXPECT_TRUE(cnrtest::eventually([&] { return !notes().empty(); }, 10000));
    }
    // The note is modal: it is answered (Escape) before the window closes.
    ASSERT_TRUE(cnrtest::eventually(
        [&] {
          cnrtest::RunOptions x;
          x.env = {{"DISPLAY", display}, {"PATH", "/usr/bin:/bin"}};
          x.as_test_user = false;
          x.timeout_ms = 5000;
          // Prints one window id per line. The last newline makes g_strsplit return an empty
          // string at the end, which the loop passes over.
          std::string ids =
              cnrtest::run({"xdotool", "search", "--onlyvisible", "--name", "^Cinerra$"}, x).out;
          gchar** lines = g_strsplit(ids.c_str(), "\n", -1);
          for (gchar** l = lines; *l != nullptr; ++l)
            if (**l != '\0') cnrtest::run({"xdotool", "key", "--window", *l, "Escape"}, x);
          g_strfreev(lines);
          cnrtest::close_window(display, "cinerra");
          // Keys and close requests are repeated until the process has gone, since one sent too
          // early may have no effect.
          return !app.running();
        },
        30000));
    EXPECT_EQ(app.wait(5000).status, 0);
  }
  auto said = notes();
  ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
  // The path is the text after the note's first newline. Without a newline npos + 1 is 0, the
  // whole note is kept and the prefix check fails.
  std::string kept = said[0].substr(said[0].find('\n') + 1);
  EXPECT_TRUE(g_str_has_prefix(kept.c_str(), home.file("cinerra/primary.db.broken-").c_str()))
      << kept;
  EXPECT_EQ(cnrtest::read_file(kept).value_or(""), std::string(4096, 'x'));
}

// Another process that serves the application's bus name.
GDBusConnection* take_bus_name() {
  // A connection of its own rather than the shared one, so closing it gives the name back. The
  // caller owns the reference returned and must close and release it.
  GDBusConnection* rival = g_dbus_connection_new_for_address_sync(
      cnrtest::env().bus().address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (rival == nullptr) return nullptr;
  // A null reply means that the call failed; the connection is then released and null returned, so
  // the caller has one value to test.
  GVariant* owned = g_dbus_connection_call_sync(
      rival, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  if (owned == nullptr) {
    g_object_unref(rival);
    return nullptr;
  }
  g_variant_unref(owned);
  return rival;
}

// One way for a start to fail. The log line is compared whole, so it must match the captured line
// exactly.
struct StartFailureCase {
  const char* what;
  std::string bus_address;  // empty: the test's bus, its name taken by another process
  const char* log_line;
};

class CinerraStartFailure : public CinerraRun,
                            public testing::WithParamInterface<StartFailureCase> {};

TEST_P(CinerraStartFailure, EndsWithStatusOne) {
  const StartFailureCase& c = GetParam();
  cnrtest::SyslogCapture log;
  cnrtest::RunOptions o = options(&log);
  // Stays null when the case uses a bad address, and the cleanup at the end relies on that.
  GDBusConnection* rival = nullptr;
  if (!c.bus_address.empty()) {
    o.env["DBUS_SESSION_BUS_ADDRESS"] = c.bus_address;
  } else {
    // Taken before the program starts and held until it has ended, so the conflict is there at the
    // moment it asks for the name.
    rival = take_bus_name();
    ASSERT_NE(rival, nullptr);
  }
  cnrtest::RunResult r = cnrtest::run(cinerra(), o);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // A plain condition instead of a skip, because a skip would return before the rival connection
  // is closed.
  if (log.ok()) {
    std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.log_line), lines.end());
  }
  if (rival != nullptr) {
    // Closing gives up the name, so the tests that follow find it free.
    g_dbus_connection_close_sync(rival, nullptr, nullptr);
    g_object_unref(rival);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Start, CinerraStartFailure,
    testing::Values(StartFailureCase{"no session bus", "unix:path=/nonexistent/bus",
                                     "kesto init failed"},
                    StartFailureCase{"bus name taken", "", "kesto_rpc_set_cb_f failed:3."}),
    cnrtest::ByWhat());

TEST_F(CinerraRun, EngineFailureIsPrintedAndEndsWithStatusOne) {
  // A folder where the metadata database belongs cannot be opened as one.
  ASSERT_EQ(g_mkdir_with_parents(home.file("cinerra/primary.db").c_str(), 0700), 0);
  cnrtest::give_to_test_user(home.path());
  cnrtest::RunResult r = cnrtest::run(cinerra(), options());
  EXPECT_EQ(r.status, 1) << r.err;
  // The whole of stdout is compared, so an additional line printed there would fail the test.
  EXPECT_EQ(r.out, "Error: Metadata manager init failed\n");
  EXPECT_FALSE(up());
}

TEST_F(CinerraRun, RootIsRefused) {
  if (!cnrtest::running_as_root()) GTEST_SKIP() << "needs root";
  cnrtest::RunOptions o = options();
  // Turns off the switch to the unprivileged user, so the program runs with the root rights this
  // test requires.
  o.as_test_user = false;
  cnrtest::RunResult r = cnrtest::run(cinerra(), o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cinerra can not be executed as root.\n");
  // The refusal has to come before the application folder is created, or root would leave one
  // behind in the user's home.
  EXPECT_FALSE(cnrtest::file_exists(home.file("cinerra")));
}

}  // namespace
