#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "installer/codex_step.hpp"
#include "installer/windows/co_task_text.hpp"
#include "installer/windows/wide.hpp"

namespace installer {
namespace {

std::optional<std::string> local_app_data() {
  windows::CoTaskText path;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, path.put());
  if (FAILED(hr) || path.empty()) return std::nullopt;
  return windows::narrow(path.get());
}

// winget.exe in WindowsApps is an app execution alias (a reparse point): its attributes can be read
// even though it cannot be opened like a plain file.
bool entry_exists(const std::string& path) {
  return ::GetFileAttributesW(windows::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

CodexStep system_codex_step() { return make_codex_step(WingetLocator{local_app_data, entry_exists}); }

}  // namespace installer
