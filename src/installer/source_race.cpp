#include "installer/source_race.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "installer/ccswitch_download.hpp"
#include "installer/download_meter.hpp"
#include "installer/engine.hpp"
#include "installer/file_output.hpp"
#include "installer/sha256.hpp"

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { fetch, probe };
// How a request ended: `stopped` by the race itself, `wrong_range` when the answer was not the range
// asked for.
enum class Outcome { running, done, failed, wrong_range, stopped };

struct Lane {
  std::size_t source = 0;
  Kind kind = Kind::fetch;
  bool ranged = false;
  std::uint64_t first = 0;  // first byte asked for
  std::uint64_t last = 0;   // last byte asked for, when ranged
  std::uint64_t pos = 0;    // next byte to write
  std::uint64_t end = 0;    // one past the last byte still wanted from it; 0 while the length is unknown
  std::uint64_t got = 0;    // body bytes received
  Clock::time_point started = Clock::now();
  Clock::time_point ended = {};
  bool answered = false;      // its response was taken
  bool whole_answer = false;  // a measuring request answered with the whole package (200)
  bool writes = false;        // a measuring request whose bytes go into the file at their offsets
  // Set once the lane has ended: its request, if still under way, gives up at its next wait poll.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t whole = 0;  // the package's length as its answer declared it
  Outcome outcome = Outcome::running;
  std::string error = "";
  std::uint64_t file = 0;  // which file it writes into (a new one after a start over)
  bool exited = false;     // its thread has returned
  bool handled = false;    // the race has taken note of its outcome
};

struct Hole {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

enum class SourceState { untried, tried, failed };

struct Source {
  std::string url;
  std::string host;
  SourceState state = SourceState::untried;
  double rate = 0;          // bytes per second, as its measuring request saw it
  bool parts = false;       // answered its measuring request with exactly the range asked for
  std::uint64_t whole = 0;  // the package's length it declared then
  bool measured = false;    // its measuring request has been judged
  double whole_rate = 0;    // bytes per second of the whole package it sent for a range (no ranges)
  bool no_ranges = false;   // answered a range with something else: only ever asked for the whole file
  bool suspect = false;     // wrote into a file that failed the digest: asked again only when nobody else is left
};

// The length after the "/" of a Content-Range value, or 0.
std::uint64_t declared_total(std::string_view content_range) {
  const auto slash = content_range.rfind('/');
  if (slash == std::string_view::npos) return 0;
  const std::string_view digits = content_range.substr(slash + 1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

double per_second(std::uint64_t bytes, Clock::duration took) {
  const double s = std::chrono::duration<double>(took).count();
  return s > 0 ? static_cast<double>(bytes) / s : 0;
}

Error stopped() { return Error("stopped"); }  // ends a transfer the race no longer wants; never shown

}  // namespace

struct SourceRace::State {
  HttpClient client;  // a copy: a request left running after the race holds nothing of the caller's
  std::filesystem::path dest;
  Step step;
  std::optional<std::uint64_t> max_bytes;
  std::optional<LowSpeedLimit> low_speed;
  DownloadRace limits;

  std::mutex mutex;
  std::condition_variable changed;
  Channel* channel;  // null once the race is over: a request still running reports nothing
  std::optional<OutputFile> file;
  // Why the file could not be created anew; the download ends with it.
  std::optional<std::string> broken;
  std::uint64_t total = 0;     // the package's length; 0 while unknown
  std::uint64_t have = 0;      // bytes of it in the file
  std::uint64_t digested = 0;  // the digest has seen bytes [0, digested)
  std::uint64_t file_number = 0;
  Sha256 digest;
  std::map<std::size_t, std::uint64_t> contributed;  // source -> bytes written in this file
  std::vector<Hole> holes;                           // parts nobody is fetching
  std::deque<Lane> lanes;
  DownloadMeter meter;  // the whole file's byte figures for the records

  State(const HttpClient& c, std::filesystem::path d, Channel& ch, Step s, std::optional<std::uint64_t> max,
        std::optional<LowSpeedLimit> low, DownloadRace race)
      : client(c), dest(std::move(d)), step(s), max_bytes(max), low_speed(low), limits(race), channel(&ch) {}

  std::uint8_t progress() const { return total ? download_progress(have, total) : 0; }
  void say(std::optional<std::string> line) { say_at(progress(), std::move(line)); }
  // The percentage shown never falls back while one file is fetched, also when the file starts
  // over: it stands until the bytes catch up. Only a file that failed the digest goes back to 0.
  void say_at(std::uint8_t value, std::optional<std::string> line, bool back_to_zero = false) {
    shown = back_to_zero ? value : std::max(shown, value);
    if (channel)
      report(*channel, step, StepStatus::running, shown, std::move(line), meter.figures(have, total, Clock::now()));
  }
  std::uint8_t shown = 0;

  // A new, empty file: nothing of the package yet. Requests still writing into the old one are
  // outdated from here on. When the file cannot be created (a scanner holding it, a full disk or
  // quota), there is no file to write into at all: every request is ended and the download fails.
  Result<void> start_over() {
    file.reset();
    ++file_number;
    auto created = OutputFile::create(dest);
    if (!created) {
      broken = created.error().message;
      for (auto& l : lanes)
        if (l.outcome == Outcome::running) end_lane(l, Outcome::stopped);
      return std::unexpected(std::move(created.error()));
    }
    file.emplace(std::move(*created));
    meter.start_over(Clock::now());
    total = have = digested = 0;
    digest = Sha256();
    contributed.clear();
    holes.clear();
    return {};
  }

  bool fetching_besides(std::size_t id) const {
    for (std::size_t i = 0; i < lanes.size(); ++i)
      if (i != id && (lanes[i].kind == Kind::fetch || lanes[i].writes) && lanes[i].outcome == Outcome::running)
        return true;
    return false;
  }

  void end_lane(Lane& l, Outcome outcome, std::string error = "") {
    l.outcome = outcome;
    *l.cancel = true;
    l.error = std::move(error);
    l.ended = Clock::now();
    changed.notify_all();
  }

  Result<bool> on_response(std::size_t id, const HttpResponse& r) {
    Lane& l = lanes[id];
    if (l.outcome != Outcome::running) return false;
    // 416: the range lies beyond this source's package, so an earlier source declared a longer one;
    // this source may still have the right whole.
    if (l.ranged && r.status == 416) {
      end_lane(l, Outcome::wrong_range);
      return false;
    }
    if (r.status >= 400 && r.status <= 599) return fail(status_error_text(r.status, r.url));
    if (!l.ranged) {
      l.answered = true;
      total = l.end = r.content_length;
      contributed[l.source];  // this file is the source's answer, even when it is empty
      return true;
    }
    // Before any source has declared the length, a measuring request learns it from its range.
    const std::uint64_t whole = total != 0 ? total : declared_total(r.content_range);
    if (r.status == 206 && whole != 0 && is_range_of(r.content_range, l.first, std::min(l.last, whole - 1), whole)) {
      if (l.kind == Kind::fetch || l.writes) contributed[l.source];
      l.answered = true;
      l.whole = whole;
      return true;
    }
    // A source that ignores the range sends the package from byte zero: kept when nothing else is
    // being fetched into the file.
    if (l.kind == Kind::fetch && r.status != 206 && !fetching_besides(id)) {
      if (auto fresh = start_over(); !fresh) return std::unexpected(std::move(fresh.error()));
      l.file = file_number;
      l.ranged = false;
      l.first = l.pos = 0;
      total = l.end = r.content_length;
      contributed[l.source];
      return true;
    }
    // A measuring request answered with the whole package is still measured: a source without
    // ranges may yet be the quickest way to the whole file.
    if (l.kind == Kind::probe && r.status == 200 && r.content_length != 0) {
      l.answered = true;
      l.whole_answer = true;
      l.writes = false;
      l.whole = r.content_length;
      return true;
    }
    end_lane(l, Outcome::wrong_range);
    return false;
  }

  Result<void> on_chunk(std::size_t id, std::string_view chunk) {
    Lane& l = lanes[id];
    if (l.outcome != Outcome::running) return std::unexpected(stopped());
    // Nothing goes into a file that is closed or was replaced by a newer one.
    if ((l.kind == Kind::fetch || l.writes) && (!file || l.file != file_number)) {
      end_lane(l, Outcome::stopped);
      return std::unexpected(stopped());
    }
    l.got += chunk.size();
    if (l.kind == Kind::probe && !l.writes) {
      if (l.got > l.last - l.first) {
        end_lane(l, Outcome::done);
        return std::unexpected(stopped());
      }
      return {};
    }
    if (max_bytes && l.first + l.got > *max_bytes)
      return fail("下载内容超过预期大小（" + std::to_string(*max_bytes) + " 字节）");
    if (l.end != 0)
      chunk = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), l.end - l.pos)));
    if (!chunk.empty()) {
      if (auto written = file->write_at(l.pos, chunk); !written) return written;
      if (l.pos == digested) {
        digest.update(chunk);
        digested += chunk.size();
      }
      l.pos += chunk.size();
      have += chunk.size();
      meter.arrived(chunk.size(), Clock::now());
      contributed[l.source] += chunk.size();
      if (total != 0) say(std::nullopt);
    }
    if (l.end != 0 && l.pos >= l.end) {
      end_lane(l, Outcome::done);
      return std::unexpected(stopped());
    }
    return {};
  }

  void on_end(std::size_t id, const std::expected<HttpResponse, HttpFailure>& response) {
    Lane& l = lanes[id];
    if (l.outcome == Outcome::running) {
      if (!response)
        end_lane(l, Outcome::failed, response.error().error.message);
      else if ((l.kind == Kind::fetch || l.writes) && l.end != 0 && l.pos < l.end)
        end_lane(l, Outcome::failed, body_cut_short_text(l.pos - l.first, l.end - l.first));
      else
        end_lane(l, Outcome::done);
    }
    l.exited = true;
    changed.notify_all();
  }
};

namespace {

void run_lane(const std::shared_ptr<SourceRace::State>& s, std::size_t id, const std::string& url,
              std::optional<std::chrono::milliseconds> timeout) {
  HttpHeaders headers;
  std::shared_ptr<const std::atomic<bool>> cancel;
  {
    std::lock_guard lock(s->mutex);
    const Lane& l = s->lanes[id];
    cancel = l.cancel;
    // The rest of the package is asked for as "bytes={first}-", as any resuming client does.
    if (l.ranged)
      headers.emplace_back(
          "Range", "bytes=" + std::to_string(l.first) + "-" + (l.last + 1 == s->total ? "" : std::to_string(l.last)));
  }
  BodyHandler handler{[&](const HttpResponse& r) -> Result<bool> {
                        std::lock_guard lock(s->mutex);
                        return s->on_response(id, r);
                      },
                      [&](std::string_view chunk) -> Result<void> {
                        std::lock_guard lock(s->mutex);
                        return s->on_chunk(id, chunk);
                      }};
  auto response = s->client.get(HttpRequest{url, std::move(headers), timeout, s->low_speed, cancel.get()}, handler);
  std::lock_guard lock(s->mutex);
  s->on_end(id, response);
}

}  // namespace

std::string speed_text(double bytes_per_second) {
  const bool mega = bytes_per_second >= 1024.0 * 1024.0;
  char buf[64];
  // to_chars ignores the locale: always a decimal point.
  const auto done = std::to_chars(buf, buf + sizeof buf, bytes_per_second / (mega ? 1024.0 * 1024.0 : 1024.0),
                                  std::chars_format::fixed, 1);
  return std::string(buf, done.ptr) + (mega ? " MB/s" : " KB/s");
}

namespace {

// The caller's side of one fetch: which source does what, and when the race is run.
class Race {
 public:
  static constexpr std::size_t ANY = static_cast<std::size_t>(-1);

  Race(std::shared_ptr<SourceRace::State> s, const std::vector<std::string>& urls) : s_(std::move(s)) {
    for (const auto& url : urls) sources_.push_back({url, host_of(url)});
  }
  Race(const Race&) = delete;
  Race& operator=(const Race&) = delete;
  Race(Race&&) = delete;
  Race& operator=(Race&&) = delete;

  // Every request still under way is ended and waited for: one waiting for a silent source gives
  // up at its transport's next wait poll (about a second), so none outlives the download. A lane
  // the race left earlier was cancelled then, and has mostly returned by now.
  ~Race() {
    {
      std::lock_guard lock(s_->mutex);
      for (auto& l : s_->lanes) {
        if (l.outcome == Outcome::running) l.outcome = Outcome::stopped;
        *l.cancel = true;
      }
      s_->channel = nullptr;
      s_->file.reset();
    }
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  Result<void> fetch(const std::string& expected) {
    std::size_t only = ANY;
    for (;;) {
      const bool complete = pass(only);
      std::unique_lock lock(s_->mutex);
      if (s_->broken) return fail(*s_->broken);
      if (!complete) {
        if (only != ANY) {  // that source failed too; the others go on as usual
          only = ANY;
          continue;
        }
        return fail(last_error_);
      }
      s_->meter.finish();
      s_->say_at(90, "下载完成：" + megabytes(s_->have) + " MB");
      auto actual = whole_digest();
      if (actual && *actual == expected) return {};
      last_error_ = actual ? "SHA-256 校验失败：期望 " + expected + "，实际 " + *actual : actual.error().message;
      s_->shown = 0;  // the next file is counted from nothing
      // A file from one source blames that source. Several sources' bytes cannot tell which was
      // wrong: all of them fall under suspicion, and the best source that wrote none of it is asked
      // for the whole package; a suspect only when nobody else is left.
      std::vector<std::size_t> writers, answered;
      for (const auto& [source, bytes] : s_->contributed) (bytes > 0 ? writers : answered).push_back(source);
      if (writers.size() > 1 && only == ANY) {
        for (std::size_t source : writers) sources_[source].suspect = true;
        if (auto asked = best_source(false)) {
          only = *asked;
          continue;
        }
      }
      only = ANY;
      const auto& blamed = writers.empty() ? answered : writers;
      if (blamed.empty()) return fail(last_error_);
      for (std::size_t source : blamed) failed_at(source, 0, true);  // the file is of no use: back to 0
    }
  }

 private:
  // One file from byte zero. With `only`, that one source fetches it whole, with no race.
  bool pass(std::size_t only) {
    std::unique_lock lock(s_->mutex);
    for (auto& l : s_->lanes)
      if (l.outcome == Outcome::running) s_->end_lane(l, Outcome::stopped);
    if (auto fresh = s_->start_over(); !fresh) return false;
    const DownloadRace& limits = s_->limits;
    bool raced = only != ANY;
    bool only_started = false;
    std::vector<std::size_t> to_probe;
    std::vector<std::size_t> probes;
    std::size_t watched = ANY;  // the lane whose pace set the race off
    for (;;) {
      take_note();
      if (s_->broken) return false;
      if ((s_->total != 0 && s_->have == s_->total) || whole_done_) {
        whole_done_ = false;
        for (auto& l : s_->lanes)
          if (l.outcome == Outcome::running) s_->end_lane(l, Outcome::stopped);
        return true;
      }
      std::size_t fetching = 0, measuring = 0;
      std::optional<std::size_t> lone;
      for (std::size_t i = 0; i < s_->lanes.size(); ++i) {
        const Lane& l = s_->lanes[i];
        if (l.outcome != Outcome::running) continue;
        if (l.kind == Kind::probe) {
          ++measuring;
        } else {
          ++fetching;
          lone = i;
        }
      }
      const bool probing = !probes.empty() || !to_probe.empty();

      // A part that nobody fetches (its source failed) goes at once to the best measured source
      // standing idle, never to one merely next in the list.
      if (!probing && fetching > 0 && !s_->holes.empty()) {
        while (fetching < limits.connections && !s_->holes.empty()) {
          auto idle = best_idle_source();
          if (!idle) break;
          start_part(*idle, take_hole());
          ++fetching;
        }
      }

      if (!probing && fetching == 0) {
        // Without a declared length, what a broken-off source left cannot be continued; with nothing
        // of the package yet, the next source is simply asked for all of it.
        if ((s_->total == 0 && s_->have > 0) || (s_->have == 0 && s_->total != 0)) {
          if (auto fresh = s_->start_over(); !fresh) return false;
        }
        bool whole = s_->total == 0;
        if (!whole && s_->holes.empty()) return false;
        std::optional<std::size_t> next;
        if (only != ANY) {
          if (!only_started && sources_[only].state != SourceState::failed) next = only;
          only_started = true;
        } else {
          next = best_source(!whole);
        }
        if (!next) return false;
        announce(*next);
        // A source that does not serve ranges is only ever asked for the whole file from byte zero.
        if (!whole && sources_[*next].no_ranges) {
          if (auto fresh = s_->start_over(); !fresh) return false;
          whole = true;
        }
        if (whole) {
          start(Lane{.source = *next});
        } else {
          start_part(*next, take_hole());
        }
        raced = only != ANY;  // a new source is judged anew
        continue;
      }

      // The one source being read is judged once it has been read for a while.
      // A source that has not answered at all is judged too: the others then tell the length.
      if (!raced && !probing && fetching == 1 && measuring == 0 && (s_->total != 0 || !s_->lanes[*lone].answered)) {
        const Lane& l = s_->lanes[*lone];
        const auto read_for = Clock::now() - l.started;
        if (read_for >= limits.measure) {
          raced = true;
          const double rate = per_second(l.got, read_for);
          const double rest = s_->total != 0 ? static_cast<double>(s_->total - s_->have) : 1.0;
          if (rate * std::chrono::duration<double>(limits.patience).count() < rest) {
            watched = *lone;
            // As many as can run beside it at once: one waiting for a free connection would hold the
            // decision back by a whole measuring time. Those left untried stay for later.
            for (std::size_t i = 0; i < sources_.size() && to_probe.size() + 1 < limits.connections; ++i)
              if (sources_[i].state == SourceState::untried) to_probe.push_back(i);
            plan_probes(watched, to_probe);
          }
        }
      }

      if (probing || !to_probe.empty()) {
        while (!to_probe.empty() && fetching + measuring < limits.connections) {
          probes.push_back(probe(to_probe.front(), watched != ANY ? s_->lanes[watched].pos : s_->have));
          to_probe.erase(to_probe.begin());
          ++measuring;
        }
        if (to_probe.empty() && measuring > 0 && hopeless_probes_left(probes)) measuring = 0;
        if (to_probe.empty() && measuring == 0) {
          take_note();  // what the measuring requests left undone is known before the work is handed out
          decide(probes, watched);
          probes.clear();
          watched = ANY;
        }
      }
      s_->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  // Once a measuring request has finished, one still running after twice its time (and a quarter of
  // the measuring time) at a clearly slower pace cannot be good: it is ended, and judged by what it
  // delivered.
  bool hopeless_probes_left(const std::vector<std::size_t>& probes) {
    const auto now = Clock::now();
    double best = 0;
    Clock::duration quickest = Clock::duration::max();
    for (std::size_t id : probes) {
      const Lane& l = s_->lanes[id];
      if (l.outcome != Outcome::done) continue;
      best = std::max(best, per_second(l.got, l.ended - l.started));
      quickest = std::min(quickest, l.ended - l.started);
    }
    if (best <= 0) return false;
    for (std::size_t id : probes) {
      const Lane& l = s_->lanes[id];
      if (l.outcome != Outcome::running) continue;
      const auto ran = now - l.started;
      if (ran < std::max<Clock::duration>(2 * quickest, s_->limits.measure / 4) ||
          per_second(l.got, ran) * s_->limits.faster >= best)
        return false;
    }
    for (std::size_t id : probes)
      if (s_->lanes[id].outcome == Outcome::running) s_->end_lane(s_->lanes[id], Outcome::stopped);
    return true;
  }

  // The best source still in good standing: measured sources by their pace, fastest first; then those
  // not yet tried, in list order; then the others that were tried, in list order. A suspect comes
  // after every other source and, for a part, so does a source that serves no ranges.
  std::optional<std::size_t> best_source(bool for_part) const {
    const auto rank = [&](std::size_t i) {
      const Source& src = sources_[i];
      const double rate = for_part ? src.rate : std::max(src.rate, src.whole_rate);
      const int group = src.measured && rate > 0 ? 0 : src.state == SourceState::untried ? 1 : 2;
      return std::tuple(src.suspect, for_part && src.no_ranges, group, -rate, i);
    };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < sources_.size(); ++i)
      if (sources_[i].state != SourceState::failed && (!best || rank(i) < rank(*best))) best = i;
    return best;
  }

  // The fastest measured source that serves parts, is fetching nothing now, and is good: within the
  // race's margin of the fastest measured.
  std::optional<std::size_t> best_idle_source() const {
    double fastest = 0;
    for (const Source& src : sources_)
      if (src.state != SourceState::failed && src.parts) fastest = std::max(fastest, src.rate);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const Source& src = sources_[i];
      if (src.state == SourceState::failed || src.suspect || !src.measured || !src.parts || src.no_ranges ||
          src.rate <= 0 || src.rate * s_->limits.faster < fastest)
        continue;
      const bool busy = std::ranges::any_of(s_->lanes, [&](const Lane& l) {
        return l.source == i && l.kind == Kind::fetch && l.outcome == Outcome::running;
      });
      if (!busy && (!best || src.rate > sources_[*best].rate)) best = i;
    }
    return best;
  }

  void announce(std::size_t source) {
    sources_[source].state = SourceState::tried;
    s_->say("尝试下载源 " + std::to_string(source + 1) + "/" + std::to_string(sources_.size()) + "：" +
            sources_[source].host);
  }

  void failed(std::size_t source) { failed_at(source, s_->progress()); }
  void failed_at(std::size_t source, std::uint8_t progress, bool back_to_zero = false) {
    if (sources_[source].state == SourceState::failed) return;
    sources_[source].state = SourceState::failed;
    s_->say_at(progress, "源 " + sources_[source].host + " 失败，换下一个…", back_to_zero);
  }

  std::size_t start(Lane lane, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    lane.file = s_->file_number;
    s_->lanes.push_back(std::move(lane));
    const std::size_t id = s_->lanes.size() - 1;
    try {
      threads_.emplace_back(run_lane, s_, id, sources_[s_->lanes[id].source].url, timeout);
    } catch (const std::system_error& e) {  // no thread to be had: the request fails like any other
      threads_.emplace_back();
      Lane& l = s_->lanes[id];
      s_->end_lane(l, Outcome::failed, e.what());
      l.exited = true;
    }
    return id;
  }

  void start_part(std::size_t source, Hole part) {
    start(Lane{
        .source = source, .ranged = true, .first = part.from, .last = part.to - 1, .pos = part.from, .end = part.to});
  }

  // The lowest part nobody fetches, joined with those that follow it without a gap: one request.
  Hole take_hole() {
    auto lowest = std::ranges::min_element(s_->holes, {}, &Hole::from);
    Hole h = *lowest;
    s_->holes.erase(lowest);
    for (auto next = std::ranges::find(s_->holes, h.to, &Hole::from); next != s_->holes.end();
         next = std::ranges::find(s_->holes, h.to, &Hole::from)) {
      h.to = next->to;
      s_->holes.erase(next);
    }
    return h;
  }

  // Work for a source that is free: a part nobody fetches, else the second half of the largest part
  // still being fetched.
  std::optional<Hole> more_work() {
    if (!s_->holes.empty()) return take_hole();
    Lane* largest = nullptr;
    for (auto& l : s_->lanes)
      if (l.kind == Kind::fetch && l.outcome == Outcome::running && l.end != 0 &&
          (!largest || l.end - l.pos > largest->end - largest->pos))
        largest = &l;
    if (!largest || largest->end - largest->pos < 2 * s_->limits.smallest_part) return std::nullopt;
    const std::uint64_t mid = largest->pos + (largest->end - largest->pos) / 2;
    const Hole h{mid, largest->end};
    largest->end = mid;
    return h;
  }

  // The measuring requests of a file whose length is known each take the head of their own share of
  // what the request being judged still has to fetch, and write it where it belongs: the request
  // being judged ends where the first share begins, and what lies between the measured heads is left
  // for whoever is good. Too little left to share: measured as before, bytes not kept.
  void plan_probes(std::size_t watched, const std::vector<std::size_t>& to_probe) {
    planned_.clear();
    Lane& w = s_->lanes[watched];
    if (s_->total == 0 || w.end == 0 || w.end <= w.pos || to_probe.empty()) return;
    const std::uint64_t n = to_probe.size();
    const std::uint64_t span = (w.end - w.pos) / (n + 1);
    if (span < s_->limits.smallest_part || span == 0) return;
    const std::uint64_t to = w.end;
    w.end = w.pos + span;
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t from = w.end + span * k;
      const std::uint64_t share_end = k + 1 < n ? from + span : to;
      const std::uint64_t probe_end = std::min(share_end, from + s_->limits.probe_bytes);
      planned_[to_probe[k]] = {from, probe_end};
      if (probe_end < share_end) s_->holes.push_back({probe_end, share_end});
    }
  }

  std::size_t probe(std::size_t source, std::uint64_t from) {
    announce(source);
    if (auto planned = planned_.find(source); planned != planned_.end()) {
      const Hole h = planned->second;
      return start(Lane{.source = source,
                        .kind = Kind::probe,
                        .ranged = true,
                        .first = h.from,
                        .last = h.to - 1,
                        .pos = h.from,
                        .end = h.to,
                        .writes = true},
                   s_->limits.measure);
    }
    if (from >= s_->total) from = 0;
    const std::uint64_t to =
        s_->total != 0 ? std::min(s_->total, from + s_->limits.probe_bytes) : s_->limits.probe_bytes;
    return start(Lane{.source = source, .kind = Kind::probe, .ranged = true, .first = from, .last = to - 1},
                 s_->limits.measure);
  }

  void take_note() {
    for (std::size_t id = 0; id < s_->lanes.size(); ++id) {
      Lane& l = s_->lanes[id];
      if (l.handled || l.outcome == Outcome::running) continue;
      l.handled = true;
      if (l.kind == Kind::probe) {  // judged with the others it was measured with
        // What it did not deliver of its range is left for others.
        if (l.writes && l.file == s_->file_number && l.pos < l.end) s_->holes.push_back({l.pos, l.end});
        continue;
      }
      const std::size_t source = l.source;
      if (l.outcome == Outcome::done) {
        if (!l.ranged && s_->total == 0) whole_done_ = true;
        if (auto work = s_->total != 0 && s_->have < s_->total ? more_work() : std::nullopt) start_part(source, *work);
        continue;
      }
      if (l.file == s_->file_number && l.end != 0 && l.pos < l.end) s_->holes.push_back({l.pos, l.end});
      if (l.outcome == Outcome::failed) {
        last_error_ = l.error;
        failed(source);
      } else if (l.outcome == Outcome::wrong_range) {
        sources_[source].no_ranges = true;
        // Not the rest of this file: with nothing else being fetched into it, the same source is
        // asked for the whole package instead.
        if (!s_->fetching_besides(id) && s_->start_over()) start(Lane{.source = source});
      }
    }
  }

  Lane* current_lane(std::size_t watched) {
    if (watched != ANY && s_->lanes[watched].outcome == Outcome::running && s_->lanes[watched].file == s_->file_number)
      return &s_->lanes[watched];
    for (auto& l : s_->lanes)
      if (l.kind == Kind::fetch && l.outcome == Outcome::running && l.file == s_->file_number) return &l;
    return nullptr;
  }

  // A source that serves no ranges can only take the file from byte zero. It does so only when that
  // is clearly the quickest way to the whole file: its time for all of it, by the race's margin,
  // beats what the request under way and every source that serves parts need for the rest together.
  bool whole_source_wins(const std::vector<std::size_t>& probes, std::size_t watched) {
    std::optional<std::size_t> w;
    for (std::size_t id : probes) {
      const std::size_t i = s_->lanes[id].source;
      const Source& src = sources_[i];
      if (src.state == SourceState::failed || !src.no_ranges || src.whole_rate <= 0 || src.whole == 0 ||
          (s_->max_bytes && src.whole > *s_->max_bytes) || (s_->total != 0 && src.whole != s_->total))
        continue;
      if (!w || src.whole_rate > sources_[*w].whole_rate) w = i;
    }
    if (!w) return false;
    Lane* current = current_lane(watched);
    const double now_rate = current ? per_second(current->got, Clock::now() - current->started) : 0;
    double ranged = now_rate;
    for (std::size_t id : probes) {
      const Source& src = sources_[s_->lanes[id].source];
      if (src.parts && src.state != SourceState::failed && (s_->total == 0 || src.whole == s_->total))
        ranged += src.rate;
    }
    const Source& best = sources_[*w];
    const double rest = static_cast<double>(s_->total != 0 ? s_->total - s_->have : best.whole);
    const double whole_time = static_cast<double>(best.whole) / best.whole_rate;
    if (ranged > 0 && whole_time * s_->limits.faster > rest / ranged) return false;
    for (auto& l : s_->lanes)
      if (l.kind == Kind::fetch && l.outcome == Outcome::running) {
        s_->end_lane(l, Outcome::stopped);
        l.handled = true;
      }
    if (current)
      s_->say("下载源 " + sources_[current->source].host + " 较慢（" + speed_text(now_rate) + "），改用更快的 " +
              best.host + "（" + speed_text(best.whole_rate) + "）继续下载");
    if (s_->start_over()) start(Lane{.source = *w});
    return true;
  }

  // After the measuring requests: the clearly faster sources take over, together when several are good.
  void decide(const std::vector<std::size_t>& probes, std::size_t watched) {
    const DownloadRace& limits = s_->limits;
    for (std::size_t id : probes) {
      const Lane& l = s_->lanes[id];
      Source& src = sources_[l.source];
      const auto took = l.ended - l.started;
      if (l.outcome == Outcome::failed && l.got == 0 && took < limits.measure * 9 / 10) {
        last_error_ = l.error;
        failed(l.source);
        continue;
      }
      src.measured = true;
      src.parts = l.outcome != Outcome::wrong_range && l.answered && !l.whole_answer;
      if (l.outcome == Outcome::wrong_range || l.whole_answer) src.no_ranges = true;
      src.whole = l.whole;
      src.rate = src.parts ? per_second(l.got, took) : 0;
      src.whole_rate = l.whole_answer ? per_second(l.got, took) : 0;
    }
    if (whole_source_wins(probes, watched)) return;
    // Only sources that declare the length of this file can share it; before any source has told
    // the length, it is the one the fastest measured source declares.
    const Source* fastest = nullptr;
    for (std::size_t id : probes) {
      const Source& src = sources_[s_->lanes[id].source];
      if (src.parts && (!fastest || src.rate > fastest->rate)) fastest = &src;
    }
    const std::uint64_t length = s_->total != 0 ? s_->total : fastest ? fastest->whole : 0;
    if (length == 0 || (s_->total == 0 && s_->have != 0) || (s_->max_bytes && length > *s_->max_bytes)) return;
    for (std::size_t id : probes) {
      Source& src = sources_[s_->lanes[id].source];
      src.parts = src.parts && src.whole == length;
      if (!src.parts) src.rate = 0;
    }
    // The request now fetching into the file: the one whose pace set the race off, or the whole-file
    // request that took its place when the file started over while the others were measured (a late
    // 416). It is kept or left like any other, so that no part is handed out twice.
    Lane* current = current_lane(watched);
    const double now_rate = current ? per_second(current->got, Clock::now() - current->started) : 0;
    double best = now_rate;
    for (std::size_t id : probes) best = std::max(best, sources_[s_->lanes[id].source].rate);
    if (best <= 0) return;
    std::vector<std::size_t> good;
    for (std::size_t id : probes) {
      const Source& src = sources_[s_->lanes[id].source];
      if (src.state != SourceState::failed && src.parts && src.rate * limits.faster >= best)
        good.push_back(s_->lanes[id].source);
    }
    std::ranges::sort(good, std::greater{}, [&](std::size_t i) { return sources_[i].rate; });
    if (good.empty()) return;
    const bool keep = current && now_rate * limits.faster >= best;
    const std::size_t room = limits.connections > (keep ? 1u : 0u) ? limits.connections - (keep ? 1u : 0u) : 0u;
    if (good.size() > room) good.resize(room);
    if (good.empty()) return;
    if (current && !keep) {
      s_->end_lane(*current, Outcome::stopped);
      current->handled = true;
      if (current->pos < current->end) s_->holes.push_back({current->pos, current->end});
    }
    if (s_->total == 0) {  // the silent source is left, and the file starts from the length measured
      s_->total = length;
      s_->holes = {{0, length}};
    }
    if (!keep && good.size() == 1) {
      if (current)
        s_->say("下载源 " + sources_[current->source].host + " 较慢（" + speed_text(now_rate) + "），改用更快的 " +
                sources_[good[0]].host + "（" + speed_text(sources_[good[0]].rate) + "）继续下载");
    } else {
      std::string names;
      if (keep) names = sources_[current->source].host + "（" + speed_text(now_rate) + "）";
      for (std::size_t i : good)
        names += (names.empty() ? "" : "、") + sources_[i].host + "（" + speed_text(sources_[i].rate) + "）";
      s_->say(std::to_string(good.size() + (keep ? 1 : 0)) + " 个下载源同时下载：" + names);
    }
    for (std::size_t source : good)
      if (auto work = more_work()) start_part(source, *work);
  }

  // The digest of the whole file: what the requests handed over in order was taken as it was written,
  // the rest is read back.
  Result<std::string> whole_digest() {
    if (s_->file) {
      auto closed = s_->file->close();
      s_->file.reset();
      if (!closed) return std::unexpected(std::move(closed.error()));
    }
    if (s_->digested < s_->have) {
      std::ifstream in(s_->dest, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(s_->digested));
      std::string block(std::size_t{1} << 20, '\0');
      while (in && s_->digested < s_->have) {
        in.read(block.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), s_->have - s_->digested)));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        s_->digest.update(std::string_view(block.data(), n));
        s_->digested += n;
      }
      if (s_->digested < s_->have) return fail("无法读取文件 " + s_->dest.string());
    }
    return s_->digest.finish();
  }

  std::shared_ptr<SourceRace::State> s_;
  std::vector<Source> sources_;
  std::vector<std::thread> threads_;
  std::map<std::size_t, Hole> planned_;  // source -> the range its measuring request writes
  std::string last_error_;
  bool whole_done_ = false;
};

}  // namespace

SourceRace::SourceRace(const HttpClient& client, std::filesystem::path dest, Channel& channel, Step step,
                       std::optional<std::uint64_t> max_bytes, std::optional<LowSpeedLimit> low_speed,
                       DownloadRace limits)
    : state_(std::make_shared<State>(client, std::move(dest), channel, step, max_bytes, low_speed, limits)) {}

SourceRace::~SourceRace() = default;

std::uint64_t SourceRace::bytes_received() const {
  std::lock_guard lock(state_->mutex);
  std::uint64_t n = 0;
  for (const auto& l : state_->lanes) n += l.got;
  return n;
}

Result<void> SourceRace::fetch(const std::vector<std::string>& sources, const std::string& expected) {
  Race race(state_, sources);
  return race.fetch(expected);
}

}  // namespace installer
