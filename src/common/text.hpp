#pragma once
// Small text helpers shared by the native side.
#include <string>
#include <string_view>

// ASCII letters lowered, every other byte kept: for protocol words, host names, hex digits and
// English phrases, whatever the process locale.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Character classes of the wire's ASCII, independent of the process locale (which GTK sets to the
// user's): <cctype> would let a locale widen them.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The one table of hexadecimal digits: the value of a nibble (0 to 15) as a digit, its letter in
// the case asked for.
enum class HexCase { lower, upper };
constexpr char hex_digit(unsigned nibble, HexCase letters) {
  constexpr std::string_view DIGITS = "0123456789ABCDEF";
  const char c = DIGITS[nibble & 0xfU];
  return letters == HexCase::lower && c >= 'A' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Each byte as two lower-case hexadecimal digits.
inline std::string lower_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(hex_digit(b >> 4U, HexCase::lower));
    out.push_back(hex_digit(b, HexCase::lower));
  }
  return out;
}

// Leading and trailing spaces and C0 controls (every byte up to 0x20) dropped, as the URL standard
// drops them around an address and as a header value's own blanks (space, tab, CR, LF) go.
constexpr std::string_view trimmed(std::string_view text) {
  const auto is_edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_edge(text.back())) text.remove_suffix(1);
  return text;
}
