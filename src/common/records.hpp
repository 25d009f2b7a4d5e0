#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/progress.hpp"

// Records that cross the command bridge. Plain data; JSON keys are camel case, written in this order,
// and an absent optional is written as null.
struct SystemInfo {
  std::string os;
  std::string arch;
  double disk_free_gb = 0.0;
};

struct ApiValidationResult {
  bool valid = false;
  std::string endpoint;
  std::optional<std::string> username;
  std::string message;
};

// The byte figures of a download in progress, for the whole file whichever sources deliver it.
struct DownloadFigures {
  std::uint64_t received_bytes = 0;          // receivedBytes: bytes of the file on disk
  std::optional<std::uint64_t> total_bytes;  // totalBytes: the file's length; null while unknown
  double bytes_per_second = 0;               // bytesPerSecond: smoothed over the last seconds; 0 when unknown
};

struct ProgressUpdate {
  Step task_id = Step::codex;
  StepStatus status = StepStatus::running;
  std::uint8_t progress = 0;
  std::optional<std::string> log;
  // download: only on the records of a download in progress; null on all others.
  std::optional<DownloadFigures> download = std::nullopt;
};

nlohmann::ordered_json to_json(const SystemInfo& info);
nlohmann::ordered_json to_json(const ApiValidationResult& result);
nlohmann::ordered_json to_json(const DownloadFigures& figures);
nlohmann::ordered_json to_json(const ProgressUpdate& update);
