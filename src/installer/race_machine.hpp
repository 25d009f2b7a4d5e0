#pragma once
// The download race's decisions: which source is read, when the others are measured, who takes which
// part of the file, what happens when a source fails or the file fails its digest. No threads and no
// I/O: the machine is fed what happened to its requests and the time, and asks its port to begin or
// cancel requests, write bytes, start the file over, check it and tell the user. SourceRace runs it
// on real requests and a real file; the tests run it on scripted sources and a virtual clock.
//
// Sources are read in their order of preference, each going on from where the file stands when the
// one before it broke off. While a source is read its pace is measured; when the rest would take
// longer than the race's patience, the sources not yet tried are measured with short range requests,
// whose bytes are written where they belong. A clearly faster one takes over the rest of the same
// file; when several are good, the rest is split among them, and whoever finishes a part first is
// handed more. A part whose source fails goes to the best source still in good standing. The whole
// file is checked against the expected digest; a file that came from several sources and fails it is
// fetched once more, whole, from one source that wrote none of it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/records.hpp"
#include "installer/download_meter.hpp"
#include "installer/http_client.hpp"
#include "installer/installer.hpp"

namespace installer {

// A download speed for the records: "12.5 MB/s" from 1 MiB/s up, "80.0 KB/s" below.
std::string speed_text(double bytes_per_second);

// What the machine needs done around it.
class RacePort {
 public:
  struct Request {
    std::size_t lane = 0;              // the machine's number for it, in its events
    std::size_t source = 0;            // index into the sources
    std::optional<std::string> range;  // the Range header's value, when only part of the file is asked for
    std::optional<std::chrono::milliseconds> timeout;
  };
  RacePort() = default;
  RacePort(const RacePort&) = delete;
  RacePort& operator=(const RacePort&) = delete;
  RacePort(RacePort&&) = delete;
  RacePort& operator=(RacePort&&) = delete;
  virtual ~RacePort() = default;

  // Begins a request; its response, body and end come back as the machine's events. Fails when it
  // cannot be begun at all; no event follows then.
  virtual Result<void> begin(const Request& request) = 0;
  // The request is no longer wanted: it gives up soon and still ends with an event.
  virtual void cancel(std::size_t lane) = 0;
  // A new, empty file in place of the old one.
  virtual Result<void> new_file() = 0;
  // Bytes of `lane`'s answer, at their place in the file.
  virtual Result<void> write_at(std::size_t lane, std::uint64_t offset, std::string_view bytes) = 0;
  // Closes the file and answers the lower-case hex SHA-256 of its first `length` bytes.
  virtual Result<std::string> finish_file(std::uint64_t length) = 0;
  virtual void report(std::uint8_t percent, std::optional<std::string> line,
                      std::optional<DownloadFigures> figures) = 0;
};

class RaceMachine {
 public:
  using Clock = std::chrono::steady_clock;

  // `hosts` names the sources, in order of preference, for the user's lines; `expected` is the
  // package's lower-case hex SHA-256.
  RaceMachine(RacePort& port, std::vector<std::string> hosts, std::string expected,
              std::optional<std::uint64_t> max_bytes, DownloadRace limits);

  // Events. The first is begin(); tick() comes every few tens of milliseconds and after events.
  void begin(Clock::time_point now);
  // The response's head: true to take its body, false to end it quietly, or the source's error.
  Result<bool> on_response(std::size_t lane, const HttpResponse& response, Clock::time_point now);
  // Body bytes; an error ends the request (quietly when the machine no longer wants it).
  Result<void> on_chunk(std::size_t lane, std::string_view bytes, Clock::time_point now);
  // The request has ended: completely, or with the error it failed with.
  void on_end(std::size_t lane, const Result<void>& ended, Clock::time_point now);
  void tick(Clock::time_point now);

  bool finished() const { return result_.has_value(); }
  // Once finished: the file is the package, or why no source delivered it.
  Result<void> result() const { return result_.value_or(Result<void>{}); }
  // Body bytes that the requests took from the sources, measuring requests included.
  std::uint64_t bytes_received() const;

  // What the decisions stand on, for checks from outside: the current file's parts.
  struct Span {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };
  struct Plan {
    std::uint64_t total = 0;       // the file's length; 0 while unknown
    std::uint64_t have = 0;        // bytes of it written
    std::vector<Span> fetching;    // what running requests will still write into the current file
    std::vector<Span> unassigned;  // what nobody fetches
    std::vector<std::size_t> running_lanes;
  };
  Plan plan() const;

 private:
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
    Clock::time_point started = {};
    Clock::time_point ended = {};
    bool answered = false;      // its response was taken
    bool whole_answer = false;  // a measuring request answered with the whole package (200)
    bool writes = false;        // a measuring request whose bytes go into the file at their offsets
    std::uint64_t whole = 0;    // the package's length as its answer declared it
    Outcome outcome = Outcome::running;
    std::string error = {};
    std::uint64_t file = 0;  // which file it writes into (a new one after a start over)
    bool handled = false;    // the race has taken note of its outcome
    bool over = false;       // its end has been told: nothing more comes from it
  };
  enum class SourceState { untried, tried, failed };
  struct Source {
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
  static constexpr std::size_t ANY = static_cast<std::size_t>(-1);
  // One step of a pass: wait for events, step again at once, the file is complete, no source is left.
  enum class Pass { wait, again, complete, exhausted };

  std::uint8_t progress() const;
  void say(std::optional<std::string> line);
  void say_at(std::uint8_t value, std::optional<std::string> line, bool back_to_zero = false);
  Result<void> start_over();
  bool fetching_besides(std::size_t id) const;
  bool writes_file(const Lane& l) const { return l.kind == Kind::fetch || l.writes; }
  void end_lane(std::size_t id, Outcome outcome, std::string error = "");
  void end_all();
  void finish(Result<void> result);

  void begin_pass();
  Pass step();
  void after_complete();
  bool hopeless_probes_left();
  std::optional<std::size_t> best_source(bool for_part) const;
  std::optional<std::size_t> best_idle_source() const;
  void announce(std::size_t source);
  void failed(std::size_t source) { failed_at(source, progress()); }
  void failed_at(std::size_t source, std::uint8_t progress, bool back_to_zero = false);
  std::size_t start(Lane lane, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  void start_part(std::size_t source, Span part);
  Span take_hole();
  std::optional<Span> more_work();
  void plan_probes();
  std::size_t probe(std::size_t source, std::uint64_t from);
  void take_note();
  std::optional<std::size_t> current_lane() const;
  bool whole_source_wins();
  void decide();
  void switching(std::size_t from, double from_rate, std::size_t to, double to_rate);

  RacePort& port_;
  std::string expected_;
  std::optional<std::uint64_t> max_bytes_;
  DownloadRace limits_;
  Clock::time_point now_;
  std::optional<Result<void>> result_;

  std::vector<Source> sources_;
  std::deque<Lane> lanes_;  // never shrinks: a lane's number is its place, and references stay valid
  bool file_open_ = false;
  std::uint64_t total_ = 0;  // the package's length; 0 while unknown
  std::uint64_t have_ = 0;   // bytes of it in the file
  std::uint64_t file_number_ = 0;
  std::map<std::size_t, std::uint64_t> contributed_;  // source -> bytes written in this file
  std::vector<Span> holes_;                           // parts nobody is fetching
  DownloadMeter meter_;                               // the whole file's byte figures for the records
  std::uint8_t shown_ = 0;
  std::string last_error_;
  std::optional<std::string> broken_;  // why the file could not be created anew

  // The pass under way: one file from byte zero. With `only_`, that one source fetches it whole.
  std::size_t only_ = ANY;
  bool only_started_ = false;
  bool raced_ = false;
  bool whole_done_ = false;
  std::vector<std::size_t> to_probe_;
  std::vector<std::size_t> probes_;
  std::size_t watched_ = ANY;            // the lane whose pace set the race off
  std::map<std::size_t, Span> planned_;  // source -> the range its measuring request writes
};

}  // namespace installer
