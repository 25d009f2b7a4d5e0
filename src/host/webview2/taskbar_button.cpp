/*
 * Carries the installation's progress from whichever thread reports it to the window's taskbar
 * button. A state goes from show() through the stored post function to apply(), which runs on the
 * window's thread and makes the shell calls. Until attach() supplies that function, only the
 * latest state is kept, and attach() then replays it.
 */
#include "host/webview2/taskbar_button.hpp"

#include <utility>

namespace host {
namespace {

TBPFLAG to_flag(TaskbarFlag flag) {
  switch (flag) {
    case TaskbarFlag::normal:
      return TBPF_NORMAL;
    case TaskbarFlag::error:
      return TBPF_ERROR;
    case TaskbarFlag::no_progress:
      break;
  }
  return TBPF_NOPROGRESS;
}

}  // namespace

void TaskbarButton::attach(HWND window, Post post) {
  std::optional<TaskbarState> early;
  {
    std::lock_guard lock(mutex_);
    window_ = window;
    post_ = std::move(post);
    early = std::exchange(early_, std::nullopt);
  }
  if (early) show(*early);
}

void TaskbarButton::show(TaskbarState state) {
  Post post;
  {
    std::lock_guard lock(mutex_);
    if (!post_) {
      early_ = state;
      return;
    }
    // Copied out so that the call below runs without holding the mutex.
    post = post_;
  }
  post([this, state] { apply(state); });
}

void TaskbarButton::apply(const TaskbarState& state) {
  // Asked once only: after a refusal list_ stays empty and later states return early.
  if (!asked_) {
    asked_ = true;
    // A shell without a taskbar (Wine has none, nor has a server core) refuses it: nothing is shown.
    ComPtr<ITaskbarList3> list;
    if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list))) &&
        SUCCEEDED(list->HrInit()))
      list_ = list;
  }
  if (!list_) return;
  for (const TaskbarCall& call : taskbar_calls(state)) {
    if (call.kind == TaskbarCall::Kind::set_state)
      list_->SetProgressState(window_, to_flag(call.flag));
    else
      list_->SetProgressValue(window_, call.completed, call.total);
  }
}

}  // namespace host
