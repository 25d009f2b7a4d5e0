// The run's temporary directory on Windows: codex-installer in the user's temporary folder, private
// to the user, and held for the run by a named kernel object whose handle belongs to the process:
// whichever thread ends the run releases it, and the system releases it when the process ends, so a
// killed run never blocks the next while a second copy fails at once.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "installer/engine.hpp"
#include "installer/windows/wide.hpp"

namespace installer {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// Names cannot hold a backslash and are limited in length: the folder's path, in upper case as the
// file system compares it, is named by its FNV-1a hash.
std::wstring lock_name(const std::filesystem::path& dir) {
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

// The process token's user, and the owner it gives the objects it creates (an elevated
// administrator's folders belong to the Administrators group).
struct Identity {
  std::vector<std::byte> user;
  std::vector<std::byte> owner;
};

std::optional<std::vector<std::byte>> token_part(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<std::byte> buffer(size);
  if (!::GetTokenInformation(token, what, buffer.data(), size, &size)) return std::nullopt;
  PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  const DWORD length = ::GetLengthSid(sid);
  std::vector<std::byte> out(length);
  if (!::CopySid(length, out.data(), sid)) return std::nullopt;
  return out;
}

std::optional<Identity> current_identity() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  OwnedHandle token(raw);
  auto user = token_part(raw, TokenUser);
  auto owner = token_part(raw, TokenOwner);
  if (!user || !owner) return std::nullopt;
  return Identity{std::move(*user), std::move(*owner)};
}

// The folder, made for the user alone: full control for them, nothing inherited from a parent that
// others may write to.
bool create_private_directory(const std::filesystem::path& dir, const Identity& me) {
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<std::byte*>(me.user.data()), &sid_text)) return false;
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
  ::LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  return ::CreateDirectoryW(dir.c_str(), &attributes) != 0;
}

enum class Check { ours, not_ours, failed };

// Opens the folder itself (never what a junction or link points to) and checks that it is a plain
// directory that the current user owns.
Check check_directory(const std::filesystem::path& dir, const Identity& me) {
  OwnedHandle h(::CreateFileW(dir.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return Check::failed;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return Check::failed;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Check::not_ours;
  // A link that the file system does not show as a reparse point (a Unix symbolic link under Wine)
  // still leads somewhere else: the folder must be found where its name says.
  const auto final_path = [](HANDLE handle) -> std::optional<std::wstring> {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (n == 0 || n >= path.size()) return std::nullopt;
    path.resize(n);
    ::CharUpperBuffW(path.data(), n);
    return path;
  };
  OwnedHandle parent(::CreateFileW(dir.parent_path().c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (parent.get() == INVALID_HANDLE_VALUE) return Check::failed;
  const auto here = final_path(h.get());
  const auto above = final_path(parent.get());
  if (!here || !above) return Check::failed;
  std::wstring name = dir.filename().native();
  ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  if (*here != *above + (above->ends_with(L'\\') ? L"" : L"\\") + name) return Check::not_ours;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return Check::failed;
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  const bool mine = owner && (::EqualSid(owner, const_cast<std::byte*>(me.user.data())) ||
                              ::EqualSid(owner, const_cast<std::byte*>(me.owner.data())));
  return mine ? Check::ours : Check::not_ours;
}

}  // namespace

struct TempDir::Hold {
  OwnedHandle lock;
};

TempDir::TempDir(std::filesystem::path path, std::unique_ptr<Hold> hold)
    : path_(std::move(path)), hold_(std::move(hold)) {}
TempDir::TempDir(TempDir&&) noexcept = default;
TempDir::~TempDir() = default;

// The user's temporary folder (TMP, TEMP or the profile's); empty when the system names none. The
// Windows folder's shared Temp is never taken in its place.
std::filesystem::path temp_dir_path() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return {};
  return std::filesystem::path(std::wstring(buffer, n)) / L"codex-installer";
}

Result<TempDir> get_temp_dir() {
  const auto dir = temp_dir_path();
  if (dir.empty()) return fail(windows::error_text(::GetLastError()));
  const std::string unsafe = unsafe_temp_dir_text(windows::narrow(dir.native()));
  // The object exists while a handle to it is open, and the process holds the only one.
  OwnedHandle lock(::CreateEventW(nullptr, TRUE, FALSE, lock_name(dir).c_str()));
  if (!lock) return fail(windows::error_text(::GetLastError()));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return fail(RUN_IN_PROGRESS_TEXT);
  TempDir held(dir, std::make_unique<TempDir::Hold>(std::move(lock)));

  const auto me = current_identity();
  if (!me) return fail(windows::error_text(::GetLastError()));
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (!create_private_directory(dir, *me) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(windows::error_text(::GetLastError()));
  // A junction or link in its place would send the download, and the cleanup, somewhere else; a
  // folder of another user's could hold what they planted.
  switch (check_directory(dir, *me)) {
    case Check::ours:
      return held;
    case Check::not_ours:
      return fail(unsafe);
    case Check::failed:
      break;
  }
  return fail(windows::error_text(::GetLastError()));
}

}  // namespace installer
