// The built-in release carried at the end of the executable's file: the trailer, the tool that
// appends it, and the engine placing it when nothing can be downloaded.
#include "installer/bundled_package.hpp"

#include "installer/ccswitch_download.hpp"
#include "installer/process.hpp"
#include "github_world.hpp"

namespace {

using namespace testing_support;
using installer::BUNDLE_TRAILER_SIZE;
using installer::BundledSpan;

// The first literal is split because the hex escape would otherwise swallow the E as another
// digit. With the explicit length of 4 and the filler, the program is 304 bytes long.
const std::string PROGRAM_BYTES = std::string(
                                      "\x7f"
                                      "ELF",
                                      4) +
                                  std::string(300, '\x01');

TEST(BundleTrailer, ReadsWhatIsThereAndRefusesWhatCannotBe) {
  const std::string sha = sha256_hex(PACKAGE);
  const std::string trailer = installer::bundle_trailer(PACKAGE.size(), sha);
  ASSERT_EQ(trailer.size(), BUNDLE_TRAILER_SIZE);
  // Both damaged trailers start from a valid one and change a single byte, so the row fails for
  // that byte and for nothing else.
  std::string beyond = trailer;
  beyond[39] = '\x01';  // a length far past the start of the file
  std::string wrong_magic = trailer;
  wrong_magic.back() = '2';
  // There are three outcomes: a span, no span without an error when the file does not end in a
  // trailer, and an error when it does but the stated length cannot fit in front of it.
  struct Case {
    const char* name;
    std::string file;
    std::optional<BundledSpan> span;
    std::string error = "";
  };
  // The package sits between the program and the trailer, so in the first row it starts at offset
  // 304.
  const std::uint64_t whole = PROGRAM_BYTES.size() + PACKAGE.size() + BUNDLE_TRAILER_SIZE;
  const std::vector<Case> cases = {
      {"carried", PROGRAM_BYTES + PACKAGE + trailer, BundledSpan{PROGRAM_BYTES.size(), PACKAGE.size(), sha}},
      {"empty_package", PROGRAM_BYTES + installer::bundle_trailer(0, sha), BundledSpan{PROGRAM_BYTES.size(), 0, sha}},
      {"plain_program", PROGRAM_BYTES, std::nullopt},
      {"shorter_than_a_trailer", trailer.substr(10), std::nullopt},
      {"truncated_trailer", PROGRAM_BYTES + PACKAGE + trailer.substr(0, BUNDLE_TRAILER_SIZE - 1), std::nullopt},
      {"wrong_magic", PROGRAM_BYTES + PACKAGE + wrong_magic, std::nullopt},
      {"length_beyond_the_file", PROGRAM_BYTES + PACKAGE + beyond, std::nullopt, "安装程序自带的安装包不完整"},
      {"length_one_past_the_file", PACKAGE + installer::bundle_trailer(PACKAGE.size() + 1, sha), std::nullopt,
       "安装程序自带的安装包不完整"},
      {"only_a_trailer_claiming_itself", installer::bundle_trailer(1, sha), std::nullopt, "安装程序自带的安装包不完整"},
  };
  // Makes sure the rows are built as intended before the parser is judged by them.
  EXPECT_EQ(cases[0].file.size(), whole);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = installer::parse_bundle_trailer(c.file, c.file.size());
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.error);
      // Rows with an error stop at the parser; the file functions below are run for the others.
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, c.span);
    // The same from a real file, and the package's bytes come out as they went in.
    const fs::path file = fs::path(::testing::TempDir()) / (std::string("bundle-") + c.name);
    write_file(file, c.file);
    auto found = installer::find_bundled_package(file);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, c.span);
    // Without a span there is nothing to copy out.
    if (!c.span) continue;
    const fs::path out = file.string() + ".out";
    auto copied = installer::copy_bundled_span(file, *c.span, out);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(read_file(out), c.file.substr(c.span->offset, c.span->length));
    // The copy returns the digest of the bytes it wrote and does not compare it with the
    // trailer's. The empty_package row shows this: its trailer names the digest of PACKAGE while
    // no bytes are carried, and the copy still succeeds. Whoever places the package has to make
    // that comparison.
    EXPECT_EQ(*copied, sha256_hex(read_file(out)));
  }
  // A program file that does not exist counts as carrying nothing, not as a failure.
  auto missing = installer::find_bundled_package(fs::path(::testing::TempDir()) / "no-such-program");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

// How one run of the tool ended, with its error output so that a test can look for the reason.
struct ToolRun {
  int exit_code;
  std::string err;
};

// Runs the real tool as a child process, which rewrites `program` in place. The code -1 stands for
// a run that could not be carried out, so it is not mistaken for success.
ToolRun bundle_tool(const fs::path& program, const fs::path& package, const std::string& sha) {
  auto runner = installer::system_process_runner();
  auto done = runner->run({BUNDLE_PAYLOAD_TOOL, {program.string(), package.string(), sha}}, installer::Output::capture);
  EXPECT_TRUE(done) << done.error().message;
  return done ? ToolRun{done->exit_code, done->err} : ToolRun{-1, ""};
}

TEST(BundleTool, AppendsOnceReplacesAnEarlierPackageAndRefusesAWrongDigest) {
  const fs::path dir = fs::path(::testing::TempDir()) / "bundle-tool";
  fs::create_directories(dir);
  const fs::path program = dir / "program", first = dir / "first", second = dir / "second";
  write_file(program, PROGRAM_BYTES);
  write_file(first, PACKAGE);
  write_file(second, WRONG + std::string(3 << 20, 'w'));  // more than one piece

  EXPECT_EQ(bundle_tool(program, first, sha256_hex(PACKAGE)).exit_code, 0);
  EXPECT_EQ(read_file(program),
            PROGRAM_BYTES + PACKAGE + installer::bundle_trailer(PACKAGE.size(), sha256_hex(PACKAGE)));
  const std::string other = read_file(second);
  // The program already carries the first package. The tool has to recognise that trailer and cut
  // the file back to the 304 program bytes before it appends, or the packages would pile up with
  // each run.
  EXPECT_EQ(bundle_tool(program, second, sha256_hex(other)).exit_code, 0);
  EXPECT_EQ(read_file(program), PROGRAM_BYTES + other + installer::bundle_trailer(other.size(), sha256_hex(other)));

  // The digest given here belongs to other bytes than those of the file, so the tool must refuse;
  // its message names the digest it really found.
  const auto refused = bundle_tool(program, first, sha256_hex(WRONG));
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("SHA-256 is " + sha256_hex(PACKAGE)), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(program), PROGRAM_BYTES) << "a refused package leaves the program without one, not half of one";
}

// Runs the download step with a program that carries a package, and keeps the helpers for building
// such a program and for the file that the step places.
class BundledFallback : public EngineEnvironment {
 protected:
  void SetUp() override {
    EngineEnvironment::SetUp();
    fake_desktop_programs();
  }

  // A copy of a real executable carrying `package` as the tool appends it; `corrupt` flips one
  // byte of the package inside it.
  fs::path carrying(const std::string& name, const std::string& package, bool corrupt = false) {
    fs::path program = root() / ("program-" + name);
    // The copy is what gets changed; the original executable is left as it is.
    fs::copy_file(GIO_LAUNCH, program, fs::copy_options::overwrite_existing);
    const fs::path file = root() / ("package-" + name);
    write_file(file, package);
    // The tool is given the matching digest even for a corrupt package, since it would refuse it
    // otherwise; the damage is done afterwards.
    EXPECT_EQ(bundle_tool(program, file, sha256_hex(package)).exit_code, 0);
    if (corrupt) {
      // Opening for both reading and writing keeps the contents; writing alone would empty the
      // file.
      std::fstream f(program, std::ios::in | std::ios::out | std::ios::binary);
      // Counted back from the end: past the trailer, then half the package, which lands in its
      // middle and leaves the trailer whole. The byte there must not be '#' already, or nothing is
      // damaged; the padding in the test below is made of dots.
      f.seekp(-static_cast<std::streamoff>(BUNDLE_TRAILER_SIZE + package.size() / 2), std::ios::end);
      f.put('#');
    }
    return program;
  }

  // Runs the step once with the settings of `w`. The log lines and progress go to `recorder`, and
  // the result is handed back for the caller to judge.
  Result<void> run(World& w, Recorder& recorder) {
    TestDependencies td;
    auto client = installer::HttpClient::create({w.settings.connect_timeout, w.settings.request_timeout});
    EXPECT_TRUE(client);
    auto dir = installer::get_temp_dir();
    EXPECT_TRUE(dir);
    const installer::RunContext ctx{w.settings, td.deps, *client, dir->path(), recorder.channel};
    return installer::download_and_install_ccswitch(ctx);
  }

  fs::path target() const { return home() / ".local/bin/cc-switch.AppImage"; }
};

const std::string FETCHING = "正在获取 CC-switch 最新版本...";
const std::string INSTALLING = "正在安装 CC-switch（Linux AppImage）...";

// The log lines of five failing sources, two for each: the four mirrors in order, then the web
// host as the fifth.
std::vector<std::string> tries_all(const World& w) {
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i)
    out.insert(out.end(),
               {"尝试下载源 " + std::to_string(i + 1) + "/5：" + w.host(i), "源 " + w.host(i) + " 失败，换下一个…"});
  out.insert(out.end(), {"尝试下载源 5/5：" + w.web.host(), "源 " + w.web.host() + " 失败，换下一个…"});
  return out;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Counts the package requests on the mirrors and the web host by their path, so release lookups
// that went through a mirror are left out.
std::size_t download_hits(const World& w) {
  std::size_t n = 0;
  for (const TestServer* s :
       std::vector<const TestServer*>{&w.web, &w.mirrors[0], &w.mirrors[1], &w.mirrors[2], &w.mirrors[3]})
    for (const auto& hit : s->hits()) n += hit.target.find("/releases/download/") != std::string::npos;
  return n;
}

TEST_F(BundledFallback, FailedLookupPlacesTheCarriedPackageWithoutADownload) {
  World w;  // every lookup and download source answers 404
  w.settings.bundle_file = carrying("good", PACKAGE);
  Recorder recorder;
  auto done = run(w, recorder);
  ASSERT_TRUE(done) << done.error().message;
  const auto logs = recorder.logs("ccswitch");
  ASSERT_EQ(logs.size(), 4u) << ::testing::PrintToString(logs);
  EXPECT_EQ(logs[0], FETCHING);
  // The middle of the line quotes an address with a port that changes from run to run, so only its
  // start and end are compared.
  EXPECT_TRUE(logs[1].starts_with("获取最新版失败（访问 GitHub API 失败: 服务器返回 HTTP 404"));
  EXPECT_TRUE(logs[1].ends_with("），回退到内置版本 v3.16.2（安装程序自带，无需下载）")) << logs[1];
  EXPECT_EQ(logs[2], INSTALLING);
  EXPECT_EQ(logs[3], "CC-switch 已安装：" + target().string());
  EXPECT_EQ(read_file(target()), PACKAGE);
  // When the lookup fails, the carried package comes before any download, so no source is asked
  // for it.
  EXPECT_EQ(download_hits(w), 0u);
  const auto records = recorder.of_step("ccswitch");
  // The fallback line itself moves the progress to 90, the value a finished download would have
  // reached.
  EXPECT_NE(std::ranges::find(records, Record{"ccswitch", "running", 90, logs[1]}), records.end());
}

TEST_F(BundledFallback, EverySourceFailingPlacesTheCarriedPackage) {
  World w;
  // Only the lookup answers. The latest release is then known, so the downloads are tried first
  // and the carried package is used after the fifth has failed.
  w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
  w.settings.bundle_file = carrying("good", PACKAGE);
  Recorder recorder;
  auto done = run(w, recorder);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(recorder.logs("ccswitch"), joined({{FETCHING, "最新版本资源：" + LATEST_NAME},
                                               tries_all(w),
                                               {"CC-switch 下载失败（已尝试 5 个源，最后错误：服务器返回 HTTP 404（" +
                                                    w.latest_url() + "）），改用安装程序自带的内置版本 v3.16.2",
                                                INSTALLING, "CC-switch 已安装：" + target().string()}}));
  EXPECT_EQ(read_file(target()), PACKAGE);
}

TEST_F(BundledFallback, ADamagedPackageIsNeverPlaced) {
  const std::string fallback_error = "CC-switch 下载失败（已尝试 5 个源）。最后错误：服务器返回 HTTP 404（";
  // Over a megabyte, so that the check covers more than one piece.
  const std::string padding = "#" + std::string(3 << 20, '.') + "\n";
  // Both packages are over 3 MiB and of similar build, but have different digests.
  const std::string good = PACKAGE + padding, other = WRONG + padding;
  // The text stops before the actual digest, because a package with a flipped byte has one that
  // the test does not work out.
  const std::string unusable =
      "安装程序自带的 CC-switch 安装包无法使用（SHA-256 校验失败：期望 " + sha256_hex(good) + "，实际 ";
  struct Case {
    const char* name;
    bool lookup_answers;
    bool mirror_serves_fallback;
    std::string carried;
    bool corrupt;      // one byte of the carried package flipped inside the program
    std::string line;  // the start of the line that says why it is not used
  };
  const std::vector<Case> cases = {
      {"lookup_failed_corrupt_payload", false, false, good, true, unusable},
      {"lookup_failed_other_package", false, false, other, false, unusable + sha256_hex(other) + "）"},
      {"sources_failed_corrupt_payload", true, false, good, true, unusable},
      {"lookup_failed_corrupt_payload_mirror_serves_it", false, true, good, true, unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row, so that a file placed by an earlier row cannot decide the checks on
    // the target.
    fresh_home_and_tmp(c.name);
    World w;
    // The carried package is measured against this setting and not against its own trailer: in the
    // row with the other package the trailer is valid for the bytes it describes, and they are
    // still refused.
    w.settings.fallback_sha256 = sha256_hex(good);
    if (c.lookup_answers) w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
    if (c.mirror_serves_fallback) w.on_mirror(0, w.fallback_url(), {200, good});
    w.settings.bundle_file = carrying(c.name, c.carried, c.corrupt);
    Recorder recorder;
    auto done = run(w, recorder);
    const auto logs = recorder.logs("ccswitch");
    auto says_unusable = [](const std::string& l) { return l.starts_with("安装程序自带"); };
    // The reason is logged once, even where the downloads are tried as well and fail.
    ASSERT_EQ(std::ranges::count_if(logs, says_unusable), 1) << ::testing::PrintToString(logs);
    const std::string line = *std::ranges::find_if(logs, says_unusable);
    EXPECT_TRUE(line.starts_with(c.line)) << line;
    if (c.mirror_serves_fallback) {
      // The damaged package gives way to the downloads, as if none were carried.
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(read_file(target()), good);
      continue;
    }
    // With no good source left the step fails with the download's error, and neither the package
    // nor a desktop program may have been touched.
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message.starts_with(fallback_error)) << done.error().message;
    EXPECT_FALSE(fs::exists(target())) << "a damaged package was placed";
    EXPECT_FALSE(fs::exists(calls_log())) << "a desktop program ran";
  }
}

}  // namespace
