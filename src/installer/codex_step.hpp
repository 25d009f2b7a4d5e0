#pragma once
// The Windows Codex installation: winget against the Microsoft Store source, with the Store page
// (app or web) as the fallback the user finishes by hand. Platform-neutral so that tests can run
// it on any system with a fake process runner and a fake known-folder lookup.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/engine.hpp"
#include "installer/installer.hpp"
#include "installer/process.hpp"

namespace installer {

inline constexpr const char* CODEX_PRODUCT_ID = "9plm9xgg6vks";
inline constexpr const char* WINGET_SOURCE = "msstore";
inline constexpr const char* STORE_APP_REGISTRY_KEY = "HKCR\\ms-windows-store";
inline constexpr std::size_t WINGET_DETAIL_LIMIT = 160;

// Where find_winget looks besides the search path. The real one (system_winget_locator) asks the
// system for the local application-data known folder and checks entries with the file system.
struct WingetLocator {
  // The current user's local application-data folder as UTF-8, or nothing when the system has none.
  std::function<std::optional<std::string>()> local_app_data;
  // Whether an entry exists at the path (its metadata can be read).
  std::function<bool(const std::string& path)> entry_exists;
};

// The step of this build: the winget installation with the system's known folders on Windows,
// nothing elsewhere (the engine sends the skip record instead).
CodexStep system_codex_step();

// "winget" when it runs from the search path, else the full path of the WindowsApps alias when it
// exists, else nothing.
std::optional<std::string> find_winget(ProcessRunner& processes, const WingetLocator& locator);

// The winget arguments that install Codex from the Store without asking.
std::vector<std::string> winget_install_args();

std::string codex_store_app_link();
std::string codex_store_web_page(const std::string& store_web_host);

// Whether winget's output says there is nothing to do (already installed, or no newer version).
bool says_nothing_to_do(std::string_view output);

// Opens the Codex page in the Store app, or in the browser when the Store app is absent, and sends
// the record that says so. Has no failure of its own.
void open_codex_store_page(const Settings& settings, Channel& channel, ProcessRunner& processes);

// The whole step; sends its "codex" running records, never the closing one. Its only error is
// "无法启动 winget".
Result<void> install_codex(const Settings& settings, Channel& channel, ProcessRunner& processes,
                           const WingetLocator& locator);

// The step in the engine's hook form.
CodexStep make_codex_step(WingetLocator locator);

// UTF-8 text helpers, used on winget's output.
// Replaces every invalid sequence with U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);
// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
// The first `max_chars` code points of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace installer
