// Redirect targets: whatever a server puts in Location, the client follows only to an absolute
// http(s) URL with a host, and such a URL resolves to itself again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the current address, the rest the Location value.
  const auto newline = input.find('\n');
  const std::string current =
      newline == std::string::npos ? "https://mirror.example/https://github.com/a/b" : input.substr(0, newline);
  const std::string location = newline == std::string::npos ? input : input.substr(newline + 1);
  auto next = installer::resolve_redirect(current, location);
  if (!next) return 0;
  if (!next->starts_with("http://") && !next->starts_with("https://")) std::abort();
  const std::string rest = next->substr(next->find("://") + 3);
  if (rest.empty() || rest.front() == '/') std::abort();
  auto again = installer::resolve_redirect(*next, *next);
  if (!again || *again != *next) std::abort();
  return 0;
}
