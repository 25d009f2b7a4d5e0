#pragma once
// The package fetched into one file from the download sources, the fastest of them winning.
//
// Sources are read in their order of preference, each going on from where the file stands when the
// one before it broke off. While a source is read its pace is measured; when the rest would take
// longer than the race's patience, the sources not yet tried are measured with short range requests.
// A clearly faster one takes over the rest of the same file; when several are good, the rest is
// split among them, written at its offsets, and whoever finishes a part first is handed more. A part
// whose source fails goes to the next source. The whole file is checked against the expected digest;
// a file that came from several sources and fails it is fetched once more, whole, from one source.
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

namespace installer {

// A download speed for the records: "12.5 MB/s" from 1 MiB/s up, "80.0 KB/s" below.
std::string speed_text(double bytes_per_second);

class SourceRace {
 public:
  SourceRace(const HttpClient& client, std::filesystem::path dest, Channel& channel, Step step,
             std::optional<std::uint64_t> max_bytes, std::optional<LowSpeedLimit> low_speed, DownloadRace limits);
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
