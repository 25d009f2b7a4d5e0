#pragma once
// The host's end of one progress channel that the page created. The engine sends typed records to
// sender(); each is numbered from 0 in sending order and written as {"message":record,"index":n}.
// The command's end closes the channel explicitly: close() writes the end marker
// {"end":true,"index":count} exactly once, and nothing goes out after it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/channel.hpp"
#include "host/core/record_batch.hpp"

namespace host {

class PageChannel {
 public:
  // Takes one envelope, already written as JSON text. A throw drops it, like a failed delivery.
  using Deliver = std::function<void(std::string envelope, RecordBatch::Kind kind)>;

  explicit PageChannel(Deliver deliver);
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;
  PageChannel(PageChannel&&) = delete;
  PageChannel& operator=(PageChannel&&) = delete;
  ~PageChannel() = default;

  // What the command body hands the engine. Safe from any thread.
  Channel& sender() { return sender_; }
  void close() noexcept;

 private:
  void send(const ProgressUpdate& update);

  Deliver deliver_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
  bool closed_ = false;
  Channel sender_;
};

}  // namespace host
