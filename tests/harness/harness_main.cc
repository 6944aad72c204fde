// main() of every test program: the process gets a temporary home and a
// private session bus (with GConf) before any test runs, because GLib reads
// HOME once and GConf clients keep their first bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>

#include "harness.h"
#include "test_env.h"

namespace cnrtest {

namespace {
TestEnvironment* the_env = nullptr;
}

TestEnvironment& env() { return *the_env; }

void TestEnvironment::SetUp() {
  home_ = std::make_unique<TempDir>("cnrhome");
  setenv("HOME", home_->path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home_->path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home_->path() + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_->path() + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_->path() + "/.cache").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("DISPLAY");
  bus_ = std::make_unique<SessionBus>();
  ASSERT_TRUE(bus_->start(home_->path())) << "private session bus did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
}

void TestEnvironment::TearDown() {
  // Libraries may hold the process's shared session connection (GIO's proxy
  // settings behind GStreamer's HTTP source, for one); by default its loss
  // ends the process, which here is only the private bus going away.
  if (bus_ && !bus_->address().empty()) {
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      g_object_unref(shared);
    }
  }
  x_.reset();
  bus_.reset();
  home_.reset();
}

const std::string& TestEnvironment::display() {
  if (!x_) {
    x_ = std::make_unique<XServer>();
    if (!x_->start()) {
      ADD_FAILURE() << "Xvfb did not start";
      static const std::string none;
      return none;
    }
    setenv("DISPLAY", x_->display().c_str(), 1);
  }
  return x_->display();
}

}  // namespace cnrtest

namespace {

// Each test program keeps its temporary files in a folder of its own, so that
// programs running side by side never see each other's files (some tests
// check that nothing is left behind). Set before GLib first reads TMPDIR.
std::string private_tmp;

void use_private_tmp() {
  private_tmp = "/tmp/cnrtest-tmp-" + std::to_string(getpid());
  if (mkdir(private_tmp.c_str(), 01777) != 0 && errno != EEXIST) return;
  chmod(private_tmp.c_str(), 01777);  // programs run as the test user write here too
  setenv("TMPDIR", private_tmp.c_str(), 1);
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(private_tmp, ec);
  });
}

}  // namespace

int main(int argc, char** argv) {
  use_private_tmp();
  testing::InitGoogleTest(&argc, argv);
  cnrtest::the_env = new cnrtest::TestEnvironment();
  testing::AddGlobalTestEnvironment(cnrtest::the_env);
  return RUN_ALL_TESTS();
}
