#pragma once
// The built-in CC-switch release carried inside the program itself, for customers who can reach
// neither GitHub nor any mirror. On Linux it is appended to the executable's file after linking (and
// after stripping), followed by a trailer; it is never mapped or read at start-up, only streamed to a
// file when the engine needs it. On Windows it is an RCDATA resource (windows/bundled_package_windows.cpp).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "installer/installer.hpp"

namespace installer {

// The last bytes of a file that carries a package: its SHA-256 (32 raw bytes), its length (8 bytes,
// little-endian) and this magic. The package's bytes come just before the trailer.
inline constexpr std::string_view BUNDLE_MAGIC = "CCSWITCH-BUNDLE1";
inline constexpr std::size_t BUNDLE_TRAILER_SIZE = 32 + 8 + BUNDLE_MAGIC.size();

struct BundledSpan {
  std::uint64_t offset = 0;  // of the package's first byte in the file
  std::uint64_t length = 0;
  std::string sha256;  // lower-case hex, as the trailer records it
  bool operator==(const BundledSpan&) const = default;
};

// The package that a file of `file_size` bytes ending in `tail` carries: nothing when the file holds
// no trailer (too short for one, or another ending), an error when the trailer cannot be true.
Result<std::optional<BundledSpan>> parse_bundle_trailer(std::string_view tail, std::uint64_t file_size);
// The trailer for a package of `length` bytes whose digest is `sha256_hex` (64 hex digits).
std::string bundle_trailer(std::uint64_t length, std::string_view sha256_hex);
// The package that `file` carries at its end, or nothing (also when the file cannot be opened).
Result<std::optional<BundledSpan>> find_bundled_package(const std::filesystem::path& file);

// Writes `span` of `file` to `dest` in pieces and answers the SHA-256 of what was written.
Result<std::string> copy_bundled_span(const std::filesystem::path& file, const BundledSpan& span,
                                      const std::filesystem::path& dest);
// Writes `bytes` (a package in memory the system has mapped, never a copy) to `dest` in pieces and
// answers the SHA-256 of what was written.
Result<std::string> copy_bundled_bytes(std::string_view bytes, const std::filesystem::path& dest);

// Writes the package this program carries to `dest` and checks it against `expected_sha256`:
// false when the program carries none; true when `dest` holds it, whole and checked; an error when
// it is there but damaged (then `dest` is no package). The build chooses where it is looked for
// (bundled_package_posix.cpp: the file named by settings.bundle_file; on Windows the resource).
Result<bool> unpack_bundled_package(const Settings& settings, const std::filesystem::path& dest);
// Where this program's file is, for settings.bundle_file: empty where the build carries the package
// elsewhere.
std::filesystem::path bundle_file_of_this_program();
// The check shared by both systems once the bytes are on disk.
Result<bool> check_unpacked(Result<std::string> written, const std::string& expected_sha256);

}  // namespace installer
