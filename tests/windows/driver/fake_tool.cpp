// A stand-in for an outside Windows program (winget, reg, rundll32, the ccswitch:// handler), copied
// under that program's name. Each start appends one JSON line to the file named by FAKE_CALLS:
// {"program": "<name>", "args": [...], "ms": <wall-clock milliseconds>}. What it then does comes
// from <its own path without .exe>.json, keyed by its first argument ("*" for any other):
// {"install": {"exit": 1, "stdout": "...", "stderr": "..."}}. Without that file it exits with 0.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "installer/windows/wide.hpp"

namespace {

using installer::windows::narrow;
using installer::windows::widen;
using nlohmann::json;

std::wstring module_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

void append(const std::wstring& file, const std::string& text) {
  HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
}

void put(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  if (!bytes.empty())
    ::WriteFile(::GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

  const std::wstring self = module_path();
  std::wstring stem = self;
  if (stem.size() > 4 && _wcsicmp(stem.c_str() + stem.size() - 4, L".exe") == 0) stem.resize(stem.size() - 4);
  const std::wstring name = stem.substr(stem.find_last_of(L"\\/") + 1);

  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const auto ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const double ms = static_cast<double>(ticks - 116444736000000000ull) / 10000.0;
  wchar_t log[32768];
  if (::GetEnvironmentVariableW(L"FAKE_CALLS", log, 32768) > 0)
    append(log, json{{"program", narrow(name)}, {"args", args}, {"ms", ms}}.dump() + "\n");

  std::ifstream in(std::filesystem::path(stem + L".json"), std::ios::binary);
  if (!in) return 0;
  const json behaviour = json::parse(in, nullptr, false);
  const std::string first = args.empty() ? "" : args[0].get<std::string>();
  const json* chosen = nullptr;
  if (behaviour.contains(first)) {
    chosen = &behaviour[first];
  } else if (behaviour.contains("*")) {
    chosen = &behaviour["*"];
  }
  if (!chosen) return 0;
  put(STD_OUTPUT_HANDLE, chosen->value("stdout", ""));
  put(STD_ERROR_HANDLE, chosen->value("stderr", ""));
  return chosen->value("exit", 0);
}
