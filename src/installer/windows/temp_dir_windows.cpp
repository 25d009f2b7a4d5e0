// The run's temporary directory on Windows: codex-installer in the user's temporary folder, private
// to the user. One run per user is held by a named kernel object in the global namespace whose
// handle belongs to the process: whichever thread ends the run releases it, the system releases it
// when the process ends (a killed run never blocks the next), and a second copy fails at once, in
// any of the user's sessions, elevated or not. The folder itself stays open for the run, so nobody
// can rename it away and put a link in its place, and its cleanup never walks into a link.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cwctype>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "common/unique_handle.hpp"
#include "installer/engine.hpp"
#include "installer/windows/wide.hpp"

namespace installer {
namespace {

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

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
  UniqueHandle token(raw);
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

// The name that holds the run: one per user, whatever the session or the elevation.
std::wstring lock_name(const Identity& me) {
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<std::byte*>(me.user.data()), &sid_text)) return {};
  std::wstring name = L"Global\\codex-installer-run-" + std::wstring(sid_text);
  ::LocalFree(sid_text);
  return name;
}

// The object is the user's in every copy: an elevated one's must still open in a normal one (its
// default would grant only Administrators, at high integrity).
struct Lock {
  UniqueHandle handle;
  DWORD error = 0;  // the creation's own: ERROR_ALREADY_EXISTS when another copy holds the run
};

Lock create_lock(const std::wstring& name, const Identity& me) {
  LPWSTR sid_text = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertSidToStringSidW(const_cast<std::byte*>(me.user.data()), &sid_text)) {
    const std::wstring sddl = L"D:(A;;GA;;;" + std::wstring(sid_text) + L")(A;;GA;;;SY)S:(ML;;NW;;;ME)";
    ::LocalFree(sid_text);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      descriptor = nullptr;
  }
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  UniqueHandle handle(::CreateEventW(descriptor ? &attributes : nullptr, TRUE, FALSE, name.c_str()));
  return {std::move(handle), ::GetLastError()};
}

// Opens a folder itself, never what a junction or link points to. Without FILE_SHARE_DELETE nobody
// can rename or delete it while the handle is open; the access asked for takes part in no sharing
// check, so every other opener (the download, msiexec) still gets in.
UniqueHandle hold_folder(const std::wstring& path) {
  HANDLE h =
      ::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return UniqueHandle(h);
}

// Where an open file really is, in upper case as the file system compares names.
std::optional<std::wstring> final_path(HANDLE handle) {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  if (n == 0 || n >= path.size()) return std::nullopt;
  path.resize(n);
  ::CharUpperBuffW(path.data(), n);
  return path;
}

std::wstring upper(std::wstring text) {
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring child_of(const std::wstring& parent_final, const std::wstring& name) {
  return parent_final + (parent_final.ends_with(L'\\') ? L"" : L"\\") + upper(name);
}

enum class Check { ours, foreign_owner, link, failed };

// Whether the held folder is a plain directory, found where its name says, that the current user
// owns.
Check check_directory(HANDLE h, const std::filesystem::path& dir, const Identity& me) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Check::failed;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Check::link;
  // A link that the file system does not show as a reparse point (a Unix symbolic link under Wine)
  // still leads somewhere else: the folder must be found where its name says.
  UniqueHandle parent(::CreateFileW(dir.parent_path().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) return Check::failed;
  const auto here = final_path(h);
  const auto above = final_path(parent.get());
  if (!here || !above) return Check::failed;
  if (*here != child_of(*above, dir.filename().native())) return Check::link;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return Check::failed;
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  const bool mine = owner && (::EqualSid(owner, const_cast<std::byte*>(me.user.data())) ||
                              ::EqualSid(owner, const_cast<std::byte*>(me.owner.data())));
  return mine ? Check::ours : Check::foreign_owner;
}

// The first problem of a cleanup, as the user reads it.
struct Problem {
  std::string text;
  void note(std::string what) {
    if (text.empty()) text = std::move(what);
  }
  void note_error(DWORD code) {
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) note(windows::error_text(code));
  }
};

void empty_folder(const std::wstring& folder, const std::wstring& folder_final, Problem& problem);

std::string link_kept_text(const std::string& path) {
  return "未删除指向其他位置的链接 " + path + "（它指向的内容保持不变）";
}

// A link of any kind (a symbolic link, a junction, a mount point) goes as itself: it is opened as
// itself and that very object is deleted, which never touches what it points to. Where the system
// opens the target instead (Wine with a Unix link), there is no safe way to remove it: it is left,
// with what it points to, and named in the problem.
void remove_link(const std::wstring& path, Problem& problem) {
  UniqueHandle link(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!link) return problem.note_error(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(link.get(), &info)) return problem.note_error(::GetLastError());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return problem.note(link_kept_text(windows::narrow(path)));
  FILE_DISPOSITION_INFO gone{TRUE};
  if (!::SetFileInformationByHandle(link.get(), FileDispositionInfo, &gone, sizeof gone))
    problem.note_error(::GetLastError());
}

// An emptied folder goes through a handle of its own, once it is found again where its name says:
// what is deleted is that folder, whatever was put in its place meanwhile.
void remove_empty_folder(const std::wstring& path, const std::wstring& expected_final, Problem& problem) {
  UniqueHandle folder(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return problem.note_error(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) return problem.note_error(::GetLastError());
  const auto here = final_path(folder.get());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !here || *here != expected_final) {
    folder.reset();
    return remove_link(path, problem);
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  if (!::SetFileInformationByHandle(folder.get(), FileDispositionInfo, &gone, sizeof gone))
    problem.note_error(::GetLastError());
}

void remove_file(const std::wstring& path, DWORD attributes, Problem& problem) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!::DeleteFileW(path.c_str())) problem.note_error(::GetLastError());
}

// A folder inside is walked only while it is held (it cannot be swapped for a link meanwhile) and
// only when it is found where its name says. One that leads elsewhere without showing as a reparse
// point has no safe way out: it is left, with what it points to, and named in the problem.
void remove_folder(const std::wstring& path, const std::wstring& expected_final, Problem& problem) {
  UniqueHandle held = hold_folder(path);
  if (!held) return problem.note_error(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(held.get(), &info)) return problem.note_error(::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    held.reset();
    return remove_link(path, problem);
  }
  const auto here = final_path(held.get());
  if (!here) return problem.note_error(::GetLastError());
  if (*here != expected_final) return problem.note(link_kept_text(windows::narrow(path)));
  empty_folder(path, *here, problem);
  held.reset();
  remove_empty_folder(path, *here, problem);
}

void empty_folder(const std::wstring& folder, const std::wstring& folder_final, Problem& problem) {
  struct Entry {
    std::wstring name;
    DWORD attributes;
  };
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found{};
  HANDLE search =
      ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return problem.note_error(::GetLastError());
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back({std::wstring(name), found.dwFileAttributes});
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const Entry& entry : entries) {
    const std::wstring path = folder + L"\\" + entry.name;
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      remove_link(path, problem);
    else if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY)
      remove_folder(path, child_of(folder_final, entry.name), problem);
    else
      remove_file(path, entry.attributes, problem);
  }
}

// A folder beside the usual one, new and private: for when the usual one is a leftover the
// current user cannot use (an elevated run's, owned by Administrators).
std::optional<std::filesystem::path> new_folder_beside(const std::filesystem::path& dir, const Identity& me) {
  std::uint64_t seed = ::GetTickCount64() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 32; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(seed >> (32 + 8 * i)));
    auto candidate = dir;
    candidate += L"-" + windows::widen(lower_hex(bytes));
    if (create_private_directory(candidate, me)) return candidate;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

struct TempDir::Hold {
  UniqueHandle lock;
  UniqueHandle folder;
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
  const auto me = current_identity();
  if (!me) return fail(windows::error_text(::GetLastError()));
  // The object exists while a handle to it is open, and the process holds the only one.
  const std::wstring name = lock_name(*me);
  if (name.empty()) return fail(windows::error_text(::GetLastError()));
  Lock lock = create_lock(name, *me);
  if (!lock.handle) return fail(windows::error_text(lock.error));
  if (lock.error == ERROR_ALREADY_EXISTS) return fail(RUN_IN_PROGRESS_TEXT);
  auto hold = std::make_unique<TempDir::Hold>(std::move(lock.handle), UniqueHandle());

  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (!create_private_directory(dir, *me) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(windows::error_text(::GetLastError()));
  std::filesystem::path chosen = dir;
  for (int attempt = 0; attempt < 2; ++attempt) {
    hold->folder = hold_folder(chosen.native());
    if (!hold->folder) return fail(windows::error_text(::GetLastError()));
    // A junction or link in its place would send the download, and the cleanup, somewhere else.
    switch (check_directory(hold->folder.get(), chosen, *me)) {
      case Check::ours:
        return TempDir(chosen, std::move(hold));
      case Check::link:
        return fail(unsafe);
      case Check::foreign_owner: {
        // A folder of another owner's could hold what they planted, and ours cannot be made there:
        // the run takes a new private folder beside it, once.
        hold->folder.reset();
        if (attempt > 0) return fail(unsafe);
        auto beside = new_folder_beside(dir, *me);
        if (!beside) return fail(windows::error_text(::GetLastError()));
        chosen = *beside;
        continue;
      }
      case Check::failed:
        return fail(windows::error_text(::GetLastError()));
    }
  }
  return fail(unsafe);
}

Result<void> TempDir::remove() {
  const std::wstring& path = path_.native();
  if (!hold_ || !hold_->folder) return {};
  const auto here = final_path(hold_->folder.get());
  if (!here) return fail(windows::error_text(::GetLastError()));
  Problem problem;
  empty_folder(path, *here, problem);
  hold_->folder.reset();
  remove_empty_folder(path, *here, problem);
  if (!problem.text.empty()) return fail(problem.text);
  return {};
}

}  // namespace installer
