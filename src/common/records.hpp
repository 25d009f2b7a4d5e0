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

struct ProgressUpdate {
  Step task_id = Step::codex;
  StepStatus status = StepStatus::running;
  std::uint8_t progress = 0;
  std::optional<std::string> log;
};

nlohmann::ordered_json to_json(const SystemInfo& info);
nlohmann::ordered_json to_json(const ApiValidationResult& result);
nlohmann::ordered_json to_json(const ProgressUpdate& update);
