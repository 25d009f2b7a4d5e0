/*
 * Averages the progress of a run's steps into one percentage and passes it to the desktop only
 * when the whole figure changes. A run sends each record through its row list under a mutex, which
 * also guards the last shown figure, and its end either clears the display or marks that figure as
 * failed. A separate function turns a state into the ordered taskbar calls.
 */
#include "host/core/taskbar_progress.hpp"

#include <algorithm>
#include <cmath>

namespace host {

OverallProgress::OverallProgress(bool install_codex, bool install_ccswitch) {
  if (install_codex) rows_.push_back({Step::codex});
  if (install_ccswitch) rows_.push_back({Step::ccswitch});
  rows_.push_back({Step::config});
  rows_.push_back({Step::cleanup});
}

void OverallProgress::record(const ProgressUpdate& update) {
  for (auto& row : rows_)
    if (row.step == update.task_id) row.progress = update.progress;
}

double OverallProgress::percent() const {
  double sum = 0;
  for (const auto& row : rows_) sum += row.progress;
  // Rows at 100, 50, 0 and 0 give 37.5, which whole_percent() makes 38.
  return sum / static_cast<double>(std::max<std::size_t>(rows_.size(), 1));
}

int OverallProgress::whole_percent() const { return static_cast<int>(std::floor(percent() + 0.5)); }

TaskbarRun::TaskbarRun(TaskbarPort* port, bool install_codex, bool install_ccswitch)
    : port_(port), overall_(install_codex, install_ccswitch) {
  if (port_) port_->show({TaskbarMode::normal, 0});
}

void TaskbarRun::record(const ProgressUpdate& update) {
  std::lock_guard lock(mutex_);
  overall_.record(update);
  const int now = overall_.whole_percent();
  if (now == shown_) return;
  shown_ = now;
  // Sent while the lock is held, so figures from several threads reach the port in the order they
  // were computed.
  if (port_) port_->show({TaskbarMode::normal, now / 100.0});
}

void TaskbarRun::ended(bool succeeded) {
  std::lock_guard lock(mutex_);
  if (!port_) return;
  port_->show(succeeded ? TaskbarState{} : TaskbarState{TaskbarMode::error, shown_ / 100.0});
}

std::vector<TaskbarCall> taskbar_calls(const TaskbarState& state) {
  using Kind = TaskbarCall::Kind;
  constexpr std::uint64_t TOTAL = 1000;
  switch (state.mode) {
    case TaskbarMode::none:
      return {{Kind::set_state, TaskbarFlag::no_progress}};
    case TaskbarMode::normal:
    case TaskbarMode::error: {
      const double clamped = std::clamp(state.fraction, 0.0, 1.0);
      // Thousandths keep whole percents exact: 0.38 becomes 380 of 1000.
      const auto completed = static_cast<std::uint64_t>(std::llround(clamped * static_cast<double>(TOTAL)));
      const TaskbarFlag flag = state.mode == TaskbarMode::error ? TaskbarFlag::error : TaskbarFlag::normal;
      return {{Kind::set_state, flag}, {Kind::set_value, flag, completed, TOTAL}};
    }
  }
  return {};
}

}  // namespace host
