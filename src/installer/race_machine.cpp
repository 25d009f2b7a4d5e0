#include "installer/race_machine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "installer/download_bytes.hpp"

namespace installer {
namespace {

using Clock = RaceMachine::Clock;

double per_second(std::uint64_t bytes, Clock::duration took) {
  const double s = std::chrono::duration<double>(took).count();
  return s > 0 ? static_cast<double>(bytes) / s : 0;
}

// Ends a transfer the race no longer wants, or one it refused (its reason is the lane's): never shown.
Error stopped() { return Error("stopped"); }

RaceFailure request_failure(std::string text) { return {.why = RaceFailure::Why::request, .text = std::move(text)}; }

}  // namespace

RaceMachine::RaceMachine(RacePort& port, std::size_t sources, std::string expected, std::optional<PackageSize> size,
                         DownloadRace limits)
    : port_(port), expected_(std::move(expected)), size_(size), limits_(limits), sources_(sources) {}

std::uint64_t RaceMachine::bytes_received() const {
  std::uint64_t n = 0;
  for (const auto& l : lanes_) n += l.got;
  return n;
}

RaceMachine::Plan RaceMachine::plan() const {
  Plan p{total_, have_, {}, holes_, {}};
  for (std::size_t id = 0; id < lanes_.size(); ++id) {
    const Lane& l = lanes_[id];
    if (l.outcome == Outcome::running) p.running_lanes.push_back(id);
    // A lane that has ended but not yet been taken note of still holds what it did not write.
    if ((l.outcome == Outcome::running || !l.handled) && writes_file(l) && l.file == file_number_ && l.end > l.pos)
      p.fetching.push_back({l.pos, l.end});
  }
  // Shares planned for measuring requests that wait for a connection.
  for (std::size_t source : to_probe_)
    if (auto planned = planned_.find(source); planned != planned_.end()) p.fetching.push_back(planned->second);
  return p;
}

std::optional<std::string> RaceMachine::check() const {
  if (shown_ > 90) return "the percentage shown is " + std::to_string(shown_) + " before the digest";
  std::size_t running_now = 0;
  for (std::size_t id = 0; id < lanes_.size(); ++id) {
    const Lane& l = lanes_[id];
    if (l.outcome == Outcome::running) ++running_now;
    if (id >= sources_[l.source].failed_after)
      return "request " + std::to_string(id) + " was begun for source " + std::to_string(l.source) + " after it failed";
  }
  if (running_now > limits_.connections) return std::to_string(running_now) + " requests at once";
  if (finished() || !file_open_) return std::nullopt;
  // Written, still to come, or left for others: each byte of the current file in exactly one part.
  std::vector<Span> parts;
  std::uint64_t written = 0;
  for (const Lane& l : lanes_)
    if (writes_file(l) && l.file == file_number_ && l.pos > l.first) {
      parts.push_back({l.first, l.pos});
      written += l.pos - l.first;
    }
  if (written != have_)
    return "the race counts " + std::to_string(have_) + " bytes, its requests wrote " + std::to_string(written);
  if (total_ != 0 && have_ > total_) return std::to_string(have_) + " bytes of a file of " + std::to_string(total_);
  const Plan p = plan();
  for (const auto& group : {p.fetching, p.unassigned})
    for (const Span& span : group)
      if (span.from < span.to) parts.push_back(span);
  std::ranges::sort(parts, {}, &Span::from);
  std::uint64_t at = 0;
  for (const Span& span : parts) {
    if (span.from < at)
      return "bytes " + std::to_string(span.from) + "-" + std::to_string(std::min(at, span.to)) +
             " belong to more than one part";
    if (total_ != 0 && span.from > at)
      return "bytes " + std::to_string(at) + "-" + std::to_string(span.from) + " belong to no part";
    at = span.to;
  }
  if (total_ != 0 && at != total_)
    return "only " + std::to_string(at) + " of the file's " + std::to_string(total_) + " bytes belong to a part";
  return std::nullopt;
}

void RaceMachine::assert_promises() const {
#ifdef INSTALLER_RACE_CHECKS
  if (auto broken = check()) {
    std::fprintf(stderr, "download race: a promise is broken: %s\n", broken->c_str());
    std::abort();
  }
#endif
}

std::uint8_t RaceMachine::progress() const { return total_ ? download_progress(have_, total_) : 0; }

void RaceMachine::say(std::optional<RaceNote> note) { say_at(progress(), std::move(note)); }

// The percentage shown never falls back while one file is fetched, also when the file starts over: it
// stands until the bytes catch up. Only a file that failed the digest goes back to 0.
void RaceMachine::say_at(std::uint8_t value, std::optional<RaceNote> note, Shown shown) {
  shown_ = shown == Shown::back_to_zero ? value : std::max(shown_, value);
  port_.report(shown_, std::move(note), meter_.figures(have_, total_, now_));
}

// A new, empty file: nothing of the package yet. Requests still writing into the old one are outdated
// from here on. When the file cannot be created (a scanner holding it, a full disk or quota), there is
// no file to write into at all: every request is ended and the download fails.
Result<void> RaceMachine::start_over() {
  ++file_number_;
  file_open_ = false;
  auto created = port_.new_file();
  if (!created) {
    broken_ = RaceFailure{.why = RaceFailure::Why::no_file, .text = created.error().message};
    end_all();
    return std::unexpected(std::move(created.error()));
  }
  file_open_ = true;
  meter_.start_over(now_);
  total_ = have_ = 0;
  contributed_.clear();
  holes_.clear();
  return {};
}

bool RaceMachine::fetching_besides(std::size_t id) const {
  for (std::size_t i = 0; i < lanes_.size(); ++i)
    if (i != id && writes_file(lanes_[i]) && lanes_[i].outcome == Outcome::running) return true;
  return false;
}

void RaceMachine::end_lane(std::size_t id, Outcome outcome, std::optional<RaceFailure> failure) {
  Lane& l = lanes_[id];
  l.outcome = outcome;
  if (failure) l.failure = std::move(failure);
  l.ended = now_;
  if (!l.over) port_.cancel(id);
}

void RaceMachine::end_all() {
  for (std::size_t id = 0; id < lanes_.size(); ++id)
    if (lanes_[id].outcome == Outcome::running) end_lane(id, Outcome::stopped);
}

void RaceMachine::finish(std::expected<void, RaceFailure> result) {
  end_all();
  result_ = std::move(result);
  enter(Phase::done);
}

// The race will not take this answer: the request ends with `failure` as its reason.
std::unexpected<Error> RaceMachine::refuse(std::size_t id, RaceFailure failure) {
  Lane& l = lanes_[id];
  if (failure.why == RaceFailure::Why::wrong_length)
    say(race_note::WrongLength{l.source, failure.length, failure.limit});
  else if (failure.why == RaceFailure::Why::too_large)
    say(race_note::TooLarge{l.source, failure.limit});
  l.failure = std::move(failure);
  return std::unexpected(stopped());
}

// A whole answer must be as long as the published package: one that declares another length is not
// read at all.
// The smallest share a measuring request is given to keep: below it, the share would say little of the
// source's pace.
std::uint64_t RaceMachine::smallest_share() const { return std::max<std::uint64_t>(limits_.smallest_part / 4, 1); }

bool RaceMachine::exact_size() const { return size_ && size_->known == PackageSize::Known::exactly; }
bool RaceMachine::wrong_length(std::uint64_t declared) const {
  return exact_size() && declared != 0 && declared != size_->bytes;
}

Result<bool> RaceMachine::on_response(std::size_t id, const HttpResponse& r, Clock::time_point now) {
  now_ = now;
  const Checked checked{*this};
  Lane& l = lanes_[id];
  if (l.outcome != Outcome::running) return false;
  // 416: the range lies beyond this source's package, so an earlier source declared a longer one;
  // this source may still have the right whole.
  if (l.ranged && r.status == 416) {
    end_lane(id, Outcome::wrong_range);
    return false;
  }
  if (r.status >= 400 && r.status <= 599)
    return refuse(id, {.why = RaceFailure::Why::status, .status = r.status, .url = r.url});
  if (r.status != 206 && wrong_length(r.content_length))
    return refuse(id, {.why = RaceFailure::Why::wrong_length, .length = r.content_length, .limit = size_->bytes});
  if (!l.ranged) {
    l.answered = true;
    total_ = l.end = r.content_length;
    contributed_[l.source];  // this file is the source's answer, even when it is empty
    return true;
  }
  // Before any source has declared the length, a measuring request learns it from its range.
  const std::uint64_t whole = total_ != 0 ? total_ : declared_total(r.content_range);
  if (r.status == 206 && whole != 0 && is_range_of(r.content_range, l.first, std::min(l.last, whole - 1), whole)) {
    if (writes_file(l)) contributed_[l.source];
    l.answered = true;
    l.whole = whole;
    return true;
  }
  // A source that ignores the range sends the package from byte zero: kept when nothing else is being
  // fetched into the file.
  if (l.kind == Kind::fetch && r.status != 206 && !fetching_besides(id)) {
    if (auto fresh = start_over(); !fresh) return std::unexpected(std::move(fresh.error()));
    l.file = file_number_;
    l.ranged = false;
    l.first = l.pos = 0;
    total_ = l.end = r.content_length;
    contributed_[l.source];
    return true;
  }
  // A measuring request answered with the whole package is still measured: a source without ranges
  // may yet be the quickest way to the whole file. The share it was to write is left for others.
  if (l.kind == Kind::probe && r.status == 200 && r.content_length != 0) {
    if (l.writes && l.file == file_number_ && l.end > l.pos) holes_.push_back({l.pos, l.end});
    l.answered = true;
    l.whole_answer = true;
    l.writes = false;
    l.whole = r.content_length;
    return true;
  }
  end_lane(id, Outcome::wrong_range);
  return false;
}

Result<void> RaceMachine::on_chunk(std::size_t id, std::string_view chunk, Clock::time_point now) {
  now_ = now;
  const Checked checked{*this};
  Lane& l = lanes_[id];
  if (l.outcome != Outcome::running) return std::unexpected(stopped());
  // Nothing goes into a file that is closed or was replaced by a newer one.
  if (writes_file(l) && (!file_open_ || l.file != file_number_)) {
    end_lane(id, Outcome::stopped);
    return std::unexpected(stopped());
  }
  l.got += chunk.size();
  if (!writes_file(l)) {
    if (l.got > l.last - l.first) {
      end_lane(id, Outcome::done);
      return std::unexpected(stopped());
    }
    return {};
  }
  if (size_ && l.first + l.got > size_->bytes)
    return refuse(id, {.why = RaceFailure::Why::too_large, .limit = size_->bytes});
  if (l.end != 0)
    chunk = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), l.end - l.pos)));
  if (!chunk.empty()) {
    if (auto written = port_.write_at(id, l.pos, chunk); !written) return written;
    l.pos += chunk.size();
    have_ += chunk.size();
    meter_.arrived(chunk.size(), now_);
    contributed_[l.source] += chunk.size();
    if (total_ != 0) say(std::nullopt);
  }
  if (l.end != 0 && l.pos >= l.end) {
    end_lane(id, Outcome::done);
    return std::unexpected(stopped());
  }
  return {};
}

void RaceMachine::on_end(std::size_t id, const Result<void>& ended, Clock::time_point now) {
  now_ = now;
  const Checked checked{*this};
  Lane& l = lanes_[id];
  l.over = true;
  if (l.outcome != Outcome::running) return;
  if (writes_file(l) && l.file != file_number_) {  // outdated: what it did or did not send is of no matter
    end_lane(id, Outcome::stopped);
  } else if (l.failure || !ended) {
    end_lane(id, Outcome::failed, l.failure ? *l.failure : request_failure(ended.error().message));
  } else if (writes_file(l) && l.end != 0 && l.pos < l.end) {
    end_lane(id, Outcome::failed,
             RaceFailure{.why = RaceFailure::Why::cut_short, .length = l.pos - l.first, .limit = l.end - l.first});
  } else if (writes_file(l) && !l.ranged && total_ == 0 && exact_size() && l.pos != size_->bytes) {
    // A whole answer of no declared length that ended short of the published size.
    (void)refuse(id, {.why = RaceFailure::Why::wrong_length, .length = l.pos, .limit = size_->bytes});
    end_lane(id, Outcome::failed, l.failure);
  } else {
    end_lane(id, Outcome::done);
  }
}

void RaceMachine::begin(Clock::time_point now) {
  now_ = now;
  begin_pass();
  if (broken_) return finish(std::unexpected(*broken_));
  tick(now);
}

void RaceMachine::tick(Clock::time_point now) {
  now_ = now;
  const Checked checked{*this};
  while (!finished()) {
    const Pass pass = step();
    if (broken_) return finish(std::unexpected(*broken_));
    if (pass == Pass::wait) return;
    if (pass == Pass::again) continue;
    if (pass == Pass::complete) {
      after_complete();
      continue;
    }
    if (only_ == ANY) return finish(std::unexpected(last_error_));
    only_ = ANY;  // that source failed too; the others go on as usual
    begin_pass();
  }
}

// The one place a phase begins. The measuring requests, their planned shares and the request they
// are measured against belong to the measuring phase and go with it.
void RaceMachine::enter(Phase phase) {
  if (phase != Phase::measuring) {
    left_ = ANY;
    to_probe_.clear();
    probes_.clear();
    planned_.clear();
    watched_ = ANY;
  }
  phase_ = phase;
}

void RaceMachine::begin_pass() {
  end_all();
  only_started_ = false;
  whole_done_ = false;
  enter(only_ != ANY ? Phase::whole_again : Phase::reading);
  (void)start_over();  // a failure is kept in broken_
}

// The file is complete: it is the package, or the sources that wrote it are blamed and the next pass
// begins.
void RaceMachine::after_complete() {
  enter(Phase::checking);
  meter_.finish();
  say_at(90, race_note::Complete{have_});
  file_open_ = false;
  auto actual = port_.finish_file(have_);
  if (actual && *actual == expected_) return finish({});
  last_error_ = actual ? RaceFailure{.why = RaceFailure::Why::digest, .expected = expected_, .actual = *actual}
                       : request_failure(actual.error().message);
  // A file from one source blames that source. Several sources' bytes cannot tell which was wrong: all
  // of them fall under suspicion, and the best source that wrote none of it is asked for the whole
  // package; a suspect only when nobody else is left.
  std::vector<std::size_t> writers, answered;
  for (const auto& [source, bytes] : contributed_) (bytes > 0 ? writers : answered).push_back(source);
  // The next file is counted from nothing.
  if (actual) say_at(0, race_note::DigestMismatch{expected_, *actual, writers}, Shown::back_to_zero);
  shown_ = 0;
  if (writers.size() > 1 && only_ == ANY) {
    for (std::size_t source : writers) sources_[source].suspect = true;
    if (auto asked = best_source(Use::whole)) {
      only_ = *asked;
      return begin_pass();
    }
  }
  only_ = ANY;
  const auto& blamed = writers.empty() ? answered : writers;
  if (blamed.empty()) return finish(std::unexpected(last_error_));
  for (std::size_t source : blamed) failed_at(source, 0, Shown::back_to_zero);  // the file is of no use: back to 0
  begin_pass();
}

std::size_t RaceMachine::running(Kind kind) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(lanes_, [&](const Lane& l) { return l.kind == kind && l.outcome == Outcome::running; }));
}

RaceMachine::Pass RaceMachine::step() {
  take_note();
  if (broken_) return Pass::exhausted;
  if ((total_ != 0 && have_ == total_) || whole_done_) {
    whole_done_ = false;
    end_all();
    return Pass::complete;
  }
  switch (phase_) {
    case Phase::reading:
      return step_reading();
    case Phase::measuring:
      return step_measuring();
    case Phase::sharing:
      return step_sharing();
    case Phase::whole_again:
      return step_whole_again();
    case Phase::checking:
    case Phase::done:
      break;
  }
  return Pass::wait;
}

// A part that nobody fetches (its source failed) goes at once to the best measured source standing
// idle, never to one merely next in the list. Answers how many requests fetch now.
std::size_t RaceMachine::hand_out_holes(std::size_t fetching) {
  while (fetching > 0 && fetching < limits_.connections && !holes_.empty()) {
    auto idle = best_idle_source();
    if (!idle) break;
    start_part(*idle, take_hole());
    ++fetching;
  }
  return fetching;
}

// Nothing is being fetched: the next source takes the file on. Without a declared length, what a
// broken-off source left cannot be continued; with nothing of the package yet, the next source is
// simply asked for all of it.
RaceMachine::Pass RaceMachine::next_source() {
  if ((total_ == 0 && have_ > 0) || (have_ == 0 && total_ != 0)) {
    if (auto fresh = start_over(); !fresh) return Pass::exhausted;
  }
  bool whole = total_ == 0;
  if (!whole && holes_.empty()) return Pass::exhausted;
  std::optional<std::size_t> next;
  if (phase_ == Phase::whole_again) {
    if (!only_started_ && sources_[only_].state != SourceState::failed) next = only_;
    only_started_ = true;
  } else {
    next = best_source(whole ? Use::whole : Use::part);
  }
  if (!next) return Pass::exhausted;
  announce(*next);
  // A source that does not serve ranges is only ever asked for the whole file from byte zero.
  if (!whole && sources_[*next].no_ranges) {
    if (auto fresh = start_over(); !fresh) return Pass::exhausted;
    whole = true;
  }
  if (whole) {
    start(Lane{.source = *next});
  } else {
    start_part(*next, take_hole());
  }
  if (phase_ != Phase::whole_again) enter(Phase::reading);  // a new source is judged anew
  return Pass::again;
}

// One source is read. Once it has been read for a while, it is judged: when the rest would take it
// longer than the race's patience, the sources not yet tried are measured beside it. A source that has
// not answered at all is judged too: the others then tell the length.
RaceMachine::Pass RaceMachine::step_reading() {
  const std::size_t fetching = hand_out_holes(running(Kind::fetch));
  if (fetching == 0) return next_source();
  if (fetching != 1 || running(Kind::probe) != 0) return Pass::wait;
  std::size_t lone = 0;
  for (std::size_t id = 0; id < lanes_.size(); ++id)
    if (lanes_[id].kind == Kind::fetch && lanes_[id].outcome == Outcome::running) lone = id;
  const Lane& l = lanes_[lone];
  if (total_ == 0 && l.answered) return Pass::wait;
  // With the length known, what is left tells at once whether the reader is behind: it is judged after
  // a quarter of the measuring time, as a small package may be over before a whole one has passed.
  const auto judge_after = total_ != 0 || exact_size() ? limits_.measure / 4 : limits_.measure;
  const auto read_for = now_ - l.started;
  if (read_for < judge_after) return Pass::wait;
  const double rate = per_second(l.got, read_for);
  const double rest = total_ != 0 ? static_cast<double>(total_ - have_) : 1.0;
  if (rate * std::chrono::duration<double>(limits_.patience).count() >= rest) {
    enter(Phase::sharing);
    return Pass::wait;
  }
  // As many as can run beside it at once: one waiting for a free connection would hold the decision
  // back by a whole measuring time. Those left untried stay for later.
  enter(Phase::measuring);
  for (std::size_t i = 0; i < sources_.size() && to_probe_.size() + 1 < limits_.connections; ++i)
    if (sources_[i].state == SourceState::untried) to_probe_.push_back(i);
  if (to_probe_.empty()) {
    enter(Phase::sharing);
    return Pass::wait;
  }
  watched_ = lone;
  if (!l.answered && total_ == 0 && exact_size()) {
    // A source silent all this time is left: the published length lets the sources measured share
    // the whole file, and it may still be asked again later.
    end_lane(lone, Outcome::stopped);
    lanes_[lone].handled = true;
    watched_ = ANY;
    left_ = l.source;
    total_ = size_->bytes;
    holes_ = {{0, total_}};
  }
  plan_probes();
  return step_measuring();
}

// The measuring requests run; once none is left running, the race decides who fetches the rest.
RaceMachine::Pass RaceMachine::step_measuring() {
  const std::size_t fetching = running(Kind::fetch);
  std::size_t measuring = running(Kind::probe);
  while (!to_probe_.empty() && fetching + measuring < limits_.connections) {
    const std::size_t source = to_probe_.front();
    to_probe_.erase(to_probe_.begin());
    probes_.push_back(probe(source, watched_ != ANY ? lanes_[watched_].pos : have_));
    ++measuring;
  }
  if (to_probe_.empty() && measuring > 0 && hopeless_probes_left()) measuring = 0;
  if (to_probe_.empty() && measuring == 0) {
    take_note();  // what the measuring requests left undone is known before the work is handed out
    decide();
    enter(Phase::sharing);
  }
  return Pass::wait;
}

// The parts go to the sources chosen; whoever is free takes what nobody fetches, and when nobody
// fetches at all, the next source takes the file on.
RaceMachine::Pass RaceMachine::step_sharing() {
  if (hand_out_holes(running(Kind::fetch)) == 0) return next_source();
  return Pass::wait;
}

// One source fetches the whole file; should it fail, the pass is over.
RaceMachine::Pass RaceMachine::step_whole_again() {
  if (hand_out_holes(running(Kind::fetch)) == 0) return next_source();
  return Pass::wait;
}

// Once a measuring request has finished, one still running after as long (and a quarter of the
// measuring time) at a clearly slower pace cannot be good: it is ended, and judged by what it delivered.
bool RaceMachine::hopeless_probes_left() {
  double best = 0;
  Clock::duration quickest = Clock::duration::max();
  for (std::size_t id : probes_) {
    const Lane& l = lanes_[id];
    if (l.outcome != Outcome::done) continue;
    best = std::max(best, per_second(l.got, l.ended - l.started));
    quickest = std::min(quickest, l.ended - l.started);
  }
  if (best <= 0) return false;
  for (std::size_t id : probes_) {
    const Lane& l = lanes_[id];
    if (l.outcome != Outcome::running) continue;
    const auto ran = now_ - l.started;
    if (ran < std::max<Clock::duration>(quickest, limits_.measure / 4) ||
        per_second(l.got, ran) * limits_.faster >= best)
      return false;
  }
  for (std::size_t id : probes_)
    if (lanes_[id].outcome == Outcome::running) end_lane(id, Outcome::stopped);
  return true;
}

// The best source still in good standing: measured sources by their pace, fastest first; then those
// not yet tried, in list order; then the others that were tried, in list order. A suspect comes after
// every other source and, for a part, so does a source that serves no ranges.
std::optional<std::size_t> RaceMachine::best_source(Use use) const {
  const bool for_part = use == Use::part;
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
std::optional<std::size_t> RaceMachine::best_idle_source() const {
  double fastest = 0;
  for (const Source& src : sources_)
    if (src.state != SourceState::failed && src.parts) fastest = std::max(fastest, src.rate);
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const Source& src = sources_[i];
    if (src.state == SourceState::failed || src.suspect || !src.measured || !src.parts || src.no_ranges ||
        src.rate <= 0 || src.rate * limits_.faster < fastest)
      continue;
    const bool busy = std::ranges::any_of(
        lanes_, [&](const Lane& l) { return l.source == i && l.kind == Kind::fetch && l.outcome == Outcome::running; });
    if (!busy && (!best || src.rate > sources_[*best].rate)) best = i;
  }
  return best;
}

void RaceMachine::announce(std::size_t source) {
  sources_[source].state = SourceState::tried;
  say(race_note::Trying{source, sources_.size()});
}

void RaceMachine::failed_at(std::size_t source, std::uint8_t progress, Shown shown) {
  if (sources_[source].state == SourceState::failed) return;
  sources_[source].state = SourceState::failed;
  sources_[source].failed_after = lanes_.size();
  say_at(progress, race_note::Failed{source, last_error_}, shown);
}

std::size_t RaceMachine::start(Lane lane, std::optional<std::chrono::milliseconds> timeout) {
  lane.file = file_number_;
  lane.started = now_;
  lanes_.push_back(std::move(lane));
  const std::size_t id = lanes_.size() - 1;
  const Lane& l = lanes_[id];
  RacePort::Request request{id, l.source, std::nullopt, timeout};
  // The rest of the package is asked for as "bytes={first}-", as any resuming client does.
  if (l.ranged)
    request.range = "bytes=" + std::to_string(l.first) + "-" + (l.last + 1 == total_ ? "" : std::to_string(l.last));
  if (auto begun = port_.begin(request); !begun) {  // the request fails like any other
    lanes_[id].over = true;
    end_lane(id, Outcome::failed, request_failure(begun.error().message));
  }
  return id;
}

void RaceMachine::start_part(std::size_t source, Span part) {
  start(Lane{
      .source = source, .ranged = true, .first = part.from, .last = part.to - 1, .pos = part.from, .end = part.to});
}

// The lowest part nobody fetches, joined with those that follow it without a gap: one request.
RaceMachine::Span RaceMachine::take_hole() {
  auto lowest = std::ranges::min_element(holes_, {}, &Span::from);
  Span h = *lowest;
  holes_.erase(lowest);
  for (auto next = std::ranges::find(holes_, h.to, &Span::from); next != holes_.end();
       next = std::ranges::find(holes_, h.to, &Span::from)) {
    h.to = next->to;
    holes_.erase(next);
  }
  return h;
}

// Work for a source that is free: a part nobody fetches, else the second half of the largest part
// still being fetched.
std::optional<RaceMachine::Span> RaceMachine::more_work() {
  if (!holes_.empty()) return take_hole();
  Lane* largest = nullptr;
  for (auto& l : lanes_)
    if (l.kind == Kind::fetch && l.outcome == Outcome::running && l.file == file_number_ && l.end != 0 &&
        (!largest || l.end - l.pos > largest->end - largest->pos))
      largest = &l;
  if (!largest || largest->end - largest->pos < 2 * limits_.smallest_part) return std::nullopt;
  const std::uint64_t mid = largest->pos + (largest->end - largest->pos) / 2;
  const Span h{mid, largest->end};
  largest->end = mid;
  return h;
}

// The measuring requests of a file whose length is known each take the head of their own share of
// what the request being judged still has to fetch, and write it where it belongs: the request being
// judged ends where the first share begins, and what lies between the measured heads is left for
// whoever is good. When that request was left (it never answered), the shares are the whole file's.
// Too little left to share: measured as before, bytes not kept.
void RaceMachine::plan_probes() {
  planned_.clear();
  if (total_ == 0 || to_probe_.empty()) return;
  Lane* w = watched_ != ANY ? &lanes_[watched_] : nullptr;
  if (w && (w->end == 0 || w->end <= w->pos)) return;
  if (!w && holes_.empty()) return;
  const Span range = w ? Span{w->pos, w->end} : take_hole();
  const std::uint64_t n = to_probe_.size();
  const std::uint64_t span = (range.to - range.from) / (n + (w ? 1 : 0));
  if (span < smallest_share() || span == 0) {
    if (!w) holes_.push_back(range);
    return;
  }
  std::uint64_t start = range.from;
  if (w) start = w->end = w->pos + span;
  const std::uint64_t to = range.to;
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t from = start + span * k;
    const std::uint64_t share_end = k + 1 < n ? from + span : to;
    const std::uint64_t probe_end = std::min(share_end, from + limits_.probe_bytes);
    planned_[to_probe_[k]] = {from, probe_end};
    if (probe_end < share_end) holes_.push_back({probe_end, share_end});
  }
}

std::size_t RaceMachine::probe(std::size_t source, std::uint64_t from) {
  announce(source);
  if (auto planned = planned_.find(source); planned != planned_.end()) {
    const Span h = planned->second;
    return start(Lane{.source = source,
                      .kind = Kind::probe,
                      .ranged = true,
                      .first = h.from,
                      .last = h.to - 1,
                      .pos = h.from,
                      .end = h.to,
                      .writes = true},
                 limits_.measure);
  }
  if (from >= total_) from = 0;
  const std::uint64_t to = total_ != 0 ? std::min(total_, from + limits_.probe_bytes) : limits_.probe_bytes;
  return start(Lane{.source = source, .kind = Kind::probe, .ranged = true, .first = from, .last = to - 1},
               limits_.measure);
}

void RaceMachine::take_note() {
  for (std::size_t id = 0; id < lanes_.size(); ++id) {
    Lane& l = lanes_[id];
    if (l.handled || l.outcome == Outcome::running) continue;
    l.handled = true;
    if (l.kind == Kind::probe) {  // judged with the others it was measured with
      // What it did not deliver of its range is left for others.
      if (l.writes && l.file == file_number_ && l.pos < l.end) holes_.push_back({l.pos, l.end});
      continue;
    }
    const std::size_t source = l.source;
    if (l.outcome == Outcome::done) {
      if (!l.ranged && total_ == 0 && l.file == file_number_) whole_done_ = true;
      if (auto work = total_ != 0 && have_ < total_ ? more_work() : std::nullopt) start_part(source, *work);
      continue;
    }
    if (l.file == file_number_ && l.end != 0 && l.pos < l.end) holes_.push_back({l.pos, l.end});
    if (l.outcome == Outcome::failed) {
      last_error_ = l.failure.value_or(RaceFailure{});
      failed(source);
    } else if (l.outcome == Outcome::wrong_range) {
      sources_[source].no_ranges = true;
      // Not the rest of this file: with nothing else being fetched into it, the same source is asked
      // for the whole package instead.
      if (!fetching_besides(id) && start_over()) start(Lane{.source = source});
    }
  }
}

std::optional<std::size_t> RaceMachine::current_lane() const {
  if (watched_ != ANY && lanes_[watched_].outcome == Outcome::running && lanes_[watched_].file == file_number_)
    return watched_;
  for (std::size_t id = 0; id < lanes_.size(); ++id) {
    const Lane& l = lanes_[id];
    if (l.kind == Kind::fetch && l.outcome == Outcome::running && l.file == file_number_) return id;
  }
  return std::nullopt;
}

void RaceMachine::switching(std::size_t from, double from_rate, std::size_t to, double to_rate) {
  say(race_note::Switched{from, from_rate, to, to_rate});
}

// A source that serves no ranges can only take the file from byte zero. It does so only when that is
// clearly the quickest way to the whole file: its time for all of it, by the race's margin, beats what
// the request under way and every source that serves parts need for the rest together.
bool RaceMachine::whole_source_wins() {
  std::optional<std::size_t> w;
  for (std::size_t id : probes_) {
    const std::size_t i = lanes_[id].source;
    const Source& src = sources_[i];
    if (src.state == SourceState::failed || !src.no_ranges || src.whole_rate <= 0 || src.whole == 0 ||
        (size_ && src.whole > size_->bytes) || (total_ != 0 && src.whole != total_))
      continue;
    if (!w || src.whole_rate > sources_[*w].whole_rate) w = i;
  }
  if (!w) return false;
  const auto current = current_lane();
  const double now_rate = current ? per_second(lanes_[*current].got, now_ - lanes_[*current].started) : 0;
  double ranged = now_rate;
  for (std::size_t id : probes_) {
    const Source& src = sources_[lanes_[id].source];
    if (src.parts && src.state != SourceState::failed && (total_ == 0 || src.whole == total_)) ranged += src.rate;
  }
  const Source& best = sources_[*w];
  const double rest = static_cast<double>(total_ != 0 ? total_ - have_ : best.whole);
  const double whole_time = static_cast<double>(best.whole) / best.whole_rate;
  if (ranged > 0 && whole_time * limits_.faster > rest / ranged) return false;
  for (std::size_t id = 0; id < lanes_.size(); ++id)
    if (lanes_[id].kind == Kind::fetch && lanes_[id].outcome == Outcome::running) {
      end_lane(id, Outcome::stopped);
      lanes_[id].handled = true;
    }
  if (current) switching(lanes_[*current].source, now_rate, *w, best.whole_rate);
  if (start_over()) start(Lane{.source = *w});
  return true;
}

// After the measuring requests: the clearly faster sources take over, together when several are good.
void RaceMachine::decide() {
  for (std::size_t id : probes_) {
    const Lane& l = lanes_[id];
    Source& src = sources_[l.source];
    const auto took = l.ended - l.started;
    if (l.outcome == Outcome::failed && l.got == 0 && took < limits_.measure * 9 / 10) {
      last_error_ = l.failure.value_or(RaceFailure{});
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
  if (whole_source_wins()) return;
  // Only sources that declare the length of this file can share it; before any source has told the
  // length, it is the one the fastest measured source declares.
  const Source* fastest = nullptr;
  for (std::size_t id : probes_) {
    const Source& src = sources_[lanes_[id].source];
    if (src.parts && (!fastest || src.rate > fastest->rate)) fastest = &src;
  }
  const std::uint64_t length = total_ != 0 ? total_ : fastest ? fastest->whole : 0;
  if (length == 0 || (total_ == 0 && have_ != 0) || (size_ && length > size_->bytes)) return;
  for (std::size_t id : probes_) {
    Source& src = sources_[lanes_[id].source];
    src.parts = src.parts && src.whole == length;
    if (!src.parts) src.rate = 0;
  }
  // The request now fetching into the file: the one whose pace set the race off, or the whole-file
  // request that took its place when the file started over while the others were measured (a late
  // 416). It is kept or left like any other, so that no part is handed out twice.
  const auto current = current_lane();
  const double now_rate = current ? per_second(lanes_[*current].got, now_ - lanes_[*current].started) : 0;
  double best = now_rate;
  for (std::size_t id : probes_) best = std::max(best, sources_[lanes_[id].source].rate);
  if (best <= 0) return;
  std::vector<std::size_t> good;
  for (std::size_t id : probes_) {
    const Source& src = sources_[lanes_[id].source];
    if (src.state != SourceState::failed && src.parts && src.rate * limits_.faster >= best)
      good.push_back(lanes_[id].source);
  }
  std::ranges::sort(good, std::greater{}, [&](std::size_t i) { return sources_[i].rate; });
  if (good.empty()) return;
  const bool keep = current && now_rate * limits_.faster >= best;
  const std::size_t room = limits_.connections > (keep ? 1u : 0u) ? limits_.connections - (keep ? 1u : 0u) : 0u;
  if (good.size() > room) good.resize(room);
  if (good.empty()) return;
  if (current && !keep) {
    Lane& left = lanes_[*current];
    end_lane(*current, Outcome::stopped);
    left.handled = true;
    if (left.end > left.pos) holes_.push_back({left.pos, left.end});
  }
  if (total_ == 0) {  // the silent source is left, and the file starts from the length measured
    total_ = length;
    holes_ = {{0, length}};
  }
  if (!keep && good.size() == 1) {
    if (current) switching(lanes_[*current].source, now_rate, good[0], sources_[good[0]].rate);
    if (!current && left_ != ANY) switching(left_, 0, good[0], sources_[good[0]].rate);
  } else {
    race_note::Sharing sharing;
    if (keep) sharing.members.push_back({lanes_[*current].source, now_rate});
    for (std::size_t i : good) sharing.members.push_back({i, sources_[i].rate});
    say(std::move(sharing));
  }
  for (std::size_t source : good)
    if (auto work = more_work()) start_part(source, *work);
}

}  // namespace installer
