#pragma once
// The installation's progress where the desktop shows it beside the program: the taskbar button on
// Windows, the launcher icon of docks and task managers on Linux. The figure is the page's overall
// percentage, derived here from the same records the page receives: the mean of the rows' latest
// progress, in whole percents, halves upwards.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/records.hpp"

namespace host {

enum class TaskbarMode {
  none,    // nothing shown: no run, or a run that ended well
  normal,  // a run under way
  error,   // the last run failed; stays until the next run begins
};

struct TaskbarState {
  TaskbarMode mode = TaskbarMode::none;
  double fraction = 0;  // 0 to 1
  bool operator==(const TaskbarState&) const = default;
};

// The desktop's side. show() may be called from any thread; the backend takes it to its window.
class TaskbarPort {
 public:
  virtual ~TaskbarPort() = default;
  virtual void show(TaskbarState state) = 0;
};

// The rows of one run, as the page lists them, and their latest progress.
class OverallProgress {
 public:
  OverallProgress(bool install_codex, bool install_ccswitch);
  // A record for a step without a row changes nothing.
  void record(const ProgressUpdate& update);
  // The page's overall percentage, unrounded.
  double percent() const;
  // The same as the page's figure: nearest whole percent, halves upwards.
  int whole_percent() const;

 private:
  struct Row {
    Step step;
    std::uint8_t progress = 0;
  };
  std::vector<Row> rows_;
};

// One run as the taskbar follows it: the normal state at 0 % from its start, a new figure whenever
// the whole percentage changes, then the error state at the last figure when the run fails, or
// nothing when it succeeds. Records may come from several threads.
class TaskbarRun {
 public:
  TaskbarRun(TaskbarPort* port, bool install_codex, bool install_ccswitch);
  TaskbarRun(const TaskbarRun&) = delete;
  TaskbarRun& operator=(const TaskbarRun&) = delete;
  TaskbarRun(TaskbarRun&&) = delete;
  TaskbarRun& operator=(TaskbarRun&&) = delete;
  ~TaskbarRun() = default;

  void record(const ProgressUpdate& update);
  void ended(bool succeeded);

 private:
  TaskbarPort* port_;
  std::mutex mutex_;
  OverallProgress overall_;
  int shown_ = 0;
};

// What Windows' ITaskbarList3 is told for a state, in order: the flag of SetProgressState, then,
// unless nothing is shown, SetProgressValue with `completed` of `total`.
enum class TaskbarFlag { no_progress, normal, error };
struct TaskbarCall {
  enum class Kind { set_state, set_value };
  Kind kind = Kind::set_state;
  TaskbarFlag flag = TaskbarFlag::no_progress;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  bool operator==(const TaskbarCall&) const = default;
};
std::vector<TaskbarCall> taskbar_calls(const TaskbarState& state);

}  // namespace host
