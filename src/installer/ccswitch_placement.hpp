#pragma once
// Installing the downloaded CC-switch package for the current user.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/process.hpp"

namespace installer {

// True when the text may stand in a desktop entry's Exec value: UTF-8 without control characters.
bool is_desktop_entry_text(std::string_view text);

// The desktop entry that registers CC-switch as the ccswitch:// handler.
std::string desktop_entry(const std::string& target_path);

// Watching CC-switch once it is started: for how long at most, and when it was started; and how
// long each desktop helper (update-desktop-database, xdg-mime) is waited for at most.
struct StartWatch {
  std::chrono::milliseconds limit{0};
  std::optional<std::chrono::steady_clock::time_point> started;
  std::chrono::milliseconds helper_limit{30'000};
};

Result<void> finalize_ccswitch_install(const std::filesystem::path& package, Channel& channel, ProcessRunner& processes,
                                       StartWatch& watch);

}  // namespace installer
