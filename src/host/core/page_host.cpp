#include "host/core/page_host.hpp"

#include "host/core/drag_region.hpp"
#include "host/core/link_opening.hpp"
#include "host/core/program_log.hpp"

namespace host {

ScriptDialog script_dialog_of(int kind) {
  switch (kind) {
    case 0:
      return ScriptDialog::Alert;
    case 1:
      return ScriptDialog::Confirm;
    case 2:
      return ScriptDialog::Prompt;
    default:
      return ScriptDialog::BeforeUnload;
  }
}

bool shown_as_message_box(ScriptDialog dialog) { return dialog == ScriptDialog::Alert; }

bool refuses_navigation(std::string_view url) { return url.starts_with("file:"); }

PageHost::PageHost(std::string page_origin, CommandRouter router, BridgePort& bridge, WindowPort& window,
                   DesktopPort& desktop, BridgeSession::RunInBackground background)
    : page_origin_(std::move(page_origin)),
      window_(window),
      desktop_(desktop),
      session_(std::move(router), bridge, window, std::move(background)) {}

bool PageHost::is_page_address(std::string_view url) const {
  return url.size() > page_origin_.size() && url.starts_with(page_origin_) && url[page_origin_.size()] == '/';
}

void PageHost::page_message(std::string_view sender, std::string_view text) {
  // The bridge belongs to the embedded page only; anything else loaded into the view is not heard.
  if (!is_page_address(sender)) return;
  const auto message = decode_page_message(text);
  if (!message) return;
  if (const auto* call = std::get_if<InvokeMessage>(&*message)) {
    session_.invoke(call->id, call->cmd, call->args);
  } else if (const auto* press = std::get_if<DragMessage>(&*message)) {
    drag(*press);
  } else if (const auto* link = std::get_if<OpenMessage>(&*message)) {
    // open_externally expects an address that has been checked, so this test has to stay in front
    // of it.
    if (link_may_open(link->url)) desktop_.open_externally(link->url);
  }
}

void PageHost::drag(const DragMessage& message) {
  switch (drag_action(message.button, message.clicks, message.chain)) {
    case DragAction::Move:
      window_.start_move();
      break;
    case DragAction::ToggleMaximize:
      window_.toggle_maximize();
      break;
    case DragAction::None:
      break;
  }
}

bool PageHost::web_process_gone(std::string_view why) {
  log_line(why);
  return !session_.page_ever_loaded();
}

bool PageHost::process_failed(FailedProcess process, std::string_view why) {
  if (why.empty()) why = failed_process_text(process);
  if (process_loss(process) == ProcessLoss::EndsPage) return web_process_gone(why);
  log_line(why);
  return false;
}

}  // namespace host
