#include "host/core/page_channel.hpp"

#include "host/core/bridge_script.hpp"

namespace host {

PageChannel::PageChannel(Deliver deliver)
    : deliver_(std::move(deliver)), sender_([this](const ProgressUpdate& update) { send(update); }) {}

void PageChannel::send(const ProgressUpdate& update) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  nlohmann::ordered_json envelope;
  envelope["message"] = to_json(update);
  envelope["index"] = next_index_;
  deliver_(script_json(envelope), RecordBatch::Kind::Record);
  // The index is used up only by a record that went out: one that failed leaves no gap for the page
  // to wait on.
  ++next_index_;
}

void PageChannel::close() noexcept {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  try {
    deliver_(script_json(nlohmann::ordered_json{{"end", true}, {"index", next_index_}}), RecordBatch::Kind::EndMarker);
  } catch (...) {
    // The page never learns that its channel ended; its callback stays registered.
  }
}

}  // namespace host
