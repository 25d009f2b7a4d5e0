#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "installer/engine.hpp"

namespace installer {

std::filesystem::path temp_dir_path() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path root = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  return root / "codex-installer";
}

// The directory sits in a world-writable place and the package downloaded into it is executed
// later, so it must be ours alone.
Result<std::filesystem::path> get_temp_dir() {
  const auto dir = temp_dir_path();
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return fail(std::strerror(errno));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return fail("临时目录 " + dir.string() + " 不安全（不属于当前用户或为符号链接），已停止安装");
  }
  return dir;
}

}  // namespace installer
