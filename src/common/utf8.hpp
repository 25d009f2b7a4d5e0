#pragma once
// The one UTF-8 validator: well-formed sequences as Unicode defines them (no overlong forms, no
// surrogates, nothing past U+10FFFF).
#include <cstddef>
#include <string_view>

// Length of the well-formed sequence starting at text[i], or 0 with `invalid_length` set to the
// length of its maximal invalid subpart (at least 1).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& invalid_length);

bool is_utf8(std::string_view text);
