#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "github_world.hpp"
#include "installer/engine.hpp"

namespace {

using namespace testing_support;

// Whole records are compared, so step, status, percentage and text must all match what the engine
// reports; a reworded message has to be changed here too.
const Record IMPORT_START{"config", "running", 10, "正在把 Brisel 导入 CC-switch（会唤起 CC-switch 窗口）..."};
const Record IMPORT_CLAUDE{"config", "running", 40, "导入 Claude Code 供应商..."};
// Expected only where a test installs a `codex_step` hook. Without one the run reports
// CODEX_SKIPPED and imports for Claude Code alone.
const Record IMPORT_CODEX{"config", "running", 70, "导入 Codex 供应商..."};
const Record IMPORT_DONE{"config", "completed", 100, "已发送导入请求，请在弹出的 CC-switch 中确认"};
const Record CLEANUP_START{"cleanup", "running", 30, "正在清理临时文件..."};
const Record CLEANUP_DONE{"cleanup", "completed", 100, "临时文件清理完成"};
const Record CODEX_SKIPPED{"codex", "completed", 100,
                           "当前系统非 Windows，已跳过 Codex（微软商店应用仅 Windows 可用）"};

// The log is optional because a record may move the percentage without any text, as the one at 90
// in `ccswitch_success` does.
Record cc(int progress, std::optional<std::string> log) { return {"ccswitch", "running", progress, std::move(log)}; }

// Each test gets its own World, so answers and hit counts do not carry over. Cases looped inside
// one test do share it, along with the temporary home, and must clear what they leave.
class Run : public EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    fake_desktop_programs();
    world = std::make_unique<World>();
    world->settings.provider_homepage = "https://brisel.example";
  }
  void TearDown() override {
    // The servers go before the base environment is taken down, the reverse of the order in SetUp.
    world.reset();
    EngineEnvironment::TearDown();
  }

  // The request's fields are, in order: key, endpoint, install Codex, install CC-switch, and the
  // chosen directory, where an empty string means none was chosen.
  Result<void> run(Recorder& r, const installer::RunRequest& request) {
    return installer::run_installation(world->settings, request, r.channel, td.deps);
  }
  // Only the first mirror gets the package. A run that reports a second source has therefore
  // failed on the first, and `ccswitch_success` would no longer match.
  void serve_latest_release() {
    world->on(world->api, LOOKUP_PATH, {200, good_release(*world)});
    world->on_mirror(0, world->latest_url(), {200, PACKAGE});
  }
  // The nine records of a CC-switch install that succeeds at the first of five sources (four
  // mirrors, then the direct address). The size reads 0.0 MB because the test package is too small
  // to show at one decimal. It is built at run time, since host and home differ from test to test.
  std::vector<Record> ccswitch_success() const {
    const std::string target = (home() / ".local/bin/cc-switch.AppImage").string();
    return {cc(0, "开始安装 CC-switch..."),
            cc(0, "正在获取 CC-switch 最新版本..."),
            cc(0, "最新版本资源：" + LATEST_NAME),
            cc(0, "尝试下载源 1/5：" + world->host(0)),
            cc(90, std::nullopt),
            cc(90, "下载完成：0.0 MB"),
            cc(95, "正在安装 CC-switch（Linux AppImage）..."),
            cc(98, "CC-switch 已安装：" + target),
            {"ccswitch", "completed", 100, "CC-switch 安装完成"}};
  }
  // Must name the same directory the engine uses: tests plant files and links here before a run
  // and look for leftovers after it.
  fs::path temp_dir() const { return tmp() / "codex-installer"; }
  // Sums over every server of the World, so zero means that neither the lookup nor any download
  // source was contacted.
  std::size_t github_hits() {
    std::size_t n = 0;
    for (auto* s : world->all()) n += s->hit_count();
    return n;
  }

  std::unique_ptr<World> world;
  TestDependencies td;
};

std::vector<Record> concat(std::initializer_list<std::vector<Record>> parts) {
  std::vector<Record> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The import does not depend on either install: with both switched off the run still opens one
// link, for Claude Code, and makes no request.
TEST_F(Run, NothingSelectedStillImportsAndCleansUp) {
  Recorder r;
  ASSERT_TRUE(run(r, {"sk-1", "https://relay.example/v1", false, false, ""}));
  EXPECT_EQ(r.records, (std::vector<Record>{IMPORT_START, IMPORT_CLAUDE, IMPORT_DONE, CLEANUP_START, CLEANUP_DONE}));
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(calls()[0].starts_with("xdg-open|ccswitch://v1/import?resource=provider&app=claude&"));
  EXPECT_FALSE(fs::exists(temp_dir()));
  EXPECT_EQ(github_hits(), 0u);
}

// The release lookup and the download of a run go through the desktop's proxy when no proxy
// variable is set. The "proxy" here answers itself, so the real hosts see nothing.
TEST_F(Run, LookupAndDownloadUseTheDesktopProxy) {
  TestServer desktop_proxy;
  const std::string lookup = world->lookup_url();
  const std::string download = world->settings.mirrors[0] + world->latest_url();
  const std::string release = good_release(*world);
  // A plain HTTP request sent through a proxy carries the full URL in its request line. That is
  // why `target` is compared with whole addresses here and not with paths.
  desktop_proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.target == lookup) return res.set_content(release, "application/json");
    if (req.target == download) return res.set_content(PACKAGE, "application/octet-stream");
    res.status = 404;
  });
  std::vector<std::string> asked;
  std::mutex asked_mutex;
  // The lock keeps the list intact if the callback is called from a thread other than the test's.
  world->settings.desktop_proxy = [&](const std::string& url) {
    std::lock_guard lock(asked_mutex);
    asked.push_back(url);
    return desktop_proxy.base();
  };
  Recorder r;
  auto result = run(r, {"k", "https://relay.example/v1", false, true, ""});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(r.of_step("ccswitch"), ccswitch_success());
  // The proxy is looked up once per address, in request order, so a different proxy for each
  // address would be respected.
  EXPECT_EQ(asked, (std::vector<std::string>{lookup, download}));
  ASSERT_EQ(desktop_proxy.hit_count(), 2u);
  EXPECT_EQ(desktop_proxy.hits()[0].target, lookup);
  EXPECT_EQ(desktop_proxy.hits()[1].target, download);
  EXPECT_EQ(github_hits(), 0u);
}

TEST_F(Run, RecordSequences) {
  struct Case {
    const char* name;
    installer::RunRequest request;
    // A function and not a list, because the expected records contain the mirror's host and the
    // home path, which exist only once the fixture is set up.
    std::function<std::vector<Record>(Run&)> expected;
    int links;
  };
  const Case cases[] = {
      {"ccswitch_only",
       {"k", "https://relay.example/v1", false, true, ""},
       [](Run& t) {
         return concat({t.ccswitch_success(), {IMPORT_START, IMPORT_CLAUDE, IMPORT_DONE, CLEANUP_START, CLEANUP_DONE}});
       },
       1},
      {"everything_with_path",
       {"k", "https://relay.example/v1", true, true, "/opt/tools"},
       [](Run& t) {
         return concat({{{"config", "running", 0,
                          "安装目录：/opt/tools（注：Codex/CC-switch 安装到各自默认位置，自定义目录暂不生效）"},
                         CODEX_SKIPPED},
                        t.ccswitch_success(),
                        {IMPORT_START, IMPORT_CLAUDE, IMPORT_DONE, CLEANUP_START, CLEANUP_DONE}});
       },
       1},
      {"blank_path_codex_only",
       {"k", "https://relay.example/v1", true, false, "   "},
       [](Run&) {
         // Three spaces count as a chosen directory and are echoed untrimmed; only the empty
         // string leaves this record out, as in the first case.
         return std::vector<Record>{
             {"config", "running", 0, "安装目录：   （注：Codex/CC-switch 安装到各自默认位置，自定义目录暂不生效）"},
             CODEX_SKIPPED,
             IMPORT_START,
             IMPORT_CLAUDE,
             IMPORT_DONE,
             CLEANUP_START,
             CLEANUP_DONE};
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is appended to across cases; without this, the second case would also count the
    // first one's link.
    fs::remove(calls_log());
    serve_latest_release();
    Recorder r;
    ASSERT_TRUE(run(r, c.request));
    EXPECT_EQ(r.records, c.expected(*this));
    auto made = calls();
    const auto links = std::ranges::count_if(made, [](const std::string& l) { return l.starts_with("xdg-open|"); });
    EXPECT_EQ(links, c.links);
    EXPECT_FALSE(fs::exists(temp_dir()));
    for (const auto& rec : r.records)
      EXPECT_EQ(rec.log.value_or("").find("ccswitch://"), std::string::npos) << "links never in a record";
  }
}

// A hook in `codex_step` replaces the skip record with the step's own. It also adds the Codex
// import, even when the step failed, since a Codex failure does not end the run.
TEST_F(Run, WindowsBranchGoesThroughTheCodexHook) {
  struct Case {
    const char* name;
    Result<void> outcome;
    Record closing;
  };
  const Case cases[] = {
      {"succeeds", {}, {"codex", "completed", 100, "Codex 安装步骤完成"}},
      {"cannot_start_winget",
       std::unexpected(Error("无法启动 winget", Error("No such file or directory"))),
       {"codex", "error", 100,
        "Codex 未能自动安装：无法启动 winget。已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex）"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int called = 0;
    td.deps.codex_step = [&](const installer::Settings& s, Channel& ch, installer::ProcessRunner&) -> Result<void> {
      ++called;
      EXPECT_EQ(s.store_web_host, world->settings.store_web_host);
      installer::report(ch, Step::codex, StepStatus::running, 50, "hook");
      return c.outcome;
    };
    Recorder r;
    ASSERT_TRUE(run(r, {"k", "e", true, false, ""}));
    EXPECT_EQ(called, 1);
    EXPECT_EQ(r.records, (std::vector<Record>{{"codex", "running", 50, "hook"},
                                              c.closing,
                                              IMPORT_START,
                                              IMPORT_CLAUDE,
                                              IMPORT_CODEX,
                                              IMPORT_DONE,
                                              CLEANUP_START,
                                              CLEANUP_DONE}));
  }
}

TEST_F(Run, AStepThatThrowsStillCleansUp) {
  td.deps.codex_step = [&](const installer::Settings&, Channel& ch, installer::ProcessRunner&) -> Result<void> {
    // An ofstream does not create directories, so this file exists only because the run made the
    // temporary directory before calling the step. It gives the cleanup something real to remove.
    std::ofstream(temp_dir() / "half.bin") << "left over";
    installer::report(ch, Step::codex, StepStatus::running, 50, "hook");
    throw std::runtime_error("out of handles");
  };
  Recorder r;
  // The exception reaches the caller unchanged, but only after both cleanup records have been
  // sent.
  EXPECT_THROW((void)run(r, {"k", "e", true, false, ""}), std::runtime_error);
  EXPECT_EQ(r.records, (std::vector<Record>{{"codex", "running", 50, "hook"}, CLEANUP_START, CLEANUP_DONE}));
  EXPECT_FALSE(fs::exists(temp_dir()));
  // The folder's lock went with it: the next run goes ahead.
  Recorder again;
  td.deps.codex_step = nullptr;
  EXPECT_TRUE(run(again, {"k", "e", false, false, ""}));
}

TEST_F(Run, CcswitchFailureEndsTheRunAfterCleanup) {
  // Every source serves the wrong bytes, so a downloaded file lies in the directory at the end.
  world->on(world->api, LOOKUP_PATH, {200, good_release(*world)});
  // Four mirrors here and the direct address below make up the five sources named in the final
  // error.
  for (int i = 0; i < 4; ++i) world->on_mirror(i, world->latest_url(), {200, WRONG});
  world->on(world->web, LATEST_PATH, {200, WRONG});
  bool had_download = false;
  Recorder r;
  // The start of cleanup is the last moment at which the download can be seen. Looking after the
  // run would not tell a removed file from one never written.
  r.observe = [&](const Record& rec) {
    if (rec == CLEANUP_START) had_download = fs::exists(temp_dir() / "cc-switch.AppImage");
  };
  auto result = run(r, {"k", "e", true, true, ""});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "CC-switch 下载失败（已尝试 5 个源）。最后错误：SHA-256 校验失败：期望 " +
                                        sha256_hex(PACKAGE) + "，实际 " + sha256_hex(WRONG));
  ASSERT_GE(r.records.size(), 4u);
  // Third from the end: the failure of the fifth and last source, followed only by the two cleanup
  // records.
  EXPECT_EQ(r.records[r.records.size() - 3], cc(0, "源 " + world->web.host() + " 失败，换下一个…"));
  EXPECT_EQ(r.records[r.records.size() - 2], CLEANUP_START);
  EXPECT_EQ(r.records.back(), CLEANUP_DONE);
  for (const auto& rec : r.records) {
    if (rec.step == "ccswitch") {
      EXPECT_EQ(rec.status, "running") << rec;  // only the cleanup closes
    }
    EXPECT_NE(rec.step, "config") << rec;
  }
  EXPECT_TRUE(had_download);
  EXPECT_FALSE(fs::exists(temp_dir()));
  EXPECT_TRUE(calls().empty()) << "no import after a failed CC-switch step";
}

TEST_F(Run, ImportFailureEndsTheRunAfterCleanup) {
  // With the fake opener gone, starting it fails with "No such file or directory", which the final
  // message must quote.
  fs::remove(bin() / "xdg-open");
  Recorder r;
  auto result = run(r, {"k", "e", false, false, ""});
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message,
      "无法唤起 CC-switch（打开 ccswitch:// 链接失败）：No such file or directory。请确认 CC-switch 已正确安装。");
  // The Claude Code record is sent before its link is opened, so it appears although the opening
  // failed; the completion record does not.
  EXPECT_EQ(r.records, (std::vector<Record>{IMPORT_START, IMPORT_CLAUDE, CLEANUP_START, CLEANUP_DONE}));
}

TEST_F(Run, TemporaryDirectoryLifecycle) {
  struct Case {
    const char* name;
    std::function<void(Run&)> before;
    std::function<void(Run&)> during;  // runs at the first pause of the import
  };
  const Case cases[] = {
      {"created_private", nullptr,
       [](Run& t) {
         struct stat st {};
         // lstat does not follow links, so a link to a private directory would not pass. The mask
         // keeps the setuid, setgid and sticky bits too, so the mode must be exactly 0700.
         ASSERT_EQ(::lstat(t.temp_dir().c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0700u);
       }},
      {"vanished_during_the_run", nullptr, [](Run& t) { fs::remove_all(t.temp_dir()); }},
      {"existing_with_foreign_files",
       [](Run& t) {
         fs::create_directories(t.temp_dir() / "sub");
         write_file(t.temp_dir() / "sub" / "left-over", "x");
         // The link leads to the test's root, which holds calls.log. A removal that followed it
         // would delete the log, and the last check of the loop looks for that.
         fs::create_directory_symlink(t.root(), t.temp_dir() / "link-out");
       },
       [](Run& t) { EXPECT_TRUE(fs::exists(t.temp_dir() / "sub" / "left-over")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before(*this);
    td.deps.sleep = [&](std::chrono::milliseconds) {
      if (c.during) c.during(*this);
      td.deps.sleep = [](std::chrono::milliseconds) {};
    };
    Recorder r;
    ASSERT_TRUE(run(r, {"k", "e", false, false, ""}));
    EXPECT_EQ(r.records.back(), CLEANUP_DONE);
    // `symlink_status` looks at the name itself, so even a dangling link left behind would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_dir())));
    EXPECT_TRUE(fs::exists(root() / "calls.log")) << "removal never follows a link out of the directory";
  }
}

// Makes a file impossible to remove: an unwritable directory for ordinary users, the immutable
// attribute for root (who ignores permissions). False when neither can be done here.
bool pin(const fs::path& dir, const fs::path& file, bool on) {
  if (::geteuid() != 0) {
    // Removing a file needs write permission on its directory, not on the file, so the directory
    // is the one made read-only (0500) and later given back to its owner (0700).
    fs::permissions(dir, on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only the immutable bit changes; the other flags just read are written back as they were. If
  // reading them failed, the short circuit below keeps anything from being written.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST_F(Run, CleanupProblemIsNotFatal) {
  const fs::path sub = temp_dir() / "sub";
  const fs::path file = sub / "stuck";
  // The import's pause is used because the temporary directory exists by then and cleanup has not
  // begun. Later pauses find the file and return; if it cannot be pinned it is removed again,
  // which leads to the skip below.
  td.deps.sleep = [&](std::chrono::milliseconds) {
    if (fs::exists(file)) return;
    write_file(file, "x");
    if (!pin(sub, file, true)) fs::remove(file);
  };
  Recorder r;
  auto result = run(r, {"k", "e", false, false, ""});
  // A file that outlived the cleanup was really pinned. It is released before any assertion can
  // leave the test, or the test's own directories could not be removed.
  const bool pinned = fs::exists(file);
  if (pinned) pin(sub, file, false);
  if (!pinned) GTEST_SKIP() << "this file system cannot make a file unremovable";
  ASSERT_TRUE(result) << "a cleanup problem does not change the outcome";
  ASSERT_EQ(r.records.size(), 5u);
  EXPECT_EQ(r.records[3], CLEANUP_START);
  EXPECT_EQ(r.records[4].step, "cleanup");
  EXPECT_EQ(r.records[4].status, "completed");
  EXPECT_EQ(r.records[4].progress, 100);
  ASSERT_TRUE(r.records[4].log.has_value());
  EXPECT_TRUE(r.records[4].log->starts_with("清理时出现非致命问题：")) << *r.records[4].log;
  // Longer than the prefix alone, so the record also says what went wrong. The wording itself
  // depends on the system and is not compared.
  EXPECT_GT(r.records[4].log->size(), std::string("清理时出现非致命问题：").size());
}

TEST_F(Run, UnsafeTemporaryDirectoryStopsBeforeAnything) {
  const fs::path elsewhere = root() / "elsewhere";
  fs::create_directories(elsewhere);
  // A sentinel behind the planted link: it must survive both the refused run and the removal at
  // the end of each case.
  write_file(elsewhere / "keep", "x");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"symlink_to_a_directory", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"dangling_symlink", [&](const fs::path& p) { fs::create_symlink(root() / "missing", p); }},
      {"owned_by_another_user",
       [](const fs::path& p) {
         fs::create_directory(p);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }},
      {"a_plain_file", [](const fs::path& p) { write_file(p, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(temp_dir());
    serve_latest_release();
    Recorder r;
    // Everything is asked for, a directory included, so that any step starting too early would
    // show. Not even the directory's own record may appear before the refusal.
    auto result = run(r, {"k", "e", true, true, "/opt"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "临时目录 " + temp_dir().string() + " 不安全（不属于当前用户或为符号链接），已停止安装");
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(github_hits(), 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(fs::exists(elsewhere / "keep"));
    // Frees the name for the next case. For a link, `remove_all` deletes the link and not what it
    // points to.
    fs::remove_all(temp_dir());
  }
}

// A directory of ours left open to everyone (mode 0777) is made private before use, and a link
// that someone planted in it while it was open is replaced, never written through.
TEST_F(Run, OpenTemporaryDirectoryIsMadePrivateAndLinksAreNotFollowed) {
  fs::create_directories(temp_dir());
  fs::permissions(temp_dir(), fs::perms::all);
  write_file(root() / "victim", "not to be overwritten");
  // The link has the very name the download is written to, so opening that name without care would
  // overwrite the victim file.
  fs::create_symlink(root() / "victim", temp_dir() / "cc-switch.AppImage");
  serve_latest_release();
  std::optional<unsigned> mode_during_run;
  Recorder r;
  r.observe = [&](const Record& rec) {
    struct stat st {};
    // Only the first CC-switch record sets the mode, which shows the directory was already private
    // when that step began.
    if (rec.step == "ccswitch" && !mode_during_run && ::lstat(temp_dir().c_str(), &st) == 0)
      mode_during_run = st.st_mode & 07777;
  };
  ASSERT_TRUE(run(r, {"k", "e", false, true, ""}));
  EXPECT_EQ(mode_during_run, 0700u);
  EXPECT_EQ(read_file(root() / "victim"), "not to be overwritten");
  EXPECT_EQ(read_file(home() / ".local/bin/cc-switch.AppImage"), PACKAGE);
}

// The lock is the directory's own: a run of this process while another holds it is refused the
// same way, with nothing sent and nothing removed.
TEST_F(Run, RefusedWhileTheDirectoryIsHeld) {
  // The lock lasts as long as `held`, so this must stay a named variable that outlives the run
  // below.
  auto held = installer::get_temp_dir();
  ASSERT_TRUE(held) << held.error().message;
  // Stands for the other run's download in progress; the refused run must leave it as it is,
  // although it normally cleans this directory.
  write_file(temp_dir() / "cc-switch.AppImage", "the other run's download");
  serve_latest_release();
  Recorder r;
  auto result = run(r, {"k", "e", true, true, "/opt"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "另一个安装正在进行中，请等待它完成后再试");
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(github_hits(), 0u);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(read_file(temp_dir() / "cc-switch.AppImage"), "the other run's download");
}

TEST_F(Run, GoesOnWhenThePageStopsListening) {
  serve_latest_release();
  int attempts = 0;
  // The callback throws on every record. The run must carry on past each one, which the count of
  // attempts and the installed file both show.
  Channel gone([&](const ProgressUpdate&) {
    ++attempts;
    throw std::runtime_error("page closed");
  });
  ASSERT_TRUE(installer::run_installation(world->settings, {"k", "e", true, true, ""}, gone, td.deps));
  // The Codex skip, nine CC-switch records, three of the import (Claude Code only) and two of the cleanup.
  EXPECT_EQ(attempts, 1 + 9 + 3 + 2) << "every record was offered, none delivered";
  EXPECT_TRUE(fs::exists(home() / ".local/bin/cc-switch.AppImage"));
}

}  // namespace
