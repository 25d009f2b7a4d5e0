/*
 * Builds JSON objects from the bridge records; ordered_json keeps the keys in the order listed
 * here, and a progress record nests its download figures through their own overload.
 */
#include "records.hpp"

#include <nlohmann/json.hpp>

namespace {
// An empty string stays "", so the page can tell it from an absent one.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const SystemInfo& info) {
  // Each inner list is a pair starting with a string, which makes nlohmann build an object instead
  // of an array.
  return {{"os", info.os}, {"arch", info.arch}, {"diskFreeGb", info.disk_free_gb}};
}

nlohmann::ordered_json to_json(const ApiValidationResult& result) {
  return {{"valid", result.valid},
          {"endpoint", result.endpoint},
          {"username", optional_text(result.username)},
          {"message", result.message}};
}

nlohmann::ordered_json to_json(const DownloadFigures& figures) {
  return {{"receivedBytes", figures.received_bytes},
          {"totalBytes", figures.total_bytes ? nlohmann::ordered_json(*figures.total_bytes) : nullptr},
          {"bytesPerSecond", figures.bytes_per_second}};
}

nlohmann::ordered_json to_json(const ProgressUpdate& update) {
  return {{"taskId", wire_text(update.task_id)},
          {"status", wire_text(update.status)},
          {"progress", update.progress},
          {"log", optional_text(update.log)},
          {"download", update.download ? to_json(*update.download) : nlohmann::ordered_json(nullptr)}};
}
