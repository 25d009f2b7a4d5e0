#include "channel.hpp"

void Channel::send(const ProgressUpdate& update) noexcept {
  try {
    nlohmann::ordered_json envelope;
    envelope["message"] = to_json(update);
    // The index is taken only once the record is written, so a failure never leaves a gap.
    envelope["index"] = next_index_.fetch_add(1);
    if (deliver_) deliver_(envelope);
  } catch (...) {
    // A record that cannot be serialised or delivered is dropped; the run goes on.
  }
}

Channel::~Channel() {
  try {
    nlohmann::ordered_json envelope;
    envelope["end"] = true;
    envelope["index"] = next_index_.load();
    if (deliver_) deliver_(envelope);
  } catch (...) {
  }
}
