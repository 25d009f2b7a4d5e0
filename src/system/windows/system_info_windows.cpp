// System information of the Windows build: the operating system and architecture of the build, and
// the largest space available to this user on any fixed drive.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "system/system_info.hpp"

namespace {

std::vector<std::wstring> drive_roots() {
  std::vector<std::wstring> roots;
  const DWORD needed = ::GetLogicalDriveStringsW(0, nullptr);
  if (needed == 0) return roots;
  std::wstring buffer(needed, L'\0');
  const DWORD written = ::GetLogicalDriveStringsW(needed, buffer.data());
  if (written == 0 || written > needed) return roots;
  // "C:\\\0D:\\\0\0"
  for (std::size_t i = 0; i < written && buffer[i] != L'\0';) {
    const std::size_t end = buffer.find(L'\0', i);
    roots.push_back(buffer.substr(i, end - i));
    i = end + 1;
  }
  return roots;
}

// Space available to the calling user (quotas included), like the unprivileged figure on Linux.
std::uint64_t available_bytes(const std::wstring& root) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

}  // namespace

SystemInfo get_system_info() {
  // Fixed drives only: no "insert a disk" prompt from an empty card reader, no network shares.
  std::uint64_t largest = 0;
  for (const auto& root : drive_roots())
    if (::GetDriveTypeW(root.c_str()) == DRIVE_FIXED) largest = std::max(largest, available_bytes(root));
  return SystemInfo{std::string(build_settings::BUILD_OS), std::string(build_settings::BUILD_ARCH),
                    static_cast<double>(largest) / 1024.0 / 1024.0 / 1024.0};
}
