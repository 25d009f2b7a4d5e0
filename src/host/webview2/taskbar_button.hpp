#pragma once
// The installation's progress on the window's taskbar button, through the shell's ITaskbarList3.
// What is called for each state is taskbar_calls() (host/core/taskbar_progress.hpp); this file only
// makes those calls, on the window's thread.
#include <windows.h>

#include <shobjidl.h>

#include <functional>
#include <mutex>
#include <optional>

#include "host/core/taskbar_progress.hpp"
#include "host/webview2/com.hpp"

namespace host {

class TaskbarButton final : public TaskbarPort {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // Once the window exists: `post` runs a job on its thread. A state shown before is shown then.
  void attach(HWND window, Post post);
  // Any thread.
  void show(TaskbarState state) override;

 private:
  void apply(const TaskbarState& state);

  std::mutex mutex_;
  HWND window_ = nullptr;
  Post post_;
  std::optional<TaskbarState> early_;
  // The window's thread only.
  ComPtr<ITaskbarList3> list_;
  bool asked_ = false;
};

}  // namespace host
