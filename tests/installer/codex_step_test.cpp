// The Windows Codex step, driven on any system as the run's Codex step with a scripted process runner
// and a fake known-folder lookup; records are taken from whole runs so the closing record shows.
#include <functional>
#include <map>
#include <set>

#include "build_settings.hpp"
#include "installer/codex_step.hpp"
#include "installer/windows/command_line.hpp"
#include "installer/windows_package.hpp"
#include "support.hpp"

namespace {

using namespace testing_support;
using installer::Command;
using installer::Finished;
using installer::Output;

// A fixed host in place of the build's own, so the expected page address and WEB_PAGE_OPENED can
// be written out literally. That record repeats the host in its text, so the two must change
// together.
const std::string STORE_HOST = "store-web.test";
// The user name is not ASCII, so any path built from this folder must carry UTF-8 through to the
// command unharmed.
const std::string APP_DATA = "C:\\Users\\李雷\\AppData\\Local";
// The full path the locator has to build from the known folder. ScriptedRunner also matches on it,
// so a path joined differently would fall through to the default answer instead of the scripted
// install answer.
const std::string ALIAS = APP_DATA + "\\Microsoft\\WindowsApps\\winget.exe";
// Compared element by element through Call, so the order counts as well as the content.
const std::vector<std::string> INSTALL_ARGS = {"install",
                                               "--id",
                                               "9plm9xgg6vks",
                                               "--source",
                                               "msstore",
                                               "--accept-package-agreements",
                                               "--accept-source-agreements"};

// Closes the step after a real installation and also after a fallback to a store page, because in
// both cases the run carries on normally.
const Record DONE{"codex", "completed", 100, "Codex 安装步骤完成"};
const Record NO_WINGET{"codex", "running", 50, "未检测到 winget，改为打开 Codex 安装页面..."};
const Record STORE_APP_OPENED{
    "codex", "running", 90, "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）"};
const Record WEB_PAGE_OPENED{
    "codex", "running", 90,
    "本机未检测到微软商店，已在浏览器打开 Codex 官方页面（store-web.test），请点击页面上的【Install/"
    "下载】按钮安装（其余组件不受影响，将继续进行）"};
// Takes the place of DONE: when winget is found but cannot be started, this error record closes
// the step and no store page is opened.
const Record CANNOT_START{
    "codex", "error", 100,
    "Codex 未能自动安装：无法启动 winget。已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex）"};
// The rest of a run with only Codex chosen.
const std::vector<Record> AFTER_CODEX = {
    {"config", "running", 10, "正在把 Brisel 导入 CC-switch（会唤起 CC-switch 窗口）..."},
    {"config", "running", 40, "导入 Claude Code 供应商..."},
    {"config", "running", 70, "导入 Codex 供应商..."},
    {"config", "completed", 100, "已发送导入请求，请在弹出的 CC-switch 中确认"},
    {"cleanup", "running", 30, "正在清理临时文件..."},
    {"cleanup", "completed", 100, "临时文件清理完成"},
};

// The detail is expected as it looks after decoding, trimming and shortening. Empty winget output
// leaves the brackets empty rather than dropping them.
Record failed_with(const std::string& detail) {
  return {"codex", "running", 60, "winget 自动安装未成功（" + detail + "），改为打开 Codex 安装页面..."};
}

// One started program as the tests compare it. The defaulted equality covers the output mode too,
// so a command that switches from capture to inherit fails a test even when its arguments are
// unchanged.
struct Call {
  std::vector<std::string> argv;  // program first
  Output output = Output::inherit;
  bool operator==(const Call&) const = default;
};

// Lets GoogleTest print a readable difference. Brackets around each argument show where one ends,
// which matters for paths with spaces and for empty arguments.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  for (const auto& a : c.argv) os << "[" << a << "]";
  return os << (c.output == Output::capture ? " capture" : " inherit");
}

Call capture(std::vector<std::string> argv) { return {std::move(argv), Output::capture}; }
Call inherit(std::vector<std::string> argv) { return {std::move(argv), Output::inherit}; }
// Takes the arguments by value, so putting the program in front leaves shared lists such as
// INSTALL_ARGS untouched.
std::vector<std::string> with_program(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return args;
}

// How a scripted program answers: an exit with output, or a failure to start.
using Answer = Result<Finished>;
Answer exits(int code, std::string out = "", std::string err = "") {
  return Finished{code, std::move(out), std::move(err)};
}
// An answer without an exit code: the program did not start at all. The step treats this
// differently from a non-zero exit when it happens to the installation itself.
Answer cannot_start(std::string why = "系统找不到指定的文件") { return fail(std::move(why)); }

// One row of the outcome table: scripted answers first, then the expected records and calls. Rows
// are filled by position, and several neighbouring fields share the type Answer, so a reordered or
// inserted field can still compile while giving answers to the wrong program.
struct Case {
  std::string name;
  Answer probe;                         // winget --version
  std::optional<std::string> app_data;  // the known folder, or none
  std::set<std::string> existing;       // paths whose metadata can be read
  // Given for both winget from the path and the alias; the expected calls tell which of the two
  // was used.
  Answer install;                       // the winget installation itself
  Answer reg;                           // reg query
  Answer rundll32;
  std::vector<Record> codex_records;  // closing record included
  std::vector<Call> calls;
};

// Answers each program as the case says; anything else (the import's xdg-open) exits 0.
class ScriptedRunner final : public installer::ProcessRunner {
 public:
  // Keeps a reference to the case, not a copy, so the case must outlive the runner.
  explicit ScriptedRunner(const Case& c) : case_(c) {}
  std::vector<Call> calls;

  // Logs first and answers afterwards, so a program scripted to fail at starting still shows up in
  // the calls.
  Result<Finished> run(const Command& command, Output output) override {
    calls.push_back({with_program(command.program, command.args), output});
    // Must stand before the general winget line below, which would otherwise answer the version
    // probe with the installation's result.
    if (command.program == "winget" && command.args == std::vector<std::string>{"--version"}) return case_.probe;
    if (command.program == "winget" || command.program == ALIAS) return case_.install;
    if (command.program == "reg") return case_.reg;
    if (command.program == "rundll32.exe") return case_.rundll32;
    return exits(0);
  }
  // Logged as inherit because Call has no mark for a detached start. Such a start would therefore
  // count among the step's calls unless its program is xdg-open.
  Result<void> start_detached(const Command& command) override {
    calls.push_back({with_program(command.program, command.args), Output::inherit});
    return {};
  }
  // The calls of the step itself; the import's xdg-open runs come after them.
  std::vector<Call> step_calls() const {
    // Reading the first element is safe for each entry, since with_program puts the program there
    // before anything is logged.
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.argv[0] != "xdg-open") out.push_back(c);
    return out;
  }

 private:
  const Case& case_;
};

// Fixture that runs the whole installation with the Windows Codex step plugged in, so the step's
// records are seen together with those that follow them.
class CodexStep : public EngineEnvironment {
 public:
  void SetUp() override {
    // The base environment is set up first; the settings below are then pinned on top of it.
    EngineEnvironment::SetUp();
    settings.store_web_host = STORE_HOST;
    settings.provider_homepage = "https://brisel.example";
  }

  // One run with only Codex chosen, on the Windows branch.
  Result<void> run(const Case& c, Recorder& r, ScriptedRunner& runner, std::vector<std::string>& looked_at) {
    // Both lookups are faked, so no real known folder or file is touched. They capture the
    // caller's case and path list by reference, which works because both outlive the run.
    installer::WingetLocator locator{[&] { return c.app_data; },
                                     [&](const std::string& path) {
                                       // Noted before the answer is given, so a lookup that finds
                                       // nothing is visible to the test as well.
                                       looked_at.push_back(path);
                                       return c.existing.contains(path);
                                     }};
    installer::Dependencies deps;
    // The runner lives on the test's stack. The empty deleter keeps the shared pointer from
    // deleting it, and the test can still read its calls afterwards.
    deps.processes = std::shared_ptr<installer::ProcessRunner>(&runner, [](auto*) {});
    deps.codex_step = installer::make_codex_step(locator);
    // Pauses return at once, so the many whole runs in the table take no waiting time.
    deps.sleep = [](std::chrono::milliseconds) {};
    return installer::run_installation(settings, {"sk-test", "https://relay.example/v1", true, false, ""}, r.channel,
                                       deps);
  }

  installer::Settings settings;
};

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(CodexStep, OutcomesOnWindows) {
  // The probe captures its output, so nothing from the version check reaches the user's console.
  const Call probe = capture({"winget", "--version"});
  const Call install_from_path = capture(with_program("winget", INSTALL_ARGS));
  const Call install_from_alias = capture(with_program(ALIAS, INSTALL_ARGS));
  // Decides between the two pages: exit 0 leads to the store app, while another exit code or a
  // failure to start leads to the web page.
  const Call reg = capture({"reg", "query", "HKCR\\ms-windows-store"});
  const Call open_store_app =
      inherit({"rundll32.exe", "url.dll,FileProtocolHandler", "ms-windows-store://pdp/?ProductId=9plm9xgg6vks"});
  const Call open_web_page = inherit(
      {"rundll32.exe", "url.dll,FileProtocolHandler", "https://store-web.test/detail/9plm9xgg6vks?hl=zh-CN&gl=CN"});
  // 200 characters, Chinese and ASCII mixed, split across the two streams.
  const std::string unit = "安装失败x";  // five characters
  // Once the outer white space is trimmed, this holds 24 × 5 = 120 characters and the error stream
  // 16 × 5 = 80, together 200. The expected detail is 32 units, or 160 characters, so the cut runs
  // from standard output into standard error. Counting bytes would end far earlier, as one unit is
  // 13 bytes, and cutting before trimming would lose room to the leading white space.
  const std::string long_out = "\r\n \u3000" + repeat(unit, 24);
  const std::string long_err = repeat(unit, 16) + " \r\n";

  // A non-zero installation still ends in DONE alone when either stream says there is nothing to
  // do; other failures add the detail and open a page. In the invalid UTF-8 row, 0xFF and 0xFE
  // give one replacement each, the cut-off E4 B8 one more, and the lone AD a fourth. Gluing the
  // streams before decoding would instead form 中 and leave two. The last row shows that a rundll32
  // that cannot start changes neither the records nor the success of the step.
  const std::vector<Case> cases = {
      {"installed", exits(0), APP_DATA, {}, exits(0), exits(0), exits(0), {DONE}, {probe, install_from_path}},
      {"already_installed_english_mixed_case",
       exits(0),
       APP_DATA,
       {},
       exits(-1978335189,
             "Found Codex [9PLM9XGG6VKS]\r\nA package version is ALREADY Installed; checking upgrades.\r\n"),
       exits(0),
       exits(0),
       {DONE},
       {probe, install_from_path}},
      {"no_applicable_upgrade_english",
       exits(0),
       APP_DATA,
       {},
       exits(1, "", "No Applicable Upgrade found."),
       exits(0),
       exits(0),
       {DONE},
       {probe, install_from_path}},
      {"no_upgrade_chinese",
       exits(0),
       APP_DATA,
       {},
       exits(-1978335189, "", "找到 Codex。无可用升级。\r\n"),
       exits(0),
       exits(0),
       {DONE},
       {probe, install_from_path}},
      {"no_applicable_upgrade_chinese",
       exits(0),
       APP_DATA,
       {},
       exits(1, "无适用于此系统的较新版本。"),
       exits(0),
       exits(0),
       {DONE},
       {probe, install_from_path}},
      {"other_failure_empty_output",
       exits(0),
       APP_DATA,
       {},
       exits(1),
       exits(0),
       exits(0),
       {failed_with(""), STORE_APP_OPENED, DONE},
       {probe, install_from_path, reg, open_store_app}},
      {"other_failure_200_mixed_characters",
       exits(0),
       APP_DATA,
       {},
       exits(1, long_out, long_err),
       exits(0),
       exits(0),
       {failed_with(repeat(unit, 32)), STORE_APP_OPENED, DONE},
       {probe, install_from_path, reg, open_store_app}},
      // Each stream is decoded on its own: a character split between them is not glued back.
      {"other_failure_invalid_utf8",
       exits(0),
       APP_DATA,
       {},
       exits(2, "bad \xff\xfe\xe4\xb8", "\xad end"),
       exits(0),
       exits(0),
       {failed_with("bad \uFFFD\uFFFD\uFFFD\uFFFD end"), STORE_APP_OPENED, DONE},
       {probe, install_from_path, reg, open_store_app}},
      {"no_winget_at_all",
       cannot_start(),
       std::nullopt,
       {},
       exits(0),
       exits(0),
       exits(0),
       {NO_WINGET, STORE_APP_OPENED, DONE},
       {probe, reg, open_store_app}},
      {"no_winget_in_windows_apps_either",
       exits(1),
       APP_DATA,
       {},
       exits(0),
       exits(0),
       exits(0),
       {NO_WINGET, STORE_APP_OPENED, DONE},
       {probe, reg, open_store_app}},
      {"winget_only_in_windows_apps",
       cannot_start(),
       APP_DATA,
       {ALIAS},
       exits(0),
       exits(0),
       exits(0),
       {DONE},
       {probe, install_from_alias}},
      {"winget_on_path_fails_its_probe_alias_used",
       exits(1),
       APP_DATA,
       {ALIAS},
       exits(0),
       exits(0),
       exits(0),
       {DONE},
       {probe, install_from_alias}},
      {"winget_cannot_be_started",
       cannot_start(),
       APP_DATA,
       {ALIAS},
       cannot_start("拒绝访问"),
       exits(0),
       exits(0),
       {CANNOT_START},
       {probe, install_from_alias}},
      {"store_app_absent",
       cannot_start(),
       std::nullopt,
       {},
       exits(0),
       exits(1),
       exits(0),
       {NO_WINGET, WEB_PAGE_OPENED, DONE},
       {probe, reg, open_web_page}},
      {"reg_and_rundll32_cannot_start",
       exits(0),
       APP_DATA,
       {},
       exits(1, "Installer failed"),
       cannot_start(),
       cannot_start(),
       {failed_with("Installer failed"), WEB_PAGE_OPENED, DONE},
       {probe, install_from_path, reg, open_web_page}},
  };

  // Each row gets its own recorder, runner and path list, so no record or call leaks from one
  // outcome into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    ScriptedRunner runner(c);
    std::vector<std::string> looked_at;
    EXPECT_TRUE(run(c, r, runner, looked_at)) << "a Codex outcome never fails the run";

    // Comparing the whole run also proves that the later steps follow unchanged, even after
    // CANNOT_START.
    std::vector<Record> expected = c.codex_records;
    expected.insert(expected.end(), AFTER_CODEX.begin(), AFTER_CODEX.end());
    EXPECT_EQ(r.records, expected);
    EXPECT_EQ(runner.step_calls(), c.calls);
    EXPECT_EQ(runner.calls.size(), c.calls.size() + 2) << "then the two import links";
    // The WindowsApps folder is consulted only when the probe fails, and only when there is a folder.
    const bool probe_ok = c.probe && c.probe->exit_code == 0;
    // With a failed probe and a known folder, exactly one path is looked at, whether or not it
    // exists. Without a folder there is no path to build, so the list stays empty.
    EXPECT_EQ(looked_at, !probe_ok && c.app_data ? std::vector<std::string>{ALIAS} : std::vector<std::string>{});
  }
}

// Calls the inner function directly, because a whole run turns this error into a record and still
// succeeds, which would hide the cause.
TEST_F(CodexStep, CannotStartKeepsTheSystemReasonAsCause) {
  Recorder r;
  // Just the probe and installation answers matter here. The folder and existing paths come from
  // the locator below, and the page programs are not reached.
  const Case c{"", cannot_start(), {}, {}, cannot_start("拒绝访问"), exits(0), exits(0), {}, {}};
  ScriptedRunner runner(c);
  // The folder ends in a backslash here, unlike in the table. The existence check accepts ALIAS
  // exactly, so a doubled separator would make the alias look absent and the expected error would
  // not appear.
  installer::WingetLocator locator{[] { return std::optional<std::string>(APP_DATA + "\\"); },
                                   [](const std::string& path) { return path == ALIAS; }};
  auto result = installer::install_codex(settings, r.channel, runner, locator);
  // Stops the test before the error is read, since a successful result has none.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "无法启动 winget");
  ASSERT_TRUE(result.error().cause);
  EXPECT_EQ(result.error().cause->message, "拒绝访问");
  // No record is written at this level; the closing error record seen in whole runs is added by
  // the step around this function.
  EXPECT_TRUE(r.records.empty());
}

// Guards the link between build and page address. An empty host would still compile but give an
// address without a host, so it is checked separately.
TEST(CodexStepSettings, StoreHostComesFromTheBuild) {
  EXPECT_EQ(installer::Settings::from_build().store_web_host, std::string(build_settings::STORE_WEB_HOST));
  EXPECT_FALSE(build_settings::STORE_WEB_HOST.empty());
  EXPECT_EQ(installer::codex_store_web_page(std::string(build_settings::STORE_WEB_HOST)),
            "https://" + std::string(build_settings::STORE_WEB_HOST) + "/detail/9plm9xgg6vks?hl=zh-CN&gl=CN");
}

// Fixes how loosely winget's text may be matched: letter case is ignored, but spacing and word
// order are not. A false match would report a failed installation as done, and a missed one would
// open a store page needlessly.
TEST(NothingToDoPhrases, MatchedInLowerCaseOutput) {
  struct Row {
    std::string output;
    bool nothing_to_do;
  };
  // The sixth phrase and the table's 无适用于此系统的较新版本 share just their opening 无适用于, so the match
  // cannot depend on the words after it.
  const std::vector<Row> rows = {
      {"Package ALREADY INSTALLED", true},
      {"No Available Upgrade found.", true},
      {"no applicable upgrade", true},
      {"程序包已安装", true},
      {"无可用升级", true},
      {"无适用于当前系统的升级", true},
      {"already  installed", false},  // two spaces
      {"No upgrade available", false},
      {"已 安装", false},
      {"Installer hash does not match", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(installer::says_nothing_to_do(row.output), row.nothing_to_do) << row.output;
}

// Pins how many replacement characters a broken sequence yields, which matters because the failure
// detail is cut by character count.
TEST(Utf8Text, InvalidSequencesBecomeReplacementCharacters) {
  const std::string R = "\uFFFD";
  // A valid beginning that breaks off counts once, so E4 B8 before x gives one. A byte that cannot
  // continue its lead starts afresh: after ED, A0 is not allowed, so ED, A0 and 80 give three.
  // When adding rows, note that a hex escape swallows all hex digits that follow it, so a letter
  // from a to f right after one needs a split literal.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"中文 ok", "中文 ok"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four-byte sequence kept
      {"\xff", R},                               // never a lead byte
      {"\x80\x80", R + R},                       // lone continuation bytes
      {"a\xc3", "a" + R},                        // cut at the end
      {"\xe4\xb8x", R + "x"},                    // truncated sequence counts once
      {"\xc0\xaf", R + R},                       // overlong
      {"\xed\xa0\x80", R + R + R},               // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},       // above U+10FFFF
      {"\xe4\xb8\xad\xe6", "中" + R},
  };
  // PrintToString escapes the raw bytes, so a failing row stays readable although its input is not
  // valid UTF-8.
  for (const auto& [in, out] : rows) EXPECT_EQ(installer::utf8_lossy(in), out) << testing::PrintToString(in);
}

// The limit counts code points, so a cut cannot fall inside a character: two of the four-byte
// emoji make 8 bytes. A limit beyond the end returns the whole text, and zero returns nothing.
TEST(Utf8Text, PrefixCountsCharactersNotBytes) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"中文abc", 2, "中文"},
      {"中文abc", 3, "中文a"},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82", 2, "\xf0\x9f\x98\x80\xf0\x9f\x98\x81"},
      {"short", 160, "short"},
      {"abc", 0, ""},
      {"", 5, ""},
  };
  for (const auto& [text, n, out] : rows) EXPECT_EQ(installer::utf8_prefix(text, n), out) << text << " " << n;
}

TEST(Utf8Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  // White space is judged by character, not by byte. U+00A0 is stored as C2 A0, and its bytes also
  // occur inside other characters, so trimming single bytes could tear a Chinese character apart.
  // Inner spaces stay, and text made of white space alone becomes empty.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"\u3000 abc \r\n", "abc"}, {"\u00a0中\u00a0", "中"}, {" a b ", "a b"}, {" \t\r\n\u2003", ""}, {"x", "x"},
      {"\u4e2d", "\u4e2d"},  // not white space, though it ends in byte 0xAD
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(installer::trim_unicode_space(in), out) << testing::PrintToString(in);
}

// A Windows program receives one command line and splits it itself, so each argument must be
// quoted in a way that gives back the same text.
TEST(WindowsCommandLine, ArgumentsSurviveTheRuntimesSplitting) {
  namespace w = installer::windows;
  // Backslashes are doubled just where a quote follows. A single one before the closing quote
  // becomes two, or it would escape that quote; two before a literal quote become 2 × 2 + 1 = 5.
  // An empty argument needs its own pair of quotes, or it would vanish and shift the ones after
  // it.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing backslash before the closing quote
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},                  // two backslashes then a quote: 2n+1 backslashes
      {"C:\\no\\spaces\\x.msi", "C:\\no\\spaces\\x.msi"},  // backslashes alone are literal
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& [arg, quoted] : rows) EXPECT_EQ(w::quote_argument(arg), quoted) << arg;
  // The program path goes through quoting as well, because the space in the user name would
  // otherwise split it.
  EXPECT_EQ(w::command_line("C:\\Users\\李 雷\\winget.exe", {"install", "--id", "9plm9xgg6vks"}),
            "\"C:\\Users\\李 雷\\winget.exe\" install --id 9plm9xgg6vks");
  EXPECT_EQ(w::command_line("reg", {"query", "HKCR\\ms-windows-store"}), "reg query HKCR\\ms-windows-store");
}

TEST(WindowsPackage, AssetChoiceAndFallbackName) {
  // The ending must be exactly .msi, which rules out the signature file and the upper-case form,
  // and ARM packages are refused under both spellings. The second name suits without containing
  // Windows, so that word is not required in every name.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"CC-Switch-v4.0.0-Windows.msi", true},
      {"CC Switch_4.0.0_x64_en-US.msi", true},
      {"CC-Switch-v4.0.0-Windows-arm64.msi", false},
      {"CC-Switch-v4.0.0-Windows-aarch64.msi", false},
      {"CC-Switch-v4.0.0-Windows.msi.sig", false},
      {"CC-Switch-v4.0.0-Windows.MSI", false},
      {"CC-Switch-v4.0.0-windows.msi", false},  // exact case, like the AppImage choice
      {"CC-Switch-v4.0.0-Windows-Portable.zip", false},
      {"CC-Switch-v4.0.0-Linux-x86_64.AppImage", false},
      {"CC-Switch-v4.0.0-macOS.dmg", false},
  };
  for (const auto& [name, suits] : rows) EXPECT_EQ(installer::windows_package_suits(name), suits) << name;
  // The tag is used whole, with its leading v.
  EXPECT_EQ(installer::windows_fallback_asset_name("v3.16.2"), "CC-Switch-v3.16.2-Windows.msi");
  // Ties the two functions together: a change to the choice that refuses the fallback name fails
  // here.
  EXPECT_TRUE(installer::windows_package_suits(installer::windows_fallback_asset_name("v3.16.2")));
}

// msiexec and the start of CC-switch as scripted answers.
class MsiRunner final : public installer::ProcessRunner {
 public:
  // Both answers default to success, and the test overwrites them before the call.
  Answer msiexec = exits(0);
  Result<void> start = {};
  std::vector<Call> calls;
  // Kept apart from the calls that are waited for, so the test can check msiexec and the program
  // start separately.
  std::vector<std::vector<std::string>> started;

  Result<Finished> run(const Command& command, Output output) override {
    calls.push_back({with_program(command.program, command.args), output});
    return command.program == "msiexec.exe" ? msiexec : exits(0);
  }
  Result<void> start_detached(const Command& command) override {
    // Noted before the scripted answer is returned, so a failed start still counts as attempted.
    started.push_back(with_program(command.program, command.args));
    return start;
  }
};

TEST(WindowsPackage, PlacementThroughMsiexec) {
  // The space and the Chinese characters must reach msiexec as one unquoted argument; quoting
  // belongs to building the command line, not to this list.
  const std::string package = "C:\\Users\\李 雷\\AppData\\Local\\Temp\\codex-installer\\cc-switch.AppImage";
  const std::string program = "C:\\Users\\李 雷\\AppData\\Local\\Programs\\CC Switch\\cc-switch.exe";
  const Record installing{"ccswitch", "running", 95, "正在安装 CC-switch（Windows 安装包）..."};
  // Expected after the program has started, not right after msiexec: the row where the start fails
  // ends with the installing record.
  const Record installed{"ccswitch", "running", 98, "CC-switch 已安装：" + program};
  // The two properties together ask Windows Installer for a per-user installation, and /passive
  // shows progress without asking questions.
  const Call msiexec =
      inherit({"msiexec.exe", "/i", package, "/passive", "/norestart", "ALLUSERS=2", "MSIINSTALLPERUSER=1"});

  struct Row {
    std::string name;
    Answer msiexec;
    std::optional<std::string> handler;
    Result<void> start;
    std::optional<std::string> error;  // nothing: success
    std::vector<Record> records;
    // Whether a start was attempted, not whether it worked; it is true in the row whose start
    // fails.
    bool started;
  };
  // Exit code 3010 means success with a restart pending, so it continues like 0. Code 1602, the
  // user's cancellation, has its own message, while 1603 is reported with its number. A missing
  // scheme handler is an error even though the package is installed, because the import links need
  // it.
  const std::vector<Row> rows = {
      {"installed", exits(0), program, {}, std::nullopt, {installing, installed}, true},
      {"installed_restart_pending", exits(3010), program, {}, std::nullopt, {installing, installed}, true},
      {"msiexec_fails",
       exits(1603),
       program,
       {},
       "CC-switch 安装包安装失败（msiexec 退出码 1603）",
       {installing},
       false},
      {"user_cancels_consent", exits(1602), program, {}, "CC-switch 安装已被取消", {installing}, false},
      {"msiexec_cannot_start",
       cannot_start(),
       program,
       {},
       "无法启动 Windows Installer（msiexec）",
       {installing},
       false},
      {"no_scheme_handler",
       exits(0),
       std::nullopt,
       {},
       "CC-switch 已安装，但系统中没有 ccswitch:// 链接的处理程序，无法导入供应商",
       {installing},
       false},
      {"cannot_start_ccswitch",
       exits(0),
       program,
       fail("拒绝访问"),
       "CC-switch 已安装到 " + program + "，但启动失败：拒绝访问。",
       {installing},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder r;
    MsiRunner runner;
    runner.msiexec = row.msiexec;
    runner.start = row.start;
    std::vector<std::string> asked;
    // The handler lookup is faked and notes each scheme asked for. The path it returns is the
    // program that must then be started and named in the closing record.
    auto result = installer::place_windows_package(package, r.channel, runner, [&](const std::string& scheme) {
      asked.push_back(scheme);
      return row.handler;
    });
    if (row.error) {
      // Leaves the whole test on failure, so later rows are skipped instead of reading an error
      // that does not exist.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *row.error);
    } else {
      EXPECT_TRUE(result);
    }
    EXPECT_EQ(r.records, row.records);
    EXPECT_EQ(runner.calls, std::vector<Call>{msiexec});
    // The program is started once and without arguments.
    EXPECT_EQ(runner.started,
              row.started ? std::vector<std::vector<std::string>>{{program}} : std::vector<std::vector<std::string>>{});
    const bool installed_ok = row.msiexec && (row.msiexec->exit_code == 0 || row.msiexec->exit_code == 3010);
    // The handler is looked up after a successful msiexec and not before, since the installation
    // is what registers the scheme. A failed or unstarted msiexec must leave this list empty.
    EXPECT_EQ(asked, installed_ok ? std::vector<std::string>{"ccswitch"} : std::vector<std::string>{});
  }
}

}  // namespace
