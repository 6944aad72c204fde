// kesto's application context and method dispatch on the private bus.
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "harness.h"
#include "kesto.h"
#include "test_env.h"

namespace {

// Holds only the latest call's interface, method and arguments, while calls counts up over all of
// them. The string arguments are heap copies that the test frees itself.
struct Seen {
  std::string interface, method;
  std::vector<kesto_rpc_t> args;  // strings copied
  int calls = 0;
};

// Installed as the default callback with a Seen as its data, so a test can check what was
// dispatched. The 0 it returns is what the caller in the delivery test expects as its result.
gint record(const gchar* interface, const gchar* method, GArray* args, gpointer data,
            kesto_rpc_t*) {
  auto* seen = static_cast<Seen*>(data);
  seen->interface = interface ? interface : "";
  seen->method = method ? method : "";
  seen->args.clear();
  for (guint i = 0; i < args->len; ++i) {
    kesto_rpc_t a = g_array_index(args, kesto_rpc_t, i);
    // Copied so that the text can still be read after the callback has returned, whatever becomes
    // of the argument array.
    if (a.type == KESTO_TYPE_STRING) a.value.s = g_strdup(a.value.s);
    seen->args.push_back(a);
  }
  seen->calls++;
  return 0;
}

// Runs the default main context without blocking, for at most 500 rounds with 2 ms sleeps, so
// about a second plus dispatch time. It gives up silently, so callers must check the outcome
// themselves.
void spin_until(const std::function<bool()>& pred) {
  for (int i = 0; i < 500 && !pred(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

TEST(Kesto, ClaimsTheNameOnlyWithADefaultCallback) {
  auto& bus = cnrtest::env().bus();
  kesto_context_t* ctx = kesto_initialize("kestotest", "1.0", FALSE, nullptr);
  ASSERT_NE(ctx, nullptr);
  // Initializing alone leaves the name unowned; installing the callback below is what claims it.
  EXPECT_FALSE(bus.name_has_owner("com.corvane.kestotest"));
  Seen seen;
  ASSERT_EQ(kesto_rpc_set_default_cb_f(ctx, record, &seen), 0);
  EXPECT_TRUE(bus.name_has_owner("com.corvane.kestotest"));

  // A second context of the same name cannot take it.
  kesto_context_t* rival = kesto_initialize("kestotest", "1.0", FALSE, nullptr);
  ASSERT_NE(rival, nullptr);
  EXPECT_NE(kesto_rpc_set_default_cb_f(rival, record, &seen), 0);
  kesto_deinitialize(rival);

  EXPECT_NE(kesto_rpc_unset_default_cb_f(ctx, record, nullptr), 0);  // not the installed pair
  EXPECT_EQ(kesto_rpc_unset_default_cb_f(ctx, record, &seen), 0);
  EXPECT_TRUE(cnrtest::eventually([&] { return !bus.name_has_owner("com.corvane.kestotest"); }));
  kesto_deinitialize(ctx);
}

TEST(Kesto, DeliversEveryMethodWithItsArgumentsAndAnswers) {
  kesto_context_t* server = kesto_initialize("kestoserver", "1.0", FALSE, nullptr);
  ASSERT_NE(server, nullptr);
  Seen seen;
  ASSERT_EQ(kesto_rpc_set_default_cb_f(server, record, &seen), 0);

  // The caller waits for the answer on another thread, as another process would.
  kesto_context_t* client = kesto_initialize("kestoclient", "1.0", FALSE, nullptr);
  ASSERT_NE(client, nullptr);
  // Neither 0 nor the -1 of a failed call, so a result of 0 must have been written by the caller
  // thread.
  gint result = -99;
  GThread* t = g_thread_new(
      "caller",
      [](gpointer p) -> gpointer {
        // The arguments travel as type and value pairs closed by KESTO_TYPE_INVALID: 2, 77,
        // "Evening news" and NULL, which makes the four entries checked below.
        auto* args = static_cast<std::pair<kesto_context_t*, gint*>*>(p);
        *args->second = kesto_rpc_run_with_defaults(
            args->first, "kestoserver", "alarm_action", nullptr, KESTO_TYPE_INT, 2, KESTO_TYPE_INT,
            77, KESTO_TYPE_STRING, "Evening news", KESTO_TYPE_STRING, nullptr, KESTO_TYPE_INVALID);
        return nullptr;
      },
      new std::pair<kesto_context_t*, gint*>(client, &result));
  // This thread has to iterate the main context for record to run while the caller waits. The join
  // then ensures that result is written before it is read.
  spin_until([&] { return seen.calls == 1; });
  g_thread_join(t);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen.interface, "com.corvane.kestoserver");
  EXPECT_EQ(seen.method, "alarm_action");
  ASSERT_EQ(seen.args.size(), 4u);
  EXPECT_EQ(seen.args[0].type, KESTO_TYPE_INT);
  EXPECT_EQ(seen.args[1].value.i, 77);
  EXPECT_STREQ(seen.args[2].value.s, "Evening news");
  EXPECT_STREQ(seen.args[3].value.s, "");  // a NULL string travels as ""
  // Releases the copies made in record.
  for (auto& a : seen.args) kesto_rpc_free(&a);

  kesto_deinitialize(client);
  kesto_deinitialize(server);
}

TEST(Kesto, CallingAnApplicationThatDoesNotRunFailsWithoutStartingIt) {
  auto& bus = cnrtest::env().bus();
  cnrtest::TempDir marker{"cnrmark"};
  std::string started = marker.file("started");
  // If the bus started this service, its command would create the marker file, so a missing marker
  // shows that nothing was started.
  ASSERT_TRUE(bus.add_service("com.corvane.sleeper", "/bin/sh -c 'touch " + started + "'"));
  kesto_context_t* ctx = kesto_initialize("caller", "1.0", FALSE, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(
      kesto_rpc_run_with_defaults(ctx, "sleeper", "alarm_pre_action", nullptr, KESTO_TYPE_INVALID),
      -1);
  // Gives a wrongly started service time to create its marker before its absence is checked.
  g_usleep(200 * 1000);
  EXPECT_FALSE(cnrtest::file_exists(started));
  kesto_deinitialize(ctx);
}

TEST(Kesto, NoSessionBusGivesNoContext) {
  // Kept as a copy, since setenv may invalidate the pointer from getenv. The address is put back
  // at the end for tests that run later in this process.
  std::string saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_EQ(kesto_initialize("nobus", "1.0", FALSE, nullptr), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
