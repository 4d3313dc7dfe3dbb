// GoogleTest's hook for platform replacements, found before its own empty one
// in the MinGW builds. The win32 thread model of their runtime has no
// std::mutex or std::condition_variable, from which GoogleTest makes the
// Notification that lets its helper threads start; this one waits on an
// atomic flag instead. Only GoogleTest's own helper threads use it, and they
// wait at most until their creator notifies them.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Lets every thread that waits go on.
  void Notify() { notified_.store(true); }

  // Returns once Notify has been called.
  void WaitForNotification() {
    while (!notified_.load()) std::this_thread::sleep_for(poll_interval);
  }

 private:
  static constexpr std::chrono::milliseconds poll_interval{1};
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
