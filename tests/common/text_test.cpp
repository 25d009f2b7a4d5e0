/*
 * Checks the text helpers and percent encoding mostly through tables of inputs and expected
 * outputs. The cases concentrate on bytes that are easily mishandled: NUL, control characters, DEL
 * and values above 0x7f.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/percent_encoding.hpp"

namespace {

TEST(HexDigit, EachNibbleInTheCaseAsked) {
  std::string lower, upper;
  for (unsigned n = 0; n < 16; ++n) {
    lower.push_back(hex_digit(n, HexCase::lower));
    upper.push_back(hex_digit(n, HexCase::upper));
  }
  EXPECT_EQ(lower, "0123456789abcdef");
  EXPECT_EQ(upper, "0123456789ABCDEF");
  // Only the low nibble counts, so callers may shift without masking.
  EXPECT_EQ(hex_digit(0x1fU, HexCase::upper), 'F');
  // The explicit length is needed because the text starts with a NUL, which would otherwise end it
  // at once.
  EXPECT_EQ(lower_hex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
}

TEST(Trimmed, DropsSpacesAndControlsAtTheEdgesOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  bytes 0-9/10\r\n", "bytes 0-9/10"},
      {std::string("\x00\x01http://a/\x1f\x20", 12), "http://a/"},
      {"a b\tc", "a b\tc"},  // inner blanks stay
      {"\x7f"
       "x\x7f",
       "\x7fx\x7f"},               // DEL is no edge
      {"\xc2\xa0x", "\xc2\xa0x"},  // nor is a non-ASCII space
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.in;
}

// With this predicate no byte is kept, so only escapes that are already present can survive.
bool nothing(char) { return false; }
// Keeping the slash alone shows that letters have no special standing: "a/b" becomes "%61/%62".
bool slash(char c) { return c == '/'; }

TEST(PercentEncode, KeepsTheCallersSetAndEscapesTheRestInUpperCase) {
  struct Case {
    std::string in;
    bool (*keep)(char);
    ExistingEscapes existing;
    std::string out;
  };
  // With `encode`, the "%" of "%2f" itself turns into "%25", giving "%252f". With `keep`, a valid
  // escape stays but its digits are raised to upper case, while "%zz" and a cut-off "%4" are not
  // escapes and are encoded byte by byte. "%41" is kept even though it stands for an unreserved
  // "A".
  const Case cases[] = {
      {"AZaz09-._~", is_url_unreserved, ExistingEscapes::encode, "AZaz09-._~"},
      {"x y/z:1", is_url_unreserved, ExistingEscapes::encode, "x%20y%2Fz%3A1"},
      {"密", is_url_unreserved, ExistingEscapes::encode, "%E5%AF%86"},
      {std::string("\0\xff", 2), is_url_unreserved, ExistingEscapes::encode, "%00%FF"},
      {"a/b", slash, ExistingEscapes::encode, "%61/%62"},
      {"", nothing, ExistingEscapes::encode, ""},
      // An escape is encoded like any "%" unless the caller keeps escapes.
      {"%2f", is_url_unreserved, ExistingEscapes::encode, "%252f"},
      {"%2f", nothing, ExistingEscapes::keep, "%2F"},
      {"%zz%4", nothing, ExistingEscapes::keep, "%25%7A%7A%25%34"},
      {"a%41%", is_url_unreserved, ExistingEscapes::keep, "a%41%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.keep, c.existing), c.out) << c.in;
}

}  // namespace
