// The download race, with limits short enough for a test: a slow source gives way, a fast one is
// never second-guessed, good sources share the rest, and failures during the race fall back.
#include "installer/ccswitch_download.hpp"
#include "installer/race_machine.hpp"
#include "installer/source_race.hpp"
#include "github_world.hpp"

namespace {

using namespace testing_support;
using Answer = PackageSource::Answer;
using Asked = PackageSource::Asked;
using Script = PackageSource::Script;

const std::string FETCHING = "正在获取 CC-switch 最新版本...";
const std::string LATEST = "最新版本资源：" + LATEST_NAME;
const std::string INSTALLING = "正在安装 CC-switch（Linux AppImage）...";

std::string package_of(std::size_t size, unsigned salt) {
  std::string p = PACKAGE + "exit 0\n";
  for (std::size_t i = p.size(); i < size; ++i) p.push_back(static_cast<char>((i * 7 + salt) % 251));
  return p;
}

// Every answer of the source, ranges with an end included, paced at `piece` bytes every `every`.
Script paced(const std::string& package, std::size_t piece, std::chrono::milliseconds every) {
  return [=](const Asked& asked) {
    Answer a = honest_range(package, asked);
    a.piece = piece;
    a.every = every;
    return a;
  };
}
Script not_found() {
  return [](const Asked&) { return Answer{404, {"Content-Length: 0"}, ""}; };
}

struct Sources {
  std::vector<std::unique_ptr<PackageSource>> s;
  std::string host(std::size_t i) const { return s[i]->host(); }
  std::uint64_t sent() const {
    std::uint64_t n = 0;
    for (const auto& p : s) n += p->body_bytes_sent();
    return n;
  }
};

class RacingSources : public EngineEnvironment {
 protected:
  void SetUp() override {
    EngineEnvironment::SetUp();
    fake_desktop_programs();
  }

  struct Outcome {
    Recorder recorder;
    Result<void> result;
  };

  // Runs the step against five scripted sources (four mirrors, then the direct address).
  // `first`, when given, stands in for the first source.
  std::unique_ptr<Outcome> run(Sources& src, const std::array<Script, 5>& scripts, const std::string& package,
                               unsigned faster = 2, const RawServer* first = nullptr) {
    for (const auto& script : scripts) src.s.push_back(std::make_unique<PackageSource>(script));
    World w;
    for (std::size_t i = 0; i < 4; ++i) w.settings.mirrors[i] = src.s[i]->base() + "/";
    if (first) w.settings.mirrors[0] = first->base() + "/";
    w.settings.github_web_base = src.s[4]->base();
    w.settings.request_timeout = 30s;
    w.settings.download_low_speed = {1024, 5s};
    w.settings.download_race = {.patience = 1s,
                                .measure = 300ms,
                                .probe_bytes = 64 << 10,
                                .faster = faster,
                                .connections = 4,
                                .smallest_part = 64 << 10};
    json a = asset(LATEST_NAME, src.s[4]->base() + LATEST_PATH, "sha256:" + sha256_hex(package));
    a["size"] = package.size();
    w.on(w.api, LOOKUP_PATH, {200, release(json::array({a}))});

    auto out = std::make_unique<Outcome>();
    TestDependencies td;
    auto client = installer::HttpClient::create({w.settings.connect_timeout, w.settings.request_timeout});
    EXPECT_TRUE(client);
    auto dir = installer::get_temp_dir();
    EXPECT_TRUE(dir);
    const installer::RunContext ctx{w.settings, td.deps, *client, dir->path(), out->recorder.channel};
    out->result = installer::download_and_install_ccswitch(ctx);
    return out;
  }

  std::string installed() const { return "CC-switch 已安装：" + (home() / ".local/bin/cc-switch.AppImage").string(); }

  // The step's progress rises with the bytes of the whole file and never passes 90.
  static void expect_steady_progress(const Recorder& r) {
    int last = 0;
    bool complete = false;
    for (const auto& x : r.of_step("ccswitch")) {
      if (x.log && x.log->starts_with("下载完成：")) {
        EXPECT_EQ(x.progress, 90);
        complete = true;
        break;
      }
      EXPECT_GE(x.progress, last) << x;
      EXPECT_LE(x.progress, 90) << x;
      last = x.progress;
    }
    EXPECT_TRUE(complete);
  }

  // Every record of the race carries the whole file's figures, whichever sources deliver it: bytes
  // that only grow, never past the package's length, which is the total once declared. The
  // completion line and what follows carry none. The figures change only a few times a second: a
  // download of some seconds (`lasting`) shows them rising to near its end, with a speed.
  enum class Lasting { a_moment, seconds };
  static void expect_whole_file_figures(const Recorder& r, std::uint64_t size, Lasting lasting) {
    bool racing = false, complete = false;
    std::uint64_t last = 0, seen_total = 0;
    double fastest = 0;
    for (std::size_t i = 0; i < r.records.size(); ++i) {
      const Record& x = r.records[i];
      const auto& figures = r.downloads[i];
      if (x.log && x.log->starts_with("尝试下载源 1/")) racing = true;
      if (x.log && x.log->starts_with("下载完成：")) complete = true;
      if (!racing || complete) {
        EXPECT_FALSE(figures.has_value()) << x;
        continue;
      }
      ASSERT_TRUE(figures.has_value()) << x;
      EXPECT_GE(figures->received_bytes, last) << x;
      EXPECT_LE(figures->received_bytes, size) << x;
      if (figures->total_bytes) {
        EXPECT_EQ(*figures->total_bytes, size) << x;
        seen_total = *figures->total_bytes;
      }
      EXPECT_GE(figures->bytes_per_second, 0.0) << x;
      fastest = std::max(fastest, figures->bytes_per_second);
      last = figures->received_bytes;
    }
    EXPECT_TRUE(complete);
    if (lasting == Lasting::a_moment) return;
    EXPECT_EQ(seen_total, size);
    EXPECT_GT(last, size / 2) << "the figures followed the file to its end";
    EXPECT_GT(fastest, 0.0) << "a speed was measured";
  }

  void expect_installed(const Outcome& out, const std::string& package) {
    ASSERT_TRUE(out.result) << out.result.error().message;
    EXPECT_EQ(read_file(home() / ".local/bin/cc-switch.AppImage"), package);
  }
};

TEST_F(RacingSources, ASlowFirstSourceGivesWayToAFasterOne) {
  const std::string pkg = package_of(1 << 20, 0);
  Sources src;
  // 8 KiB every 50 ms: about 2 minutes for the package, far past the patience of 1 s.
  auto out =
      run(src, {paced(pkg, 8 << 10, 50ms), paced(pkg, 256 << 10, 10ms), not_found(), not_found(), not_found()}, pkg);
  expect_installed(*out, pkg);
  const auto logs = out->recorder.logs("ccswitch");
  const std::vector<std::string> head = {FETCHING,
                                         LATEST,
                                         "尝试下载源 1/5：" + src.host(0),
                                         "尝试下载源 2/5：" + src.host(1),
                                         "尝试下载源 3/5：" + src.host(2),
                                         "尝试下载源 4/5：" + src.host(3),
                                         "源 " + src.host(2) + " 失败，换下一个…",
                                         "源 " + src.host(3) + " 失败，换下一个…"};
  ASSERT_EQ(logs.size(), head.size() + 4) << ::testing::PrintToString(logs);
  EXPECT_EQ(std::vector(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  const std::string& moved = logs[head.size()];
  EXPECT_TRUE(moved.starts_with("下载源 " + src.host(0) + " 较慢（") && moved.ends_with("/s）继续下载") &&
              moved.find("），改用更快的 " + src.host(1) + "（") != std::string::npos)
      << moved;
  EXPECT_EQ(logs[head.size() + 1], "下载完成：1.0 MB");
  EXPECT_EQ(logs[head.size() + 2], INSTALLING);
  expect_steady_progress(out->recorder);
  expect_whole_file_figures(out->recorder, pkg.size(), Lasting::a_moment);
  // The faster source was measured on a share of the rest and kept those bytes, then went on with
  // parts of the same file (never from byte zero); the slow one was asked only once.
  EXPECT_EQ(src.s[0]->ranges().size(), 1u);
  const auto asked = src.s[1]->ranges();
  ASSERT_GE(asked.size(), 2u);
  for (std::size_t i = 1; i < asked.size(); ++i) {
    ASSERT_TRUE(asked[i]);
    EXPECT_FALSE(asked[i]->starts_with("bytes=0-")) << *asked[i];
  }
  EXPECT_LT(src.sent(), pkg.size() + (320u << 10)) << "the file continued from where it stood";
}

// A first source that takes the request and never answers: with the published length, the others are
// measured on shares of the whole file, and the one that answers goes on from its measured head: no
// byte is fetched twice.
TEST_F(RacingSources, ASilentFirstSourceIsLeftForOneThatAnswers) {
  const std::string pkg = package_of(1 << 20, 0);
  RawServer silent;
  Sources src;
  auto out =
      run(src, {not_found(), paced(pkg, 256 << 10, 10ms), not_found(), not_found(), not_found()}, pkg, 2, &silent);
  expect_installed(*out, pkg);
  const std::string first = silent.base().substr(7);
  const auto logs = out->recorder.logs("ccswitch");
  ASSERT_GE(logs.size(), 6u) << ::testing::PrintToString(logs);
  EXPECT_EQ(logs[2], "尝试下载源 1/5：" + first);
  const auto moved = std::ranges::find_if(
      logs, [&](const std::string& l) { return l.starts_with("下载源 " + first + " 较慢（0.0 KB/s），改用更快的 "); });
  ASSERT_NE(moved, logs.end()) << ::testing::PrintToString(logs);
  EXPECT_TRUE(moved->starts_with("下载源 " + first + " 较慢（0.0 KB/s），改用更快的 " + src.host(1) + "（")) << *moved;
  EXPECT_EQ(*(moved + 1), "下载完成：1.0 MB");
  EXPECT_EQ(std::ranges::count_if(logs, [&](const std::string& l) { return l.find(first) != std::string::npos; }), 2)
      << "the silent source is left, not failed";
  EXPECT_EQ(src.s[1]->ranges(), (std::vector<std::optional<std::string>>{"bytes=0-65535", "bytes=65536-"}));
  EXPECT_TRUE(eventually([&] { return src.sent() == pkg.size(); }, 2000ms)) << src.sent();
  expect_steady_progress(out->recorder);
  expect_whole_file_figures(out->recorder, pkg.size(), Lasting::a_moment);
}

TEST_F(RacingSources, AFastFirstSourceIsNeverLeft) {
  const std::string pkg = package_of(1 << 20, 0);
  Sources src;
  // About 0.5 s for the package: judged after 300 ms and kept, with no other request at all.
  auto out = run(src,
                 {paced(pkg, 32 << 10, 15ms), paced(pkg, 256 << 10, 1ms), paced(pkg, 256 << 10, 1ms),
                  paced(pkg, 256 << 10, 1ms), paced(pkg, 256 << 10, 1ms)},
                 pkg);
  expect_installed(*out, pkg);
  EXPECT_EQ(out->recorder.logs("ccswitch"),
            (std::vector<std::string>{FETCHING, LATEST, "尝试下载源 1/5：" + src.host(0), "下载完成：1.0 MB",
                                      INSTALLING, installed()}));
  EXPECT_EQ(src.s[0]->ranges(), (std::vector<std::optional<std::string>>{std::nullopt}));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(src.s[i]->ranges().empty()) << "source " << i + 1 << " was asked";
  EXPECT_TRUE(eventually([&] { return src.sent() == pkg.size(); }, 2000ms)) << src.sent();
}

TEST_F(RacingSources, GoodSourcesShareTheRest) {
  const std::string pkg = package_of(4 << 20, 0);
  Sources src;
  // Each source is as fast as the others, and the package would take about 4 s from any one.
  const Script same = paced(pkg, 16 << 10, 15ms);
  auto out = run(src, {same, same, same, same, same}, pkg);
  expect_installed(*out, pkg);
  const auto logs = out->recorder.logs("ccswitch");
  const auto together =
      std::ranges::find_if(logs, [](const std::string& l) { return l.starts_with("4 个下载源同时下载："); });
  ASSERT_NE(together, logs.end()) << ::testing::PrintToString(logs);
  std::size_t named = 0, with_a_part = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    named += together->find(src.host(i) + "（") != std::string::npos ? 1u : 0u;
    // Measured with one request, then given a part of the rest with another.
    with_a_part += i > 0 && src.s[i]->ranges().size() >= 2 ? 1u : 0u;
  }
  EXPECT_EQ(named, 4u) << "never more than four requests at once: " << *together;
  EXPECT_GE(with_a_part, 3u);  // the first source goes on with them unless it measured clearly slower
  EXPECT_TRUE(together->ends_with(" MB/s）") || together->ends_with(" KB/s）")) << *together;
  expect_steady_progress(out->recorder);
  expect_whole_file_figures(out->recorder, pkg.size(), Lasting::seconds);
  // Besides the measuring requests, only what was in flight when a part was split is sent twice.
  EXPECT_LT(src.sent(), pkg.size() + (512u << 10));
}

// A part's source fails during the race, or hands back wrong bytes: the part goes elsewhere, and a
// mixed file that fails the digest is fetched once more from one source, whole.
TEST_F(RacingSources, FailuresDuringTheRaceFallBack) {
  const std::string pkg = package_of(2 << 20, 0);
  const std::string other = package_of(pkg.size(), 1);
  const Script slow = paced(pkg, 8 << 10, 50ms);
  const Script good = paced(pkg, 64 << 10, 10ms);
  // A range longer than the measuring request's is a part.
  const auto is_part = [](const Asked& asked) {
    return asked.from && (!asked.last || *asked.last + 1 - *asked.from > (64u << 10));
  };
  // Measured honestly, then breaks off a quarter into its part (before anyone takes half of it).
  const Script breaks = [&](const Asked& asked) {
    Answer a = honest_range(pkg, asked);
    a.piece = 64 << 10;
    a.every = 10ms;
    if (is_part(asked)) {
      a.stop_at = a.body.size() / 4;
      a.ending = Answer::Ending::reset;
    }
    return a;
  };
  // Measured honestly, then sends other bytes for its part, and the right package when asked whole.
  const Script lies = [&](const Asked& asked) {
    Answer a = honest_range(is_part(asked) ? other : pkg, asked);
    a.piece = 64 << 10;
    a.every = 10ms;
    return a;
  };
  struct Case {
    const char* name;
    std::array<Script, 5> sources;
    std::function<void(const Sources&, const std::vector<std::string>&)> check;
  };
  const std::vector<Case> cases = {
      {"a_part_breaks_off_and_another_source_takes_it",
       {slow, good, breaks, not_found(), not_found()},
       [&](const Sources& s, const std::vector<std::string>& logs) {
         EXPECT_EQ(std::ranges::count(logs, "源 " + s.host(2) + " 失败，换下一个…"), 1)
             << ::testing::PrintToString(logs);
         EXPECT_EQ(std::ranges::count(logs, "下载完成：2.0 MB"), 1);
       }},
      {"a_wrong_part_makes_one_source_fetch_it_whole",
       {slow, good, lies, not_found(), not_found()},
       [&](const Sources& s, const std::vector<std::string>& logs) {
         EXPECT_EQ(std::ranges::count(logs, "下载完成：2.0 MB"), 2) << ::testing::PrintToString(logs);
         const auto whole = [&](std::size_t i) {
           const auto r = s.s[i]->ranges();
           return std::count_if(r.begin() + 1, r.end(), [](const auto& x) { return !x; });
         };
         EXPECT_EQ(whole(1) + whole(2), 1) << "one source, asked once for the whole package";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_home_and_tmp(c.name);
    Sources src;
    // Every source that answers counts as good, so that the liar and the breaker surely get a part.
    auto out = run(src, c.sources, pkg, 1000);
    expect_installed(*out, pkg);
    c.check(src, out->recorder.logs("ccswitch"));
  }
}

// A mirror that measures well and then cuts every part short: its part goes to the best source
// still standing by what was measured, never back to the slow first source merely for its place in
// the list.
TEST_F(RacingSources, APartOfACuttingMirrorGoesToTheBestSourceLeft) {
  const std::string pkg = package_of(1 << 20, 0);
  const Script cuts = [&](const Asked& asked) {
    Answer a = honest_range(pkg, asked);
    a.piece = 256 << 10;
    a.every = 5ms;
    if (asked.from && (!asked.last || *asked.last + 1 - *asked.from > (64u << 10))) {
      a.stop_at = a.body.size() / 4;
      a.ending = Answer::Ending::reset;
    }
    return a;
  };
  Sources src;
  // The third source measures well under half the cutter's pace, so only the cutter takes a part.
  auto out = run(src, {paced(pkg, 8 << 10, 50ms), cuts, paced(pkg, 16 << 10, 10ms), not_found(), not_found()}, pkg);
  expect_installed(*out, pkg);
  expect_steady_progress(out->recorder);
  const auto logs = out->recorder.logs("ccswitch");
  EXPECT_EQ(std::ranges::count(logs, "源 " + src.host(1) + " 失败，换下一个…"), 1) << ::testing::PrintToString(logs);
  EXPECT_EQ(src.s[0]->ranges().size(), 1u) << "the slow first source was asked again";
  EXPECT_GE(src.s[2]->ranges().size(), 2u) << "measured, then given the cut part";
}

// The part's source answers 416. Late, while the others are being measured (then asked for the whole
// package, which it would send late and slowly): the package is still fetched once, by whoever takes
// it over. At once, when the file cannot be created again (a scanner or a cleaner holds its name):
// the download ends with that error and nothing more is written.
TEST_F(RacingSources, AFileThatMustStartOverIsFetchedOnceOrFailsClearly) {
  const std::string pkg = package_of(1 << 20, 0);
  struct Case {
    const char* name;
    bool name_taken;  // the file's name is taken by a directory when the file starts over
  };
  for (const Case& c : {Case{"late_416", false}, Case{"file_cannot_be_created_again", true}}) {
    SCOPED_TRACE(c.name);
    fresh_home_and_tmp(c.name);
    const fs::path dest = installer::temp_dir_path() / "cc-switch.AppImage";
    std::atomic<bool> measuring{false};
    // The whole package, quickly, cut off after a quarter.
    const Script cut = [&](const Asked&) {
      Answer a = honest(pkg, std::nullopt);
      a.piece = 64 << 10;
      a.every = 5ms;
      a.stop_at = 256 << 10;
      a.ending = Answer::Ending::reset;
      return a;
    };
    const Script late = [&](const Asked& asked) {
      if (asked.from) {
        for (int i = 0; i < 600 && !measuring && !c.name_taken; ++i) std::this_thread::sleep_for(5ms);
        if (c.name_taken) {
          fs::remove(dest);
          fs::create_directory(dest);
        }
        return Answer{416, {"Content-Range: bytes */" + std::to_string(pkg.size()), "Content-Length: 0"}, ""};
      }
      std::this_thread::sleep_for(400ms);
      Answer a = honest(pkg, std::nullopt);
      a.piece = 8 << 10;
      a.every = 20ms;
      return a;
    };
    // Honest, with measuring requests (64 KiB) that answer after a pause.
    const Script measured = [&](const Asked& asked) {
      if (asked.from && asked.last && *asked.last + 1 - *asked.from <= (64u << 10)) {
        measuring = true;
        std::this_thread::sleep_for(120ms);
      }
      Answer a = honest_range(pkg, asked);
      a.piece = 64 << 10;
      a.every = 5ms;
      return a;
    };
    Sources src;
    auto out = run(src, {cut, late, measured, measured, not_found()}, pkg);
    const auto logs = out->recorder.logs("ccswitch");
    EXPECT_EQ(src.s[1]->ranges().front(), "bytes=262144-") << ::testing::PrintToString(src.s[1]->ranges());
    if (c.name_taken) {
      ASSERT_FALSE(out->result);
      EXPECT_TRUE(out->result.error().message.starts_with(
          "CC-switch 下载失败（已尝试 5 个源）。最后错误：无法创建文件 " + dest.string() + "："))
          << out->result.error().message;
      EXPECT_TRUE(fs::is_directory(dest));
      EXPECT_TRUE(fs::is_empty(dest));
      EXPECT_EQ(std::ranges::count_if(logs, [](const std::string& l) { return l.starts_with("下载完成："); }), 0);
      continue;
    }
    EXPECT_TRUE(measuring);
    expect_installed(*out, pkg);
    expect_steady_progress(out->recorder);
    EXPECT_EQ(std::ranges::count(logs, "下载完成：1.0 MB"), 1) << ::testing::PrintToString(logs);
    // The cut quarter and the measuring requests are spent; the package itself comes once.
    EXPECT_LT(src.sent(), pkg.size() + (256u << 10) + (128u << 10) + (192u << 10)) << ::testing::PrintToString(logs);
  }
}

// A mirror that answers every range with the whole package is measured all the same, and takes the
// whole file from byte zero when that is clearly quicker than the slow source under way.
TEST_F(RacingSources, AMirrorWithoutRangesTakesTheWholeFileWhenItIsClearlyQuicker) {
  const std::string pkg = package_of(1 << 20, 0);
  const Script whole_only = [&](const Asked&) {
    Answer a = honest(pkg, std::nullopt);
    a.piece = 256 << 10;
    a.every = 10ms;
    return a;
  };
  Sources src;
  auto out = run(src, {paced(pkg, 8 << 10, 50ms), whole_only, not_found(), not_found(), not_found()}, pkg);
  expect_installed(*out, pkg);
  const auto logs = out->recorder.logs("ccswitch");
  const auto moved = std::ranges::find_if(logs, [&](const std::string& l) {
    return l.starts_with("下载源 " + src.host(0) + " 较慢（") &&
           l.find("），改用更快的 " + src.host(1) + "（") != std::string::npos;
  });
  EXPECT_NE(moved, logs.end()) << ::testing::PrintToString(logs);
  EXPECT_EQ(std::ranges::count(logs, "下载完成：1.0 MB"), 1) << ::testing::PrintToString(logs);
  // Measured with a range, then asked only for the whole package.
  const auto asked = src.s[1]->ranges();
  ASSERT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked);
  EXPECT_TRUE(asked[0]);
  EXPECT_FALSE(asked[1]);
  EXPECT_EQ(src.s[0]->ranges().size(), 1u);
}

TEST(SpeedText, MegabytesFromOneMiBPerSecondUp) {
  EXPECT_EQ(installer::speed_text(0), "0.0 KB/s");
  EXPECT_EQ(installer::speed_text(100 * 1024), "100.0 KB/s");
  EXPECT_EQ(installer::speed_text(1024.0 * 1024 * 2.5), "2.5 MB/s");
}

}  // namespace
