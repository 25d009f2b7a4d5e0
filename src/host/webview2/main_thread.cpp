#include "host/webview2/main_thread.hpp"

#include <exception>

#include "host/core/program_log.hpp"

namespace host {

namespace {

constexpr UINT WM_RUN_POSTED = WM_APP + 1;

void run_guarded(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log_line(e.what());
  }
}

}  // namespace

void MainThreadQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(job));
  }
  ::PostMessageW(window_, WM_RUN_POSTED, 0, 0);
}

void MainThreadQueue::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
  const UINT_PTR id = next_timer_++;
  timers_.emplace(id, std::move(job));
  ::SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr);
}

bool MainThreadQueue::handle(UINT message, WPARAM wparam) {
  if (message == WM_RUN_POSTED) {
    run_posted();
    return true;
  }
  if (message != WM_TIMER) return false;
  ::KillTimer(window_, wparam);
  auto node = timers_.extract(static_cast<UINT_PTR>(wparam));
  if (!node.empty()) run_guarded(node.mapped());
  return true;
}

void MainThreadQueue::run_posted() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      job = std::move(posted_.front());
      posted_.pop_front();
    }
    run_guarded(job);
  }
}

}  // namespace host
