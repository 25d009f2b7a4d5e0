#pragma once
// The package fetched into one file from the download sources, the fastest of them winning: the race's
// decisions (race_machine.hpp) run on one request thread per lane and the real file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/http_client.hpp"
#include "installer/installer.hpp"
#include "installer/race_lines.hpp"
#include "installer/race_notes.hpp"

namespace installer {

class SourceRace {
 public:
  SourceRace(const HttpClient& client, std::filesystem::path dest, Channel& channel, Step step,
             std::optional<PackageSize> size, std::optional<LowSpeedLimit> low_speed, DownloadRace limits);
  SourceRace(const SourceRace&) = delete;
  SourceRace& operator=(const SourceRace&) = delete;
  SourceRace(SourceRace&&) = delete;
  SourceRace& operator=(SourceRace&&) = delete;
  ~SourceRace();

  // Fetches the package from `sources` (in order of preference) until the file's SHA-256 is
  // `expected` (lower-case hex). Reports "尝试下载源 …" and "源 … 失败，换下一个…" for every source
  // tried, and the race's own lines. Fails with the last source's error when no source delivers.
  Result<void> fetch(const std::vector<std::string>& sources, const std::string& expected);
  // Body bytes that the race's requests took from the sources, measuring requests included.
  std::uint64_t bytes_received() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace installer
