#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <glib.h>

#include "installer/ccswitch_placement.hpp"
#include "installer/provider_import.hpp"
#include "support.hpp"

namespace {

using namespace testing_support;

const std::string ENTRY_TEMPLATE =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=CC-Switch\n"
    "Comment=Claude/Codex provider switcher\n"
    "Exec=\"{path}\" %u\n"
    "Icon=cc-switch\n"
    "Terminal=false\n"
    "Categories=Utility;Development;\n"
    "MimeType=x-scheme-handler/ccswitch;\n";

std::string entry_for(const std::string& exec_path) {
  std::string e = ENTRY_TEMPLATE;
  e.replace(e.find("{path}"), 6, exec_path);
  return e;
}

// The entry for a program path holding "%": a shell runs the program as its "$0".
std::string entry_through_shell(const std::string& exec_path) {
  std::string e = entry_for(exec_path);
  const std::string exec = "Exec=\"";
  e.replace(e.find(exec), exec.size(), R"(Exec=/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" ")");
  return e;
}

// The argument vector of a finished child process started with `argv`, and its exit status.
int run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process ids a fake program noted, one a line.
std::vector<pid_t> noted_pids(const fs::path& file) {
  std::vector<pid_t> out;
  for (const auto& line : lines_of(read_file(file))) out.push_back(std::stoi(line));
  return out;
}

// Running (not a zombie) and not a child of ours.
bool runs_on_detached(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const char state = stat[stat.rfind(')') + 2];
  return state != 'Z' && state != 'X' && std::stoi(stat.substr(stat.rfind(')') + 4)) != ::getpid();
}

class Placement : public EngineEnvironment {
 protected:
  void SetUp() override {
    EngineEnvironment::SetUp();
    fake_desktop_programs();
    package_ = tmp() / "codex-installer" / "cc-switch.AppImage";
    // The package notes each start, with its arguments, in a file outside HOME.
    write_file(package_, "#!/bin/sh\necho \"started:$*\" >> '" + started_log().string() + "'\n",
               fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::path started_log() const { return root() / "started.log"; }
  Result<void> place(Recorder& r) {
    watch_.started.reset();
    return installer::finalize_ccswitch_install(package_, r.channel, *runner_, watch_);
  }
  fs::path target() const { return home() / ".local/bin/cc-switch.AppImage"; }
  // The new file is made executable before it is renamed over the target: chmod sees it under its
  // temporary name beside the target.
  bool is_chmod_of_new_file(const std::string& call, const fs::path& bin) const {
    const std::string head = "chmod|+x|" + (bin / ".cc-switch.AppImage.new-").string();
    return call.starts_with(head) && call.size() > head.size();
  }
  std::vector<std::string> leftovers(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".new-") != std::string::npos) out.push_back(e.path().filename());
    return out;
  }

  fs::path package_;
  installer::StartWatch watch_{1000ms, std::nullopt};
  std::shared_ptr<installer::ProcessRunner> runner_ = installer::system_process_runner();
};

TEST_F(Placement, WritesProgramAndEntryRegistersAndStarts) {
  Recorder r;
  ASSERT_TRUE(place(r));
  const fs::path target = home() / ".local/bin/cc-switch.AppImage";
  const fs::path apps = home() / ".local/share/applications";
  EXPECT_EQ(r.records, (std::vector<Record>{{"ccswitch", "running", 95, "正在安装 CC-switch（Linux AppImage）..."},
                                            {"ccswitch", "running", 98, "CC-switch 已安装：" + target.string()}}));
  EXPECT_EQ(read_file(target), read_file(package_));
  EXPECT_TRUE(fs::exists(package_)) << "the download stays for the cleanup step";
  EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_file(apps / "cc-switch.desktop"), entry_for(target.string()));
  const auto made = calls();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_TRUE(is_chmod_of_new_file(made[0], target.parent_path())) << made[0];
  EXPECT_EQ(std::vector<std::string>(made.begin() + 1, made.end()),
            (std::vector<std::string>{"update-desktop-database|" + apps.string(),
                                      "xdg-mime|default|cc-switch.desktop|x-scheme-handler/ccswitch"}));
  EXPECT_TRUE(leftovers(target.parent_path()).empty());
  EXPECT_TRUE(leftovers(apps).empty());
  ASSERT_TRUE(watch_.started.has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(started_log()); }));
  EXPECT_EQ(read_file(started_log()), "started:\n") << "started once, with no arguments";
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no zombie left behind";
}

// What the desktop reads back from the entry: GLib's strict key-file reader, then its shell-style
// argument split, then the field codes ("%%" is a literal "%", "%u" the link).
std::vector<std::string> exec_as_the_desktop_reads_it(const std::string& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error))
    return {std::string("load failed: ") + error->message};
  g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  if (exec == nullptr) return {std::string("no Exec: ") + error->message};
  gint argc = 0;
  g_auto(GStrv) argv = nullptr;
  if (!g_shell_parse_argv(exec, &argc, &argv, &error)) return {std::string("split failed: ") + error->message};
  std::vector<std::string> out;
  for (gint i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg != "%u")
      for (auto p = arg.find("%%"); p != std::string::npos; p = arg.find("%%", p + 1)) arg.erase(p, 1);
    out.push_back(arg);
  }
  return out;
}

// desktop-file-validate's verdict: its exit status and every line it printed.
std::pair<int, std::string> validate(const fs::path& entry) {
  std::string quoted = "'";
  for (char c : entry.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string command = "/usr/bin/desktop-file-validate " + quoted + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot run desktop-file-validate"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) output += buf;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(Placement, ExecLineQuotesUnusualHomes) {
  ASSERT_TRUE(fs::exists("/usr/bin/desktop-file-validate")) << "scripts/install-deps.sh installs desktop-file-utils";
  struct Case {
    const char* name;
    std::string home;
    std::string exec_home;  // as it must appear inside the quotes, in the file
    bool through_shell = false;
  };
  const Case cases[] = {
      {"spaces", "my home", "my home"},
      {"chinese", "用户 目录", "用户 目录"},
      {"quote", "a\"b", R"(a\\"b)"},
      {"dollar", "$HOME", R"(\\$HOME)"},
      {"backtick", "`x`", R"(\\`x\\`)"},
      {"backslash", "a\\b", R"(a\\\\b)"},
      {"backslash_before_quote", "a\\\"", R"(a\\\\\\")"},
      {"trailing_backslash", "a\\", R"(a\\\\)"},
      {"percent", "100%u", "100%%u", true},
      {"everything", "'a' \"b\" $c `d` \\e %f ;&|<>*?#()~", R"('a' \\"b\\" \\$c \\`d\\` \\\\e %%f ;&|<>*?#()~)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path h = root() / c.home;
    fs::create_directories(h);
    ::setenv("HOME", h.c_str(), 1);
    Recorder r;
    ASSERT_TRUE(place(r));
    const fs::path entry_path = h / ".local/share/applications/cc-switch.desktop";
    const std::string entry = read_file(entry_path);
    const std::string exec_path = (root() / c.exec_home).string() + "/.local/bin/cc-switch.AppImage";
    EXPECT_EQ(entry, c.through_shell ? entry_through_shell(exec_path) : entry_for(exec_path));
    const std::string target = (h / ".local/bin/cc-switch.AppImage").string();
    EXPECT_EQ(exec_as_the_desktop_reads_it(entry),
              c.through_shell ? (std::vector<std::string>{"/bin/sh", "-c", R"(exec "$0" "$@")", target, "%u"})
                              : (std::vector<std::string>{target, "%u"}));
    const auto [status, output] = validate(entry_path);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
    EXPECT_EQ(read_file(h / ".local/bin/cc-switch.AppImage"), read_file(package_));
  }
}

// GIO itself loads the entry and launches it, from the menu (no link) and as the handler of a link:
// exactly the program, with exactly the link, for every home the installer accepts.
TEST_F(Placement, GioLaunchesTheEntryInAnyHome) {
  write_file(package_,
             "#!/bin/sh\n{ printf 'exe=%s\\n' \"$0\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } >> '" +
                 started_log().string() + "'\n");
  const std::string link =
      "ccswitch://v1/import?resource=provider&app=claude&name=Brisel&apiKey=sk%2Ba%25u%20b&endpoint=https%3A%2F%2Fr";
  const std::pair<const char*, std::string> homes[] = {
      {"plain", "home"},
      {"percent", "100%"},
      {"field_code", "100%u"},
      {"percents", "%%f %U"},
      {"percent_and_shell_characters", "a%b \"c\" $d `e` \\f 'g' =h"},
      {"spaces_and_chinese", "用户 目录"},
  };
  for (const auto& [name, home] : homes) {
    SCOPED_TRACE(name);
    const fs::path h = root() / "gio" / home;
    fs::create_directories(h);
    ::setenv("HOME", h.c_str(), 1);
    Recorder r;
    ASSERT_TRUE(place(r));
    ASSERT_TRUE(eventually([&] { return fs::exists(started_log()); }));
    const std::string target = (h / ".local/bin/cc-switch.AppImage").string();
    const std::string entry = (h / ".local/share/applications/cc-switch.desktop").string();
    for (const std::optional<std::string>& uri : {std::optional<std::string>(link), std::optional<std::string>()}) {
      fs::remove(started_log());
      std::vector<std::string> args{GIO_LAUNCH, entry};
      if (uri) args.push_back(*uri);
      ASSERT_EQ(run_child(args), 0) << "GIO did not take the entry";
      ASSERT_TRUE(eventually([&] { return read_file(started_log()).ends_with("\n"); }));
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(read_file(started_log()), "exe=" + target + "\n" + (uri ? "arg=" + *uri + "\n" : ""));
    }
  }
}

// chmod's outcome is ignored: missing or failing, the placed program is still executable.
TEST_F(Placement, ProgramIsExecutableWithoutChmod) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"no_chmod", [&] { fs::remove(bin() / "chmod"); }},
      {"chmod_fails", [&] { fake_program("chmod", "exit 1"); }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    std::error_code ec;
    fs::remove(target(), ec);
    fs::remove(started_log(), ec);
    arrange();
    fs::permissions(package_, fs::perms::owner_read | fs::perms::owner_write);
    Recorder r;
    auto placed = place(r);
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(r.records.back().progress, 98);
    ASSERT_TRUE(eventually([&] { return fs::exists(started_log()); })) << "the program did not run";
  }
  // A readable package becomes executable for all who may read it, as chmod +x would make it.
  fs::permissions(package_,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  Recorder r;
  ASSERT_TRUE(place(r));
  EXPECT_EQ(static_cast<int>(fs::status(target()).permissions()), 0755);
}

// Desktop helpers that never return hold the placement for their limit only, and are left running:
// not killed, and not our zombies.
TEST_F(Placement, HangingHelpersAreLeftRunning) {
  const fs::path pids = root() / "helpers.pid";
  for (const char* name : {"update-desktop-database", "xdg-mime"})
    fake_program(name, "echo $$ >> '" + pids.string() + "'; exec /bin/sleep 30");
  watch_.helper_limit = 300ms;
  watch_.limit = 200ms;
  Recorder r;
  const auto start = std::chrono::steady_clock::now();
  auto placed = place(r);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(r.records.back().progress, 98);
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 600ms + 1s);
  const auto helpers = noted_pids(pids);
  ASSERT_EQ(helpers.size(), 2u);
  for (pid_t pid : helpers) {
    EXPECT_TRUE(runs_on_detached(pid)) << pid;
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child or zombie of ours is left";
}

TEST_F(Placement, MissingDesktopHelpersAreIgnored) {
  for (const char* missing : {"xdg-mime", "update-desktop-database"}) {
    SCOPED_TRACE(missing);
    fake_desktop_programs();
    fs::remove(bin() / missing);
    Recorder r;
    ASSERT_TRUE(place(r));
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[1].progress, 98);
  }
}

TEST_F(Placement, UnstartablePackageGivesTheThreeLineText) {
  write_file(package_, std::string("\x01\x02\x03 this is not a program", 25));
  Recorder r;
  auto placed = place(r);
  ASSERT_FALSE(placed);
  const std::string path = (home() / ".local/bin/cc-switch.AppImage").string();
  EXPECT_EQ(
      placed.error().message,
      "CC-switch 已放置到 " + path +
          "，但启动失败：Exec format error。\n"
          "常见原因：系统缺少 AppImage 运行所需的 libfuse2。\n"
          "请运行: sudo apt install libfuse2 （Ubuntu/Debian）或 sudo dnf install fuse-libs （Fedora）后，手动运行 " +
          path);
  ASSERT_EQ(r.records.size(), 1u) << "no 98 record after a failed start";
  EXPECT_TRUE(fs::exists(home() / ".local/share/applications/cc-switch.desktop")) << "nothing is undone";
}

// Mounts a small tmpfs on `dir` for the length of a test (root only): a disk that fills up.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& dir, const char* size = "size=16k") : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST_F(Placement, FailedCopyStopsBeforeEverythingElse) {
  // Larger than the disk the program directory sits on.
  write_file(package_, "#!/bin/sh\n" + std::string(std::size_t{64} * 1024, '#') + "\n");
  SmallDisk disk(home() / ".local/bin");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  write_file(target(), "old complete program");
  Recorder r;
  auto placed = place(r);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "写入文件 " + target().string() + " 失败：No space left on device");
  EXPECT_TRUE(calls().empty()) << "no chmod, no registration";
  EXPECT_FALSE(fs::exists(home() / ".local/share/applications/cc-switch.desktop"));
  EXPECT_EQ(r.records.size(), 1u);
  EXPECT_EQ(read_file(target()), "old complete program") << "the target is never cut short";
  EXPECT_TRUE(leftovers(target().parent_path()).empty());
}

// A target that cannot be replaced (a directory of that name) fails at the rename: the new file was
// already made executable, and is removed again; nothing is registered.
TEST_F(Placement, UnreplaceableTargetFailsBeforeTheEntry) {
  fs::create_directories(target() / "occupied");
  Recorder r;
  auto placed = place(r);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "写入文件 " + target().string() + " 失败：Is a directory");
  const auto made = calls();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(is_chmod_of_new_file(made[0], target().parent_path())) << made[0];
  EXPECT_FALSE(fs::exists(home() / ".local/share/applications/cc-switch.desktop"));
  EXPECT_EQ(r.records.size(), 1u);
  EXPECT_TRUE(leftovers(target().parent_path()).empty());
}

// A desktop entry that cannot be written ends the placement with the file system's own words, before
// the desktop is asked to register it.
TEST_F(Placement, UnwritableEntryGivesTheFileSystemsDescription) {
  const fs::path apps = home() / ".local/share/applications";
  std::unique_ptr<SmallDisk> disk;
  const std::string entry = (apps / "cc-switch.desktop").string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"disk_full",
       [&] {
         disk = std::make_unique<SmallDisk>(apps, "size=4k,nr_inodes=3");
         // Fill the disk up to its last byte; the new entry then cannot be written.
         std::ofstream(apps / "filler", std::ios::binary) << std::string(std::size_t{64} * 1024, 'x');
       },
       "写入文件 " + entry + " 失败：No space left on device"},
      {"entry_is_a_directory", [&] { fs::create_directories(apps / "cc-switch.desktop"); },
       "写入文件 " + entry + " 失败：Is a directory"},
      {"directory_is_a_file",
       [&] {
         fs::create_directories(apps.parent_path());
         write_file(apps, "x");
       },
       "无法创建目录 " + apps.string() + "：Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk.reset();
    std::error_code ec;
    fs::remove_all(home() / ".local", ec);
    fs::remove(calls_log(), ec);
    c.arrange();
    if (disk && !disk->mounted()) {
      std::cout << "skipped " << c.name << ": needs root to mount a small tmpfs\n";
      continue;
    }
    Recorder r;
    auto placed = place(r);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, c.expected);
    const auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(is_chmod_of_new_file(made[0], home() / ".local/bin")) << made[0];
    EXPECT_EQ(r.records.size(), 1u);
  }
  disk.reset();
}

// A program directory that cannot be made names itself.
TEST_F(Placement, ProgramDirectoryThatIsAFileIsNamed) {
  write_file(home() / ".local", "x");
  Recorder r;
  auto placed = place(r);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "无法创建目录 " + (home() / ".local/bin").string() + "：Not a directory");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(r.records.size(), 1u);
}

TEST_F(Placement, SecondPlacementReplacesProgramAndEntry) {
  Recorder first;
  ASSERT_TRUE(place(first));
  write_file(package_, "#!/bin/sh\necho \"second:$*\" >> '" + started_log().string() + "'\n");
  Recorder second;
  ASSERT_TRUE(place(second));
  EXPECT_EQ(read_file(home() / ".local/bin/cc-switch.AppImage"), read_file(package_));
  ASSERT_TRUE(eventually([&] { return read_file(started_log()).find("second:") != std::string::npos; }));
}

// Re-installing while CC-switch runs from the target: a running program cannot be opened for
// writing ("Text file busy"), so the new program must arrive by rename. The running process keeps
// its old file, and the target holds the new bytes.
TEST_F(Placement, ReplacesARunningProgram) {
  fs::create_directories(target().parent_path());
  fs::copy_file("/bin/sleep", target());
  const std::string old_bytes = read_file(target());
  pid_t running = 0;
  char* argv[] = {const_cast<char*>(target().c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawn(&running, target().c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(eventually([&] { return fs::read_symlink("/proc/" + std::to_string(running) + "/exe") == target(); }));
  {
    // Proof that the system refuses to write into it, as on a user's desktop.
    const int fd = ::open(target().c_str(), O_WRONLY);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, ETXTBSY);
    if (fd >= 0) ::close(fd);
  }

  Recorder r;
  auto placed = place(r);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(read_file(target()), read_file(package_));
  EXPECT_NE(fs::status(target()).permissions() & fs::perms::owner_exec, fs::perms::none);
  int status = 0;
  EXPECT_EQ(::waitpid(running, &status, WNOHANG), 0) << "the old program was disturbed";
  EXPECT_EQ(read_file("/proc/" + std::to_string(running) + "/exe"), old_bytes) << "it runs on from its old file";
  EXPECT_TRUE(leftovers(target().parent_path()).empty());
  ::kill(running, SIGKILL);
  ::waitpid(running, &status, 0);
}

// Both files are replaced by rename, never rewritten in place: a second name for the old file
// still shows the old contents afterwards.
TEST_F(Placement, ProgramAndEntryAreReplacedNotRewritten) {
  const fs::path apps = home() / ".local/share/applications";
  write_file(target(), "old program");
  write_file(apps / "cc-switch.desktop", "old entry");
  fs::create_hard_link(target(), root() / "old-program");
  fs::create_hard_link(apps / "cc-switch.desktop", root() / "old-entry");
  // Leftovers of a run killed during placement.
  write_file(target().parent_path() / ".cc-switch.AppImage.new-4242-0", "half a progr");
  write_file(apps / ".cc-switch.desktop.new-4242-0", "[Desktop En");
  // The fake chmod sees the new file complete while the target still holds the old program.
  fake_program("chmod", "/usr/bin/cmp -s \"$2\" '" + package_.string() + "' && /usr/bin/cmp -s '" + target().string() +
                            "' '" + (root() / "old-program").string() + "' && echo complete-before-rename >> '" +
                            (root() / "order.log").string() + "'; exec /bin/chmod \"$@\"");
  Recorder r;
  ASSERT_TRUE(place(r));
  EXPECT_EQ(read_file(root() / "old-program"), "old program");
  EXPECT_EQ(read_file(root() / "old-entry"), "old entry");
  EXPECT_EQ(read_file(target()), read_file(package_));
  EXPECT_EQ(read_file(apps / "cc-switch.desktop"), entry_for(target().string()));
  EXPECT_EQ(read_file(root() / "order.log"), "complete-before-rename\n");
  EXPECT_TRUE(leftovers(target().parent_path()).empty());
  EXPECT_TRUE(leftovers(apps).empty());
  // A new desktop entry gets the same mode as a file the installer simply creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(apps / "cc-switch.desktop").permissions()), 0666 & ~mask);
}

// A ~/.local/bin that links to another folder keeps working and stays a link.
TEST_F(Placement, SymlinkedProgramDirectoryStaysALink) {
  const fs::path real = root() / "real-bin";
  fs::create_directories(real);
  fs::create_directories(home() / ".local");
  fs::create_directory_symlink(real, home() / ".local/bin");
  write_file(real / "cc-switch.AppImage", "old program");
  Recorder r;
  ASSERT_TRUE(place(r));
  EXPECT_TRUE(fs::is_symlink(home() / ".local/bin"));
  EXPECT_EQ(fs::read_symlink(home() / ".local/bin"), real);
  EXPECT_EQ(read_file(real / "cc-switch.AppImage"), read_file(package_));
  EXPECT_EQ(read_file(home() / ".local/share/applications/cc-switch.desktop"), entry_for(target().string()));
  EXPECT_EQ(r.records.back(), (Record{"ccswitch", "running", 98, "CC-switch 已安装：" + target().string()}));
  EXPECT_TRUE(leftovers(real).empty());
  ASSERT_TRUE(eventually([&] { return fs::exists(started_log()); })) << "started through the link";
}

// A package that starts and at once ends: an error status within the watch is a failed start
// (with the program's own first error line when it printed one); status 0 is a hand-over to a
// running instance; a program still running when the watch ends has started.
TEST_F(Placement, ProgramThatEndsAtOnce) {
  const std::string path = target().string();
  const auto failure = [&](const std::string& error) {
    return "CC-switch 已放置到 " + path + "，但启动失败：" + error +
           "。\n"
           "常见原因：系统缺少 AppImage 运行所需的 libfuse2。\n"
           "请运行: sudo apt install libfuse2 （Ubuntu/Debian）或 sudo dnf install fuse-libs （Fedora）后，手动运行 " +
           path;
  };
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // empty: placement succeeds
  };
  const Case cases[] = {
      {"fuse_missing",
       "echo 'to stdout' ; printf '\\n  dlopen(): error loading libfuse.so.2\\n\\nAppImages require FUSE to run.\\n' "
       ">&2; exit 1",
       failure("程序立即退出，退出码 1（dlopen(): error loading libfuse.so.2）")},
      {"silent_error", "exit 127", failure("程序立即退出，退出码 127")},
      {"killed", "kill -9 $$", failure("程序立即退出，退出码 137")},
      {"odd_bytes", "printf '\\033[31mbad \\377 byte\\n' >&2; exit 2",
       failure("程序立即退出，退出码 2（[31mbad ? byte）")},
      {"hands_over", "echo 'already running' >&2; exit 0", ""},
      {"keeps_running", "/bin/sleep 3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(package_, "#!/bin/sh\n" + c.script + "\n");
    const bool runs_on = std::string(c.name) == "keeps_running";
    watch_.limit = runs_on ? 600ms : 5000ms;
    Recorder r;
    const auto start = std::chrono::steady_clock::now();
    auto placed = place(r);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.error.empty()) {
      ASSERT_TRUE(placed) << placed.error().message;
      EXPECT_EQ(r.records.back().progress, 98);
    } else {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error().message, c.error);
      EXPECT_EQ(r.records.size(), 1u) << "no 98 record after a failed start";
    }
    ASSERT_TRUE(watch_.started.has_value());
    if (runs_on)
      EXPECT_LT(took, 2000ms) << "waited much longer than the watch";
    else
      EXPECT_LT(took, 2500ms) << "did not stop watching when the program ended";
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child, no zombie";
  }
}

// A home whose path cannot stand in the desktop entry ends the step before anything is placed: a line
// break would add keys to the entry, and a path that is not UTF-8 cannot be written into it.
TEST_F(Placement, HomeThatCannotStandInTheEntryIsRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"line_break", "home\nMimeType=x-scheme-handler/https;"},
      {"carriage_return", "home\r"},
      {"tab", "ho\tme"},
      {"escape", "home\x1b[31m"},
      {"delete", "home\x7f"},
      {"c1_control", "home\xc2\x85"},
      {"not_utf8", "home\xff"},
      {"truncated_utf8", "home\xe5\xaf"},
  };
  for (const auto& [name, home] : cases) {
    SCOPED_TRACE(name);
    const fs::path h = root() / home;
    fs::create_directories(h);
    ::setenv("HOME", h.c_str(), 1);
    Recorder r;
    auto placed = place(r);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, "主目录路径包含控制字符或不是有效的 UTF-8 文本，无法安装 CC-switch");
    EXPECT_FALSE(fs::exists(h / ".local")) << "nothing placed";
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(r.records.size(), 1u);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(started_log()));
}

TEST_F(Placement, NonUtf8PackagePathIsRefused) {
  package_ = tmp() / "bad\xfe" / "cc-switch.AppImage";
  write_file(package_, "#!/bin/sh\n");
  Recorder r;
  auto placed = place(r);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "安装包路径包含非法字符");
  EXPECT_TRUE(r.records.empty());
}

TEST(Pct, EncodesAllButUnreserved) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"x y/z:1", "x%20y%2Fz%3A1"},
      {"密", "%E5%AF%86"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+/=&%?#", "%2B%2F%3D%26%25%3F%23"},
      {"", ""},
      {std::string("\0\xff", 2), "%00%FF"},
      {"Brisel", "Brisel"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer::pct(c.in), c.out) << c.in;
}

TEST(DeepLink, ExactTextAndParameterOrder) {
  const std::string key = "sk+a/b=c d密";
  const std::string endpoint = "https://api.brisel.example/v1";
  const std::string encoded = "apiKey=sk%2Ba%2Fb%3Dc%20d%E5%AF%86&endpoint=https%3A%2F%2Fapi.brisel.example%2Fv1";
  EXPECT_EQ(installer::build_provider_deeplink("claude", "https://brisel.example", key, endpoint, std::nullopt),
            "ccswitch://v1/import?resource=provider&app=claude&name=Brisel&homepage=https%3A%2F%2Fbrisel.example&" +
                encoded + "&enabled=true");
  EXPECT_EQ(
      installer::build_provider_deeplink("codex", "https://brisel.example", key, endpoint, std::string("gpt-5.5")),
      "ccswitch://v1/import?resource=provider&app=codex&name=Brisel&homepage=https%3A%2F%2Fbrisel.example&" + encoded +
          "&enabled=true&model=gpt-5.5");
  EXPECT_EQ(installer::build_provider_deeplink("claude", "h", "", "e", std::nullopt),
            "ccswitch://v1/import?resource=provider&app=claude&name=Brisel&homepage=h&apiKey=&endpoint=e&enabled=true");
}

class Import : public EngineEnvironment {
 protected:
  void SetUp() override {
    EngineEnvironment::SetUp();
    settings = installer::Settings::from_build();
    settings.provider_homepage = "https://brisel.example";
  }
  Result<void> import(Recorder& r, const std::string& key, const std::string& endpoint, bool codex) {
    auto client = installer::HttpClient::create({});
    const fs::path dir = tmp();
    const installer::RunContext ctx{settings, td.deps, *client, dir, r.channel};
    return installer::import_providers_via_deeplink(
        ctx, key, endpoint, codex ? installer::ImportApps::claude_and_codex : installer::ImportApps::claude);
  }
  installer::Settings settings;
  TestDependencies td;
};

TEST_F(Import, OpensOneOrTwoLinksWithPauses) {
  fake_program("xdg-open", "exit 4");  // its exit status is not examined
  const std::string key = "sk-+/= 中文";
  const std::string endpoint = "https://relay.example/v1";
  const std::string params =
      "&name=Brisel&homepage=https%3A%2F%2Fbrisel.example&apiKey=sk-%2B%2F%3D%20%E4%B8%AD%E6%96%87"
      "&endpoint=https%3A%2F%2Frelay.example%2Fv1&enabled=true";
  struct Case {
    bool codex;
    std::vector<Record> records;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> pauses;
  };
  const Case cases[] = {
      {false,
       {{"config", "running", 40, "导入 Claude Code 供应商..."}},
       {"xdg-open|ccswitch://v1/import?resource=provider&app=claude" + params},
       {1000ms}},
      {true,
       {{"config", "running", 40, "导入 Claude Code 供应商..."}, {"config", "running", 70, "导入 Codex 供应商..."}},
       {"xdg-open|ccswitch://v1/import?resource=provider&app=claude" + params,
        "xdg-open|ccswitch://v1/import?resource=provider&app=codex" + params + "&model=gpt-5.5"},
       {1000ms, 2000ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codex);
    fs::remove(calls_log());
    td.pauses.clear();
    Recorder r;
    ASSERT_TRUE(import(r, key, endpoint, c.codex));
    EXPECT_EQ(r.records, c.records);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(td.pauses, c.pauses);
  }
}

TEST_F(Import, MissingOpenerEndsTheImport) {
  Recorder r;
  auto done = import(r, "k", "https://relay.example/v1", true);
  ASSERT_FALSE(done);
  EXPECT_EQ(
      done.error().message,
      "无法唤起 CC-switch（打开 ccswitch:// 链接失败）：No such file or directory。请确认 CC-switch 已正确安装。");
  EXPECT_EQ(r.records, (std::vector<Record>{{"config", "running", 40, "导入 Claude Code 供应商..."}}))
      << "the Codex link is not tried";
  EXPECT_EQ(td.pauses, (std::vector<std::chrono::milliseconds>{1000ms}));
}

// xdg-open without a desktop it knows runs CC-switch itself and stays: each link is waited for at
// most the opener limit, the pauses stay as they are, and the openers run on, not our zombies.
TEST_F(Import, HangingOpenerIsLeftRunning) {
  const fs::path pids = root() / "openers.pid";
  fake_program("xdg-open", "echo $$ >> '" + pids.string() + "'; exec /bin/sleep 30");
  settings.opener_limit = 300ms;
  Recorder r;
  const auto start = std::chrono::steady_clock::now();
  auto done = import(r, "k", "https://relay.example/v1", true);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(r.records.size(), 2u);
  EXPECT_EQ(td.pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 600ms + 1s);
  const auto openers = noted_pids(pids);
  ASSERT_EQ(openers.size(), 2u);
  for (pid_t pid : openers) {
    EXPECT_TRUE(runs_on_detached(pid)) << pid;
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child or zombie of ours is left";
}

TEST_F(Import, RealPausesComeFromSettings) {
  fake_program("xdg-open");
  settings.first_link_pause = 30ms;
  settings.second_link_pause = 60ms;
  td.deps.sleep = installer::default_dependencies().sleep;
  Recorder r;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(import(r, "k", "e", true));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

}  // namespace
