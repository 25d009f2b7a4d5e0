/*
 * Turns byte counts and Content-Range values into the figures a download needs. Numbers in such
 * values go through parse_count, so a malformed or overflowing one is a mismatch for is_range_of
 * and 0 for declared_total.
 */
#include "installer/download_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "common/text.hpp"

namespace installer {
namespace {

// A decimal count: ASCII digits only, no sign or blanks, within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (s.empty() || !std::ranges::all_of(s, is_ascii_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports 18446744073709551616, one past the 64-bit maximum, as out of range.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint8_t download_progress(std::uint64_t received, std::uint64_t declared) {
  // 150 of 200 bytes give 67.5, shown as 67; more bytes than declared stay at 90.
  const double p = std::floor(static_cast<double>(received) / static_cast<double>(declared) * 90.0);
  return static_cast<std::uint8_t>(std::min(p, 90.0));
}

bool is_range_of(std::string_view content_range, std::uint64_t first, std::uint64_t last, std::uint64_t total) {
  constexpr std::string_view unit = "bytes ";
  // Passing this test also proves that the value has at least six characters; the next substr
  // would throw on a shorter one.
  if (first > last || last >= total || ascii_lower(content_range.substr(0, unit.size())) != unit) return false;
  const std::string_view range = content_range.substr(unit.size());
  const auto dash = range.find('-');
  const auto slash = range.find('/');
  // With the slash first, the length slash - dash - 1 would wrap around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  const auto from = parse_count(range.substr(0, dash));
  const auto to = parse_count(range.substr(dash + 1, slash - dash - 1));
  const auto whole = parse_count(range.substr(slash + 1));
  return from && to && whole && *from == first && *to == last && *whole == total;
}

bool is_rest_of(std::string_view content_range, std::uint64_t first, std::uint64_t total) {
  // A total of 0 would make total - 1 wrap.
  return total != 0 && is_range_of(content_range, first, total - 1, total);
}

std::string megabytes(std::uint64_t bytes) {
  char buf[64];
  const auto done =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(bytes) / 1024.0 / 1024.0, std::chars_format::fixed, 1);
  return std::string(buf, done.ptr);
}

std::uint64_t declared_total(std::string_view content_range) {
  const auto slash = content_range.rfind('/');
  if (slash == std::string_view::npos) return 0;
  return parse_count(content_range.substr(slash + 1)).value_or(0);
}

}  // namespace installer
