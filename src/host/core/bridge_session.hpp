#pragma once
// The page's side of the host above any window toolkit. It carries the page's calls to the command
// router, runs command bodies away from the main thread and shell operations on it, settles the
// page's promises, delivers progress records in paced batches, and drops whatever was meant for a
// page that has since been replaced. A window backend plugs in through BridgePort and WindowPort.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/command_router.hpp"
#include "host/core/page_channel.hpp"
#include "host/core/record_batch.hpp"
#include "host/core/shell_operations.hpp"

namespace host {

// What the window backend does for the session.
class BridgePort {
 public:
  virtual ~BridgePort() = default;
  // Main thread: runs `script` in the page. `done`, when given, runs on the main thread once the
  // page has run the script or failed to.
  virtual void evaluate(const std::string& script, std::function<void()> done) = 0;
  // Any thread: runs `job` on the main thread, in posting order.
  virtual void post(std::function<void()> job) = 0;
  // Main thread: runs `job` on the main thread `delay` from now at the earliest (the frame timer).
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> job) = 0;
};

class BridgeSession {
 public:
  // Runs one command body on a thread other than the main thread.
  using RunInBackground = std::function<void(std::function<void()> job)>;

  BridgeSession(CommandRouter router, BridgePort& port, WindowPort& window, RunInBackground background);
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;
  BridgeSession(BridgeSession&&) = delete;
  BridgeSession& operator=(BridgeSession&&) = delete;
  ~BridgeSession() = default;

  // The rest on the main thread only.

  // One call of the page: `call` is the page's number for it, which its answer settles.
  void invoke(std::uint64_t call, std::string_view name, const nlohmann::json& args);
  // A new document is in the view: answers and records for the old one are dropped from now on.
  void page_replaced() { ++page_generation_; }
  bool page_ever_loaded() const { return page_generation_ > 0; }

 private:
  void settle(std::uint64_t generation, std::uint64_t call, const std::expected<Json, std::string>& outcome);
  std::shared_ptr<PageChannel> open_channel(std::uint64_t generation, std::uint32_t callback);
  void send_records(std::uint64_t generation, std::uint32_t callback, const std::shared_ptr<RecordBatch>& batch);
  void delivered(std::uint64_t generation, std::uint32_t callback, const std::shared_ptr<RecordBatch>& batch);

  CommandRouter router_;
  BridgePort& port_;
  WindowPort& window_;
  RunInBackground background_;
  // Counts loaded documents, so answers and channel records meant for a page that has since been
  // replaced are dropped instead of reaching the new page's calls or callbacks.
  std::uint64_t page_generation_ = 0;
};

}  // namespace host
