#pragma once
// Windows-only services of the engine that go through the shell rather than a program run.
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace installer::windows {

// Hands the URL to the system's handler for its scheme (ShellExecuteExW, "open"). Succeeds once the
// handler was invoked; fails with the import's message when no handler can be invoked.
Result<void> open_url(const std::string& url);

// The program registered for a URL scheme (its shell\open\command), or nothing.
std::optional<std::string> scheme_handler(const std::string& scheme);

}  // namespace installer::windows
