#pragma once
// The download race's decisions: which source is read, when the others are measured, who takes which
// part of the file, what happens when a source fails or the file fails its digest. No threads and no
// I/O: the machine is fed what happened to its requests and the time, and asks its port to begin or
// cancel requests, write bytes, start the file over, check it, and report what happened as typed notes
// (race_notes.hpp), which the adapter words for the user (race_lines.hpp). SourceRace runs it on real
// requests and a real file; the tests run it on scripted sources and a virtual clock.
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

#include <expected>

#include "common/error.hpp"
#include "common/records.hpp"
#include "installer/download_meter.hpp"
#include "installer/http_client.hpp"
#include "installer/installer.hpp"
#include "installer/race_notes.hpp"

namespace installer {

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
  // The percentage shown, with what just happened when something did.
  virtual void report(std::uint8_t percent, std::optional<RaceNote> note, std::optional<DownloadFigures> figures) = 0;
};

class RaceMachine {
 public:
  using Clock = std::chrono::steady_clock;

  // `sources` is how many sources there are, numbered from 0 in order of preference; `expected` is the
  // package's lower-case hex SHA-256.
  RaceMachine(RacePort& port, std::size_t sources, std::string expected, std::optional<PackageSize> size,
              DownloadRace limits);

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
  std::expected<void, RaceFailure> result() const { return result_.value_or(std::expected<void, RaceFailure>{}); }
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

  // The race's promises, as its state stands: every byte of the current file is written, being
  // fetched or left for others, by exactly one part, and all of it once the length is known; no more
  // requests run than the race allows; no request was begun for a source after it failed; the
  // percentage shown stays at 90 or below until the digest. The first broken one, or nothing.
  // Automation builds assert it after every event.
  std::optional<std::string> check() const;

  // The race's phase. `reading`: one source is read and not yet judged. `measuring`: the sources not
  // yet tried are measured beside it. `sharing`: the file's parts go to the sources judged good (one
  // or several) and whoever is free takes what nobody fetches. `whole_again`: a file from several
  // sources failed its digest, and one source that wrote none of it fetches it whole. `checking`: the
  // file is complete and its digest is checked. `done`: the result is known.
  enum class Phase { reading, measuring, sharing, whole_again, checking, done };
  Phase phase() const { return phase_; }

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
    std::optional<RaceFailure> failure = {};  // why it failed, once it has, or why the race refused it
    std::uint64_t file = 0;                   // which file it writes into (a new one after a start over)
    bool handled = false;                     // the race has taken note of its outcome
    bool over = false;                        // its end has been told: nothing more comes from it
  };
  static constexpr std::size_t ANY = static_cast<std::size_t>(-1);
  enum class SourceState { untried, tried, failed };
  // Whether a percentage may go below what was shown: only for a file that failed its digest.
  enum class Shown { kept, back_to_zero };
  // What a source is chosen for: the whole file from byte zero, or a part of it.
  enum class Use { whole, part };
  struct Source {
    SourceState state = SourceState::untried;
    double rate = 0;          // bytes per second, as its measuring request saw it
    bool parts = false;       // answered its measuring request with exactly the range asked for
    std::uint64_t whole = 0;  // the package's length it declared then
    bool measured = false;    // its measuring request has been judged
    double whole_rate = 0;    // bytes per second of the whole package it sent for a range (no ranges)
    bool no_ranges = false;   // answered a range with something else: only ever asked for the whole file
    bool suspect = false;     // wrote into a file that failed the digest: asked again only when nobody else is left
    std::size_t failed_after = ANY;  // the number of requests begun when it failed
  };
  // One step of a pass: wait for events, step again at once, the file is complete, no source is left.
  enum class Pass { wait, again, complete, exhausted };

  // Asserts check() after each event, in builds that check the race's promises as it runs.
  struct Checked {
    explicit Checked(const RaceMachine& m) : machine(m) {}
    Checked(const Checked&) = delete;
    Checked& operator=(const Checked&) = delete;
    Checked(Checked&&) = delete;
    Checked& operator=(Checked&&) = delete;
    ~Checked() { machine.assert_promises(); }
    const RaceMachine& machine;
  };
  bool exact_size() const;
  std::uint64_t smallest_share() const;
  bool wrong_length(std::uint64_t declared) const;
  std::uint8_t progress() const;
  void say(std::optional<RaceNote> note);
  void say_at(std::uint8_t value, std::optional<RaceNote> note, Shown shown = Shown::kept);
  void assert_promises() const;
  void enter(Phase phase);
  Result<void> start_over();
  bool fetching_besides(std::size_t id) const;
  bool writes_file(const Lane& l) const { return l.kind == Kind::fetch || l.writes; }
  void end_lane(std::size_t id, Outcome outcome, std::optional<RaceFailure> failure = std::nullopt);
  std::unexpected<Error> refuse(std::size_t id, RaceFailure failure);
  void end_all();
  void finish(std::expected<void, RaceFailure> result);

  void begin_pass();
  Pass step();
  Pass step_reading();
  Pass step_measuring();
  Pass step_sharing();
  Pass step_whole_again();
  Pass next_source();
  std::size_t hand_out_holes(std::size_t fetching);
  std::size_t running(Kind kind) const;
  void after_complete();
  bool hopeless_probes_left();
  std::optional<std::size_t> best_source(Use use) const;
  std::optional<std::size_t> best_idle_source() const;
  void announce(std::size_t source);
  void failed(std::size_t source) { failed_at(source, progress()); }
  void failed_at(std::size_t source, std::uint8_t progress, Shown shown = Shown::kept);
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
  std::optional<PackageSize> size_;
  DownloadRace limits_;
  Clock::time_point now_;
  std::optional<std::expected<void, RaceFailure>> result_;
  Phase phase_ = Phase::reading;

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
  RaceFailure last_error_;
  std::optional<RaceFailure> broken_;  // why the file could not be created anew

  // The pass under way: one file from byte zero. With `only_`, that one source fetches it whole.
  std::size_t only_ = ANY;
  bool only_started_ = false;
  bool whole_done_ = false;
  std::vector<std::size_t> to_probe_;
  std::vector<std::size_t> probes_;
  std::size_t watched_ = ANY;            // the lane whose pace set the race off
  std::size_t left_ = ANY;               // the silent source left when the measuring began
  std::map<std::size_t, Span> planned_;  // source -> the range its measuring request writes
};

}  // namespace installer
