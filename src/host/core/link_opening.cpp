#include "host/core/link_opening.hpp"

#include <array>

#include "common/utf8.hpp"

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
  if (c < 0x80) return 0;
  std::size_t invalid = 0;
  return utf8_sequence_length(text, 0, invalid);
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
