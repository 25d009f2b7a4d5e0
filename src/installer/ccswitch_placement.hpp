#pragma once
// Installing the downloaded CC-switch package for the current user.
#include <filesystem>
#include <string>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/process.hpp"

namespace installer {

// The desktop entry that registers CC-switch as the ccswitch:// handler.
std::string desktop_entry(const std::string& target_path);

Result<void> finalize_ccswitch_install(const std::filesystem::path& package, Channel& channel,
                                       ProcessRunner& processes);

}  // namespace installer
