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
