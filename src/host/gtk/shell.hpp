#pragma once
// The GTK/WebKit window: the only code that touches the toolkit. It creates the window "main" and
// its view, hands the page's messages to the bridge session and evaluates its scripts. The page's
// files come from PageScheme, the shell operations' facts from GtkWindowPort.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/core/bridge_session.hpp"
#include "host/core/page_host.hpp"
#include "host/core/command_router.hpp"
#include "host/core/main_window.hpp"
#include "host/core/rendering_path.hpp"
#include "host/core/worker_pool.hpp"
#include "host/gtk/glib_glue.hpp"
#include "host/gtk/page_scheme.hpp"
#include "host/gtk/window_port.hpp"

namespace host {

enum class Automation { Off, On };

// Lives until the process ends: closing the window ends the process from the window's destroy
// handler, before the window, the view or the shell are torn down.
class Shell final : public BridgePort, public DesktopPort {
 public:
  Shell(CommandRouter router, WorkerPool& workers, Automation automation, RenderingPath rendering);
  ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the window "main", shows it and starts loading the page. The error names what failed.
  std::expected<void, std::string> open();

  WebKitWebContext* context() const { return context_.get(); }
  WebKitWebView* view() const { return view_.get(); }
  GtkWindow* window() const { return window_.get(); }

  void evaluate(const std::string& script, std::function<void()> done) override;
  void post(std::function<void()> job) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> job) override;
  void open_externally(const std::string& url) override;

 private:
  void connect_view_signals();
  void on_script_message(const std::string& text);
  void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
  gboolean on_script_dialog(WebKitScriptDialog* dialog);

  GtkWindowPort window_port_;
  PageHost page_;
  Automation automation_;
  RenderingPath rendering_;
  PageScheme scheme_;
  GObjectPtr<WebKitWebContext> context_;
  // Our own references: the pointers stay valid for as long as the shell, whatever GTK does.
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkWindow> window_;
};

}  // namespace host
