/*
 * Drives the race machine with real HTTP requests and a real file. The fetching thread starts the
 * machine and ticks it until it has a result, while each request's thread feeds it the response
 * head, the body chunks and the end. All of these calls hold one mutex, and the machine calls back
 * into its port with that mutex held, so the port's methods must not lock it again. Once the
 * result is known, the threads are joined before the file is closed and the machine is dropped.
 */
#include "installer/source_race.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "installer/ccswitch_download.hpp"
#include "installer/engine.hpp"
#include "installer/package_file.hpp"
#include "installer/race_lines.hpp"
#include "installer/race_machine.hpp"

namespace installer {

// The race's decisions run on real requests, one thread each, and a real file. Every event reaches
// the machine under one lock, with the time it happened.
struct SourceRace::State final : RacePort {
  using Clock = RaceMachine::Clock;

  struct Request {
    // Atomic because the request is given its address and may look at it without holding the
    // mutex.
    std::atomic<bool> cancel{false};
    std::thread thread;
  };

  State(const HttpClient& c, std::filesystem::path dest, Channel& ch, Step s, std::optional<PackageSize> max,
        std::optional<LowSpeedLimit> low, DownloadRace race)
      : client(c), file(std::move(dest)), channel(ch), step(s), max_bytes(max), low_speed(low), limits(race) {}

  Result<void> begin(const RacePort::Request& r) override {
    // The entry is added before the thread is tried and stays if that fails, so an entry's place
    // keeps matching its lane number.
    Request& request = requests.emplace_back();  // a deque: the address stays while others are added
    HttpHeaders headers;
    if (r.range) headers.emplace_back("Range", *r.range);
    try {
      // The thread owns its copy of the URL and headers, as `r` need not outlive this call. Its
      // first event waits until the machine's caller releases the mutex.
      request.thread = std::thread([this, lane = r.lane, &request,
                                    http = HttpRequest{urls[r.source], std::move(headers), r.timeout, low_speed,
                                                       &request.cancel}]() { run(lane, http); });
    } catch (const std::system_error& e) {  // no thread to be had
      return fail(e.what());
    }
    return {};
  }
  void cancel(std::size_t lane) override { requests[lane].cancel = true; }
  Result<void> new_file() override { return file.create(); }
  Result<void> write_at(std::size_t, std::uint64_t offset, std::string_view bytes) override {
    return file.write_at(offset, bytes);
  }
  Result<std::string> finish_file(std::uint64_t length) override { return file.finish(length); }
  // A note the user is not shown sends no record.
  void report(std::uint8_t percent, std::optional<RaceNote> note, std::optional<DownloadFigures> figures) override {
    std::optional<std::string> line;
    if (note) {
      line = race_line(*note, hosts);
      // The whole record is dropped here, percentage and figures included.
      if (!line) return;
    }
    installer::report(channel, step, StepStatus::running, percent, std::move(line), figures);
  }

  void run(std::size_t lane, const HttpRequest& http) {
    BodyHandler handler{[&](const HttpResponse& r) -> Result<bool> {
                          std::lock_guard lock(mutex);
                          auto taken = machine->on_response(lane, r, Clock::now());
                          changed.notify_all();
                          return taken;
                        },
                        [&](std::string_view chunk) -> Result<void> {
                          std::lock_guard lock(mutex);
                          auto kept = machine->on_chunk(lane, chunk, Clock::now());
                          // A kept chunk wakes nobody, since the fetching thread ticks about every
                          // 20 ms anyway; a refused one may mean the race has moved on.
                          if (!kept) changed.notify_all();
                          return kept;
                        }};
    // Called without the mutex, because the handlers above take it themselves and it is not
    // recursive.
    auto response = client.get(http, handler);
    std::lock_guard lock(mutex);
    machine->on_end(lane, response ? Result<void>{} : std::unexpected(std::move(response.error().error)), Clock::now());
    changed.notify_all();
  }

  // Ends every request still under way and waits for all of them: one waiting for a silent source
  // gives up at its transport's next wait poll (about a second), so none outlives the download.
  void join_all() {
    // All flags are set before the first join, so the requests wind down together instead of one
    // after another. The caller must not hold the mutex: each thread still needs it to report its
    // end.
    for (auto& r : requests) r.cancel = true;
    for (auto& r : requests)
      if (r.thread.joinable()) r.thread.join();
    requests.clear();
  }

  HttpClient client;
  PackageFile file;
  Channel& channel;
  Step step;
  std::optional<PackageSize> max_bytes;
  std::optional<LowSpeedLimit> low_speed;
  DownloadRace limits;
  std::vector<std::string> urls;
  std::vector<std::string> hosts;  // the sources' names in the user's lines

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<RaceMachine> machine;
  std::deque<Request> requests;  // by lane number
  std::uint64_t received = 0;
};

SourceRace::SourceRace(const HttpClient& client, std::filesystem::path dest, Channel& channel, Step step,
                       std::optional<PackageSize> max_bytes, std::optional<LowSpeedLimit> low_speed,
                       DownloadRace limits)
    : state_(std::make_shared<State>(client, std::move(dest), channel, step, max_bytes, low_speed, limits)) {}

SourceRace::~SourceRace() = default;

std::uint64_t SourceRace::bytes_received() const {
  std::lock_guard lock(state_->mutex);
  // Grows only when a fetch ends, so during the first fetch this is still 0.
  return state_->received;
}

Result<void> SourceRace::fetch(const std::vector<std::string>& sources, const std::string& expected) {
  State& s = *state_;
  std::vector<std::string> hosts;
  hosts.reserve(sources.size());
  for (const auto& url : sources) hosts.push_back(host_of(url));
  Result<void> result;
  {
    std::unique_lock lock(s.mutex);
    s.urls = sources;
    s.hosts = std::move(hosts);
    s.machine.emplace(s, sources.size(), expected, s.max_bytes, s.limits);
    s.machine->begin(State::Clock::now());
    while (!s.machine->finished()) {
      // Waiting releases the mutex, which lets the request threads deliver events. An early or
      // spurious wake-up only causes one more tick.
      s.changed.wait_for(lock, std::chrono::milliseconds(20));
      s.machine->tick(State::Clock::now());
    }
    if (auto raced = s.machine->result(); !raced) result = fail(race_failure_text(raced.error()));
  }
  // The machine must still exist here, since cancelled requests report their end to it while being
  // joined.
  s.join_all();
  std::lock_guard lock(s.mutex);
  s.file.close();
  // Added after the join, so the last chunks are counted, and summed over repeated fetches.
  s.received += s.machine->bytes_received();
  s.machine.reset();
  return result;
}

}  // namespace installer
