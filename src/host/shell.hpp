#pragma once
// The GTK/WebKit window: the only code that touches the toolkit. It serves the embedded page,
// carries calls between the page and the command router, and runs the shell's own operations.
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/command_router.hpp"
#include "host/page_message.hpp"
#include "host/record_batch.hpp"
#include "host/rendering_path.hpp"
#include "host/worker_pool.hpp"

namespace host {

// Exit status of a start-up that cannot show the window.
inline constexpr int EXIT_STARTUP_FAILED = 101;
inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr std::string_view WINDOW_TITLE = "Codex & CC-switch 安装程序";
inline constexpr int WINDOW_WIDTH = 800;
inline constexpr int WINDOW_HEIGHT = 600;
inline constexpr std::string_view PAGE_SCHEME = "installer";
inline constexpr std::string_view PAGE_ORIGIN = "installer://localhost";

enum class Automation { Off, On };

class Shell {
 public:
  Shell(CommandRouter router, WorkerPool& workers, Automation automation);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the window "main", shows it and starts loading the page. The error names what failed.
  std::expected<void, std::string> open();

  WebKitWebContext* context() const { return context_; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return GTK_WINDOW(window_); }

  // Called from the toolkit's signal handlers.
  void on_script_message(const std::string& text);
  void on_load_committed() { ++page_generation_; }
  void on_button_press(const GdkEventButton& event);
  void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
  void serve(WebKitURISchemeRequest* request);
  gboolean on_script_dialog(WebKitScriptDialog* dialog);

 private:
  void invoke(std::uint64_t call, const std::string& name, const nlohmann::json& args);
  void settle(std::uint64_t generation, std::uint64_t call, std::expected<Json, std::string> outcome);
  void send_records(std::uint64_t generation, std::uint32_t callback, const std::shared_ptr<RecordBatch>& batch);
  void evaluate(const std::string& script);
  std::shared_ptr<Channel> open_channel(std::uint64_t generation, std::uint32_t callback);

  Answer run_shell_operation(const ShellCall& call);
  Answer window_query(std::string_view name, const Arguments& args);
  void start_move();
  void toggle_maximize();
  void on_drag(const DragMessage& message);
  void on_open_link(const std::string& url);
  bool page_is_ours() const;
  RenderingPath rendering_path() const;

  CommandRouter router_;
  WorkerPool& workers_;
  Automation automation_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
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
  std::map<std::string, GBytes*, std::less<>> served_;
};

}  // namespace host
