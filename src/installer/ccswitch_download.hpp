#pragma once
// Finding, fetching and checking the CC-switch package.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "installer/download_bytes.hpp"
#include "installer/engine.hpp"
#include "installer/http_client.hpp"

namespace installer {

inline constexpr const char* CCSWITCH_FALLBACK_VERSION = "v3.16.2";
// Real release documents are tens of KiB; a longer answer fails its lookup source.
inline constexpr std::uint64_t RELEASE_DOCUMENT_CAP = 4 << 20;

struct PickedAsset {
  std::string name;
  std::string url;
};

struct ResolvedAsset {
  std::string name;
  std::string url;
  std::string sha256;                 // lower-case hex, as published for the asset
  std::optional<std::uint64_t> size;  // the asset's published size in bytes, when the document gives one
  bool operator==(const ResolvedAsset&) const = default;
};

// The package of this build's system, chosen by the build (ccswitch_package_posix.cpp,
// windows/ccswitch_package_windows.cpp): whether a release asset is it, and its name in the
// built-in release.
bool package_suits_this_system(std::string_view asset_name);
std::string fallback_asset_name();
// The name of the downloaded package inside the temporary directory: "cc-switch.AppImage" on Linux
// whatever the asset is called; on Windows the asset's own name, so the package keeps its kind (.msi).
// `asset_name` is a plain path segment (checked with the download address).
std::string download_file_name(std::string_view asset_name);
std::optional<PickedAsset> pick_asset(const nlohmann::json& assets);
// True when `url` is exactly {web base}/{repo}/releases/download/{tag}/{name}: the configured scheme
// and host, the configured repository, one plain tag segment, the asset's own name, nothing more.
bool is_pinned_download_url(const Settings& settings, std::string_view url, std::string_view name);
// The asset this system installs from one parsed release document: chosen, pinned and with its
// published digest, or the lookup error.
Result<ResolvedAsset> asset_from_release(const Settings& settings, const nlohmann::json& document);
// A release document's text, read up to RELEASE_DOCUMENT_CAP.
Result<nlohmann::json> parse_release_document(std::string_view text);
Result<ResolvedAsset> resolve_ccswitch_asset(const Settings& settings, const HttpClient& client);
std::string get_ccswitch_fallback_url(const Settings& settings);
std::vector<std::string> build_download_candidates(const Settings& settings, const std::string& url);
std::string host_of(const std::string& url);

Result<void> download_and_install_ccswitch(const RunContext& ctx);

}  // namespace installer
