#pragma once
// Handing the relay provider to CC-switch through its import deep links.
#include <chrono>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/engine.hpp"
#include "installer/process.hpp"

namespace installer {

inline constexpr const char* PROVIDER_NAME = build_settings::PROVIDER_NAME;
inline constexpr const char* CODEX_MODEL = "gpt-5.5";

// Which apps receive the provider: Claude Code always, Codex too when the user chose to install it.
enum class ImportApps { claude, claude_and_codex };

// Percent-encodes the UTF-8 bytes of `text`, keeping only RFC 3986 unreserved characters.
std::string pct(std::string_view text);
std::string build_provider_deeplink(const std::string& app, const std::string& homepage, const std::string& api_key,
                                    const std::string& endpoint, const std::optional<std::string>& model);
// Hands a link to the system's handler for its scheme, waiting for an opener program at most
// `limit`; defined per system (provider_import_posix.cpp, windows/provider_import_windows.cpp).
Result<void> open_url(ProcessRunner& processes, const std::string& url, std::chrono::milliseconds limit);
Result<void> import_providers_via_deeplink(const RunContext& ctx, const std::string& api_key,
                                           const std::string& api_endpoint, ImportApps apps);

}  // namespace installer
