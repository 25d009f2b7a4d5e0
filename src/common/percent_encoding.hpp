#pragma once
// Percent-encoding of URL text (RFC 3986, 2.1): the one encoder, with the caller's set of bytes that
// stand as they are.
#include <string>
#include <string_view>

#include "common/text.hpp"

// RFC 3986's unreserved characters: ASCII letters and digits, "-", ".", "_" and "~".
constexpr bool is_url_unreserved(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// What becomes of a "%" followed by two hexadecimal digits: encoded like any other byte ("%25"), or
// kept as the escape it already is, its digits written in upper case.
enum class ExistingEscapes { encode, keep };

// Every byte of `text` for which `keep` is false becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, bool (*keep)(char),
                           ExistingEscapes existing = ExistingEscapes::encode);
