/*
 * Picks the WebView2 DLL to load from facts gathered elsewhere, and words the failure when none
 * will do. Folders are made absolute where needed, ordered into candidates and turned into DLL
 * paths, whose versions come from a callback, so nothing here touches the disk or registry itself.
 * The first version that is new enough ends the search; otherwise the result tells an outdated
 * runtime from an absent one.
 */
#include "host/core/webview_runtime.hpp"

#include <charconv>
#include <algorithm>

namespace host {

std::string RuntimeVersion::text() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
         std::to_string(parts[3]);
}

std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
  RuntimeVersion version;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < version.parts.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    const auto [next, error] = std::from_chars(at, end, version.parts[i]);
    // A part too large for unsigned is an error here, so it rejects the whole text instead of
    // wrapping.
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  // Leftover text, such as a fifth part or a suffix after the fourth number, makes the version
  // invalid.
  if (at != end) return std::nullopt;
  return version;
}

std::string runtime_dll(std::string_view folder) {
  std::string dll(folder);
  while (!dll.empty() && (dll.back() == '\\' || dll.back() == '/')) dll.pop_back();
  return dll + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::string resolve_folder(std::string_view folder, std::string_view base) {
  const bool drive = folder.size() >= 2 && folder[1] == ':' &&
                     ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
  const bool rooted = folder.starts_with("\\") || folder.starts_with("/");
  if (drive || rooted || folder.empty() || base.empty()) return std::string(folder);
  std::string out(base);
  if (!out.ends_with('\\') && !out.ends_with('/')) out += '\\';
  // Leading current-folder prefixes are dropped, however many: ".\rt" from "D:\app" gives
  // "D:\app\rt". A leading ".." stays in the path.
  std::string_view rest = folder;
  while (rest.starts_with(".\\") || rest.starts_with("./")) rest.remove_prefix(2);
  return out + std::string(rest);
}

bool previews_first(std::string_view preference) { return preference == "1"; }

std::string choose_user_data_folder(std::string_view variable, std::string_view policy, std::string_view fallback,
                                    std::string_view executable_folder) {
  if (!variable.empty()) return resolve_folder(variable, executable_folder);
  if (!policy.empty()) return resolve_folder(policy, executable_folder);
  return std::string(fallback);
}

RuntimeChoice choose_runtime(const RuntimeFacts& facts,
                             const std::function<std::optional<RuntimeVersion>(const std::string& dll)>& version_of,
                             RuntimeVersion minimum) {
  struct Candidate {
    RuntimeKind kind;
    std::string folder;
  };
  std::vector<Candidate> candidates;
  if (!facts.fixed_folder.empty()) {
    // A fixed folder is the only candidate, as for the runtime's loader.
    candidates.push_back({RuntimeKind::FixedVersion, resolve_folder(facts.fixed_folder, facts.executable_folder)});
  } else {
    std::vector<ChannelFolders> channels{{facts.per_user_folder, facts.per_machine_folder}};
    channels.insert(channels.end(), facts.previews.begin(), facts.previews.end());
    // Reversed before the folders are flattened, so the channel order turns round while per user
    // still comes before per machine within a channel.
    if (facts.previews_first) std::reverse(channels.begin(), channels.end());
    for (const ChannelFolders& channel : channels) {
      candidates.push_back({RuntimeKind::Installed, channel.per_user});
      candidates.push_back({RuntimeKind::Installed, channel.per_machine});
    }
  }
  std::optional<RuntimeVersion> newest_too_old;
  for (const Candidate& candidate : candidates) {
    // An unset record must be skipped before runtime_dll(), which would turn an empty folder into
    // a path starting at the root.
    if (candidate.folder.empty()) continue;
    const std::string dll = runtime_dll(candidate.folder);
    const auto version = version_of(dll);
    if (!version) continue;
    if (*version >= minimum) return RuntimeFound{candidate.kind, dll, *version};
    // Kept only for the message: with 100 and 105 found against a minimum of 109, the user is told
    // about 105.
    if (!newest_too_old || *version > *newest_too_old) newest_too_old = version;
  }
  if (newest_too_old) return RuntimeTooOld{*newest_too_old};
  return RuntimeMissing{};
}

std::string runtime_problem_text(const RuntimeChoice& choice) {
  // Any other choice, RuntimeFound included, gets the not-installed text, so call this only after
  // choose_runtime() found nothing usable.
  if (const auto* old = std::get_if<RuntimeTooOld>(&choice))
    return "本机的 Microsoft Edge WebView2 运行时版本过旧（" + old->version.text() + "），安装程序至少需要 " +
           MINIMUM_RUNTIME.text() + "。";
  return "本机未安装 Microsoft Edge WebView2 运行时，安装程序需要它来显示界面。";
}

}  // namespace host
