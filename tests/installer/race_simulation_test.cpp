// The download race's decisions, driven through many seeded runs of scripted sources on a virtual
// clock: sources of every pace, some far away (a round trip or more before each new connection
// answers), that stall, cut their answers short, answer a range with the whole package or with 416,
// name another range than the one asked for, or serve wrong bytes or another release. Some runs use
// the product's own race limits and the package sizes customers download. After every event the
// race's own promises (RaceMachine::check) and those seen from outside are checked: every byte of the
// current file comes from exactly one part, nothing is written to a file that is closed or outdated,
// no work goes to a failed source, progress never falls back and never passes 90 before the digest,
// and the download ends, with the package whenever one good source exists. A failing run prints its
// seed; RACE_SIM_SEED=<seed> replays it alone, RACE_SIM_RUNS=<n> runs more.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "installer/race_machine.hpp"

namespace {

using installer::RaceMachine;
using installer::RacePort;
using Clock = RaceMachine::Clock;
using namespace std::chrono_literals;

// `other_version`: a mirror that still serves another release, of another length.
enum class Fault {
  none,
  silent,
  stalls,
  cuts,
  whole_for_range,
  refuses_ranges,
  wrong_range,
  wrong_bytes,
  missing,
  other_version
};
constexpr const char* FAULT_NAMES[] = {"none",           "silent",      "stalls",      "cuts",    "whole_for_range",
                                       "refuses_ranges", "wrong_range", "wrong_bytes", "missing", "other_version"};

struct Script {
  double rate = 0;  // bytes per second
  std::chrono::milliseconds latency{0};
  std::chrono::milliseconds round_trip{0};  // a new connection answers after its handshakes: three of them
  Fault fault = Fault::none;
  std::uint64_t at = 0;  // where a stall, a cut or a wrong byte happens, counted in each answer's body

  // A source that delivers the package, whole at least, within the run's time.
  bool good() const {
    return fault == Fault::none || fault == Fault::whole_for_range || fault == Fault::refuses_ranges ||
           fault == Fault::wrong_range;
  }
};

constexpr std::uint64_t CHUNK = 16 << 10;
constexpr auto TICK = 20ms;
constexpr auto LOW_SPEED_TIME = 5s;  // a request that receives nothing this long fails
constexpr auto GIVE_UP = 15min;      // of virtual time, besides the slowest pace's time for the package

std::string digest_of(std::string_view bytes) {
  return std::to_string(std::hash<std::string_view>{}(bytes)) + ":" + std::to_string(bytes.size());
}

// Disjoint, sorted byte ranges.
class Spans {
 public:
  // False when [from, to) meets a range already there.
  bool add(std::uint64_t from, std::uint64_t to) {
    auto next = spans_.lower_bound(from);
    if (next != spans_.end() && next->first < to) return false;
    if (next != spans_.begin() && std::prev(next)->second > from) return false;
    if (next != spans_.end() && next->first == to) {
      to = next->second;
      next = spans_.erase(next);
    }
    if (next != spans_.begin() && std::prev(next)->second == from) {
      std::prev(next)->second = to;
    } else {
      spans_.emplace(from, to);
    }
    return true;
  }
  std::uint64_t size() const {
    std::uint64_t n = 0;
    for (const auto& [from, to] : spans_) n += to - from;
    return n;
  }
  const std::map<std::uint64_t, std::uint64_t>& all() const { return spans_; }

 private:
  std::map<std::uint64_t, std::uint64_t> spans_;
};

class Simulation final : public RacePort {
 public:
  Simulation(std::uint64_t seed) : random_(seed) {
    // One run in four takes the product's own limits and a package of the sizes customers download.
    product_limits_ = pick(4) == 0;
    const std::uint64_t sizes[] = {100 << 10, 700 << 10, 3 << 19, 3 << 20};
    const std::uint64_t product_sizes[] = {3 << 20, 3 << 20, 8 << 20, 8 << 20, 32 << 20};
    package_.resize(product_limits_ ? product_sizes[pick(5)] : sizes[pick(4)]);
    for (auto& c : package_) c = static_cast<char>(random_());
    other_ = package_.substr(0, package_.size() - package_.size() / 8);
    if (pick(2) == 0) other_ += package_;
    for (std::size_t i = 0; i < other_.size(); i += 4096) other_[i] = static_cast<char>(~other_[i]);
    const double rates[] = {40e3, 300e3, 2e6, 8e6, 30e6};
    const std::size_t count = 2 + pick(4);
    for (std::size_t i = 0; i < count; ++i) {
      Script s;
      // The first source is often slow, so that the others are measured against it.
      s.rate = i == 0 && pick(2) == 0 ? rates[pick(2)] : rates[pick(5)];
      s.latency = std::chrono::milliseconds(1 + pick(150));
      if (pick(3) == 0) s.round_trip = std::chrono::milliseconds(50 + pick(250));
      s.fault = pick(2) == 0 ? Fault::none : static_cast<Fault>(pick(std::size(FAULT_NAMES)));
      s.at = pick(package_.size() / 2 + 1);
      scripts_.push_back(s);
      hosts_.push_back("mirror" + std::to_string(i + 1) + ".test");
    }
    if (!product_limits_)
      limits_ = {.patience = std::chrono::milliseconds(400 + pick(1600)),
                 .measure = std::chrono::milliseconds(200 + pick(400)),
                 .probe_bytes = 32u << (10 + pick(3)),
                 .faster = 2,
                 .connections = 2 + pick(4),
                 .smallest_part = 32u << (10 + pick(3))};
    const std::size_t size_kind = pick(3);
    if (size_kind == 1) size_ = installer::PackageSize{package_.size(), installer::PackageSize::Known::exactly};
    if (size_kind == 2) size_ = installer::PackageSize{package_.size(), installer::PackageSize::Known::at_most};
    give_up_ = GIVE_UP + std::chrono::seconds(4 * package_.size() / 40'000);
  }

  // Runs the race to its end; the first broken promise, or nothing.
  std::optional<std::string> run() {
    RaceMachine machine(*this, hosts_.size(), digest_of(package_), size_, limits_);
    machine_ = &machine;
    now_ = Clock::time_point{} + 1h;
    const auto began = now_;
    machine.begin(now_);
    check();
    schedule(now_ + TICK, [this] { tick(); });
    while (!broken_ && !machine.finished() && !events_.empty()) {
      auto event = events_.top();
      events_.pop();
      now_ = event.at;
      if (now_ - began > give_up_) {
        broken_ = "the download was still going after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::minutes>(give_up_).count()) + " minutes";
        break;
      }
      event.run();
      check();
    }
    if (broken_) return broken_;
    if (!machine.finished()) return "the download stopped with nothing left to happen";
    // No request outlives the download: each has ended or been told to stop.
    for (const auto& r : requests_)
      if (!r.over && !r.cancelled) return "request " + std::to_string(r.lane) + " was left running";
    const auto result = machine.result();
    delivered_ = result.has_value();
    // A file that cannot be created ends the download with that reason.
    if (file_refused_)
      return !result && result.error().why == installer::RaceFailure::Why::no_file &&
                     result.error().text == "文件被占用"
                 ? std::nullopt
                 : std::optional<std::string>(
                       "a file that could not be created did "
                       "not end the download with its reason");
    bool any_good = false;
    for (std::size_t i = 0; i < scripts_.size(); ++i)
      any_good = any_good || (scripts_[i].good() && !refused_.contains(i));
    if (result && !last_file_good_) return "the download succeeded with a file that is not the package";
    if (!result && result.error() == installer::RaceFailure{}) return "the download failed without a reason";
    if (!result && any_good) return "the download failed while a good source stood: " + describe(result.error());
    return std::nullopt;
  }

  // What the run went through, for the summary.
  struct Tally {
    std::size_t runs = 0, raced = 0, delivered = 0, failed = 0, files = 0, digest_failures = 0, requests = 0;
  };
  void add_to(Tally& t) const {
    ++t.runs;
    t.raced += measured_ ? 1 : 0;
    (delivered_ ? t.delivered : t.failed) += 1;
    t.files += file_;
    t.digest_failures += digest_failures_;
    t.requests += requests_.size();
  }

  std::string describe() const {
    std::ostringstream out;
    out << "package " << package_.size() << " B"
        << (!size_                                                   ? ", size unknown"
            : size_->known == installer::PackageSize::Known::exactly ? ", size published"
                                                                     : ", size capped")
        << (product_limits_ ? ", the product's limits" : "") << ", patience " << limits_.patience.count()
        << " ms, measure " << limits_.measure.count() << " ms, probe " << limits_.probe_bytes << " B, connections "
        << limits_.connections << ", smallest part " << limits_.smallest_part << " B\n";
    for (std::size_t i = 0; i < scripts_.size(); ++i)
      out << "  " << hosts_[i] << ": " << scripts_[i].rate << " B/s, latency " << scripts_[i].latency.count()
          << " ms, round trip " << scripts_[i].round_trip.count() << " ms, "
          << FAULT_NAMES[static_cast<int>(scripts_[i].fault)] << " at " << scripts_[i].at << "\n";
    return out.str();
  }

 private:
  struct Request {
    std::size_t lane = 0;
    std::size_t source = 0;
    std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> range;  // first, last
    std::uint64_t file = 0;                                                       // the file it writes into
    std::uint64_t body_from = 0;
    std::uint64_t body_length = 0;
    std::uint64_t sent = 0;
    bool cancelled = false;
    bool over = false;
  };
  struct Event {
    Clock::time_point at;
    std::uint64_t order;
    std::function<void()> run;
    bool operator>(const Event& other) const { return std::tie(at, order) > std::tie(other.at, other.order); }
  };

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  void schedule(Clock::time_point at, std::function<void()> run) {
    events_.push(Event{at, next_order_++, std::move(run)});
  }
  void breaks(const std::string& why) {
    if (!broken_) broken_ = why;
  }

  const std::string& served(std::size_t source) const {
    return scripts_[source].fault == Fault::other_version ? other_ : package_;
  }
  // What the source serves at `offset` of its package.
  char byte_of(std::size_t source, std::uint64_t offset, const Request& r) const {
    char c = served(source)[offset];
    if (scripts_[source].fault == Fault::wrong_bytes && offset - r.body_from == scripts_[source].at) c ^= 0x5a;
    return c;
  }

  void tick() {
    machine_->tick(now_);
    if (!machine_->finished()) schedule(now_ + TICK, [this] { tick(); });
  }

  Result<void> begin(const RacePort::Request& request) override {
    if (machine_->finished()) breaks("a request was begun after the download ended");
    if (request.lane != requests_.size()) breaks("request numbers are not consecutive");
    if (failed_sources_.contains(request.source)) breaks("work went to the failed source " + hosts_[request.source]);
    Request r;
    r.lane = request.lane;
    r.source = request.source;
    if (request.range) {
      std::uint64_t first = 0, last = 0;
      char dash = 0;
      std::istringstream in(request.range->substr(6));
      in >> first >> dash;
      if (request.range->substr(0, 6) != "bytes=" || dash != '-') breaks("unreadable range " + *request.range);
      r.range = {first, in >> last ? std::optional(last) : std::nullopt};
    }
    r.file = file_;
    requests_.push_back(r);
    const Script& s = scripts_[request.source];
    if (pick(40) == 0) {
      refused_.insert(request.source);
      requests_.back().over = true;
      return fail("no thread to be had");
    }
    measured_ = measured_ || request.timeout.has_value();
    if (request.timeout) schedule(now_ + *request.timeout, [this, lane = request.lane] { end(lane, "超时"); });
    if (s.fault == Fault::silent) {
      schedule(now_ + LOW_SPEED_TIME, [this, lane = request.lane] { end(lane, "速度过低"); });
    } else {
      schedule(now_ + s.latency + 3 * s.round_trip, [this, lane = request.lane] { answer(lane); });
    }
    return {};
  }

  void cancel(std::size_t lane) override {
    Request& r = requests_.at(lane);
    if (r.cancelled || r.over) return;
    r.cancelled = true;
    // The transport notices at its next wait poll; bytes on the way may still arrive before that.
    schedule(now_ + std::chrono::milliseconds(pick(1000)), [this, lane] { end(lane, "请求已取消"); });
  }

  Result<void> new_file() override {
    open_ = false;
    if (pick(60) == 0) {
      file_refused_ = true;
      return fail("文件被占用");
    }
    ++file_;
    open_ = true;
    written_ = Spans();
    content_.assign(std::max(package_.size(), other_.size()) * 2, '\0');
    return {};
  }

  Result<void> write_at(std::size_t lane, std::uint64_t offset, std::string_view bytes) override {
    const Request& r = requests_.at(lane);
    if (!open_) breaks("bytes were written into a closed file");
    if (current_lane_ != lane) breaks("request " + std::to_string(lane) + " wrote outside its own bytes");
    if (r.file != file_) breaks("bytes were written into a file that was replaced");
    if (!written_.add(offset, offset + bytes.size()))
      breaks("bytes " + std::to_string(offset) + "+" + std::to_string(bytes.size()) + " were written twice");
    const auto plan = machine_->plan();
    if (plan.total != 0 && offset + bytes.size() > plan.total) breaks("bytes were written past the file's end");
    if (offset + bytes.size() > content_.size()) return fail("磁盘已满");
    // Each byte lands where it belongs: the source's byte for that offset.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != byte_of(r.source, offset + i, r)) {
        breaks("byte " + std::to_string(offset + i) + " was written at the wrong place");
        break;
      }
    std::copy(bytes.begin(), bytes.end(), content_.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }

  Result<std::string> finish_file(std::uint64_t length) override {
    if (!open_) breaks("a closed file was checked");
    open_ = false;
    if (written_.size() != length ||
        (length != 0 && (written_.all().size() != 1 || written_.all().begin()->first != 0)))
      breaks("a file was checked with gaps: " + std::to_string(written_.size()) + " of " + std::to_string(length) +
             " bytes written");
    const std::string file = content_.substr(0, length);
    last_file_good_ = file == package_;
    digest_failures_ += last_file_good_ ? 0 : 1;
    digest_failed_ = !last_file_good_;
    return digest_of(file);
  }

  void report(std::uint8_t percent, std::optional<installer::RaceNote> note, std::optional<DownloadFigures>) override {
    if (percent > 90) breaks("progress passed 90: " + std::to_string(percent));
    if (note && std::holds_alternative<installer::race_note::Complete>(*note)) {
      const auto plan = machine_->plan();
      if (plan.have != plan.total && plan.total != 0) breaks("the download was called complete before its end");
    }
    // Only a file that failed the digest sends it back to 0.
    if (percent < shown_ && !(digest_failed_ && percent == 0))
      breaks("progress fell back from " + std::to_string(shown_) + " to " + std::to_string(percent));
    if (percent > 0) digest_failed_ = false;
    shown_ = percent;
    if (const auto* failed = note ? std::get_if<installer::race_note::Failed>(&*note) : nullptr)
      failed_sources_.insert(failed->source);
  }

  // The response's head, as the source's script has it.
  void answer(std::size_t lane) {
    Request& r = requests_[lane];
    if (r.over) return;
    const Script& s = scripts_[r.source];
    const std::uint64_t n = served(r.source).size();
    installer::HttpResponse head{200, n, "http://" + hosts_[r.source] + "/package"};
    r.body_from = 0;
    r.body_length = n;
    if (s.fault == Fault::missing) {
      head = {404, 0, head.url};
      r.body_length = 0;
    } else if (r.range && s.fault == Fault::refuses_ranges) {
      head = {416, 0, head.url, "bytes */" + std::to_string(n)};
      r.body_length = 0;
    } else if (r.range && s.fault != Fault::whole_for_range) {
      const std::uint64_t first = r.range->first;
      const std::uint64_t last = std::min(r.range->second.value_or(n - 1), n - 1);
      if (first >= n) {
        head = {416, 0, head.url, "bytes */" + std::to_string(n)};
        r.body_length = 0;
      } else {
        const std::uint64_t named = s.fault == Fault::wrong_range ? first + 1 : first;
        head = {206, last - first + 1, head.url,
                "bytes " + std::to_string(named) + "-" + std::to_string(last) + "/" + std::to_string(n)};
        r.body_from = first;
        r.body_length = last - first + 1;
      }
    }
    const auto before = file_;
    current_lane_ = lane;
    auto taken = machine_->on_response(lane, head, now_);
    current_lane_.reset();
    if (file_ != before) r.file = file_;  // the file started over for this answer: it writes the new one
    if (!taken) return end_now(lane, taken.error().message);
    if (!*taken || r.body_length == 0) return end_now(lane, std::nullopt);
    schedule(now_ + pace(r.source), [this, lane] { send(lane); });
  }

  Clock::duration pace(std::size_t source) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(CHUNK) / scripts_[source].rate));
  }

  void send(std::size_t lane) {
    Request& r = requests_[lane];
    if (r.over) return;
    const Script& s = scripts_[r.source];
    std::uint64_t size = std::min(CHUNK, r.body_length - r.sent);
    if ((s.fault == Fault::stalls || s.fault == Fault::cuts) && r.sent + size > s.at) size = s.at - r.sent;
    if (size == 0) {
      if (s.fault == Fault::cuts) return end_now(lane, "连接中断");
      schedule(now_ + LOW_SPEED_TIME, [this, lane] { end(lane, "速度过低"); });
      return;
    }
    std::string chunk(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) chunk[i] = byte_of(r.source, r.body_from + r.sent + i, r);
    r.sent += size;
    current_lane_ = lane;
    auto kept = machine_->on_chunk(lane, chunk, now_);
    current_lane_.reset();
    if (!kept) return end_now(lane, kept.error().message);
    if (r.sent == r.body_length) return end_now(lane, std::nullopt);
    schedule(now_ + pace(r.source), [this, lane] { send(lane); });
  }

  void end(std::size_t lane, const std::string& error) {
    if (!requests_[lane].over) end_now(lane, error);
  }
  void end_now(std::size_t lane, std::optional<std::string> error) {
    requests_[lane].over = true;
    machine_->on_end(lane, error ? fail(*error) : Result<void>{}, now_);
    machine_->tick(now_);
  }

  // The race's own promises, and the file as the race sees it against the file that was written.
  void check() {
    if (broken_) return;
    if (auto promise = machine_->check()) return breaks(*promise);
    if (machine_->finished() || !open_) return;
    const auto plan = machine_->plan();
    if (plan.have != written_.size())
      breaks("the race counts " + std::to_string(plan.have) + " bytes, the file holds " +
             std::to_string(written_.size()));
  }

  static std::string describe(const installer::RaceFailure& f) {
    return "reason " + std::to_string(static_cast<int>(f.why)) + " " + f.text + " " + std::to_string(f.status) + " " +
           std::to_string(f.length) + "/" + std::to_string(f.limit);
  }

  std::mt19937_64 random_;
  std::string package_;
  std::string other_;  // the other release a mirror may serve
  std::vector<Script> scripts_;
  std::vector<std::string> hosts_;
  installer::DownloadRace limits_;  // the product's own unless the run picks others
  bool product_limits_ = false;
  std::optional<installer::PackageSize> size_;
  Clock::duration give_up_ = GIVE_UP;
  RaceMachine* machine_ = nullptr;
  Clock::time_point now_;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
  std::uint64_t next_order_ = 0;
  std::vector<Request> requests_;
  std::optional<std::size_t> current_lane_;
  std::set<std::size_t> refused_;  // sources a request could not be begun for
  bool file_refused_ = false;
  std::set<std::size_t> failed_sources_;  // as the race's notes tell
  std::uint64_t file_ = 0;
  bool open_ = false;
  Spans written_;
  std::string content_;
  bool last_file_good_ = false;
  bool delivered_ = false;
  bool measured_ = false;  // sources were measured against each other
  std::size_t digest_failures_ = 0;
  bool digest_failed_ = false;
  std::uint8_t shown_ = 0;
  std::optional<std::string> broken_;
};

std::uint64_t from_env(const char* name, std::uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : otherwise;
}

char abort_note[160];
std::size_t abort_note_length = 0;
extern "C" void tell_seed(int) {
  (void)!::write(2, abort_note, abort_note_length);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

TEST(RaceSimulation, EveryPromiseHoldsAfterEveryEvent) {
  std::signal(SIGABRT, tell_seed);
  std::vector<std::uint64_t> seeds;
  if (std::getenv("RACE_SIM_SEED")) {
    seeds.push_back(from_env("RACE_SIM_SEED", 0));
  } else {
    const std::uint64_t runs = from_env("RACE_SIM_RUNS", 400);
    for (std::uint64_t i = 0; i < runs; ++i) seeds.push_back(0x5eed0000 + i);
  }
  Simulation::Tally tally;
  for (std::uint64_t seed : seeds) {
    // An automation build stops at once on a broken promise: the seed is told first.
    const int length =
        std::snprintf(abort_note, sizeof abort_note, "race simulation: seed %llu; replay: RACE_SIM_SEED=%llu\n",
                      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    abort_note_length = length > 0 ? static_cast<std::size_t>(length) : 0;
    Simulation sim(seed);
    auto broken = sim.run();
    sim.add_to(tally);
    if (broken) {
      ADD_FAILURE() << "seed " << seed << ": " << *broken << "\n"
                    << sim.describe() << "replay: RACE_SIM_SEED=" << seed
                    << " installer_engine_test --gtest_filter=RaceSimulation.*";
    }
  }
  std::printf(
      "%zu runs, %zu raced: %zu delivered the package, %zu failed with a reason; %zu files started, %zu failed the "
      "digest; %zu requests\n",
      tally.runs, tally.raced, tally.delivered, tally.failed, tally.files, tally.digest_failures, tally.requests);
  // The runs reach the paths they are meant to try.
  EXPECT_GT(tally.delivered, tally.runs / 2);
  EXPECT_GT(tally.raced, tally.runs / 4);
  EXPECT_GT(tally.failed, 0u);
  EXPECT_GT(tally.digest_failures, 0u);
}

}  // namespace
