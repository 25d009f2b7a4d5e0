#include "installer/ccswitch_placement.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "installer/engine.hpp"
#include "installer/write_all_posix.hpp"

namespace installer {
namespace {

constexpr Step STEP = Step::ccswitch;
constexpr StepStatus RUNNING = StepStatus::running;

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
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

// A new file beside `target` (same directory, so the same file system) that is renamed over it
// once complete: the target is at every moment either the old complete file or the new one, and a
// running program keeps running from the old file. A name that a killed run left behind is removed
// before a new one is made.
class Replacement {
 public:
  static Result<Replacement> create(const std::filesystem::path& target) {
    remove_leftovers(target);
    const std::string stem = "." + target.filename().string() + NEW_SUFFIX + std::to_string(::getpid()) + "-";
    for (unsigned n = 0;; ++n) {
      auto path = target.parent_path() / (stem + std::to_string(n));
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) return Replacement(target, std::move(path), fd);
      if (errno != EEXIST || n > 100) return fail(os_error(errno));
    }
  }
  Replacement(Replacement&& o) noexcept
      : target_(std::move(o.target_)),
        path_(std::move(o.path_)),
        fd_(std::exchange(o.fd_, -1)),
        done_(std::exchange(o.done_, true)) {}
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  Replacement& operator=(Replacement&&) = delete;
  // Anything not renamed into place is removed again.
  ~Replacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  Result<void> write(std::string_view text) {
    if (const int err = write_all(fd_, text); err != 0) return fail(os_error(err));
    return {};
  }
  // Flushes the bytes to the disk and closes; a failure, the final write-back included, is the
  // system's own description.
  Result<void> finish() {
    const int fd = std::exchange(fd_, -1);
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0) return fail(os_error(errno));
    if (!synced) return fail(os_error(err));
    return {};
  }
  Result<void> rename_into_place() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(os_error(errno));
    done_ = true;
    // The new name itself reaches the disk with the directory.
    if (const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  static constexpr const char* NEW_SUFFIX = ".new-";
  Replacement(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

  static void remove_leftovers(const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + NEW_SUFFIX;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(prefix) && !it->is_directory(ec)) ::unlink(it->path().c_str());
    }
  }

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool done_ = false;
};

// Copies the package into the new file with the package's permission bits.
Result<void> copy_into(const std::filesystem::path& package, Replacement& out) {
  const int in = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(os_error(errno));
  struct stat st {};
  Result<void> done;
  if (::fstat(in, &st) != 0 || ::fchmod(out.fd(), st.st_mode & 07777) != 0) done = fail(os_error(errno));
  std::vector<char> buf(1 << 20);
  while (done) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) done = fail(os_error(errno));
    if (n <= 0) break;
    done = out.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(in);
  return done;
}

// A line that the started program wrote, made fit for a message: valid UTF-8 without control
// characters, and not endless.
std::string printable(std::string line) {
  if (!is_utf8(line))
    for (char& c : line)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (line.size() > 300) {
    std::size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
    line = line.substr(0, cut) + "…";
  }
  return line;
}

std::string start_failure(const std::string& path, const std::string& error) {
  return "CC-switch 已放置到 " + path + "，但启动失败：" + error + "。\n" +
         "常见原因：系统缺少 AppImage 运行所需的 libfuse2。\n" +
         "请运行: sudo apt install libfuse2 （Ubuntu/Debian）或 sudo dnf install fuse-libs （Fedora）后，手动运行 " +
         path;
}

// The outcome of these desktop helpers is deliberately ignored; placement works without them.
void run_and_ignore(ProcessRunner& processes, const Command& command) { (void)processes.run(command, Output::inherit); }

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
         "Exec=\"" +
         quote_exec_arg(target_path) +
         "\" %u\n"
         "Icon=cc-switch\n"
         "Terminal=false\n"
         "Categories=Utility;Development;\n"
         "MimeType=x-scheme-handler/ccswitch;\n";
}

Result<void> finalize_ccswitch_install(const std::filesystem::path& package, Channel& channel, ProcessRunner& processes,
                                       StartWatch& watch) {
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
  {
    auto program = Replacement::create(target);
    if (!program) return std::unexpected(std::move(program.error()));
    if (auto copied = copy_into(package, *program); !copied) return copied;
    if (auto flushed = program->finish(); !flushed) return flushed;
    run_and_ignore(processes, {"chmod", {"+x", program->path().native()}});
    if (auto placed = program->rename_into_place(); !placed) return placed;
  }

  const auto apps_dir = *home / ".local" / "share" / "applications";
  std::filesystem::create_directories(apps_dir, ec);
  if (ec) return fail(ec.message());
  {
    auto entry = Replacement::create(apps_dir / "cc-switch.desktop");
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (auto written = entry->write(desktop_entry(target.native())); !written) return written;
    if (auto flushed = entry->finish(); !flushed) return flushed;
    if (auto placed = entry->rename_into_place(); !placed) return placed;
  }
  run_and_ignore(processes, {"update-desktop-database", {apps_dir.native()}});
  run_and_ignore(processes, {"xdg-mime", {"default", "cc-switch.desktop", "x-scheme-handler/ccswitch"}});

  // A program that exits with an error at once did not start either: typically the AppImage
  // runtime finding no FUSE. An exit with status 0 is a second instance handing over to a first.
  watch.started = std::chrono::steady_clock::now();
  auto started = processes.start_watched({target.native(), {}}, watch.limit);
  if (!started) return fail(start_failure(target.native(), started.error().message));
  if (const auto& ended = *started; ended && ended->exit_code != 0) {
    std::string error = "程序立即退出，退出码 " + std::to_string(ended->exit_code);
    if (!ended->first_error_line.empty()) error += "（" + printable(ended->first_error_line) + "）";
    return fail(start_failure(target.native(), error));
  }
  report(channel, STEP, RUNNING, 98, "CC-switch 已安装：" + target.native());
  return {};
}

}  // namespace installer
