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

TEST(RecordBatch, RecordsWaitWhileTheirPredecessorsAreInThePageAndThenAFrame) {
  RecordBatch batch;
  ASSERT_EQ(batch.add("r0", Kind::Record), Next::Send);
  ASSERT_EQ(batch.send(), Texts{"r0"});
  EXPECT_EQ(batch.add("r1", Kind::Record), Next::Nothing);
  EXPECT_EQ(batch.add("r2", Kind::Record), Next::Nothing);
  EXPECT_EQ(batch.delivered(), Next::SendAfterPace);
  // Records that arrive while the pace runs join the waiting ones.
  EXPECT_EQ(batch.add("r3", Kind::Record), Next::Nothing);
  EXPECT_EQ(batch.send(), (Texts{"r1", "r2", "r3"}));
  EXPECT_EQ(batch.delivered(), Next::Nothing);
  // Nothing on its way any more: the next record is posted at once again.
  EXPECT_EQ(batch.add("r4", Kind::Record), Next::Send);
}

TEST(RecordBatch, TheEndMarkerLeavesAtOnceEvenWhileADeliveryIsInThePage) {
  struct Case {
    const char* name;
    bool in_flight;
    bool posted;
    bool pacing;
    Next expected;
  };
  for (const Case& c :
       {Case{"idle", false, false, false, Next::Send}, Case{"in the page", true, false, false, Next::Send},
        Case{"send already posted", false, true, false, Next::Nothing},
        Case{"records waiting for the pace", false, false, true, Next::Send}}) {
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
    if (c.pacing) {
      ASSERT_EQ(batch.add("r0", Kind::Record), Next::Send);
      ASSERT_EQ(batch.send(), Texts{"r0"});
      ASSERT_EQ(batch.add("r1", Kind::Record), Next::Nothing);
      ASSERT_EQ(batch.delivered(), Next::SendAfterPace);
      expected.push_back("r1");
    }
    EXPECT_EQ(batch.add("end", Kind::EndMarker), c.expected);
    expected.push_back("end");
    EXPECT_EQ(batch.send(), expected);
    // The paced send, when its time comes, finds everything gone.
    EXPECT_EQ(batch.send(), Texts{});
  }
}

// A worker sends records as fast as it can while a main loop delivers them, each delivery
// finishing later as a job of its own (as the page's evaluation does), and paced sends running
// only when the loop has nothing else to do (a timer is the last thing the loop gets to). Every
// record arrives once, in order, the end marker last and on its way before the command's answer,
// which the worker posts right after it; and in far fewer deliveries than records.
TEST(RecordBatch, AFastWorkerLosesNothingAndIsBatched) {
  RecordBatch batch;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> loop;
  std::deque<std::function<void()>> paced;
  auto post = [&](std::deque<std::function<void()>>& queue, std::function<void()> job) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(job));
    wake.notify_one();
  };
  Texts received;
  bool end_sent = false;
  bool end_sent_before_answer = false;
  int deliveries = 0;
  bool answered = false;
  std::function<void()> send = [&] {
    Texts texts = batch.send();
    if (texts.empty()) return;
    ++deliveries;
    if (texts.back() == "end") end_sent = true;
    post(loop, [&, texts] {
      received.insert(received.end(), texts.begin(), texts.end());
      if (batch.delivered() == Next::SendAfterPace) post(paced, send);
    });
  };
  constexpr int RECORDS = 20000;
  std::thread worker([&] {
    for (int i = 0; i < RECORDS; ++i)
      if (batch.add(std::to_string(i), Kind::Record) == Next::Send) post(loop, send);
    if (batch.add("end", Kind::EndMarker) == Next::Send) post(loop, send);
    post(loop, [&] {
      end_sent_before_answer = end_sent;
      answered = true;
    });
  });
  while (!answered || received.empty() || received.back() != "end") {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return !loop.empty() || !paced.empty(); });
      auto& queue = loop.empty() ? paced : loop;
      job = std::move(queue.front());
      queue.pop_front();
    }
    job();
  }
  worker.join();
  EXPECT_TRUE(end_sent_before_answer);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(RECORDS + 1));
  for (int i = 0; i < RECORDS; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_EQ(received.back(), "end");
  EXPECT_LT(deliveries, RECORDS);
}

}  // namespace
