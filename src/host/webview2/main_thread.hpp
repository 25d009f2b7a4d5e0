#pragma once
// Work for the window's thread, as the message loop runs it: posted jobs (from any thread) run in
// posting order from one window message, timed ones from the window's timers. Nothing thrown by a
// job leaves it: it is written to standard error.
#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace host {

class MainThreadQueue {
 public:
  // The window whose messages carry the work; before it, nothing is posted.
  void attach(HWND window) { window_ = window; }

  // Any thread: `job` runs on the window's thread, after the jobs posted before it.
  void post(std::function<void()> job);
  // The window's thread: `job` runs there `delay` from now at the earliest.
  void post_after(std::chrono::milliseconds delay, std::function<void()> job);

  // Runs the work that `message` stands for; false for any other message.
  bool handle(UINT message, WPARAM wparam);

 private:
  void run_posted();

  HWND window_ = nullptr;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  UINT_PTR next_timer_ = 1;
  std::map<UINT_PTR, std::function<void()>> timers_;
};

}  // namespace host
