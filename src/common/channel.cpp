#include "channel.hpp"

void Channel::send(const ProgressUpdate& update) noexcept {
  try {
    if (receive_) receive_(update);
  } catch (...) {
    // A record that cannot be taken is dropped; the run goes on.
  }
}
