// The run's temporary directory on Windows: codex-installer in the user's temporary folder, held
// by a named mutex. The system releases a mutex whose owner ended (it is then "abandoned" and the
// next run takes it), so a killed run never blocks the next, while a second copy fails at once.
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "common/text.hpp"
#include "installer/engine.hpp"
#include "installer/windows/wide.hpp"

namespace installer {
namespace {

// Mutex names cannot hold a backslash and are limited in length: the folder's path, in upper case as
// the file system compares it, is named by its FNV-1a hash.
std::wstring mutex_name(const std::filesystem::path& dir) {
  std::wstring upper = dir.native();
  if (!upper.empty()) ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  std::uint64_t h = 14695981039346656037ull;
  for (const wchar_t c : upper) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(h >> (8 * i)));
  return L"Local\\codex-installer-" + windows::widen(lower_hex(bytes));
}

}  // namespace

struct TempDir::Hold {
  HANDLE mutex;
  explicit Hold(HANDLE m) : mutex(m) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
  }
};

TempDir::TempDir(std::filesystem::path path, std::unique_ptr<Hold> hold)
    : path_(std::move(path)), hold_(std::move(hold)) {}
TempDir::TempDir(TempDir&&) noexcept = default;
TempDir::~TempDir() = default;

std::filesystem::path temp_dir_path() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  std::filesystem::path root = n > 0 && n <= MAX_PATH + 1 ? std::filesystem::path(std::wstring(buffer, n))
                                                          : std::filesystem::path(L"C:\\Windows\\Temp");
  return root / L"codex-installer";
}

Result<TempDir> get_temp_dir() {
  const auto dir = temp_dir_path();
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(dir).c_str());
  if (!mutex) return fail(windows::error_text(::GetLastError()));
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return fail(RUN_IN_PROGRESS_TEXT);
  }
  TempDir held(dir, std::make_unique<TempDir::Hold>(mutex));

  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(windows::error_text(::GetLastError()));
  // A junction or link in its place would send the download, and the cleanup, somewhere else.
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(windows::error_text(::GetLastError()));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail(unsafe_temp_dir_text(windows::narrow(dir.native())));
  return held;
}

}  // namespace installer
