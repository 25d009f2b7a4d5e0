/*
 * Installs through winget and falls back to a product page the user finishes by hand, so failing
 * to start winget is the one error install_codex returns. Control goes from find_winget to the
 * winget call, then to the exit code and the printed text; a page opens when winget is not found
 * or the text gives no harmless reason for the failure. That text passes through utf8_lossy first,
 * because trim_unicode_space and utf8_prefix trust lead bytes without checking them.
 */
#include "installer/codex_step.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace installer {
namespace {

constexpr Step STEP = Step::codex;
constexpr StepStatus RUNNING = StepStatus::running;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// English phrases are matched in lower case; the Chinese ones are compared as bytes.
constexpr std::array<std::string_view, 6> NOTHING_TO_DO = {
    "already installed", "已安装", "no available upgrade", "no applicable upgrade", "无可用升级", "无适用于",
};

// Decodes the code point of a well-formed sequence.
char32_t decode(std::string_view seq) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(seq[k])); };
  switch (seq.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      // U+3000 arrives as E3 80 80: 0x3 << 12 gives 0x3000 and both continuation bytes add 0.
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the valid UTF-8 sequence whose lead byte is `lead`.
std::size_t length_from_lead(unsigned char lead) {
  // Holds only at the start of a sequence: a continuation byte such as 0x80 would count as 2.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence_length(bytes, i, consumed);
    if (n == 0) {
      out.append(REPLACEMENT);
      // The loop relies on consumed being at least 1 here; with 0 it would never end.
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = length_from_lead(static_cast<unsigned char>(text[begin]));
    if (!is_white_space(decode(text.substr(begin, n)))) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Walks back one code point at a time. For the bytes 61 E3 80 80, start moves from 3 to 1, the
  // last three decode to U+3000 and end becomes 1. Text of white space only has begin at its end
  // already, so the result is an empty view.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(text.substr(start, end - start)))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  // Steps by whole sequences so that the cut never splits a character: the first two of 已安装 end at
  // byte 6.
  for (std::size_t chars = 0; chars < max_chars && i < text.size(); ++chars)
    i += length_from_lead(static_cast<unsigned char>(text[i]));
  return text.substr(0, std::min(i, text.size()));
}

std::optional<std::string> find_winget(ProcessRunner& processes, const WingetLocator& locator) {
  auto probe = processes.run({"winget", {"--version"}}, Output::capture);
  if (probe && probe->exit_code == 0) return std::string("winget");
  // Calling an empty std::function throws, so each hook is tested first; a missing one counts as
  // not found.
  auto folder = locator.local_app_data ? locator.local_app_data() : std::nullopt;
  if (!folder) return std::nullopt;
  std::string path = *folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += "Microsoft\\WindowsApps\\winget.exe";
  // The alias is only checked for existence, not run, so install_codex can still fail to start it.
  if (locator.entry_exists && locator.entry_exists(path)) return path;
  return std::nullopt;
}

std::vector<std::string> winget_install_args() {
  return {"install",
          "--id",
          CODEX_PRODUCT_ID,
          "--source",
          WINGET_SOURCE,
          "--accept-package-agreements",
          "--accept-source-agreements"};
}

std::string codex_store_app_link() { return std::string("ms-windows-store://pdp/?ProductId=") + CODEX_PRODUCT_ID; }

std::string codex_store_web_page(const std::string& store_web_host) {
  return "https://" + store_web_host + "/detail/" + CODEX_PRODUCT_ID + "?hl=zh-CN&gl=CN";
}

bool says_nothing_to_do(std::string_view output) {
  const std::string lower = ascii_lower(output);
  for (auto phrase : NOTHING_TO_DO)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

void open_codex_store_page(const Settings& settings, Channel& channel, ProcessRunner& processes) {
  // Any failure of reg (cannot start, non-zero exit) means the Store app is absent.
  auto probe = processes.run({"reg", {"query", STORE_APP_REGISTRY_KEY}}, Output::capture);
  const bool store_app = probe && probe->exit_code == 0;
  const std::string address = store_app ? codex_store_app_link() : codex_store_web_page(settings.store_web_host);
  // The opener's outcome is not observable in any useful way; the record goes out regardless.
  (void)processes.run({"rundll32.exe", {"url.dll,FileProtocolHandler", address}}, Output::inherit);
  if (store_app) {
    report(channel, STEP, RUNNING, 90,
           "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）");
  } else {
    report(channel, STEP, RUNNING, 90,
           "本机未检测到微软商店，已在浏览器打开 Codex 官方页面（" + settings.store_web_host +
               "），请点击页面上的【Install/下载】按钮安装（其余组件不受影响，将继续进行）");
  }
}

Result<void> install_codex(const Settings& settings, Channel& channel, ProcessRunner& processes,
                           const WingetLocator& locator) {
  auto winget = find_winget(processes, locator);
  if (!winget) {
    report(channel, STEP, RUNNING, 50, "未检测到 winget，改为打开 Codex 安装页面...");
    open_codex_store_page(settings, channel, processes);
    return {};
  }
  const auto run = TRY_WRAP(processes.run({*winget, winget_install_args()}, Output::capture), "无法启动 winget");
  if (run.exit_code == 0) return {};

  // Each stream is converted on its own, so a sequence cut off at the end of out cannot join the
  // first bytes of err.
  const std::string output = utf8_lossy(run.out) + utf8_lossy(run.err);
  // A non-zero exit may just mean that Codex is already there or has no newer version; no page is
  // needed then.
  if (says_nothing_to_do(output)) return {};
  // Trimming comes first so that blank lines don't use up the limit, which counts code points, not
  // bytes.
  const std::string detail(utf8_prefix(trim_unicode_space(output), WINGET_DETAIL_LIMIT));
  report(channel, STEP, RUNNING, 60, "winget 自动安装未成功（" + detail + "），改为打开 Codex 安装页面...");
  open_codex_store_page(settings, channel, processes);
  // Handing over to the page counts as success, though the installation is still up to the user.
  return {};
}

CodexStep make_codex_step(WingetLocator locator) {
  // The closure owns the locator, so the step may outlive this call.
  return [locator = std::move(locator)](const Settings& settings, Channel& channel, ProcessRunner& processes) {
    return install_codex(settings, channel, processes, locator);
  };
}

}  // namespace installer
