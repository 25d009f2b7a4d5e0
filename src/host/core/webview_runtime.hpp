#pragma once
// Finding the WebView2 runtime the way its own loader does, without the loader: a fixed-version
// folder named by the environment, else the per-user, then the per-machine installation that the
// runtime's updater records in the registry. The facts are read by the Windows backend; the choice
// and the texts for the user are made here.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace host {

// The variable that names a fixed-version runtime folder, as the runtime's own loader reads it.
inline constexpr std::string_view RUNTIME_FOLDER_VARIABLE = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// Where the user gets the runtime.
inline constexpr std::string_view RUNTIME_DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/";

struct RuntimeVersion {
  std::array<unsigned, 4> parts{};
  auto operator<=>(const RuntimeVersion&) const = default;
  std::string text() const;
};

// "a.b.c.d" with four decimal numbers; nothing for any other text.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text);

// The oldest runtime the window runs on: 109 is the last release for Windows 7 and 8.1, and every
// interface the window asks for is older.
inline constexpr RuntimeVersion MINIMUM_RUNTIME{{109, 0, 1518, 78}};

enum class RuntimeKind { FixedVersion, Installed };

// What the machine says, as read from the environment and the registry (empty when unset).
struct RuntimeFacts {
  std::string fixed_folder;        // the variable's value
  std::string per_user_folder;     // HKCU ...\EdgeUpdate\ClientState\{runtime}: EBWebView
  std::string per_machine_folder;  // the same under HKLM
};

struct RuntimeFound {
  RuntimeKind kind = RuntimeKind::Installed;
  std::string dll;
  RuntimeVersion version;
};
struct RuntimeTooOld {
  RuntimeVersion version;
};
struct RuntimeMissing {};
using RuntimeChoice = std::variant<RuntimeFound, RuntimeTooOld, RuntimeMissing>;

// The runtime's DLL inside a runtime folder, with the folder's own separator.
std::string runtime_dll(std::string_view folder);

// `version_of` reads a DLL's file version; nothing when the file is missing or has none. A set
// variable is the only candidate, as for the runtime's loader; otherwise the first installation of
// at least `minimum` wins.
RuntimeChoice choose_runtime(const RuntimeFacts& facts,
                             const std::function<std::optional<RuntimeVersion>(const std::string& dll)>& version_of,
                             RuntimeVersion minimum = MINIMUM_RUNTIME);

// What the user is told when there is no runtime to use.
std::string runtime_problem_text(const RuntimeChoice& choice);
// The message box's yes/no question after it.
inline constexpr std::string_view RUNTIME_DOWNLOAD_QUESTION = "是否打开 WebView2 运行时的下载页面？";

}  // namespace host
