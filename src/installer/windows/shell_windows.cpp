#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "installer/windows/shell.hpp"
#include "installer/windows/wide.hpp"

namespace installer::windows {
namespace {

// The shell wants COM on the calling thread (worker threads start without it).
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (initialised_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

}  // namespace

Result<void> open_url(const std::string& url) {
  ComScope com;
  const std::wstring target = widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the worker thread may end right after; FLAG_NO_UI: errors come back to us, not as a dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info))
    return fail("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：" + error_text(::GetLastError()) +
                "。请确认 CC-switch 已正确安装。");
  return {};
}

std::optional<std::string> scheme_handler(const std::string& scheme) {
  const std::wstring name = widen(scheme);
  DWORD size = 0;
  if (::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, name.c_str(), L"open", nullptr, &size) != S_FALSE ||
      size == 0)
    return std::nullopt;
  std::wstring path(size, L'\0');
  if (FAILED(::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, name.c_str(), L"open", path.data(), &size)))
    return std::nullopt;
  path.resize(size > 0 ? size - 1 : 0);  // size counts the terminating null
  if (path.empty()) return std::nullopt;
  return narrow(path);
}

}  // namespace installer::windows
