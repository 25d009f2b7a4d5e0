#include "installer/ccswitch_placement.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "installer/engine.hpp"

namespace installer {
namespace {

const std::string STEP = "ccswitch";
const std::string RUNNING = "running";

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

// The Exec value has two levels of quoting. Inside the quoted argument `"`, `` ` ``, `$` and `\` get a
// backslash, and a literal "%" is written "%%" so that it is not read as a field code; then, as in
// every string value of a desktop entry, each backslash is written twice.
std::string quote_exec_arg(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$')
      out += R"(\\)";  // the argument's backslash, doubled
    else if (c == '\\')
      out += R"(\\\)";  // the argument's backslash and the character, each doubled (with the one below)
    else if (c == '%')
      out.push_back('%');
    out.push_back(c);
  }
  return out;
}

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Creates or replaces the file; a failure, the final write-back on close included, is the system's
// own description.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

// The outcome of these desktop helpers is deliberately ignored; placement works without them.
void run_and_ignore(ProcessRunner& processes, Command command) { (void)processes.run(command, Output::inherit); }

}  // namespace

bool is_desktop_entry_text(std::string_view text) {
  if (!is_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return false;
  }
  return true;
}

std::string desktop_entry(const std::string& target_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=CC-Switch\n"
         "Comment=Claude/Codex provider switcher\n"
         "Exec=\"" + quote_exec_arg(target_path) + "\" %u\n"
         "Icon=cc-switch\n"
         "Terminal=false\n"
         "Categories=Utility;Development;\n"
         "MimeType=x-scheme-handler/ccswitch;\n";
}

Result<void> finalize_ccswitch_install(const std::filesystem::path& package, Channel& channel, ProcessRunner& processes) {
  if (!is_utf8(package.native())) return fail("安装包路径包含非法字符");
  report(channel, STEP, RUNNING, 95, "正在安装 CC-switch（Linux AppImage）...");
  auto home = home_dir();
  if (!home) return fail("无法定位主目录");
  // The path goes into the desktop entry and is started by name: a line break would add keys to the
  // entry, and text that is not UTF-8 cannot be written there at all.
  if (!is_desktop_entry_text((*home / ".local" / "bin" / "cc-switch.AppImage").native()))
    return fail("主目录路径包含控制字符或不是有效的 UTF-8 文本，无法安装 CC-switch");

  std::error_code ec;
  const auto bin_dir = *home / ".local" / "bin";
  std::filesystem::create_directories(bin_dir, ec);
  if (ec) return fail(ec.message());
  const auto target = bin_dir / "cc-switch.AppImage";
  std::filesystem::copy_file(package, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  run_and_ignore(processes, {"chmod", {"+x", target.native()}});

  const auto apps_dir = *home / ".local" / "share" / "applications";
  std::filesystem::create_directories(apps_dir, ec);
  if (ec) return fail(ec.message());
  if (auto written = write_whole_file(apps_dir / "cc-switch.desktop", desktop_entry(target.native())); !written)
    return written;
  run_and_ignore(processes, {"update-desktop-database", {apps_dir.native()}});
  run_and_ignore(processes, {"xdg-mime", {"default", "cc-switch.desktop", "x-scheme-handler/ccswitch"}});

  if (auto started = processes.start_detached({target.native(), {}}); !started) {
    const std::string path = target.native();
    return fail("CC-switch 已放置到 " + path + "，但启动失败：" + started.error().message + "。\n" +
                "常见原因：系统缺少 AppImage 运行所需的 libfuse2。\n" +
                "请运行: sudo apt install libfuse2 （Ubuntu/Debian）或 sudo dnf install fuse-libs （Fedora）后，手动运行 " + path);
  }
  report(channel, STEP, RUNNING, 98, "CC-switch 已安装：" + target.native());
  return {};
}

}  // namespace installer
