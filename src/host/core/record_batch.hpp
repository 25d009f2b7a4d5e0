#pragma once
// The records of one progress channel on their way from a worker to the page. Records that pile up
// while the page is still busy with the previous delivery go over together, in one script
// evaluation, so a fast download costs the window one evaluation per batch, not one per record.
// After a delivery the next batch waits one display frame: the page draws at most once a frame,
// and evaluations more frequent than that only cost both processes work.
// Toolkit-free: the shell posts the sends to the main loop and runs the evaluations.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class RecordBatch {
 public:
  enum class Kind { Record, EndMarker };
  enum class Next { Nothing, Send, SendAfterPace };
  static constexpr std::chrono::milliseconds PACE{16};

  // Worker side: queues one envelope (already written as JSON). Send when the caller must post one
  // send() to the main loop: nothing was queued, on its way or waiting for the pace, or this is the
  // end marker, which goes out at once even while a delivery is still in the page or records wait
  // for the pace, so that it (and every record before it) is on its way before the command's
  // answer, which is posted right after it.
  Next add(std::string envelope, Kind kind);

  // Main-loop side: everything queued, in the order added, which is then on its way to the page.
  // Empty when an earlier send already took it.
  std::vector<std::string> send();

  // Main-loop side, when the page has run a delivery. SendAfterPace when records were queued
  // meanwhile: the caller calls send() on the main loop PACE from now. Records added until then
  // join them.
  Next delivered();

 private:
  std::mutex mutex_;
  std::vector<std::string> queued_;
  bool scheduled_ = false;  // a send() is posted to the main loop
  bool pacing_ = false;     // a send() follows when the pace has passed
  int in_flight_ = 0;       // deliveries the page has not finished yet
};

}  // namespace host
