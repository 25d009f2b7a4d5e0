#pragma once
// The records of one progress channel on their way from a worker to the page. Records that pile up
// while the page is still busy with the previous delivery go over together, in one script
// evaluation, so a fast download costs the window one evaluation per batch, not one per record.
// Toolkit-free: the shell posts the sends to the main loop and runs the evaluations.
#include <mutex>
#include <string>
#include <vector>

namespace host {

class RecordBatch {
 public:
  enum class Kind { Record, EndMarker };
  enum class Next { Nothing, Send };

  // Worker side: queues one envelope (already written as JSON). Send when the caller must post one
  // send() to the main loop: nothing was queued or on its way, or this is the end marker, which
  // goes out at once even while a delivery is still in the page, so that it (and every record
  // before it) is on its way before the command's answer, which is posted right after it.
  Next add(std::string envelope, Kind kind);

  // Main-loop side: everything queued, in the order added, which is then on its way to the page.
  // Empty when an earlier send already took it.
  std::vector<std::string> send();

  // Main-loop side, when the page has run a delivery. Send when records queued meanwhile must go
  // now: the caller calls send() right away, still on the main loop (a send posted instead could
  // come after the command's answer).
  Next delivered();

 private:
  std::mutex mutex_;
  std::vector<std::string> queued_;
  bool scheduled_ = false;  // a send() is posted to the main loop
  int in_flight_ = 0;       // deliveries the page has not finished yet
};

}  // namespace host
