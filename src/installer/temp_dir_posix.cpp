#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/unique_fd.hpp"
#include "installer/engine.hpp"

namespace installer {

// The open directory carries the lock.
struct TempDir::Hold {
  UniqueFd fd;
};

TempDir::TempDir(std::filesystem::path path, std::unique_ptr<Hold> hold)
    : path_(std::move(path)), hold_(std::move(hold)) {}
TempDir::TempDir(TempDir&& other) noexcept = default;
TempDir::~TempDir() = default;

Result<void> TempDir::remove() {
  std::error_code ec;
  (void)std::filesystem::symlink_status(path_, ec);
  if (ec) return {};
  // remove_all removes symbolic links themselves, never what they point to.
  std::filesystem::remove_all(path_, ec);
  if (ec) return fail(ec.message());
  return {};
}

std::filesystem::path temp_dir_path() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path root = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  return root / "codex-installer";
}

// The directory sits in a world-writable place and the package downloaded into it is executed
// later, so it must be ours alone.
Result<TempDir> get_temp_dir() {
  const auto dir = temp_dir_path();
  const std::string unsafe = unsafe_temp_dir_text(dir.string());
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail(ec.message());
  // A run of another copy may remove the directory between our opening and our lock; the name
  // then names a new directory, and we try again with that one.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    UniqueFd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
      if (errno == ENOENT && attempt < 5) continue;
      if (errno == ELOOP || errno == ENOTDIR) return fail(unsafe);
      return fail(std::strerror(errno));
    }
    const int fd = opened.get();
    TempDir held(dir, std::make_unique<TempDir::Hold>(std::move(opened)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(unsafe);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return fail(RUN_IN_PROGRESS_TEXT);
      return fail(std::strerror(errno));
    }
    struct stat now {};
    if (::lstat(dir.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      if (attempt < 5) continue;
      return fail(unsafe);
    }
    // Left writable by others (by hand, or by an older tool), anyone could plant files in it.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return fail(std::strerror(errno));
    return held;
  }
}

}  // namespace installer
