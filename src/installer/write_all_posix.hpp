#pragma once
// The one write loop of the POSIX files.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace installer {

// Writes all of `data` to `fd`, repeating a write that a signal interrupted. Returns 0, or the
// errno of the write that failed.
inline int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace installer
