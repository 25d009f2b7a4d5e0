#pragma once
// Finding the WebView2 runtime the way its own loader does, without the loader: a fixed-version
// folder named by the environment or by group policy, else the installations that the runtime's
// updater records in the registry, per user and per machine, the stable channel first and then the
// preview channels (or the other way round when the channel preference says so). The facts are
// read by the Windows backend; the choice and the texts for the user are made here.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The policies' key, under HKLM and HKCU; each policy's values are named by the executable's file
// name (or "*" for every program).
inline constexpr std::string_view RUNTIME_POLICY_KEY = "Software\\Policies\\Microsoft\\Edge\\WebView2";
// The variables that stand for the channel-preference and user-data-folder policies.
inline constexpr std::string_view CHANNEL_PREFERENCE_VARIABLE = "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
inline constexpr std::string_view USER_DATA_FOLDER_VARIABLE = "WEBVIEW2_USER_DATA_FOLDER";

// The updater's records for one channel (empty when unset).
struct ChannelFolders {
  std::string per_user;     // HKCU ...\EdgeUpdate\ClientState\{channel}: EBWebView
  std::string per_machine;  // the same under HKLM
};

// What the machine says, as read from the environment, the policies and the registry (empty when
// unset).
struct RuntimeFacts {
  std::string fixed_folder;     // the variable's value, else the BrowserExecutableFolder policy's
  std::string per_user_folder;  // the stable channel's records
  std::string per_machine_folder;
  std::vector<ChannelFolders> previews{};  // beta, dev and canary, in that order
  bool previews_first = false;             // the channel preference is 1: canary first, stable last
  std::string executable_folder{};         // a relative folder is taken from here
};

// The registry keys of the runtime's channels under ...\EdgeUpdate\ClientState, stable first.
inline constexpr std::array<std::string_view, 4> RUNTIME_CHANNELS = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable (the Evergreen runtime)
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};

// `folder` as the loader takes it: an absolute one as it is, a relative one from `base`.
std::string resolve_folder(std::string_view folder, std::string_view base);

// Whether a channel preference ("0" or "1", from the variable or the policy) puts canary first.
bool previews_first(std::string_view preference);

// Where the view keeps its data: the variable's folder, else the UserDataFolder policy's, else
// `fallback`; relative ones from the executable's folder.
std::string choose_user_data_folder(std::string_view variable, std::string_view policy, std::string_view fallback,
                                    std::string_view executable_folder);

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
