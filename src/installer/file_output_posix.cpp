/*
 * Implements OutputFile on one POSIX descriptor that create opens. write continues at the
 * descriptor's own position, while write_at and read_at pass their offset with each call and leave
 * that position alone; close reports an error that the destructor would drop.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.hpp"
#include "installer/file_output.hpp"
#include "installer/write_all_posix.hpp"

namespace installer {

struct OutputFile::Handle {
  UniqueFd fd;
};

OutputFile::OutputFile(std::filesystem::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
// Defaulted here because unique_ptr needs the complete Handle to delete it. A moved-from object
// has no handle left to write, read or close.
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;

OutputFile::~OutputFile() = default;

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  // Always a new file: whatever lies at the path (a download of an interrupted run, or a link
  // planted while the directory was open to others) is removed, never followed or written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
    return fail("无法创建文件 " + path.string() + "：" + std::strerror(errno));
  // O_EXCL makes the open fail if something reappears at the path after the unlink, or if a
  // directory is still there.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail("无法创建文件 " + path.string() + "：" + std::strerror(errno));
  return OutputFile(path, std::make_unique<Handle>(Handle{std::move(fd)}));
}

Result<void> OutputFile::write(std::string_view data) {
  if (const int err = write_all(handle_->fd.get(), data); err != 0)
    return fail("写入文件 " + path_.string() + " 失败：" + std::strerror(err));
  return {};
}

Result<void> OutputFile::write_at(std::uint64_t offset, std::string_view data) {
  // pwrite may take only part: if 4 of 10 bytes at offset 100 go out, the next round writes 6 at
  // 104.
  while (!data.empty()) {
    const ssize_t n = ::pwrite(handle_->fd.get(), data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EIO instead of being retried forever.
    if (n <= 0) return fail("写入文件 " + path_.string() + " 失败：" + std::strerror(n < 0 ? errno : EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> OutputFile::read_at(std::uint64_t offset, char* into, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::pread(handle_->fd.get(), into, size, static_cast<off_t>(offset));
    // A short read is handed back as it is; the caller has to ask again for the rest.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail("无法读取文件 " + path_.string() + "：" + std::strerror(errno));
  }
}

Result<void> OutputFile::close() {
  if (handle_->fd.close() != 0) return fail("写入文件 " + path_.string() + " 失败：" + std::strerror(errno));
  return {};
}

}  // namespace installer
