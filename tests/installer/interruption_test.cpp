// Runs of the real engine in processes of their own (engine_run_driver): killed at several points
// and followed by a clean run, and two at once. The outside world is the loopback GitHub stand-in
// and fake desktop programs, as in the other engine tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <set>

#include "github_world.hpp"

namespace {

using namespace testing_support;

// One driver process; its output lines are collected as they come.
class Driver {
 public:
  explicit Driver(const fs::path& settings) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char* argv[] = {const_cast<char*>(ENGINE_RUN_DRIVER), const_cast<char*>(settings.c_str()), nullptr};
    const int rc = ::posix_spawn(&pid_, ENGINE_RUN_DRIVER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start the driver");
    }
    reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
  }
  ~Driver() {
    if (pid_ > 0) kill();
    reader_.join();
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Waits for a line that satisfies `match`; the lines so far when it does not come in time.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_)
        if (match(line)) return true;
      return closed_;
    }) && std::ranges::any_of(lines_, match);
  }
  bool saw_record(const std::string& step, int progress) {
    return wait_for([&](const nlohmann::json& l) {
      return l.contains("message") && l["message"]["taskId"] == step && l["message"]["progress"] == progress;
    });
  }
  // Waits for the driver to end by itself; its exit status.
  int finish() {
    int status = 0;
    ::waitpid(std::exchange(pid_, 0), &status, 0);
    reader_.join();
    reader_ = std::thread([] {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(std::exchange(pid_, 0), nullptr, 0);
  }
  std::vector<nlohmann::json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<Record> records() {
    std::vector<Record> out;
    for (const auto& l : lines()) {
      if (!l.contains("message")) continue;
      const auto& m = l["message"];
      out.push_back({m["taskId"], m["status"], m["progress"].get<int>(),
                     m["log"].is_null() ? std::nullopt : std::optional<std::string>(m["log"].get<std::string>())});
    }
    return out;
  }
  std::optional<nlohmann::json> outcome() {
    for (const auto& l : lines())
      if (l.contains("result") || l.contains("error")) return l;
    return std::nullopt;
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        auto line = nlohmann::json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  bool closed_ = false;
};

const std::string OLD_PROGRAM = "#!/bin/sh\n# the CC-switch of an earlier installation\n";

class SeparateRuns : public EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    fake_desktop_programs();
    world = std::make_unique<World>();
    serve_latest_release();
    settings_file = root() / "settings.json";
    const auto& s = world->settings;
    std::ofstream(settings_file) << json{
        {"api", s.github_api_base},
        {"web", s.github_web_base},
        {"repo", s.ccswitch_repo},
        {"mirrors", s.mirrors},
        {"fallbackSha256", s.fallback_sha256},
        {"homepage", "https://brisel.example"},
        {"timeoutMs", 8000},
        {"pauseMs", 50}}.dump();
  }
  void TearDown() override {
    world.reset();
    EngineEnvironment::TearDown();
  }

  void serve_latest_release(Reply package = {200, PACKAGE}) {
    world->replies.clear();
    world->on(world->api, LOOKUP_PATH, {200, good_release(*world)});
    world->on_mirror(0, world->latest_url(), std::move(package));
  }
  // Serves `package` as the latest release's asset.
  void serve_package(const std::string& package) {
    world->replies.clear();
    world->on(world->api, LOOKUP_PATH,
              {200, release(json::array({asset(LATEST_NAME, world->latest_url(), "sha256:" + sha256_hex(package))}))});
    world->on_mirror(0, world->latest_url(), {200, package});
  }
  // A fake desktop program that holds the run: it notes its process id, then waits.
  void holding_program(const std::string& name) {
    fake_program(name, "echo $$ > '" + held().string() + "'; exec /bin/sleep 30");
  }
  fs::path held() const { return root() / "held.pid"; }
  fs::path target() const { return home() / ".local/bin/cc-switch.AppImage"; }
  fs::path temp_dir() const { return tmp() / "codex-installer"; }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const fs::path& dir : {home() / ".local/bin", home() / ".local/share/applications"}) {
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(".")) out.push_back(it->path().string());
    }
    return out;
  }

  std::unique_ptr<World> world;
  fs::path settings_file;
};

// A run killed at any point leaves the target complete (the old program or the new one, never a
// part), and the next run, started at once, succeeds.
TEST_F(SeparateRuns, KilledAnywhereThenACleanRunSucceeds) {
  struct Case {
    const char* name;
    std::function<void(SeparateRuns&)> arrange;
    std::function<bool(SeparateRuns&, Driver&)> reached;
  };
  const Case cases[] = {
      {"release_lookup",
       [](SeparateRuns& t) {
         t.world->replies.clear();
         t.world->on(t.world->api, LOOKUP_PATH, {200, good_release(*t.world), Reply::Kind::stall});
       },
       [](SeparateRuns& t, Driver&) { return eventually([&] { return t.world->api.hit_count() > 0; }); }},
      {"download",
       [](SeparateRuns& t) {
         t.serve_latest_release({200, PACKAGE, Reply::Kind::stall});
       },
       [](SeparateRuns&, Driver& d) {
         return d.saw_record("ccswitch", static_cast<int>(PACKAGE.size() / 2 * 90 / PACKAGE.size()));
       }},
      {"placement_before_rename", [](SeparateRuns& t) { t.holding_program("chmod"); },
       [](SeparateRuns& t, Driver&) { return eventually([&] { return read_file(t.held()).ends_with("\n"); }); }},
      {"registration", [](SeparateRuns& t) { t.holding_program("update-desktop-database"); },
       [](SeparateRuns& t, Driver&) { return eventually([&] { return read_file(t.held()).ends_with("\n"); }); }},
      {"import", [](SeparateRuns& t) { t.holding_program("xdg-open"); },
       [](SeparateRuns& t, Driver&) { return eventually([&] { return read_file(t.held()).ends_with("\n"); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target(), OLD_PROGRAM, fs::perms::owner_all);
    c.arrange(*this);
    {
      Driver killed(settings_file);
      const bool reached = c.reached(*this, killed);
      killed.kill();
      // The holding program shares the driver's output; it goes too.
      if (read_file(held()).ends_with("\n")) {
        ::kill(std::stoi(read_file(held())), SIGKILL);
      }
      std::error_code ec;
      fs::remove(held(), ec);
      ASSERT_TRUE(reached) << "the run never got there";
    }
    const std::string after_kill = read_file(target());
    EXPECT_TRUE(after_kill == OLD_PROGRAM || after_kill == PACKAGE)
        << "target cut short: " << after_kill.size() << " bytes";

    fake_desktop_programs();
    serve_latest_release();
    Driver clean(settings_file);
    EXPECT_EQ(clean.finish(), 0);
    EXPECT_EQ(clean.outcome(), json({{"result", true}}));
    const auto records = clean.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), (Record{"cleanup", "completed", 100, "临时文件清理完成"}));
    EXPECT_EQ(read_file(target()), PACKAGE);
    EXPECT_NE(fs::status(target()).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "files of the killed run are left";
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_dir())));
  }
}

// A second copy's run, while the first is downloading, fails before any step with its own text and
// touches nothing of the first, which then completes.
TEST_F(SeparateRuns, SecondRunWhileOneIsInProgressIsRefused) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  serve_latest_release({200, PACKAGE, Reply::Kind::plain, "", gate});
  Driver first(settings_file);
  ASSERT_TRUE(first.wait_for([&](const nlohmann::json& l) {
    return l.contains("message") && l["message"]["log"] == "尝试下载源 1/5：" + world->host(0);
  }));
  ASSERT_TRUE(eventually([&] { return world->mirrors[0].hit_count() > 0; }));
  struct stat before {};
  ASSERT_EQ(::lstat(temp_dir().c_str(), &before), 0);
  const auto hits_before = world->api.hit_count();

  Driver second(settings_file);
  EXPECT_EQ(second.finish(), 1);
  EXPECT_EQ(second.outcome(), json({{"error", "另一个安装正在进行中，请等待它完成后再试"}}));
  EXPECT_EQ(second.records(), std::vector<Record>{}) << "the refused run sent records";
  EXPECT_EQ(world->api.hit_count(), hits_before) << "the refused run looked up a release";
  struct stat after {};
  ASSERT_EQ(::lstat(temp_dir().c_str(), &after), 0) << "the refused run removed the first run's directory";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_FALSE(fs::exists(target())) << "the refused run placed something";

  *gate = true;
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(first.outcome(), json({{"result", true}}));
  EXPECT_EQ(read_file(target()), PACKAGE);
  EXPECT_EQ(first.records().back(), (Record{"cleanup", "completed", 100, "临时文件清理完成"}));

  // With the first run over, the next one goes ahead.
  Driver third(settings_file);
  EXPECT_EQ(third.finish(), 0);
}

// A desktop helper that hangs outlives an installer killed while waiting for it; the next run still
// goes ahead at once: nothing left waiting holds the run's locks.
TEST_F(SeparateRuns, HangingHelperOfAKilledRunHoldsNoLock) {
  holding_program("update-desktop-database");
  Driver killed(settings_file);
  ASSERT_TRUE(eventually([&] { return read_file(held()).ends_with("\n"); }));
  killed.kill();
  const pid_t helper = std::stoi(read_file(held()));
  fake_desktop_programs();
  {
    Driver next(settings_file);
    EXPECT_EQ(next.finish(), 0);
    EXPECT_EQ(next.outcome(), json({{"result", true}}));
  }
  EXPECT_EQ(::kill(helper, 0), 0) << "the helper was killed";
  // The helper shares the killed run's output; the test ends it.
  ::kill(helper, SIGKILL);
}

// Two installers with one home but different temporary directories meet at the program
// directory: at most one places at a time, the other is refused with the usual text, and the
// target is always the whole new program.
TEST_F(SeparateRuns, TwoInstallersWithOneHomeNeverBreakEachOther) {
  // The new file waits beside the target while chmod runs, as on a slow disk.
  fake_program("chmod", "/bin/sleep 0.2; exec /bin/chmod \"$@\"");
  const fs::path tmp_a = root() / "tmp-a";
  const fs::path tmp_b = root() / "tmp-b";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::error_code ec;
    fs::remove(target(), ec);
    ::setenv("TMPDIR", tmp_a.c_str(), 1);
    Driver a(settings_file);
    ::setenv("TMPDIR", tmp_b.c_str(), 1);
    Driver b(settings_file);
    const int status_a = a.finish();
    const int status_b = b.finish();
    int succeeded = 0;
    for (auto* d : {&a, &b}) {
      const auto outcome = d->outcome();
      ASSERT_TRUE(outcome.has_value());
      if (*outcome == json({{"result", true}}))
        ++succeeded;
      else
        EXPECT_EQ(*outcome, json({{"error", "另一个安装正在进行中，请等待它完成后再试"}}));
    }
    EXPECT_GE(succeeded, 1);
    EXPECT_EQ(status_a + status_b, 2 - succeeded);
    EXPECT_EQ(read_file(target()), PACKAGE);
    EXPECT_NE(fs::status(target()).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  ::setenv("TMPDIR", tmp().c_str(), 1);
}

// The processes of one session: process id, resident memory in KiB, and the bytes its standard
// error holds when that is a file (an in-memory file keeps everything written to it).
struct SessionProcess {
  pid_t pid;
  long rss_kib;
  long long stderr_held;
  ino_t stderr_file;  // the file behind it, which several processes may share
};

std::string after_name(const std::string& stat) { return stat.empty() ? "" : stat.substr(stat.rfind(')') + 2); }

// The fields of /proc/{pid}/stat after the name: state, parent, process group, session.
std::array<std::string, 4> stat_fields(const fs::path& proc) {
  std::istringstream fields(after_name(read_file(proc / "stat")));
  std::array<std::string, 4> out;
  for (auto& f : out) fields >> f;
  return out;
}

// The live (not zombie) processes of a session.
std::vector<SessionProcess> session_members(const std::string& session) {
  std::vector<SessionProcess> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = stat_fields(entry.path());
    if (fields[3] != session || fields[0] == "Z") continue;
    long rss = 0;
    for (const auto& line : lines_of(read_file(entry.path() / "status")))
      if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    struct stat err {};
    const bool is_file = ::stat((entry.path() / "fd/2").c_str(), &err) == 0 && S_ISREG(err.st_mode);
    out.push_back({std::stoi(name), rss, is_file ? err.st_size : 0, is_file ? err.st_ino : 0});
  }
  return out;
}

// CC-switch's error output after the watch: a child of the started program writes 10 MiB to it
// once the installer has exited. The writes neither fail nor block, and nothing keeps them.
TEST_F(SeparateRuns, ErrorOutputOfTheStartedProgramCostsAFixedAmount) {
  const fs::path go = root() / "go";
  const fs::path wrote = root() / "wrote";
  const fs::path pid_file = root() / "program.pid";
  serve_package("#!/bin/sh\nexec >/dev/null\necho $$ > '" + pid_file.string() +
                "'\necho 'a first line' >&2\n(\n  while [ ! -e '" + go.string() +
                "' ]; do /bin/sleep 0.05; done\n  /usr/bin/head -c 10485760 /dev/zero >&2\n  echo $? > '" +
                wrote.string() + "'\n  exec /bin/sleep 600\n) &\nexec /bin/sleep 600\n");
  {
    Driver run(settings_file);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.outcome(), json({{"result", true}}));
  }
  ASSERT_TRUE(eventually([&] { return read_file(pid_file).ends_with("\n"); }));
  const pid_t program = std::stoi(read_file(pid_file));
  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return read_file(wrote).ends_with("\n"); }, 60s)) << "the writes blocked";
  EXPECT_EQ(read_file(wrote), "0\n") << "a write failed";

  const std::string session = stat_fields("/proc/" + std::to_string(program))[3];
  const auto processes = session_members(session);
  long rss = 0;
  long long held = 0;
  std::set<ino_t> counted;
  for (const auto& p : processes) {
    std::cout << "pid " << p.pid << ": " << p.rss_kib << " KiB resident, " << p.stderr_held
              << " bytes held by its standard error\n";
    rss += p.rss_kib;
    if (counted.insert(p.stderr_file).second) held += p.stderr_held;
    EXPECT_LT(p.rss_kib, 8 * 1024) << "a process keeps what was written";
  }
  std::cout << processes.size() << " processes, " << rss << " KiB resident, " << held << " bytes held\n";
  EXPECT_GE(processes.size(), 3u) << "the program, its child and a reader of the error output";
  EXPECT_LT(held, 1 << 20);
  // Once the program and its child are gone, the reader ends by itself.
  for (const auto& p : processes)
    if (!read_file("/proc/" + std::to_string(p.pid) + "/cmdline").starts_with("cat")) ::kill(p.pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return session_members(session).empty(); })) << "a process of the session runs on";
}

}  // namespace
