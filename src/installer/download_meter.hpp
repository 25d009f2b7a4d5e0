#pragma once
// The byte figures a download shows its user: how much of the whole file is there, of how much, and
// how fast it comes. The speed is the bytes of the last few seconds over those seconds, so it does
// not jump with every chunk, and it is worked out anew at most a few times a second however many
// records are sent. The bytes are always the current ones: the last record before a source falls
// silent must not show an old count (the page paces how often it redraws). Parts from several sources count together; a
// file that starts over counts from nothing again while the speed goes on. No threads and no clock of its own: the
// caller passes the time, so tests run it on a virtual one.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "common/records.hpp"

namespace installer {

class DownloadMeter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Pace {
    std::chrono::milliseconds window{5000};   // the speed is the mean over this much of the recent past
    std::chrono::milliseconds interval{250};  // the speed changes at most once in this time
  };

  DownloadMeter() = default;
  explicit DownloadMeter(Pace pace) : pace_(pace) {}

  // A new, empty file: the figures start from nothing (and show at once).
  void start_over(Clock::time_point now);
  // `bytes` reached the file at `now`, from whichever source.
  void arrived(std::uint64_t bytes, Clock::time_point now);
  // The download is over (or not begun): no figures until the next start_over().
  void finish() { active_ = false; }

  // The figures for a file that holds `received` bytes of `total` (0 while unknown), as of `now`,
  // with the speed worked out when the interval has passed since the last time, else the last one
  // again. None while no download is under way.
  std::optional<DownloadFigures> figures(std::uint64_t received, std::uint64_t total, Clock::time_point now);

  // Bytes per second over the window ending at `now`.
  double speed(Clock::time_point now);

 private:
  void forget_before(Clock::time_point now);

  Pace pace_;
  bool active_ = false;
  std::optional<double> speed_shown_;
  Clock::time_point speed_at_;
  std::optional<Clock::time_point> first_arrival_;
  // Arrivals added up per tenth of a second: (start of that tenth, bytes).
  std::deque<std::pair<Clock::time_point, std::uint64_t>> buckets_;
  std::uint64_t in_window_ = 0;
};

}  // namespace installer
