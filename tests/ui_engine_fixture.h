// The engine fixture for tests of the views: it waits with the GDK lock
// released, and the views' messages go to a fresh log in the test's home.
#ifndef CINERRA_TESTS_UI_ENGINE_FIXTURE_H
#define CINERRA_TESTS_UI_ENGINE_FIXTURE_H

#include <unistd.h>

#include <functional>
#include <string>

#include "engine_fixture.h"
#include "ui_test_util.h"

namespace cnrtest {

class UiEngineFixture : public EngineFixture {
 protected:
  bool wait_until(const std::function<bool()>& done, int timeout_ms) override {
    return pump_until(done, timeout_ms);
  }

  // GTK brought up as main does; the message log named @log_name.
  void start_ui(const char* log_name) {
    ASSERT_TRUE(ui_init());
    home_ = g_get_home_dir();
    log_ = home_ + "/" + log_name;
    unlink(log_.c_str());
    g_setenv("TALVIK_MESSAGE_LOG", log_.c_str(), TRUE);
  }

  std::string home_, log_;
};

}  // namespace cnrtest

#endif
