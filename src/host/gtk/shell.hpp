#pragma once
// The GTK/WebKit window: the only code that touches the toolkit. It creates the window "main" and
// its view, carries calls between the page and the command router, and runs the shell's own
// operations. The page's files come from PageScheme, the read-only queries from window_queries.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/core/command_router.hpp"
#include "host/core/page_message.hpp"
#include "host/core/record_batch.hpp"
#include "host/core/rendering_path.hpp"
#include "host/core/worker_pool.hpp"
#include "host/gtk/glib_glue.hpp"
#include "host/gtk/main_window.hpp"
#include "host/gtk/page_scheme.hpp"

namespace host {

enum class Automation { Off, On };

// Lives until the process ends: closing the window ends the process from the window's destroy
// handler, before the window, the view or the shell are torn down.
class Shell {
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

 private:
  void connect_view_signals();
  void on_script_message(const std::string& text);
  void on_load_committed() { ++page_generation_; }
  void on_button_press(const GdkEventButton& event);
  void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
  gboolean on_script_dialog(WebKitScriptDialog* dialog);

  void invoke(std::uint64_t call, const std::string& name, const nlohmann::json& args);
  void settle(std::uint64_t generation, std::uint64_t call, std::expected<Json, std::string> outcome);
  void send_records(std::uint64_t generation, std::uint32_t callback, const std::shared_ptr<RecordBatch>& batch);
  void delivered(std::uint64_t generation, std::uint32_t callback, const std::shared_ptr<RecordBatch>& batch);
  void evaluate(const std::string& script);
  std::shared_ptr<Channel> open_channel(std::uint64_t generation, std::uint32_t callback);

  Answer run_shell_operation(const ShellCall& call);
  void start_move();
  void toggle_maximize();
  void on_drag(const DragMessage& message);
  void on_open_link(const std::string& url);
  bool page_is_ours() const;

  CommandRouter router_;
  WorkerPool& workers_;
  Automation automation_;
  RenderingPath rendering_;
  PageScheme scheme_;
  GObjectPtr<WebKitWebContext> context_;
  // Our own references: the pointers stay valid for as long as the shell, whatever GTK does.
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkWindow> window_;
  // Counts loaded documents, so answers and channel records meant for a page that has since been
  // replaced are dropped instead of reaching the new page's calls or callbacks.
  std::uint64_t page_generation_ = 0;
  // The last press on the page, which a window move continues.
  struct Press {
    guint button = 1;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = GDK_CURRENT_TIME;
  } last_press_;
};

}  // namespace host
