#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core/record_batch.hpp"

namespace {

using host::RecordBatch;
using Kind = RecordBatch::Kind;
using Next = RecordBatch::Next;
using Texts = std::vector<std::string>;

TEST(RecordBatch, RecordsQueuedWhileASendIsPostedGoTogetherInOrder) {
  RecordBatch batch;
  EXPECT_EQ(batch.add("r0", Kind::Record), Next::Send);
  EXPECT_EQ(batch.add("r1", Kind::Record), Next::Nothing);
  EXPECT_EQ(batch.add("r2", Kind::Record), Next::Nothing);
  EXPECT_EQ(batch.send(), (Texts{"r0", "r1", "r2"}));
  EXPECT_EQ(batch.send(), Texts{});
}

TEST(RecordBatch, RecordsWaitWhileTheirPredecessorsAreInThePage) {
  RecordBatch batch;
  ASSERT_EQ(batch.add("r0", Kind::Record), Next::Send);
  ASSERT_EQ(batch.send(), Texts{"r0"});
  EXPECT_EQ(batch.add("r1", Kind::Record), Next::Nothing);
  EXPECT_EQ(batch.add("r2", Kind::Record), Next::Nothing);
  EXPECT_EQ(batch.delivered(), Next::Send);
  EXPECT_EQ(batch.send(), (Texts{"r1", "r2"}));
  EXPECT_EQ(batch.delivered(), Next::Nothing);
  // Nothing on its way any more: the next record is posted at once again.
  EXPECT_EQ(batch.add("r3", Kind::Record), Next::Send);
}

TEST(RecordBatch, TheEndMarkerLeavesAtOnceEvenWhileADeliveryIsInThePage) {
  struct Case {
    const char* name;
    bool in_flight;
    bool posted;
    Next expected;
  };
  for (const Case& c : {Case{"idle", false, false, Next::Send}, Case{"in the page", true, false, Next::Send},
                        Case{"send already posted", false, true, Next::Nothing}}) {
    SCOPED_TRACE(c.name);
    RecordBatch batch;
    Texts expected;
    if (c.in_flight) {
      ASSERT_EQ(batch.add("r0", Kind::Record), Next::Send);
      ASSERT_EQ(batch.send(), Texts{"r0"});
      ASSERT_EQ(batch.add("r1", Kind::Record), Next::Nothing);
      expected.push_back("r1");
    }
    if (c.posted) {
      ASSERT_EQ(batch.add("r0", Kind::Record), Next::Send);
      expected.push_back("r0");
    }
    EXPECT_EQ(batch.add("end", Kind::EndMarker), c.expected);
    expected.push_back("end");
    EXPECT_EQ(batch.send(), expected);
  }
}

// A worker sends records as fast as it can while a main loop delivers them, each delivery
// finishing later as a job of its own (as the page's evaluation does): every record arrives once,
// in order, the end marker last, and in far fewer deliveries than records.
TEST(RecordBatch, AFastWorkerLosesNothingAndIsBatched) {
  RecordBatch batch;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> loop;
  auto post = [&](std::function<void()> job) {
    std::lock_guard lock(mutex);
    loop.push_back(std::move(job));
    wake.notify_one();
  };
  Texts received;
  int deliveries = 0;
  bool ended = false;
  std::function<void()> send = [&] {
    Texts texts = batch.send();
    if (texts.empty()) return;
    ++deliveries;
    post([&, texts] {
      received.insert(received.end(), texts.begin(), texts.end());
      if (texts.back() == "end") ended = true;
      if (batch.delivered() == Next::Send) send();
    });
  };
  constexpr int RECORDS = 20000;
  std::thread worker([&] {
    for (int i = 0; i < RECORDS; ++i)
      if (batch.add(std::to_string(i), Kind::Record) == Next::Send) post(send);
    if (batch.add("end", Kind::EndMarker) == Next::Send) post(send);
  });
  while (!ended) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return !loop.empty(); });
      job = std::move(loop.front());
      loop.pop_front();
    }
    job();
  }
  worker.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(RECORDS + 1));
  for (int i = 0; i < RECORDS; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_EQ(received.back(), "end");
  EXPECT_LT(deliveries, RECORDS);
}

}  // namespace
