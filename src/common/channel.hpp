#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "records.hpp"

// The native end of a progress channel. Every record is numbered from 0 in sending order; when the
// channel is destroyed the end marker {"end":true,"index":n} goes out exactly once.
// `Deliver` hands one envelope to the page; it must not throw, and a record it cannot deliver is
// simply lost (the sender never learns of it).
class Channel {
 public:
  using Deliver = std::function<void(const nlohmann::ordered_json& envelope)>;

  explicit Channel(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void send(const ProgressUpdate& update) noexcept;
  [[nodiscard]] std::uint64_t sent() const noexcept { return next_index_.load(); }

 private:
  Deliver deliver_;
  std::atomic<std::uint64_t> next_index_{0};
};
