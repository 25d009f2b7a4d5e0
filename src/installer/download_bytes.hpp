#pragma once
// Small figures of a download's bytes, shared by the race's decisions and the download step: the
// percentage shown, the byte ranges a source names, a byte count in MiB.
#include <cstdint>
#include <string>
#include <string_view>

namespace installer {

// Percentage of a download shown for `received` of `declared` bytes (declared > 0): 0 to 90.
std::uint8_t download_progress(std::uint64_t received, std::uint64_t declared);
// Whether a Content-Range value is exactly "bytes {first}-{last}/{total}", or "bytes {first}-{total - 1}/{total}".
bool is_range_of(std::string_view content_range, std::uint64_t first, std::uint64_t last, std::uint64_t total);
bool is_rest_of(std::string_view content_range, std::uint64_t first, std::uint64_t total);
// The length after the "/" of a Content-Range value, or 0.
std::uint64_t declared_total(std::string_view content_range);
// A byte count in MiB with one decimal and always a point: the host's GTK start-up adopts the user's
// locale, whose decimal separator may be a comma (to_chars ignores the locale).
std::string megabytes(std::uint64_t bytes);

}  // namespace installer
