#include "host/core/bridge_session.hpp"

#include <vector>

#include "host/core/bridge_script.hpp"

namespace host {

BridgeSession::BridgeSession(CommandRouter router, BridgePort& port, WindowPort& window, RunInBackground background)
    : router_(std::move(router)), port_(port), window_(window), background_(std::move(background)) {}

void BridgeSession::invoke(std::uint64_t call, std::string_view name, const nlohmann::json& args) {
  const std::uint64_t generation = page_generation_;
  std::vector<std::shared_ptr<PageChannel>> channels;
  auto route = router_.route(name, args, [&](std::uint32_t callback) {
    auto channel = open_channel(generation, callback);
    channels.push_back(channel);
    return std::shared_ptr<Channel>(channel, &channel->sender());
  });
  if (!route) {
    // A channel decoded before a later argument failed ends at once.
    for (const auto& channel : channels) channel->close();
    return settle(generation, call, std::unexpected(route.error()));
  }
  if (const auto* shell_call = std::get_if<ShellCall>(&*route)) {
    // Shell operations touch the window and therefore run right here, on the main thread.
    const Arguments arguments(shell_call->name, shell_call->args);
    return settle(generation, call,
                  run_body([&] { return run_shell_operation(window_, *shell_call->operation, arguments); }));
  }
  background_(
      [this, generation, call, body = std::move(std::get<Body>(*route)), channels = std::move(channels)]() mutable {
        auto outcome = run_body(body);
        body = nullptr;
        // The command has ended: its channels close now, so their end markers are on their way to the
        // page before the answer, which is posted after them.
        for (const auto& channel : channels) channel->close();
        port_.post([this, generation, call, outcome = std::move(outcome)] { settle(generation, call, outcome); });
      });
}

void BridgeSession::settle(std::uint64_t generation, std::uint64_t call,
                           const std::expected<Json, std::string>& outcome) {
  if (generation != page_generation_) return;
  port_.evaluate(outcome ? settle_call_script(call, Settlement::resolve, *outcome)
                         : settle_call_script(call, Settlement::reject, Json(outcome.error())),
                 nullptr);
}

std::shared_ptr<PageChannel> BridgeSession::open_channel(std::uint64_t generation, std::uint32_t callback) {
  auto batch = std::make_shared<RecordBatch>();
  return std::make_shared<PageChannel>(
      [this, generation, callback, batch](std::string envelope, RecordBatch::Kind kind) {
        if (batch->add(std::move(envelope), kind) == RecordBatch::Next::Send)
          port_.post([this, generation, callback, batch] { send_records(generation, callback, batch); });
      });
}

void BridgeSession::send_records(std::uint64_t generation, std::uint32_t callback,
                                 const std::shared_ptr<RecordBatch>& batch) {
  const std::vector<std::string> records = batch->send();
  if (records.empty()) return;
  if (generation != page_generation_) {
    // A replaced page gets none of it; records that arrive meanwhile are dropped the same way.
    delivered(generation, callback, batch);
    return;
  }
  // The next batch waits until the page has run this one and a frame has passed: whatever arrives
  // meanwhile goes together.
  port_.evaluate(run_callback_each_script(callback, records),
                 [this, generation, callback, batch] { delivered(generation, callback, batch); });
}

void BridgeSession::delivered(std::uint64_t generation, std::uint32_t callback,
                              const std::shared_ptr<RecordBatch>& batch) {
  if (batch->delivered() == RecordBatch::Next::SendAfterPace)
    port_.post_after(RecordBatch::PACE,
                     [this, generation, callback, batch] { send_records(generation, callback, batch); });
}

}  // namespace host
