/*
 * Polls a condition against a steady-clock deadline, testing it before the time, so even a zero
 * time-out tries once.
 */
#pragma once

#include <chrono>
#include <thread>

namespace cnrtest {

template <typename Pred>
bool eventually(Pred pred, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace cnrtest
