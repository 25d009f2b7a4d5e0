#pragma once
// Building a Windows command line from an argument vector so that the child's C runtime (and
// CommandLineToArgvW) splits it back into exactly the same arguments. Pure text work on UTF-8, so
// it is also checked by the tests of other systems.
#include <string>
#include <string_view>
#include <vector>

namespace installer::windows {

// One argument in the form the Microsoft C runtime parses back unchanged: left alone when it has
// no blank and no quote, otherwise quoted, with backslashes doubled only where they precede a quote
// (inside or the closing one).
inline std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

// The program itself is parsed by other rules (quotes delimit, backslashes are literal), and a
// Windows path never holds a quote, so it is quoted whole whenever it has a blank.
inline std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = program.find_first_of(" \t") == std::string_view::npos && !program.empty()
                         ? std::string(program)
                         : "\"" + std::string(program) + "\"";
  for (const auto& a : args) {
    line.push_back(' ');
    line += quote_argument(a);
  }
  return line;
}

}  // namespace installer::windows
