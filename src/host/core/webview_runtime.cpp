#include "host/core/webview_runtime.hpp"

#include <charconv>
#include <span>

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
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return version;
}

std::string runtime_dll(std::string_view folder) {
  std::string dll(folder);
  while (!dll.empty() && (dll.back() == '\\' || dll.back() == '/')) dll.pop_back();
  return dll + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

RuntimeChoice choose_runtime(const RuntimeFacts& facts,
                             const std::function<std::optional<RuntimeVersion>(const std::string& dll)>& version_of,
                             RuntimeVersion minimum) {
  struct Candidate {
    RuntimeKind kind;
    const std::string& folder;
  };
  const Candidate fixed[] = {{RuntimeKind::FixedVersion, facts.fixed_folder}};
  const Candidate installed[] = {{RuntimeKind::Installed, facts.per_user_folder},
                                 {RuntimeKind::Installed, facts.per_machine_folder}};
  std::optional<RuntimeVersion> newest_too_old;
  for (const Candidate& candidate :
       facts.fixed_folder.empty() ? std::span<const Candidate>(installed) : std::span<const Candidate>(fixed)) {
    if (candidate.folder.empty()) continue;
    const std::string dll = runtime_dll(candidate.folder);
    const auto version = version_of(dll);
    if (!version) continue;
    if (*version >= minimum) return RuntimeFound{candidate.kind, dll, *version};
    if (!newest_too_old || *version > *newest_too_old) newest_too_old = version;
  }
  if (newest_too_old) return RuntimeTooOld{*newest_too_old};
  return RuntimeMissing{};
}

std::string runtime_problem_text(const RuntimeChoice& choice) {
  if (const auto* old = std::get_if<RuntimeTooOld>(&choice))
    return "本机的 Microsoft Edge WebView2 运行时版本过旧（" + old->version.text() + "），安装程序至少需要 " +
           MINIMUM_RUNTIME.text() + "。";
  return "本机未安装 Microsoft Edge WebView2 运行时，安装程序需要它来显示界面。";
}

}  // namespace host
