// The download's output file on Windows.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "installer/file_output.hpp"
#include "installer/windows/wide.hpp"

namespace installer {

// Holds a download's output file as one exclusive Win32 handle behind a movable object. create
// makes the file anew, and the writes then go either one after another at the file position or at
// a given offset, with read_at fetching bytes back through the same handle. close gives up the
// handle and reports a failure; the destructor closes what is still open and reports nothing.
struct OutputFile::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

OutputFile::OutputFile(std::filesystem::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;

OutputFile::~OutputFile() {
  // handle_ is null after a move, and h is invalid after close().
  if (handle_ && handle_->h != INVALID_HANDLE_VALUE) ::CloseHandle(handle_->h);
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  const std::string shown = windows::narrow(path.native());
  // Always a new file: a leftover of a killed run, or a link planted in its place, is removed (a
  // link itself, never its target), and CREATE_NEW refuses anything that appears in between.
  if (!::DeleteFileW(path.c_str())) {
    const DWORD why = ::GetLastError();
    // Nothing to delete is the normal case. A denied delete is let through too: if the name is
    // still taken, CREATE_NEW below fails and reports it.
    if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND && why != ERROR_ACCESS_DENIED)
      return fail("无法创建文件 " + shown + "：" + windows::error_text(why));
  }
  // No sharing: nothing else writes, or starts, the package while it is being written.
  HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("无法创建文件 " + shown + "：" + windows::error_text(::GetLastError()));
  return OutputFile(path, std::make_unique<Handle>(h));
}

Result<void> OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    // WriteFile counts in a DWORD, so a larger size would be cut off by the cast: 2.5 GiB goes out
    // as 1, 1 and 0.5 GiB.
    const auto n = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_->h, data.data(), n, &written, nullptr) || written == 0)
      return fail("写入文件 " + windows::narrow(path_.native()) + " 失败：" + windows::error_text(::GetLastError()));
    data.remove_prefix(written);
  }
  return {};
}

Result<void> OutputFile::write_at(std::uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    const auto n = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    OVERLAPPED at{};
    // The 64-bit offset goes in as two halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle_->h, data.data(), n, &written, &at) || written == 0)
      return fail("写入文件 " + windows::narrow(path_.native()) + " 失败：" + windows::error_text(::GetLastError()));
    data.remove_prefix(written);
    offset += written;
  }
  return {};
}

Result<std::size_t> OutputFile::read_at(std::uint64_t offset, char* into, std::size_t size) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (::ReadFile(handle_->h, into, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &read, &at))
    return static_cast<std::size_t>(read);
  // With an explicit offset, a read starting at or past the end fails with this code; callers get
  // 0 bytes instead of an error.
  if (::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
  return fail("无法读取文件 " + windows::narrow(path_.native()) + "：" + windows::error_text(::GetLastError()));
}

Result<void> OutputFile::close() {
  // Cleared before closing, so a second close() or the destructor never closes the same handle
  // twice, even after a failure.
  const HANDLE h = std::exchange(handle_->h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE && !::CloseHandle(h))
    return fail("写入文件 " + windows::narrow(path_.native()) + " 失败：" + windows::error_text(::GetLastError()));
  return {};
}

}  // namespace installer
