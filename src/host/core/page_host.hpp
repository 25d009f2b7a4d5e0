#pragma once
// What every window backend does with its page, above the toolkit: messages heard only from the
// embedded page's own origin and routed to the bridge session (calls), the window (drag handles)
// or the desktop (links); the navigations the view may follow; a replaced page; a lost web
// process; the page's alert. A backend turns its toolkit's events into these calls.
#include <string>
#include <string_view>

#include "host/core/bridge_session.hpp"
#include "host/core/command_router.hpp"
#include "host/core/page_message.hpp"
#include "host/core/shell_operations.hpp"
#include "host/core/window_policy.hpp"

namespace host {

// The desktop's side of the page's links.
class DesktopPort {
 public:
  virtual ~DesktopPort() = default;
  // Main thread: opens `url`, already checked, with the desktop's default handler.
  virtual void open_externally(const std::string& url) = 0;
};

// Which of the page's script dialogs the host shows itself, as a native message box.
enum class ScriptDialog { Alert, Confirm, Prompt, BeforeUnload };
// A toolkit's dialog kind as both toolkits number them (alert, confirm, prompt, then leaving the
// page, from 0); anything else counts as leaving the page.
ScriptDialog script_dialog_of(int kind);
bool shown_as_message_box(ScriptDialog dialog);

// A file dropped onto the window must not replace the wizard: the page never navigates to files.
bool refuses_navigation(std::string_view url);

class PageHost {
 public:
  // `page_origin` is the scheme and host the embedded page is served from, without a slash.
  PageHost(std::string page_origin, CommandRouter router, BridgePort& bridge, WindowPort& window, DesktopPort& desktop,
           BridgeSession::RunInBackground background);

  // The rest on the main thread only.

  // A message the page posted; `sender` is the address of the document it came from. Anything not
  // from the embedded page, or not a valid message, is dropped.
  void page_message(std::string_view sender, std::string_view text);
  // Whether `url` is a document of the embedded page.
  bool is_page_address(std::string_view url) const;
  // A new document is in the view: whatever was meant for the old one is dropped from now on.
  void page_replaced() { session_.page_replaced(); }
  // The view's web process is gone, for the reason `why`. Returns whether start-up has failed: the
  // page never loaded, so the window cannot show it (the program then exits with
  // EXIT_STARTUP_FAILED). Later, the window stays as it is.
  bool web_process_gone(std::string_view why);
  // One of the runtime's processes is lost (`why`, when given, says more than the kind). Only the
  // losses that end the page go on as web_process_gone; the rest are written down and survived.
  // Returns whether start-up has failed.
  bool process_failed(FailedProcess process, std::string_view why = {});

 private:
  void drag(const DragMessage& message);

  std::string page_origin_;
  WindowPort& window_;
  DesktopPort& desktop_;
  BridgeSession session_;
};

}  // namespace host
