#include "installer/ccswitch_placement.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/unique_fd.hpp"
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

std::string read_failure(const std::filesystem::path& path, int err) {
  return "读取文件 " + path.string() + " 失败：" + os_error(err);
}

// A new file beside `target` (same directory, so the same file system) that is renamed over it
// once complete: the target is at every moment either the old complete file or the new one, and a
// running program keeps running from the old file. A name that a killed run left behind is removed
// before a new one is made (placements never overlap: see PlacementLock). Every failure names the
// target.
class Replacement {
 public:
  static Result<Replacement> create(const std::filesystem::path& target) {
    remove_leftovers(target);
    const std::string stem = "." + target.filename().string() + NEW_SUFFIX + std::to_string(::getpid()) + "-";
    for (unsigned n = 0;; ++n) {
      auto path = target.parent_path() / (stem + std::to_string(n));
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd) return Replacement(target, std::move(path), std::move(fd));
      if (errno != EEXIST || n > 100) return fail(write_failure(target, errno));
    }
  }
  Replacement(Replacement&& o) noexcept
      : target_(std::move(o.target_)),
        path_(std::move(o.path_)),
        fd_(std::move(o.fd_)),
        done_(std::exchange(o.done_, true)) {}
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  Replacement& operator=(Replacement&&) = delete;
  // Anything not renamed into place is removed again.
  ~Replacement() {
    fd_.reset();
    if (!done_) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }

  Result<void> write(std::string_view text) { return check(write_all(fd_.get(), text)); }
  Result<void> set_mode(mode_t mode) { return check(::fchmod(fd_.get(), mode) == 0 ? 0 : errno); }
  // Sets the execute bits for everyone who may read the file, as `chmod +x` would have, unless they
  // are there already.
  Result<void> make_executable() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return check(errno);
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = ((mode & 0444) >> 2) | 0100;
    if ((mode & wanted) == wanted) return {};
    return set_mode(mode | wanted);
  }
  // Flushes the bytes to the disk and closes; a failure, the final write-back included, is the
  // system's own description.
  Result<void> finish() {
    const bool synced = ::fsync(fd_.get()) == 0;
    const int err = errno;
    if (fd_.close() != 0) return check(errno);
    if (!synced) return check(err);
    return {};
  }
  Result<void> rename_into_place() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return check(errno);
    done_ = true;
    // The new name itself reaches the disk with the directory.
    if (UniqueFd dir(::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
      (void)::fsync(dir.get());
    return {};
  }

 private:
  static constexpr const char* NEW_SUFFIX = ".new-";
  Replacement(std::filesystem::path target, std::filesystem::path path, UniqueFd fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}

  static std::string write_failure(const std::filesystem::path& target, int err) {
    return "写入文件 " + target.string() + " 失败：" + os_error(err);
  }
  Result<void> check(int err) const {
    if (err != 0) return fail(write_failure(target_, err));
    return {};
  }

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
  UniqueFd fd_;
  bool done_ = false;
};

// Held on the program directory for the whole placement: two installers with one home meet there
// even when their temporary directories differ, and the second stops instead of cleaning away the
// first one's new file. The system drops the lock when the process ends, however it ends.
class PlacementLock {
 public:
  static Result<PlacementLock> take(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory that cannot be opened for reading, or a file system without locks (some network
    // mounts), places as before.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return fail(RUN_IN_PROGRESS_TEXT);
    return PlacementLock(std::move(fd));
  }

 private:
  explicit PlacementLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

Result<void> make_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("无法创建目录 " + dir.string() + "：" + ec.message());
  return {};
}

// Copies the package into the new file with the package's permission bits.
Result<void> copy_into(const std::filesystem::path& package, Replacement& out) {
  UniqueFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(read_failure(package, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(read_failure(package, errno));
  TRY(out.set_mode(st.st_mode & 07777));
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_failure(package, errno));
    if (n == 0) return {};
    TRY(out.write(std::string_view(buf.data(), static_cast<std::size_t>(n))));
  }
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
  // GLib looks the program up before it turns "%%" back into "%", so it refuses an entry whose
  // program path holds one: such a path goes to a shell that only runs it, as its "$0".
  const std::string program = "\"" + quote_exec_arg(target_path) + "\"";
  const std::string exec = target_path.find('%') == std::string::npos
                               ? program
                               : "/bin/sh -c \"" + quote_exec_arg(R"(exec "$0" "$@")") + "\" " + program;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=CC-Switch\n"
         "Comment=Claude/Codex provider switcher\n"
         "Exec=" +
         exec +
         " %u\n"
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

  const auto bin_dir = *home / ".local" / "bin";
  TRY(make_directories(bin_dir));
  const auto lock = TRY(PlacementLock::take(bin_dir));
  const auto target = bin_dir / "cc-switch.AppImage";
  {
    auto program = TRY(Replacement::create(target));
    TRY(copy_into(package, program));
    // chmod's outcome is not trusted: without it a good program would be replaced by one that
    // cannot run.
    (void)processes.run({"chmod", {"+x", program.path().native()}}, Output::inherit);
    TRY(program.make_executable());
    TRY(program.finish());
    TRY(program.rename_into_place());
  }

  const auto apps_dir = *home / ".local" / "share" / "applications";
  TRY(make_directories(apps_dir));
  {
    auto entry = TRY(Replacement::create(apps_dir / "cc-switch.desktop"));
    TRY(entry.write(desktop_entry(target.native())));
    TRY(entry.finish());
    TRY(entry.rename_into_place());
  }
  // Their outcome is ignored, and a helper that hangs is left to itself after the limit.
  (void)processes.run_at_most({"update-desktop-database", {apps_dir.native()}}, watch.helper_limit);
  (void)processes.run_at_most({"xdg-mime", {"default", "cc-switch.desktop", "x-scheme-handler/ccswitch"}},
                              watch.helper_limit);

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
