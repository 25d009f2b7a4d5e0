#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"

// One line of the mount table.
struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string fs_type;
};

// Whether a mounted file system counts as a disk the user could install to.
bool counts_as_disk(const MountEntry& entry);

// Parses a mount table in the /proc/mounts format (octal escapes such as \040 decoded).
std::vector<MountEntry> parse_mount_table(std::string_view text);

// Bytes available to unprivileged users on the file system at `mount_point`, or nothing when its
// statistics cannot be read.
using AvailableBytes = std::function<std::optional<std::uint64_t>(const std::string& mount_point)>;
std::optional<std::uint64_t> statvfs_available_bytes(const std::string& mount_point);

// How long the disks are given to answer: a network share that hangs must not hold up the answer.
inline constexpr std::chrono::milliseconds DISK_DEADLINE{2'000};

// Largest available space among the counted disks, in GiB (0 when none). The disks are asked at
// once, each on a thread of its own; one that has not answered by `deadline` is left out. Its thread
// stays blocked until the system answers it, and no disk gets a second one meanwhile, so a hanging
// mount costs one thread however often it is asked.
double largest_free_gib(const std::vector<MountEntry>& mounts, const AvailableBytes& available,
                        std::chrono::milliseconds deadline = DISK_DEADLINE);

// Disks whose statistics are still being waited for (a thread each).
std::size_t disks_still_asked();

// Reads the mount table at `mount_table_path`; an unreadable table yields an empty list.
SystemInfo get_system_info(const std::string& mount_table_path, const AvailableBytes& available,
                           std::chrono::milliseconds deadline = DISK_DEADLINE);
SystemInfo get_system_info();
