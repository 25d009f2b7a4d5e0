/*
 * Records collect in a queue that each send takes whole; under one mutex, two flags and a count of
 * unfinished deliveries tell the caller whether another send is due.
 */
#include "host/core/record_batch.hpp"

namespace host {

RecordBatch::Next RecordBatch::add(std::string envelope, Kind kind) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(envelope));
  if (kind == Kind::Record && (scheduled_ || pacing_ || in_flight_ > 0)) return Next::Nothing;
  if (kind == Kind::Record || !scheduled_) {
    scheduled_ = true;
    return Next::Send;
  }
  // The end marker joins a send that is already posted and not yet run.
  return Next::Nothing;
}

std::vector<std::string> RecordBatch::send() {
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  pacing_ = false;
  std::vector<std::string> batch;
  batch.swap(queued_);
  // An empty batch is not counted: with nothing to deliver, no delivered() call would lower the
  // count again.
  if (!batch.empty()) ++in_flight_;
  return batch;
}

RecordBatch::Next RecordBatch::delivered() {
  std::lock_guard lock(mutex_);
  if (in_flight_ > 0) --in_flight_;
  if (in_flight_ > 0 || scheduled_ || pacing_ || queued_.empty()) return Next::Nothing;
  pacing_ = true;
  return Next::SendAfterPace;
}

}  // namespace host
