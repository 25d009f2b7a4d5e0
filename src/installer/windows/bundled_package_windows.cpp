// The built-in release of the Windows build: the RCDATA resource CCSWITCH_FALLBACK of the executable,
// present only when the build bundles it. The system maps the resource with the image; its pages are
// read only while they are copied out.
#include <windows.h>

#include "installer/bundled_package.hpp"

namespace installer {

std::filesystem::path bundle_file_of_this_program() { return {}; }

Result<bool> unpack_bundled_package(const Settings& settings, const std::filesystem::path& dest) {
  HRSRC found = FindResourceW(nullptr, L"CCSWITCH_FALLBACK", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return false;
  const DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return fail("无法读取安装程序自带的安装包");
  return check_unpacked(copy_bundled_bytes(std::string_view(static_cast<const char*>(bytes), size), dest),
                        settings.fallback_sha256);
}

}  // namespace installer
