/*
 * Validates UTF-8 by letting the lead byte fix both the sequence length and the range of the
 * second byte, then testing the bytes that follow; is_utf8 walks a text by the lengths returned.
 */
#include "common/utf8.hpp"

namespace {
bool in_range(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }
}  // namespace

// Needs i < text.size(), since the lead byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& invalid_length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  invalid_length = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (in_range(lead, 0xC2, 0xDF)) {
    need = 2;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (in_range(lead, 0xF0, 0xF4)) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i + k]);
    const bool ok = k == 1 ? in_range(c, lo, hi) : in_range(c, 0x80, 0xBF);
    if (!ok) return 0;
    // Counts the bytes that still fitted: for E2 82 41 the third byte fails, so the result is 0
    // with invalid_length 2.
    invalid_length = k + 1;
  }
  return need;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t invalid = 0;
    const std::size_t n = utf8_sequence_length(text, i, invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
