// The download's byte figures on a virtual clock: the speed smoothed over the last seconds, the
// figures changed at most a few times a second, the whole file counted whichever source delivers.
#include "installer/download_meter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

using installer::DownloadMeter;
using namespace std::chrono_literals;
using Time = DownloadMeter::Clock::time_point;
constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MB = KIB * KIB;

const Time T0 = Time{} + 1000h;  // any point of a steady clock

// `per_tick` bytes every `tick`, from `from` for `length`; the file grows by the same.
struct Feed {
  DownloadMeter& meter;
  std::uint64_t received = 0;
  void run(Time from, std::chrono::milliseconds length, std::chrono::microseconds tick, std::uint64_t per_tick) {
    for (auto t = from; t < from + length; t += tick) {
      meter.arrived(per_tick, t);
      received += per_tick;
    }
  }
};

TEST(DownloadMeter, SpeedIsTheMeanOfTheLastSecondsWhateverTheChunksLookLike) {
  struct Case {
    const char* name;
    std::chrono::microseconds tick;
    std::uint64_t per_tick;
    std::chrono::milliseconds length;
    double expected;  // bytes per second at the end
  };
  const Case cases[] = {
      {"steady 1 MB/s in 64 KiB chunks", 62500us, 64 * KIB, 10s, 1.0 * MB},
      {"256 KB/s in 16 KiB chunks", 62500us, 16 * KIB, 12s, 256.0 * KIB},
      {"big chunks: 1 MB every half second", 500ms, MB, 12s, 2.0 * MB},
      {"a slow start: only 3 s so far", 100ms, 100 * KIB, 3s, 1000.0 * KIB},
  };
  for (const auto& c : cases) {
    DownloadMeter meter;
    meter.start_over(T0);
    Feed feed{meter};
    feed.run(T0, c.length, c.tick, c.per_tick);
    const double speed = meter.speed(T0 + c.length);
    EXPECT_NEAR(speed, c.expected, c.expected * 0.12) << c.name;
  }
}

TEST(DownloadMeter, BurstsDoNotMakeTheSpeedJump) {
  DownloadMeter meter;
  meter.start_over(T0);
  // 1 MB in one chunk every 500 ms: 2 MB/s on average, 0 or "infinite" per chunk.
  std::vector<double> seen;
  for (auto t = T0; t < T0 + 20s; t += 100ms) {
    if ((t - T0) % 500ms == 0ms) meter.arrived(MB, t);
    if (t >= T0 + 6s) seen.push_back(meter.speed(t));
  }
  for (double s : seen) EXPECT_NEAR(s, 2.0 * MB, 0.25 * MB);
}

TEST(DownloadMeter, TheSpeedChangesAtMostFourTimesASecondTheBytesAlwaysCurrent) {
  DownloadMeter meter;
  meter.start_over(T0);
  std::set<double> speeds;
  std::uint64_t received = 0;
  // A record for every 10 ms chunk for 2 seconds, the pace rising.
  int n = 0;
  for (auto t = T0; t < T0 + 2s; t += 10ms) {
    const std::uint64_t chunk = 1000u * static_cast<std::uint64_t>(++n);
    meter.arrived(chunk, t);
    received += chunk;
    const auto f = meter.figures(received, 100 * MB, t);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->received_bytes, received) << "the last record before a silence shows what is there";
    speeds.insert(f->bytes_per_second);
  }
  EXPECT_GE(speeds.size(), 7u);
  EXPECT_LE(speeds.size(), 8u);
}

TEST(DownloadMeter, FiguresAreThoseOfTheWholeFile) {
  struct Case {
    const char* name;
    std::uint64_t received;
    std::uint64_t total;
    std::optional<std::uint64_t> total_shown;
  };
  const Case cases[] = {
      {"length known", 12 * MB, 96 * MB, 96 * MB},
      {"length not declared", 5 * MB, 0, std::nullopt},
      {"nothing yet", 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    DownloadMeter meter;
    meter.start_over(T0);
    const auto f = meter.figures(c.received, c.total, T0);
    ASSERT_TRUE(f.has_value()) << c.name;
    EXPECT_EQ(f->received_bytes, c.received) << c.name;
    EXPECT_EQ(f->total_bytes, c.total_shown) << c.name;
  }
}

TEST(DownloadMeter, SeveralSourcesAddUp) {
  DownloadMeter meter;
  meter.start_over(T0);
  // Three sources, each 64 KiB every 100 ms, interleaved: 1.875 MB/s together.
  for (auto t = T0; t < T0 + 8s; t += 100ms)
    for (int source = 0; source < 3; ++source) meter.arrived(64 * KIB, t + source * 10ms);
  EXPECT_NEAR(meter.speed(T0 + 8s), 3 * 640.0 * 1024, 0.05 * MB);
}

TEST(DownloadMeter, AFileThatStartsOverShowsNothingOfTheOldOneButKeepsThePace) {
  DownloadMeter meter;
  meter.start_over(T0);
  Feed feed{meter};
  feed.run(T0, 6s, 100ms, 100 * KIB);
  ASSERT_EQ(meter.figures(feed.received, 96 * MB, T0 + 6s)->received_bytes, feed.received);
  meter.start_over(T0 + 6s + 10ms);
  const auto after = meter.figures(0, 0, T0 + 6s + 20ms);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->received_bytes, 0u);
  EXPECT_EQ(after->total_bytes, std::nullopt);
  EXPECT_NEAR(after->bytes_per_second, 1000.0 * 1024, 60.0 * 1024);
}

TEST(DownloadMeter, SilenceBringsTheSpeedDownAndAResumedSourceIsNotOverrated) {
  DownloadMeter meter;
  meter.start_over(T0);
  Feed feed{meter};
  feed.run(T0, 5s, 100ms, 100 * KIB);
  EXPECT_GT(meter.speed(T0 + 5s), 900.0 * 1024);
  EXPECT_EQ(meter.speed(T0 + 11s), 0.0);  // nothing in the last five seconds
  feed.run(T0 + 30s, 1s, 100ms, 100 * KIB);
  // One second of 1000 KB/s after a long silence reads as the last five seconds: 200 KB/s.
  EXPECT_NEAR(meter.speed(T0 + 31s), 200.0 * 1024, 25.0 * 1024);
}

TEST(DownloadMeter, NoFiguresOutsideADownload) {
  DownloadMeter meter;
  EXPECT_FALSE(meter.figures(0, 0, T0).has_value()) << "before the file is begun";
  meter.start_over(T0);
  meter.arrived(MB, T0 + 1s);
  EXPECT_TRUE(meter.figures(MB, MB, T0 + 1s).has_value());
  meter.finish();
  EXPECT_FALSE(meter.figures(MB, MB, T0 + 2s).has_value()) << "after it is complete";
  meter.start_over(T0 + 3s);
  EXPECT_TRUE(meter.figures(0, 0, T0 + 3s).has_value()) << "fetched once more";
}

}  // namespace
