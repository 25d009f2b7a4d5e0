#pragma once
// The vocabulary of progress records: which step a record is about and what state that step is in.
// Each value has exactly one wire text, the one the page reads.
#include <string_view>

enum class Step { codex, ccswitch, config, cleanup };

enum class StepStatus {
  running,    // under way; more records of the step may follow
  completed,  // over (also: skipped, or cleaned up with a non-fatal problem)
  error,      // failed, and the run went on without it
};

constexpr std::string_view wire_text(Step step) {
  switch (step) {
    case Step::codex:
      return "codex";
    case Step::ccswitch:
      return "ccswitch";
    case Step::config:
      return "config";
    case Step::cleanup:
      return "cleanup";
  }
  return "";
}

constexpr std::string_view wire_text(StepStatus status) {
  switch (status) {
    case StepStatus::running:
      return "running";
    case StepStatus::completed:
      return "completed";
    case StepStatus::error:
      return "error";
  }
  return "";
}
