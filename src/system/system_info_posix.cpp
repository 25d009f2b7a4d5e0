/*
 * Finds the largest available space in a mount table without letting a hanging mount stall the
 * caller. The table is parsed and filtered, and the remaining mount points are asked on detached
 * threads. A process-wide set, under its own mutex, remembers the points still being asked, while
 * an answer record for each call is owned jointly by the caller and its threads. The caller waits
 * until nothing is pending or the deadline passes, then takes the maximum of what has arrived.
 */
#include "system/system_info.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "build_settings.hpp"

namespace {

// Compared as whole names, so "nfs" does not cover "nfs4" and both are listed.
constexpr std::array<std::string_view, 17> EXCLUDED_TYPES = {
    "proc",     "sysfs",    "tmpfs",     "rootfs",     "cgroup",  "cgroup2", "pstore", "devpts", "mqueue",
    "devtmpfs", "squashfs", "hugetlbfs", "rpc_pipefs", "iso9660", "nfs",     "nfs4",   "cifs"};

// /proc/mounts writes space, tab, newline and backslash as \ooo octal escapes.
std::string unescape_octal(std::string_view field) {
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits
    // after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// Mount points whose statistics call has not returned yet, across calls.
std::mutex asked_mutex;
// Hold asked_mutex for as long as the returned reference is used.
std::set<std::string>& still_asked() {
  static std::set<std::string> points;
  return points;
}

// The answers of one call; shared with its threads, which may outlive the call.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint64_t> bytes;
  // Questions counted but not yet answered; zero ends the caller's wait.
  std::size_t pending = 0;
};

}  // namespace

std::size_t disks_still_asked() {
  std::lock_guard lock(asked_mutex);
  return still_asked().size();
}

bool counts_as_disk(const MountEntry& entry) {
  if (std::find(EXCLUDED_TYPES.begin(), EXCLUDED_TYPES.end(), entry.fs_type) != EXCLUDED_TYPES.end()) return false;
  const std::string_view mp = entry.mount_point;
  if (mp.starts_with("/sys") || mp.starts_with("/proc")) return false;
  if (mp.starts_with("/run") && !mp.starts_with("/run/media")) return false;
  if (entry.device.starts_with("sunrpc")) return false;
  return true;
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount_point, fs_type;
    if (!(fields >> device >> mount_point >> fs_type)) continue;
    // Decoding comes after the split at blanks, so a space inside a mount point cannot break the
    // field apart.
    mounts.push_back({unescape_octal(device), unescape_octal(mount_point), fs_type});
  }
  return mounts;
}

std::optional<std::uint64_t> statvfs_available_bytes(const std::string& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes. Both are widened first so that the product is
  // computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_frsize) * static_cast<std::uint64_t>(st.f_bavail);
}

double largest_free_gib(const std::vector<MountEntry>& mounts, const AvailableBytes& available,
                        std::chrono::milliseconds deadline) {
  // One fixed end time for all disks together, so several slow ones do not add up.
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto answers = std::make_shared<Answers>();
  for (const auto& entry : mounts) {
    if (!counts_as_disk(entry)) continue;
    {
      // A disk that still has not answered an earlier call is not asked again: it is left out.
      std::lock_guard lock(asked_mutex);
      if (!still_asked().insert(entry.mount_point).second) continue;
    }
    {
      std::lock_guard lock(answers->mutex);
      // Counted before the thread exists; otherwise a quick answer could decrement zero and wrap
      // the unsigned counter.
      ++answers->pending;
    }
    try {
      // Everything is captured by value because the thread may still run after the caller's
      // arguments are gone.
      std::thread([answers, available, point = entry.mount_point] {
        std::uint64_t bytes = 0;
        try {
          bytes = available(point).value_or(0);
        } catch (...) {
          // Counts as unreadable.
        }
        {
          std::lock_guard lock(asked_mutex);
          // Erased before the answer is published, so a caller that sees nothing pending can ask
          // the same disks again at once.
          still_asked().erase(point);
        }
        std::lock_guard lock(answers->mutex);
        answers->bytes.push_back(bytes);
        --answers->pending;
        answers->changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to ask it on: the disk is left out.
      std::scoped_lock lock(asked_mutex, answers->mutex);
      // Takes back both registrations. Without this, later calls would skip the mount point and
      // this one would wait until the deadline.
      still_asked().erase(entry.mount_point);
      --answers->pending;
    }
  }
  std::unique_lock lock(answers->mutex);
  answers->changed.wait_until(lock, until, [&] { return answers->pending == 0; });
  std::uint64_t most = 0;
  // The lock is still held here, since a late thread may be about to append its answer.
  for (const auto b : answers->bytes) most = std::max(most, b);
  return static_cast<double>(most) / 1024.0 / 1024.0 / 1024.0;
}

SystemInfo get_system_info(const std::string& mount_table_path, const AvailableBytes& available,
                           std::chrono::milliseconds deadline) {
  std::ifstream file(mount_table_path);
  std::stringstream text;
  if (file) text << file.rdbuf();
  // The operating system and architecture are those of the build, not of the running machine.
  return SystemInfo{std::string(build_settings::BUILD_OS), std::string(build_settings::BUILD_ARCH),
                    largest_free_gib(parse_mount_table(text.str()), available, deadline)};
}

SystemInfo get_system_info() { return get_system_info("/proc/mounts", statvfs_available_bytes); }
