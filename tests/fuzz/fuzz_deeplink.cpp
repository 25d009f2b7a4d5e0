// Import deep links: decoding a built link gives back the key, the endpoint and the homepage byte
// for byte, and the query holds exactly the fixed parameters in their order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "installer/provider_import.hpp"

namespace {

// Returns 0 to 15, or -1 for any other character, which decode turns into an abort.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case hex is not what the link writes
}

// Undoes percent-encoding strictly: "%3A" gives 3 * 16 + 10 = 58, a colon. Every other character
// is copied as it stands, including "+", so a link that wrote a space as "+" would fail the final
// comparison.
std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist. For "%4" at i = 0 the test is 2 >= 2 and aborts; for "%41" it is 2
    // >= 3 and decoding goes on.
    if (i + 2 >= text.size()) std::abort();
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) std::abort();
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Moves to the second digit; the loop's own increment then steps past it.
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three values separated by NUL bytes: key, endpoint, homepage.
  std::vector<std::string> parts(1);
  // Only the first two NULs separate. Later ones stay in the homepage, so an encoded NUL byte is
  // exercised too.
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 3)
      parts.emplace_back();
    else
      parts.back().push_back(static_cast<char>(data[i]));
  }
  // Short input leaves fewer than three parts; the missing ones become empty strings.
  parts.resize(3);
  const auto& [key, endpoint, homepage] = std::tie(parts[0], parts[1], parts[2]);
  for (bool codex : {false, true}) {
    const std::string link =
        installer::build_provider_deeplink(codex ? "codex" : "claude", homepage, key, endpoint,
                                           codex ? std::optional<std::string>(installer::CODEX_MODEL) : std::nullopt);
    const std::string head = "ccswitch://v1/import?";
    if (!link.starts_with(head)) std::abort();
    std::vector<std::pair<std::string, std::string>> query;
    std::string rest = link.substr(head.size());
    while (true) {
      const auto amp = rest.find('&');
      // For the last parameter amp is npos, and substr then takes all that remains.
      const std::string pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      if (eq == std::string::npos) std::abort();
      query.emplace_back(pair.substr(0, eq), decode(pair.substr(eq + 1)));
      if (amp == std::string::npos) break;
      rest = rest.substr(amp + 1);
    }
    std::vector<std::pair<std::string, std::string>> expected = {{"resource", "provider"},
                                                                 {"app", codex ? "codex" : "claude"},
                                                                 {"name", installer::PROVIDER_NAME},
                                                                 {"homepage", homepage},
                                                                 {"apiKey", key},
                                                                 {"endpoint", endpoint},
                                                                 {"enabled", "true"}};
    if (codex) expected.emplace_back("model", installer::CODEX_MODEL);
    // Comparing vectors makes order, repeats and extra parameters count. An "&" left unencoded in
    // a value would split it and end up here or at the missing "=" check.
    if (query != expected) std::abort();
  }
  return 0;
}
