// The taskbar's figure is the page's overall percentage, derived from the records the page gets;
// what a run shows from its start to its end; and what Windows' taskbar list is told for each state.
#include "host/core/taskbar_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::TaskbarMode;
using host::TaskbarState;

// Builds a progress record with its optional last member empty. Status defaults to running, so a
// case spells it out only for a completed step.
ProgressUpdate at(Step step, std::uint8_t progress, StepStatus status = StepStatus::running) {
  return {step, status, progress, std::nullopt};
}

// Keeps the states in the order they were shown, so a test can count them and look at the first
// and last. It must outlive the run that is given its address.
struct Recorded final : host::TaskbarPort {
  std::vector<TaskbarState> shown;
  void show(TaskbarState state) override { shown.push_back(state); }
};

TEST(OverallProgress, IsThePagesMeanOfTheRowsRoundedHalvesUp) {
  struct Case {
    const char* name;
    bool codex;
    bool ccswitch;
    std::vector<ProgressUpdate> records;
    double percent;
    int whole;
  };
  // The import and the cleanup always have a row; the two flags add one each, which gives four,
  // three or two rows. A row without a record counts as 0, so 100 and 50 over four rows make 37.5,
  // shown as 38.
  const Case cases[] = {
      {"nothing yet", true, true, {}, 0, 0},
      {"four rows at 100, 50, 0, 0",
       true,
       true,
       {at(Step::codex, 100, StepStatus::completed), at(Step::ccswitch, 50)},
       37.5,
       38},
      {"three rows (no Codex): the download at 45", false, true, {at(Step::ccswitch, 45)}, 15, 15},
      {"the latest record of a row counts, also when it goes back",
       false,
       true,
       {at(Step::ccswitch, 80), at(Step::ccswitch, 0)},
       0,
       0},
      {"a step without a row is ignored", false, true, {at(Step::codex, 100), at(Step::config, 10)}, 10.0 / 3, 3},
      {"everything done",
       false,
       true,
       {at(Step::ccswitch, 100), at(Step::config, 100), at(Step::cleanup, 100)},
       100,
       100},
      {"only the import and the cleanup", false, false, {at(Step::config, 70), at(Step::cleanup, 30)}, 50, 50},
  };
  for (const auto& c : cases) {
    host::OverallProgress overall(c.codex, c.ccswitch);
    // Fed in order, because a later record replaces the earlier one of its row: 80 followed by 0
    // leaves 0.
    for (const auto& r : c.records) overall.record(r);
    EXPECT_DOUBLE_EQ(overall.percent(), c.percent) << c.name;
    EXPECT_EQ(overall.whole_percent(), c.whole) << c.name;
  }
}

TEST(TaskbarRun, ShowsTheRunFromItsStartAndClearsItWhenItEndsWell) {
  Recorded port;
  {
    // The inner block destroys the run before the port is read, so anything shown on destruction
    // would be counted too.
    host::TaskbarRun run(&port, false, true);
    // A download's many records: only changes of the whole percentage reach the taskbar.
    for (int p = 0; p <= 90; ++p) run.record(at(Step::ccswitch, static_cast<std::uint8_t>(p)));
    run.record(at(Step::ccswitch, 100, StepStatus::completed));
    run.record(at(Step::config, 100, StepStatus::completed));
    run.record(at(Step::cleanup, 100, StepStatus::completed));
    run.ended(true);
  }
  // Guards the front, back and last-but-one accesses below against a short list.
  ASSERT_GE(port.shown.size(), 3u);
  EXPECT_EQ(port.shown.front(), (TaskbarState{TaskbarMode::normal, 0}));
  EXPECT_EQ(port.shown.back(), TaskbarState{});
  // The start at 0; ccswitch 1..90 over three rows: 1, ..., 30 percent, each once; 33, 67 and 100 as
  // the steps complete; cleared.
  EXPECT_EQ(port.shown.size(), 1 + 30 + 3 + 1u);
  double last = 0;
  // Leaves out the opening 0 and the closing cleared state. Each figure between must be strictly
  // larger than the one before, so a repeat fails as well as a step back.
  for (std::size_t i = 1; i + 1 < port.shown.size(); ++i) {
    EXPECT_EQ(port.shown[i].mode, TaskbarMode::normal);
    EXPECT_GT(port.shown[i].fraction, last);
    last = port.shown[i].fraction;
  }
  EXPECT_DOUBLE_EQ(port.shown[port.shown.size() - 2].fraction, 1.0);
}

TEST(TaskbarRun, AFailedRunLeavesTheErrorStateAtItsLastFigure) {
  Recorded port;
  host::TaskbarRun run(&port, true, true);
  run.record(at(Step::codex, 100, StepStatus::completed));
  run.record(at(Step::ccswitch, 50));
  // The cleanup still counts when the run fails: it lifts the figure from 38 to 63 before the
  // error is shown.
  run.record(at(Step::cleanup, 100, StepStatus::completed));
  run.ended(false);
  EXPECT_EQ(port.shown.back(), (TaskbarState{TaskbarMode::error, 0.63}));  // (100 + 50 + 0 + 100) / 4 = 62.5
}

TEST(TaskbarRun, WithoutATaskbarNothingHappens) {
  // A null port is allowed. There is nothing to observe, so the test passes if no call
  // dereferences it.
  host::TaskbarRun run(nullptr, false, true);
  run.record(at(Step::ccswitch, 50));
  run.ended(false);
}

TEST(TaskbarCalls, WhatTheWindowsTaskbarListIsTold) {
  using Call = host::TaskbarCall;
  using Kind = Call::Kind;
  using Flag = host::TaskbarFlag;
  struct Case {
    const char* name;
    TaskbarState state;
    std::vector<Call> calls;
  };
  // The state comes first, then the value in thousandths: 0.38 becomes 380 of 1000. The default
  // state sends no value at all, while a run at 0 does send one, which keeps "begun" apart from
  // "cleared". A fraction above 1 is cut to 1000.
  const Case cases[] = {
      {"cleared", {}, {{Kind::set_state, Flag::no_progress}}},
      {"a run at 38 %",
       {TaskbarMode::normal, 0.38},
       {{Kind::set_state, Flag::normal}, {Kind::set_value, Flag::normal, 380, 1000}}},
      {"a run begun",
       {TaskbarMode::normal, 0},
       {{Kind::set_state, Flag::normal}, {Kind::set_value, Flag::normal, 0, 1000}}},
      {"failed at 63 %",
       {TaskbarMode::error, 0.63},
       {{Kind::set_state, Flag::error}, {Kind::set_value, Flag::error, 630, 1000}}},
      {"a figure out of range is held to the bar",
       {TaskbarMode::normal, 1.5},
       {{Kind::set_state, Flag::normal}, {Kind::set_value, Flag::normal, 1000, 1000}}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::taskbar_calls(c.state), c.calls) << c.name;
}

}  // namespace
