/*
 * Hands the provider to CC-switch by opening one import link per app, Claude Code first and then
 * Codex if it was chosen. Each link is built by percent-encoding the values into a fixed query and
 * then passed to open_url. A pause precedes each link, and the first one is shortened by the time
 * CC-switch has already been running. A failed first link ends the import.
 */
#include "installer/provider_import.hpp"

#include <algorithm>

#include "common/percent_encoding.hpp"

namespace installer {
namespace {
constexpr Step STEP = Step::config;
constexpr StepStatus RUNNING = StepStatus::running;

// CC-switch needs the pause after its start before it can take a link; when placement has just
// started it, the time it spent watching the program already counts.
std::chrono::milliseconds first_link_pause(const RunContext& ctx) {
  const auto pause = ctx.settings.first_link_pause;
  if (!ctx.ccswitch_started) return pause;
  // With a pause of 3000 ms, a start 1200 ms ago leaves 1800 ms; one 5000 ms ago would give -2000,
  // which the clamp raises to 0.
  const auto passed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *ctx.ccswitch_started);
  return std::clamp(pause - passed, std::chrono::milliseconds(0), pause);
}

}  // namespace

std::string pct(std::string_view text) { return percent_encode(text, is_url_unreserved); }

// `app` goes into the link unencoded, so it must already be URL-safe, as the literals "claude" and
// "codex" are.
std::string build_provider_deeplink(const std::string& app, const std::string& homepage, const std::string& api_key,
                                    const std::string& endpoint, const std::optional<std::string>& model) {
  std::string link = "ccswitch://v1/import?resource=provider&app=" + app + "&name=" + pct(PROVIDER_NAME) +
                     "&homepage=" + pct(homepage) + "&apiKey=" + pct(api_key) + "&endpoint=" + pct(endpoint) +
                     "&enabled=true";
  // Without a model the parameter is left out altogether, not sent empty.
  if (model) link += "&model=" + pct(*model);
  return link;
}

Result<void> import_providers_via_deeplink(const RunContext& ctx, const std::string& api_key,
                                           const std::string& api_endpoint, ImportApps apps) {
  auto& processes = *ctx.deps.processes;
  ctx.deps.sleep(first_link_pause(ctx));
  report(ctx.channel, STEP, RUNNING, 40, "导入 Claude Code 供应商...");
  auto claude = open_url(
      processes, build_provider_deeplink("claude", ctx.settings.provider_homepage, api_key, api_endpoint, std::nullopt),
      ctx.settings.opener_limit);
  // A failure is returned before the second pause, so Codex is not attempted after it.
  if (!claude || apps == ImportApps::claude) return claude;
  ctx.deps.sleep(ctx.settings.second_link_pause);
  report(ctx.channel, STEP, RUNNING, 70, "导入 Codex 供应商...");
  return open_url(
      processes,
      build_provider_deeplink("codex", ctx.settings.provider_homepage, api_key, api_endpoint, std::string(CODEX_MODEL)),
      ctx.settings.opener_limit);
}

}  // namespace installer
