#include "host/core/program_log.hpp"

#include <cstdio>

namespace host {

namespace {

constexpr std::string_view PROGRAM_NAME = "codex-ccswitch-installer";

}  // namespace

std::string log_text(std::string_view text) {
  std::string line;
  line.reserve(PROGRAM_NAME.size() + text.size() + 3);
  line.append(PROGRAM_NAME).append(": ").append(text).push_back('\n');
  return line;
}

void log_line(std::string_view text) {
  const std::string line = log_text(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace host
