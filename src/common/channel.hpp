#pragma once
#include <functional>

#include "records.hpp"

// Where the engine sends its progress records. What becomes of a record is the receiver's business
// (the host numbers it, writes it and delivers it to the page); a record the receiver cannot take
// is dropped, and the sender never learns of it.
class Channel {
 public:
  using Receive = std::function<void(const ProgressUpdate& update)>;

  explicit Channel(Receive receive) : receive_(std::move(receive)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  Channel(Channel&&) = delete;
  Channel& operator=(Channel&&) = delete;
  ~Channel() = default;

  void send(const ProgressUpdate& update) noexcept;

 private:
  Receive receive_;
};
