// The network module over the real netvo layer and GIO's network monitor,
// with the system proxy read from GConf on the private session bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app_config.h"
#include "harness.h"
#include "network.h"
#include "test_env.h"

namespace {

// Network state is forced by hand and the default main context is pumped until listeners have run;
// each listener appends its user data to one shared vector, so tests can check both the number and
// the order of calls. The fixture empties that vector and brackets its tests with initialisation
// and shutdown, starting offline. Other cases run without initialisation, or start this same
// binary again to check an override taken from the environment.
std::vector<std::string> calls;

void record(gpointer user_data) { calls.push_back(static_cast<const char*>(user_data)); }

bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  // Monotonic time is in microseconds, so the default 5000 ms becomes 5,000,000.
  gint64 end = g_get_monotonic_time() + timeout_ms * 1000;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  // Asked once more after the loop, so a result from the last iteration before the deadline still
  // counts.
  return done();
}

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test carries
// on.
void set_proxy(bool use, const std::string& host, int port) {
  auto& e = cnrtest::env();
  ASSERT_TRUE(cnrtest::gconf_set(e.bus(), e.home(), "bool", "/system/http_proxy/use_http_proxy",
                                 use ? "true" : "false"));
  ASSERT_TRUE(cnrtest::gconf_set(e.bus(), e.home(), "string", "/system/http_proxy/host", host));
  ASSERT_TRUE(cnrtest::gconf_set(e.bus(), e.home(), "int", "/system/http_proxy/port",
                                 std::to_string(port)));
}

std::string proxy() {
  gchar* p = network_proxy_address();
  // Null becomes a visible marker, since a std::string cannot be built from a null pointer.
  std::string s = p != nullptr ? p : "<none>";
  g_free(p);
  return s;
}

class NetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    // Forced before network_init, so the tests don't start from the host's real connectivity.
    netvo_force_state(NETVO_FORCE_OFFLINE);
    cnr_config_initialize(nullptr);
    network_init(nullptr);
  }
  void TearDown() override {
    network_shutdown();
    cnr_config_deinitialize();
    netvo_force_state(NETVO_FORCE_NONE);
    // Drains what is still queued, so a late callback cannot add to the next test's calls.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Waits for the next n listener calls.
  bool events(size_t n) {
    // Counts from the present size: with 3 calls recorded, events(3) waits for 6. Extra calls also
    // satisfy it, so exact counts need a comparison of the vector.
    size_t target = calls.size() + n;
    return pump_until([&] { return calls.size() >= target; });
  }
};

TEST_F(NetworkTest, ConnectRequestBeforeAnyEventAndListenersInOrder) {
  network_register_callback(record, const_cast<char*>("a"));
  network_register_callback(record, const_cast<char*>("b"));
  network_register_callback(record, const_cast<char*>("a"));
  // A null function adds no listener, which is why three calls are expected below.
  network_register_callback(nullptr, const_cast<char*>("ignored"));
  EXPECT_FALSE(network_connected());

  // Offline platform: the request is accepted, the answer is "disconnected".
  EXPECT_FALSE(network_connect());
  ASSERT_TRUE(events(3));
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_FALSE(network_connected());

  netvo_force_state(NETVO_FORCE_ONLINE);
  ASSERT_TRUE(events(3));
  EXPECT_TRUE(network_connected());
  // Connected before the call: TRUE, and the status passes through connecting.
  EXPECT_TRUE(network_connect());
  EXPECT_FALSE(network_connected());
  ASSERT_TRUE(events(3));
  EXPECT_TRUE(network_connected());

  // Drops only the first matching registration: a, b, a becomes b, a.
  network_unregister_callback(record, const_cast<char*>("a"));
  calls.clear();
  netvo_force_state(NETVO_FORCE_OFFLINE);
  ASSERT_TRUE(events(2));
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a"}));
}

TEST_F(NetworkTest, ProxyReadOnEachConnectionAndClearedOnDisconnect) {
  network_register_callback(record, const_cast<char*>("x"));
  set_proxy(true, "proxy.example", 3128);
  netvo_force_state(NETVO_FORCE_ONLINE);
  ASSERT_TRUE(events(1));
  EXPECT_EQ(proxy(), "proxy.example:3128");

  netvo_force_state(NETVO_FORCE_OFFLINE);
  ASSERT_TRUE(events(1));
  EXPECT_EQ(proxy(), "<none>");

  // The next connection reads the settings as they are then.
  set_proxy(true, "other.example", 8080);
  netvo_force_state(NETVO_FORCE_ONLINE);
  ASSERT_TRUE(events(1));
  EXPECT_EQ(proxy(), "other.example:8080");

  set_proxy(false, "other.example", 8080);
  EXPECT_TRUE(network_connect());
  ASSERT_TRUE(events(1));
  EXPECT_EQ(proxy(), "<none>");
}

TEST(NetworkUninitialised, CallsAnswerFalseOrNothing) {
  EXPECT_FALSE(network_connected());
  EXPECT_EQ(network_proxy_address(), nullptr);
  network_register_callback(record, nullptr);
  network_unregister_callback(record, nullptr);
  network_disconnect();
  network_shutdown();
}

// The program re-run with NETVO_FORCE answers before main(): 0 when the
// environment's override holds from the start.
int probe_forced_offline() {
  // Exit code 1 means the override was not picked up, 2 that a new connection does not follow it.
  if (netvo_get_forced_state() != NETVO_FORCE_OFFLINE) return 1;
  NetvoConnection* cnx = netvo_connection_new();
  int status = netvo_connection_get_status(cnx) == NETVO_STATUS_DISCONNECTED ? 0 : 2;
  g_object_unref(cnx);
  return status;
}

const bool probed = [] {
  // Runs during static initialisation, so the child exits before any test starts and cannot launch
  // itself again.
  if (g_getenv("CNR_NETVO_PROBE") != nullptr) _exit(probe_forced_offline());
  return true;
}();

TEST(Netvo, EnvironmentGivesTheInitialOverride) {
  auto& e = cnrtest::env();
  cnrtest::RunOptions o;
  o.env = cnrtest::program_env(e.home(), e.bus());
  o.env["NETVO_FORCE"] = "offline";
  o.env["CNR_NETVO_PROBE"] = "1";
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  cnrtest::RunResult r = cnrtest::run({self}, o);
  g_free(self);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
