#include "installer/ccswitch_placement.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/utf8.hpp"
#include "installer/engine.hpp"
#include "installer/write_all_posix.hpp"

namespace installer {
namespace {

constexpr Step STEP = Step::ccswitch;
constexpr StepStatus RUNNING = StepStatus::running;

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

// Inside a quoted Exec argument these four characters must be escaped with a backslash, and a
// literal "%" is written "%%" so that it is not read as a field code.
std::string quote_exec_arg(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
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
  if (const int err = write_all(fd, text); err != 0) {
    ::close(fd);
    return fail(os_error(err));
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

// The outcome of these desktop helpers is deliberately ignored; placement works without them.
void run_and_ignore(ProcessRunner& processes, Command command) { (void)processes.run(command, Output::inherit); }

}  // namespace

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

  std::error_code ec;
  const auto bin_dir = *home / ".local" / "bin";
  std::filesystem::create_directories(bin_dir, ec);
  if (ec) return fail(ec.message());
  const auto target = bin_dir / "cc-switch.AppImage";
  std::filesystem::copy_file(package, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  const bool target_is_text = is_utf8(target.native());
  if (target_is_text) run_and_ignore(processes, {"chmod", {"+x", target.native()}});

  const auto apps_dir = *home / ".local" / "share" / "applications";
  std::filesystem::create_directories(apps_dir, ec);
  if (ec) return fail(ec.message());
  if (auto written = write_whole_file(apps_dir / "cc-switch.desktop", desktop_entry(target.native())); !written)
    return written;
  run_and_ignore(processes, {"update-desktop-database", {apps_dir.native()}});
  run_and_ignore(processes, {"xdg-mime", {"default", "cc-switch.desktop", "x-scheme-handler/ccswitch"}});

  if (target_is_text) {
    if (auto started = processes.start_detached({target.native(), {}}); !started) {
      const std::string path = target.native();
      return fail("CC-switch 已放置到 " + path + "，但启动失败：" + started.error().message + "。\n" +
                  "常见原因：系统缺少 AppImage 运行所需的 libfuse2。\n" +
                  "请运行: sudo apt install libfuse2 （Ubuntu/Debian）或 sudo dnf install fuse-libs （Fedora）后，手动运行 " + path);
    }
  }
  report(channel, STEP, RUNNING, 98, "CC-switch 已安装：" + target.native());
  return {};
}

}  // namespace installer
