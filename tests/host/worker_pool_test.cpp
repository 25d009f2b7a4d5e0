/*
 * Checks two promises of the worker pool: jobs overlap on threads other than the caller's, and the
 * destructor returns after the queued jobs have run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "host/core/worker_pool.hpp"

namespace {

TEST(WorkerPool, RunsJobsOffTheCallingThreadAndOverlapsThem) {
  // Declared ahead of the pool, so the promises its jobs hold by reference outlive the worker
  // threads.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> first, second;
  {
    host::WorkerPool pool(2);
    // The first job blocks until the second has run: with one thread this would never finish.
    pool.submit([&] {
      first.set_value(std::this_thread::get_id());
      released.wait();
    });
    pool.submit([&] {
      second.set_value(std::this_thread::get_id());
      release.set_value();
    });
    const auto a = first.get_future().get();
    const auto b = second.get_future().get();
    EXPECT_NE(a, std::this_thread::get_id());
    EXPECT_NE(b, std::this_thread::get_id());
    EXPECT_NE(a, b);
  }
}

TEST(WorkerPool, FinishesQueuedJobsBeforeItIsDestroyed) {
  std::atomic<int> done{0};
  {
    host::WorkerPool pool(1);
    for (int i = 0; i < 50; ++i) pool.submit([&] { done.fetch_add(1); });
  }
  // Read after the pool's scope has closed, so the count is final.
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
