// The built-in release of the Linux build: appended to the executable's file (bundled_package.hpp).
#include "installer/bundled_package.hpp"

namespace installer {

std::filesystem::path bundle_file_of_this_program() { return "/proc/self/exe"; }

Result<bool> unpack_bundled_package(const Settings& settings, const std::filesystem::path& dest) {
  if (settings.bundle_file.empty()) return false;
  auto found = find_bundled_package(settings.bundle_file);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return false;
  const BundledSpan& span = **found;
  // A package recorded for another digest is not even copied.
  if (auto checked = check_unpacked(span.sha256, settings.fallback_sha256); !checked) return checked;
  return check_unpacked(copy_bundled_span(settings.bundle_file, span, dest), settings.fallback_sha256);
}

}  // namespace installer
