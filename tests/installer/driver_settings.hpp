#pragma once
// The engine's settings as the run drivers (engine_run_driver here, windows_run_driver under Wine)
// read them from their JSON file: the loopback stand-ins, the limits and the pauses.
//
// {"api", "web", "repo", "mirrors": [4], "fallbackSha256", "homepage", "timeoutMs",
//  optional: "relay", "storeWebHost", "pauseMs" or "firstPauseMs"/"secondPauseMs",
//  "lowSpeed": {"bytesPerSecond", "windowS"}}
#include <chrono>

#include <nlohmann/json.hpp>

#include "installer/installer.hpp"

namespace testing_support {

inline installer::Settings driver_settings(const nlohmann::json& j) {
  using ms = std::chrono::milliseconds;
  auto s = installer::Settings::from_build();
  s.api_endpoint = j.value("relay", s.api_endpoint);
  s.github_api_base = j.at("api");
  s.github_web_base = j.at("web");
  s.ccswitch_repo = j.at("repo");
  for (std::size_t i = 0; i < s.mirrors.size(); ++i) s.mirrors[i] = j.at("mirrors").at(i);
  s.fallback_sha256 = j.at("fallbackSha256");
  s.provider_homepage = j.at("homepage");
  s.store_web_host = j.value("storeWebHost", s.store_web_host);
  const ms limit(j.at("timeoutMs").get<long>());
  s.connect_timeout = s.request_timeout = s.lookup_timeout = s.relay_timeout = limit;
  const long pause = j.value("pauseMs", 1'000L);
  s.first_link_pause = ms(j.value("firstPauseMs", pause));
  s.second_link_pause = ms(j.value("secondPauseMs", pause));
  if (j.contains("lowSpeed")) {
    const auto& low = j.at("lowSpeed");
    s.download_low_speed = {low.at("bytesPerSecond").get<std::uint64_t>(),
                            std::chrono::seconds(low.at("windowS").get<long>())};
  }
  return s;
}

}  // namespace testing_support
