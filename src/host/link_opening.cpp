#include "host/link_opening.hpp"

#include <array>

namespace host {

namespace {

constexpr std::array<std::string_view, 4> EXTERNAL_PREFIXES = {"http://", "https://", "mailto:", "tel:"};

// Length of the UTF-8 sequence at the start of `text` when it is a word character, else 0.
// ASCII word characters are letters, digits and '_'; any non-ASCII character counts as a word
// character, as letters of other scripts do in a Unicode-aware \w.
std::size_t word_character(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text.front());
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return 1;
  std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

bool is_external_link(std::string_view url) {
  for (std::string_view prefix : EXTERNAL_PREFIXES)
    if (url.starts_with(prefix)) return true;
  return false;
}

bool link_may_open(std::string_view url) {
  for (std::string_view scheme : EXTERNAL_PREFIXES) {
    if (!url.starts_with(scheme)) continue;
    const std::string_view rest = url.substr(scheme.size());
    const std::size_t word = word_character(rest);
    // `.+` after the word character: at least one character, and `.` does not match a line break.
    return word > 0 && rest.size() > word && rest[word] != '\n';
  }
  return false;
}

}  // namespace host
