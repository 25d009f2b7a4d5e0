/*
 * Turns chunk arrivals into a mean speed over a sliding window. arrived() adds bytes to
 * tenth-of-a-second buckets and to a running sum, forget_before() takes expired buckets out of
 * both, and figures() caches what speed() divides out. The sum must equal the queue's contents.
 */
#include "installer/download_meter.hpp"

#include <algorithm>

namespace installer {
namespace {

constexpr auto BUCKET = std::chrono::milliseconds(100);

// The shortest time a speed is measured over: the first chunk alone says little about the pace.
constexpr auto SHORTEST_SPAN = std::chrono::seconds(1);

}  // namespace

void DownloadMeter::start_over(Clock::time_point) { active_ = true; }

void DownloadMeter::arrived(std::uint64_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  if (!first_arrival_) first_arrival_ = now;
  // Integer division rounds down to a tenth counted from the first arrival: 370 ms after it falls
  // in the bucket starting at 300 ms.
  const auto tenth =
      std::chrono::time_point_cast<Clock::duration>(*first_arrival_ + (now - *first_arrival_) / BUCKET * BUCKET);
  if (buckets_.empty() || buckets_.back().first != tenth)
    buckets_.emplace_back(tenth, bytes);
  else
    buckets_.back().second += bytes;
  in_window_ += bytes;
  forget_before(now);
}

void DownloadMeter::forget_before(Clock::time_point now) {
  while (!buckets_.empty() && buckets_.front().first + BUCKET <= now - pace_.window) {
    in_window_ -= buckets_.front().second;
    buckets_.pop_front();
  }
}

double DownloadMeter::speed(Clock::time_point now) {
  forget_before(now);
  if (!first_arrival_ || in_window_ == 0) return 0;
  // Early on, 300 kB after 0.2 s reads as 300 kB/s, not 1.5 MB/s. std::clamp needs a window of at
  // least one second.
  const Clock::duration span =
      std::clamp<Clock::duration>(now - *first_arrival_, SHORTEST_SPAN, Clock::duration(pace_.window));
  return static_cast<double>(in_window_) / std::chrono::duration<double>(span).count();
}

std::optional<DownloadFigures> DownloadMeter::figures(std::uint64_t received, std::uint64_t total,
                                                      Clock::time_point now) {
  if (!active_) return std::nullopt;
  if (!speed_shown_ || now - speed_at_ >= pace_.interval) {
    speed_shown_ = speed(now);
    speed_at_ = now;
  }
  return DownloadFigures{received, total != 0 ? std::optional(total) : std::nullopt, *speed_shown_};
}

}  // namespace installer
