// The engine as the program starts it, for tests that drive it whole: one
// loop-mounted device memory at /media/mmc2 for the test suite, the test's
// kesto context, the stored configuration with the device memory chosen and
// its videos folder emptied, the network forced online. Header-only: only
// programs that link cinerra use it.
#pragma once

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "card_mounts.h"
#include "engine_if.h"
#include "harness.h"
#include "iptv_config.h"
#include "kesto.h"
#include "netvo.h"
#include "network.h"
#include "test_env.h"

namespace cnrtest {

class EngineFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!cards::ns().ready) return;
    device_ = new cards::Card(32);
    ASSERT_TRUE(device_->ok() && device_->mount_at(cards::kInternal));
  }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }

  // Starts the engine over a fresh videos folder and waits for the network.
  void start_engine() {
    if (kesto_ == nullptr)
      kesto_ = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
    ASSERT_NE(kesto_, nullptr);
    config_ = iptv_get_application_config(kesto_);
    ASSERT_NE(config_, nullptr);
    config_->memory_type = 1;  // the device memory
    g_free(config_->local_download_path);
    config_->local_download_path = g_strdup(videos_.c_str());
    // The device memory stays mounted for the suite; each test starts empty.
    RunOptions o;
    o.as_test_user = false;
    o.env = {{"PATH", "/usr/bin:/bin"}};
    run({"rm", "-rf", videos_, config_->local_db_name}, o);
    g_mkdir_with_parents(videos_.c_str(), 0700);
    g_mkdir_with_parents((std::string(g_get_home_dir()) + "/cinerra/cache").c_str(), 0700);
    netvo_force_state(NETVO_FORCE_ONLINE);
    GError* error = nullptr;
    ASSERT_TRUE(UIC_init_engine(config_, kesto_, TRUE, &error)) << (error ? error->message : "");
    started_ = true;
    network_connect();
    ASSERT_TRUE(wait_until([] { return network_connected() != FALSE; }, 5000));
  }

  // How the fixture waits for the main loop; UI tests wait with the GDK lock
  // released.
  virtual bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    return iterate_until(done, timeout_ms);
  }

  // Shuts a started engine down and drops the configuration.
  void stop_engine() {
    if (started_) {
      UIC_shutdown_engine();
      netvo_force_state(NETVO_FORCE_NONE);
      started_ = false;
    }
    iptv_free_config(config_);
    config_ = nullptr;
  }

  inline static cards::Card* device_ = nullptr;
  inline static kesto_context_t* kesto_ = nullptr;
  iptv_application_config_t* config_ = nullptr;
  bool started_ = false;
  std::string videos_ = std::string(cards::kInternal) + "/MyVideos";
};

}  // namespace cnrtest
