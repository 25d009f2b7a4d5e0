#pragma once
// Finding, fetching and checking the CC-switch package.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/engine.hpp"
#include "installer/http_client.hpp"

namespace installer {

inline constexpr const char* CCSWITCH_FALLBACK_VERSION = "v3.16.2";
inline constexpr const char* DOWNLOAD_FILE_NAME = "cc-switch.AppImage";

struct PickedAsset {
  std::string name;
  std::string url;
};

struct ResolvedAsset {
  std::string name;
  std::string url;
  std::string sha256;  // lower-case hex, as published for the asset
};

// Percentage of a download shown for `received` of `declared` bytes (declared > 0): 0 to 90.
std::uint8_t download_progress(std::uint64_t received, std::uint64_t declared);
std::string fallback_asset_name();
std::optional<PickedAsset> pick_asset(const nlohmann::json& assets);
Result<ResolvedAsset> resolve_ccswitch_asset(const Settings& settings, const HttpClient& client);
std::string get_ccswitch_fallback_url(const Settings& settings);
std::vector<std::string> build_download_candidates(const Settings& settings, const std::string& url);
std::string host_of(const std::string& url);
// Streams the body into `dest`; answers the lower-case hex SHA-256 of the bytes written, taken
// while they pass (one pass over the package).
Result<std::string> download_file(const HttpClient& client, const std::string& url, const std::filesystem::path& dest,
                                  Channel& channel, const std::string& step);
// Lower-case hex SHA-256 of a file's contents, read in pieces.
Result<std::string> sha256_file(const std::filesystem::path& path);

Result<void> download_and_install_ccswitch(const RunContext& ctx);

}  // namespace installer
