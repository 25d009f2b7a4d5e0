#include "common/percent_encoding.hpp"

std::string percent_encode(std::string_view text, bool (*keep)(char), ExistingEscapes existing) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (existing == ExistingEscapes::keep && c == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out.push_back('%');
      out.push_back(ascii_upper(text[i + 1]));
      out.push_back(ascii_upper(text[i + 2]));
      i += 2;
    } else if (keep(c)) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex_digit(b >> 4U, HexCase::upper));
      out.push_back(hex_digit(b, HexCase::upper));
    }
  }
  return out;
}
