#pragma once
// Entry points of the relay checks and the installation engine, as the command bridge calls them.
// Everything here is free of GTK/WebKit and runs on a worker thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "common/records.hpp"
#include "installer/http_client.hpp"

namespace installer {

// The package from several sources at once: when the rest would take longer than `patience` from the
// source being read, the sources not yet tried are measured with short range requests, and those
// clearly faster take over the rest of the same file, together when there are several. Measuring
// costs a few requests and no bytes (what they receive is kept), so the patience is short.
struct DownloadRace {
  std::chrono::milliseconds patience{3'000};
  // A source is read this long before its pace is judged (a quarter of it when the package's length is
  // known); a measuring request lasts at most this long.
  std::chrono::milliseconds measure{1'000};
  std::uint64_t probe_bytes = std::uint64_t{2} << 20;  // most bytes a measuring request asks for
  unsigned faster = 2;                                 // "clearly faster": at least this many times
  std::size_t connections = 5;                         // most requests at once: every source
  // A part that is still being fetched is split with an idle source only when at least twice this
  // much of it remains.
  std::uint64_t smallest_part = std::uint64_t{512} << 10;
};

// What the engine needs from the build. The product uses from_build(); tests build their own
// value pointing at loopback servers with short limits.
struct Settings {
  std::string api_endpoint;            // DEFAULT_API_ENDPOINT: https, path /v1, no trailing slash
  std::string github_api_base;         // scheme and host, e.g. https://api.github.com
  std::string github_web_base;         // scheme and host, e.g. https://github.com
  std::string ccswitch_repo;           // owner/name
  std::array<std::string, 4> mirrors;  // prefixes in trial order
  std::string fallback_sha256;         // 64 lower-case hex digits
  // Largest package body accepted when the release document publishes no size (the built-in release).
  std::uint64_t package_cap = 0;
  std::string store_web_host;     // Microsoft Store web host (Windows branch)
  std::string provider_homepage;  // PROVIDER_HOMEPAGE: https, no path, no trailing slash
  // The file that may carry the built-in release at its end (bundled_package.hpp): on Linux the
  // running executable; empty for none.
  std::filesystem::path bundle_file;

  std::chrono::milliseconds relay_timeout{15'000};     // whole request, relay checks
  std::chrono::milliseconds connect_timeout{15'000};   // run client: connection
  std::chrono::milliseconds request_timeout{600'000};  // run client: whole request incl. body
  std::chrono::milliseconds lookup_timeout{20'000};    // release lookup: whole request
  // Package downloads only: a source this slow is given up long before request_timeout.
  LowSpeedLimit download_low_speed{1024, std::chrono::seconds(30)};
  DownloadRace download_race;
  std::chrono::milliseconds first_link_pause{1'000};   // after starting CC-switch, before the first link
  std::chrono::milliseconds second_link_pause{2'000};  // between the two import links
  // Longest waits for the desktop's helpers; one still running then is left running.
  std::chrono::milliseconds desktop_helper_limit{30'000};  // update-desktop-database, xdg-mime
  std::chrono::milliseconds opener_limit{10'000};          // xdg-open, once per import link

  // The desktop's proxy for an address, consulted when the environment names no proxy. Not part
  // of the build: the host fills it in from the desktop's settings; tests inject their own.
  ProxyLookup desktop_proxy;

  static Settings from_build();
};

// The arguments of one run, as decoded by the bridge.
struct RunRequest {
  std::string api_key;
  std::string api_endpoint;
  bool install_codex = false;
  bool install_ccswitch = false;
  std::string install_path;
};

Result<ApiValidationResult> validate_api_key(const Settings& settings, const std::string& api_key);
Result<bool> test_connection(const Settings& settings, const std::string& endpoint, const std::string& api_key);
// Runs one installation, sending progress on `channel`. Success answers true to the page; an error
// fails the command with its outermost message.
Result<void> run_installation(const Settings& settings, const RunRequest& request, Channel& channel);

}  // namespace installer
