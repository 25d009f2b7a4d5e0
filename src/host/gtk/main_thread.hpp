#pragma once
#include <chrono>
#include <functional>

namespace host {

// The one way work crosses from a worker thread to the window's thread: `job` runs later on the
// main loop, in posting order. Safe to call from any thread.
void post_to_main(std::function<void()> job);
// The same, `delay` from now at the earliest; only for the main loop's own pacing.
void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> job);

}  // namespace host
