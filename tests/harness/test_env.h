// The process-wide environment of a test program (see harness_main.cc).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.h"

namespace cnrtest {

class TestEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  const std::string& home() const { return home_->path(); }
  SessionBus& bus() { return *bus_; }
  // Starts Xvfb on first use and points DISPLAY at it.
  const std::string& display();

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<XServer> x_;
};

TestEnvironment& env();

}  // namespace cnrtest
