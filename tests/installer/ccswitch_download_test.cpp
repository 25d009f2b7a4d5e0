/*
 * Runs the download step against local HTTP servers and checks its log lines, its progress, the
 * requests the servers saw and the file it leaves. A World holds the API host, the web host and
 * four mirrors; a test arranges their answers, runs the step and reads the recorder. The tests
 * follow the order of the work: finding the release, choosing and checking a source, limiting its
 * size, resuming after a break, and then the small functions for ranges, progress, assets and
 * addresses. Rows of a table get a fresh home and World, so nothing carries over between them.
 */
#include <clocale>
#include <cstdio>

#include "../common/build_target.hpp"
#include "installer/ccswitch_download.hpp"
#include "installer/source_race.hpp"
#include "github_world.hpp"

namespace {

using namespace testing_support;

// An expected line may hold one "*", standing for any text.
void expect_logs(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  // A wrong number of lines ends this helper, since the loop indexes both lists; the calling test
  // goes on.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (auto star = expected[i].find('*'); star != std::string::npos) {
      const std::string head = expected[i].substr(0, star), tail = expected[i].substr(star + 1);
      // The length is checked so that head and tail cannot share characters: "ab*ba" must not
      // accept "aba".
      EXPECT_TRUE(actual[i].size() >= head.size() + tail.size() && actual[i].starts_with(head) &&
                  actual[i].ends_with(tail))
          << actual[i] << "\n  against " << expected[i];
    } else {
      EXPECT_EQ(actual[i], expected[i]);
    }
  }
}

// One row of a table: `arrange` sets up the answers before the run, `logs` and `error` are what
// must come out, and `also` looks at the requests and records afterwards.
struct SourceCase {
  const char* name;
  std::function<void(World&)> arrange;
  // Placeholders: {m1}..{m4} mirror hosts, {web} web host, {installed} the final line.
  std::vector<std::string> logs;
  // With an error set, the row expects the step to fail with exactly this text, after its
  // placeholders are filled in.
  std::string error = "";  // empty: the step succeeds
  std::function<void(World&, const Recorder&)> also = nullptr;
};

// Fills in what is known only at run time, such as the ports of the servers. {m1} is mirror 0, as
// the log counts from one.
std::string expand(std::string text, const World& w, const std::string& installed) {
  auto replace = [&](const std::string& key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that held its own key could not
    // make the loop endless.
    for (auto p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
      text.replace(p, key.size(), value);
  };
  for (int i = 0; i < 4; ++i) replace("{m" + std::to_string(i + 1) + "}", w.host(i));
  replace("{web}", w.web.host());
  replace("{installed}", installed);
  replace("{sha}", sha256_hex(PACKAGE));
  replace("{wrongsha}", sha256_hex(WRONG));
  return text;
}

// Holds one run of the step and the loop over the tables. The desktop programs are faked in the
// set-up, so that installing does not call the real ones.
class CcswitchDownload : public EngineEnvironment {
 protected:
  void SetUp() override {
    EngineEnvironment::SetUp();
    fake_desktop_programs();
  }

  struct Outcome {
    Recorder recorder;
    Result<void> result;
    std::chrono::steady_clock::duration took{};
  };

  // The outcome is made on the heap, so the recorder keeps its address while the step reports into
  // its channel and after the outcome is returned.
  std::unique_ptr<Outcome> run(World& w) {
    auto out = std::make_unique<Outcome>();
    TestDependencies td;
    auto client = installer::HttpClient::create({w.settings.connect_timeout, w.settings.request_timeout});
    EXPECT_TRUE(client);
    auto dir = installer::get_temp_dir();
    EXPECT_TRUE(dir);
    const installer::RunContext ctx{w.settings, td.deps, *client, dir->path(), out->recorder.channel};
    // The clock covers the step alone, without the making of the client and the directory.
    const auto start = std::chrono::steady_clock::now();
    out->result = installer::download_and_install_ccswitch(ctx);
    out->took = std::chrono::steady_clock::now() - start;
    return out;
  }

  std::string installed() const { return "CC-switch 已安装：" + (home() / ".local/bin/cc-switch.AppImage").string(); }

  // Checks the rows one after another. The ASSERT for an expected failure leaves this function, so
  // a row that succeeds by mistake also ends the rows behind it.
  void run_cases(const std::vector<SourceCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fresh_home_and_tmp(c.name);
      World w;
      c.arrange(w);
      auto out = run(w);
      std::vector<std::string> expected;
      expected.reserve(c.logs.size());
      // Expanded after the run and while the World is still alive, since the hosts come from its
      // servers.
      for (const auto& line : c.logs) expected.push_back(expand(line, w, installed()));
      expect_logs(out->recorder.logs("ccswitch"), expected);
      // The step reports itself as running throughout; its end is told by the returned result and
      // not by a record.
      for (const auto& r : out->recorder.records) {
        EXPECT_EQ(r.step, "ccswitch");
        EXPECT_EQ(r.status, "running");
      }
      if (c.error.empty()) {
        EXPECT_TRUE(out->result) << out->result.error().message;
        // A success means that the exact bytes are in place, not merely that a file is there.
        EXPECT_EQ(read_file(home() / ".local/bin/cc-switch.AppImage"), PACKAGE);
      } else {
        ASSERT_FALSE(out->result);
        EXPECT_EQ(out->result.error().message, expand(c.error, w, ""));
      }
      if (c.also) c.also(w, out->recorder);
    }
  }
};

const std::string FETCHING = "正在获取 CC-switch 最新版本...";
const std::string LATEST = "最新版本资源：" + LATEST_NAME;
const std::string INSTALLING = "正在安装 CC-switch（Linux AppImage）...";
std::string fallback_line(const std::string& error) {
  return "获取最新版失败（" + error + "），回退到内置版本 v3.16.2";
}

TEST_F(CcswitchDownload, LookupAndSources) {
  // A path that no row arranges answers 404, so each row names just the servers that behave
  // otherwise. The package is 45 bytes long, which the log shows as 0.0 MB.
  const std::vector<SourceCase> cases = {
      {"direct_lookup_403_then_two_mirrors_agree",
       [](World& w) {
         // The API host refuses, so the lookup goes to the mirrors, where a second one has to
         // confirm the first before the document counts.
         w.on(w.api, LOOKUP_PATH, {403, "rate limited"});
         w.on_mirror(0, w.lookup_url(), {200, good_release(w)});
         w.on_mirror(1, w.lookup_url(), {200, good_release(w)});
         w.on_mirror(0, w.latest_url(), {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"},
       "",
       [](World& w, const Recorder&) {
         EXPECT_EQ(w.api.hit_count(), 1u);
         // The first mirror sees two requests, the lookup and then the package. The API headers go
         // with the lookup, while the package request carries no User-Agent.
         const auto lookup = w.mirrors[0].hits().at(0);
         EXPECT_EQ(lookup.headers.find("User-Agent")->second, "cc-switch-installer");
         EXPECT_EQ(lookup.headers.find("Accept")->second, "application/vnd.github+json");
         const auto download = w.mirrors[0].hits().at(1);
         EXPECT_EQ(download.headers.count("User-Agent"), 0u);
         // The confirmation is the one extra request of the mirror path.
         ASSERT_EQ(w.mirrors[1].hit_count(), 1u);
         EXPECT_EQ(w.mirrors[1].hits().at(0).target, "/" + w.lookup_url());
         // Two mirrors agreed, so the third is not asked at all.
         EXPECT_EQ(w.mirrors[2].hit_count(), 0u);
       }},
      {"first_mirror_delivers_nothing_else_contacted",
       [](World& w) {
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
         w.on_mirror(0, w.latest_url(), {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"},
       "",
       [](World& w, const Recorder&) {
         // The single request is the package: a document straight from the API host needs no
         // confirmation by a mirror.
         EXPECT_EQ(w.mirrors[0].hit_count(), 1u);
         for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(w.mirrors[i].hit_count(), 0u);
         EXPECT_EQ(w.web.hit_count(), 0u);
       }},
      {"html_answers_then_a_document",
       [](World& w) {
         // An HTML page with status 200 is no release document and is passed over like a failure.
         // Mirrors 2 and 4 are then the pair that agrees, although mirror 3 between them answered
         // with a page.
         w.on(w.api, LOOKUP_PATH, {200, "<html>blocked</html>"});
         w.on_mirror(0, w.lookup_url(), {200, "<html>captcha</html>"});
         w.on_mirror(1, w.lookup_url(), {200, good_release(w)});
         w.on_mirror(2, w.lookup_url(), {200, "<html>captcha</html>"});
         w.on_mirror(3, w.lookup_url(), {200, good_release(w)});
         w.on_mirror(0, w.latest_url(), {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"every_lookup_html_falls_back",
       [](World& w) {
         // With no usable document anywhere, the built-in release is downloaded, and the log says
         // why the lookup failed.
         w.on(w.api, LOOKUP_PATH, {200, "<html>"});
         for (int i = 0; i < 4; ++i) w.on_mirror(i, w.lookup_url(), {200, "<html>"});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("访问 GitHub API 失败: 解析响应失败: *"), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB",
        INSTALLING, "{installed}"}},
      {"every_lookup_refused_quotes_the_last",
       [](World& w) {
         // No lookup is arranged, so all of them get a 404; the line names the fourth mirror
         // because it is the last one asked.
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("访问 GitHub API 失败: 服务器返回 HTTP 404（http://{m4}/http://*"),
        "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"assets_missing",
       [](World& w) {
         // This answer is valid JSON without an asset list. The log names that reason and not the
         // 404 a mirror would give.
         w.on(w.api, LOOKUP_PATH, {200, R"({"tag_name":"v9.9.9"})"});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("最新发布缺少 assets 字段"), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING,
        "{installed}"}},
      {"assets_an_object",
       [](World& w) {
         // An object in place of the list counts as no list at all.
         w.on(w.api, LOOKUP_PATH, {200, R"({"assets":{"name":"x"}})"});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("最新发布缺少 assets 字段"), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING,
        "{installed}"}},
      {"assets_empty",
       [](World& w) {
         // An empty list is a different case: the field is there, but it offers nothing for this
         // system, and the message names the system and the processor.
         w.on(w.api, LOOKUP_PATH, {200, release(json::array())});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING,
        fallback_line("未找到适配 " + std::string(build_target::OS) + "/" + std::string(build_target::ARCH) +
                      " 的 CC-switch 安装包"),
        "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"document_is_not_an_object",
       [](World& w) {
         // The document may also be valid JSON of the wrong kind; reading a field from it must not
         // break the lookup.
         w.on(w.api, LOOKUP_PATH, {200, "[1,2]"});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("最新发布缺少 assets 字段"), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING,
        "{installed}"}},
      {"asset_without_digest_is_never_installed",
       [](World& w) {
         // The mirror would deliver this package, but without a published digest it could not be
         // checked, so the built-in release is fetched instead. The last request of the mirror,
         // checked below, shows which one was taken.
         w.on(w.api, LOOKUP_PATH, {200, release(json::array({asset(LATEST_NAME, w.latest_url(), std::nullopt)}))});
         w.on_mirror(0, w.latest_url(), {200, PACKAGE});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("最新发布未提供 " + LATEST_NAME + " 的 SHA-256 摘要"), "尝试下载源 1/5：{m1}",
        "下载完成：0.0 MB", INSTALLING, "{installed}"},
       "",
       [](World& w, const Recorder&) { EXPECT_EQ(w.mirrors[0].hits().back().target, "/" + w.fallback_url()); }},
      {"asset_with_malformed_digest",
       [](World& w) {
         // A digest of three characters cannot be a SHA-256 and is treated as if none were
         // published.
         w.on(w.api, LOOKUP_PATH, {200, release(json::array({asset(LATEST_NAME, w.latest_url(), "sha256:abc")}))});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("最新发布未提供 " + LATEST_NAME + " 的 SHA-256 摘要"), "尝试下载源 1/5：{m1}",
        "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"upper_case_published_digest_matches",
       [](World& w) {
         // Hex digits mean the same in both cases, so the published digest must not be compared
         // letter by letter with the lower-case one.
         std::string upper = sha256_hex(PACKAGE);
         std::ranges::transform(upper, upper.begin(), ::toupper);
         w.on(w.api, LOOKUP_PATH, {200, release(json::array({asset(LATEST_NAME, w.latest_url(), "sha256:" + upper)}))});
         w.on_mirror(0, w.latest_url(), {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"x86_64_chosen_after_arm64",
       [](World& w) {
         // The same digest is given to all three assets, so it cannot decide the choice. The arm64
         // package is passed over, and of the two that fit the first in the list is taken.
         const std::string d = "sha256:" + sha256_hex(PACKAGE);
         w.on(w.api, LOOKUP_PATH,
              {200,
               release(json::array({asset("CC-Switch-v4.0.0-Linux-arm64.AppImage",
                                          release_url(w, "v4.0.0", "CC-Switch-v4.0.0-Linux-arm64.AppImage"), d),
                                    asset("CC-Switch-v4.0.0-Linux-x86_64.AppImage",
                                          release_url(w, "v4.0.0", "CC-Switch-v4.0.0-Linux-x86_64.AppImage"), d),
                                    asset("CC-Switch-v4.0.0-Linux-amd64.AppImage",
                                          release_url(w, "v4.0.0", "CC-Switch-v4.0.0-Linux-amd64.AppImage"), d)}))});
         w.on_mirror(0, release_url(w, "v4.0.0", "CC-Switch-v4.0.0-Linux-x86_64.AppImage"), {200, PACKAGE});
       },
       {FETCHING, "最新版本资源：CC-Switch-v4.0.0-Linux-x86_64.AppImage", "尝试下载源 1/5：{m1}", "下载完成：0.0 MB",
        INSTALLING, "{installed}"}},
      {"no_declared_length_no_percentages",
       [](World& w) {
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
         // Without a declared length there is no whole to take a share of.
         w.on_mirror(0, w.latest_url(), {200, PACKAGE, Reply::Kind::no_length});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"},
       "",
       [](World& w, const Recorder& r) {
         const auto records = r.of_step("ccswitch");
         auto at =
             std::ranges::find_if(records, [&](const Record& x) { return x.log == "尝试下载源 1/5：" + w.host(0); });
         ASSERT_NE(at, records.end());
         // The record right after the start of the source is its completion, so no percentage came
         // between the two.
         EXPECT_EQ(*(at + 1), (Record{"ccswitch", "running", 90, "下载完成：0.0 MB"}));
       }},
      {"empty_body_fails_the_check",
       [](World& w) {
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
         // An empty body arrives completely, which explains the completion line, and then fails
         // the digest; the next source has to be tried.
         w.on_mirror(0, w.latest_url(), {200, ""});
         w.on_mirror(1, w.latest_url(), {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", "源 {m1} 失败，换下一个…", "尝试下载源 2/5：{m2}",
        "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"wrong_package_from_a_mirror",
       [](World& w) {
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
         // Wrong bytes are noticed after the whole download, so this source logs a completion
         // before its failure. The 404 of the next one logs the failure alone.
         w.on_mirror(0, w.latest_url(), {200, WRONG});
         w.on_mirror(1, w.latest_url(), {404, ""});
         w.on_mirror(2, w.latest_url(), {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", "源 {m1} 失败，换下一个…", "尝试下载源 2/5：{m2}",
        "源 {m2} 失败，换下一个…", "尝试下载源 3/5：{m3}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"stalled_download_moves_on",
       [](World& w) {
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
         // Part of the body arrives and then nothing more. Such a source ends at its time limit
         // and logs no completion.
         w.on_mirror(0, w.latest_url(), {200, std::string(4096, 'x'), Reply::Kind::stall});
         w.on_mirror(1, w.latest_url(), {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "源 {m1} 失败，换下一个…", "尝试下载源 2/5：{m2}", "下载完成：0.0 MB",
        INSTALLING, "{installed}"},
       "",
       [](World&, const Recorder& r) {
         // The stalled source reached 45% before its limit; the next one starts again from 0.
         const auto records = r.of_step("ccswitch");
         // Progress runs to 90 for a whole package, so 45 means that half of the declared length
         // had arrived.
         EXPECT_NE(std::ranges::find(records, Record{"ccswitch", "running", 45, std::nullopt}), records.end());
       }},
      {"redirected_download",
       [](World& w) {
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
         // The mirror points to another path on another server; the client follows it, and the log
         // still names the mirror.
         w.on_mirror(0, w.latest_url(), {302, "", Reply::Kind::plain, w.web.base() + "/objects/pkg"});
         w.on(w.web, "/objects/pkg", {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"all_five_fail_quotes_the_direct_source",
       [](World& w) {
         // Nothing but the lookup answers. The final error quotes the fifth source, whose address
         // has no mirror in front of it.
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "源 {m1} 失败，换下一个…", "尝试下载源 2/5：{m2}",
        "源 {m2} 失败，换下一个…", "尝试下载源 3/5：{m3}", "源 {m3} 失败，换下一个…", "尝试下载源 4/5：{m4}",
        "源 {m4} 失败，换下一个…", "尝试下载源 5/5：{web}", "源 {web} 失败，换下一个…"},
       "CC-switch 下载失败（已尝试 5 个源）。最后错误：服务器返回 HTTP 404（http://{web}" + LATEST_PATH + "）"},
      {"all_five_wrong_names_both_digests",
       [](World& w) {
         // Each source delivers a whole but wrong package. The error then gives the expected and
         // the found digest, since no address alone would explain the failure.
         w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
         for (int i = 0; i < 4; ++i) w.on_mirror(i, w.latest_url(), {200, WRONG});
         w.on(w.web, LATEST_PATH, {200, WRONG});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", "源 {m1} 失败，换下一个…", "尝试下载源 2/5：{m2}",
        "下载完成：0.0 MB", "源 {m2} 失败，换下一个…", "尝试下载源 3/5：{m3}", "下载完成：0.0 MB",
        "源 {m3} 失败，换下一个…", "尝试下载源 4/5：{m4}", "下载完成：0.0 MB", "源 {m4} 失败，换下一个…",
        "尝试下载源 5/5：{web}", "下载完成：0.0 MB", "源 {web} 失败，换下一个…"},
       "CC-switch 下载失败（已尝试 5 个源）。最后错误：SHA-256 校验失败：期望 {sha}，实际 {wrongsha}"},
  };

  run_cases(cases);
}

// The evil package: it notes its start where the test looks for it.
const std::string EVIL = "#!/bin/sh\necho evil >> \"$HOME/../evil\"\n";

// Builds a document whose digest fits the package it names. The digest check alone would let that
// package pass, so the address rule or the second mirror has to stop it.
std::string release_naming(const std::string& url, const std::string& package) {
  return release(json::array({asset(LATEST_NAME, url, "sha256:" + sha256_hex(package))}));
}

// No byte of the evil package was placed or started, and the built-in release was installed.
void nothing_foreign(const fs::path& home) {
  // The package would leave its mark one level above the home directory if it were ever started.
  EXPECT_EQ(read_file(home / ".local/bin/cc-switch.AppImage"), PACKAGE);
  EXPECT_FALSE(fs::exists(home.parent_path() / "evil"));
}

// With the API host unreachable the release document comes through the mirrors; a mirror's word
// alone never chooses the package.
TEST_F(CcswitchDownload, MirrorDocumentsAreTrustedOnlyWhenTwoAgree) {
  const std::string pinned = "最新发布中 " + LATEST_NAME + " 的下载地址不是 GitHub 官方发布地址";
  // Answers each path with the foreign package and counts the requests, so that a single contact
  // can be seen at the end.
  TestServer evil;
  evil.server().Get(
      ".*", [](const httplib::Request&, httplib::Response& res) { res.set_content(EVIL, "application/octet-stream"); });
  const std::string foreign = evil.base() + "/evil.AppImage";
  const std::vector<SourceCase> cases = {
      {"foreign_host",
       [&](World& w) {
         // Two mirrors agree here, and the document is still refused: agreement does not replace
         // the rule about the address.
         for (int i = 0; i < 2; ++i) w.on_mirror(i, w.lookup_url(), {200, release_naming(foreign, EVIL)});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line(pinned), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"foreign_path_on_the_web_host",
       [](World& w) {
         // The host is right but the repository path is not. One mirror alone serves the document
         // and the log names the address, not a missing confirmation, so the address is judged
         // first.
         w.on_mirror(
             0, w.lookup_url(),
             {200, release_naming(w.web.base() + "/other/cc-switch/releases/download/v9.9.9/" + LATEST_NAME, EVIL)});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line(pinned), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"query_after_the_name",
       [](World& w) {
         // The address is the official one up to the added query, so comparing just its beginning
         // would not be enough.
         w.on_mirror(0, w.lookup_url(), {200, release_naming(w.latest_url() + "?x=1", EVIL)});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line(pinned), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"plain_http_url",
       [](World& w) {
         // GitHub's web host is reached over https; the document names the same host over http.
         w.settings.github_web_base = "https://" + w.web.host();
         const std::string http_url = "http://" + w.web.host() + LATEST_PATH;
         // Both mirrors name the address with the weaker scheme, and the package would be served
         // there. The web host must see no request, as checked below.
         for (int i = 0; i < 2; ++i) w.on_mirror(i, w.lookup_url(), {200, release_naming(http_url, EVIL)});
         w.on_mirror(0, http_url, {200, EVIL});
         w.on(w.web, LATEST_PATH, {200, EVIL});
         // The fallback address is built from the changed web base, so the mirror has to serve it
         // under the https form.
         w.on_mirror(0, w.settings.github_web_base + FALLBACK_PATH, {200, PACKAGE});
       },
       {FETCHING, fallback_line(pinned), "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", INSTALLING, "{installed}"},
       "",
       [](World& w, const Recorder&) { EXPECT_EQ(w.web.hit_count(), 0u); }},
      {"foreign_digest_for_the_right_url_second_mirror_disagrees",
       [](World& w) {
         // The address is correct, so only the digest gives the document away. One mirror that
         // tells the truth is enough to make the pair disagree, and then neither of them is
         // believed.
         w.on_mirror(0, w.lookup_url(), {200, release_naming(w.latest_url(), EVIL)});
         w.on_mirror(1, w.lookup_url(), {200, good_release(w)});
         w.on_mirror(0, w.latest_url(), {200, EVIL});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("镜像 {m1} 与 {m2} 返回的 " + LATEST_NAME + " 发布信息不一致"), "尝试下载源 1/5：{m1}",
        "下载完成：0.0 MB", INSTALLING, "{installed}"}},
      {"foreign_digest_no_second_mirror_answers",
       [](World& w) {
         // The foreign digest is not contradicted here, but it is not confirmed either, and that
         // is enough to refuse it. The first mirror has no built-in release to serve, so the
         // second source delivers it.
         w.on_mirror(0, w.lookup_url(), {200, release_naming(w.latest_url(), EVIL)});
         w.on_mirror(0, w.latest_url(), {200, EVIL});
         w.on_mirror(1, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING,
        fallback_line("镜像 {m1} 返回的发布信息未得到其他镜像确认：服务器返回 HTTP 404（http://{m4}/http://*"),
        "尝试下载源 1/5：{m1}", "源 {m1} 失败，换下一个…", "尝试下载源 2/5：{m2}", "下载完成：0.0 MB", INSTALLING,
        "{installed}"},
       "",
       [](World& w, const Recorder&) {
         // The mirrors after the first were asked once each for the document.
         for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(w.mirrors[i].hits().at(0).target, "/" + w.lookup_url());
       }},
      {"two_mirrors_agree_on_a_foreign_digest_the_package_check_still_holds",
       [](World& w) {
         // Agreement admits the document; every source then serves the wrong bytes and none is placed.
         for (int i = 1; i < 3; ++i) w.on_mirror(i, w.lookup_url(), {200, release_naming(w.latest_url(), EVIL)});
         // The roles are turned round: the document publishes the digest of EVIL, so PACKAGE is
         // what fails the check at each of the five sources.
         for (int i = 0; i < 4; ++i) w.on_mirror(i, w.latest_url(), {200, PACKAGE});
         w.on(w.web, LATEST_PATH, {200, PACKAGE});
       },
       {FETCHING, LATEST, "尝试下载源 1/5：{m1}", "下载完成：0.0 MB", "源 {m1} 失败，换下一个…", "尝试下载源 2/5：{m2}",
        "下载完成：0.0 MB", "源 {m2} 失败，换下一个…", "尝试下载源 3/5：{m3}", "下载完成：0.0 MB",
        "源 {m3} 失败，换下一个…", "尝试下载源 4/5：{m4}", "下载完成：0.0 MB", "源 {m4} 失败，换下一个…",
        "尝试下载源 5/5：{web}", "下载完成：0.0 MB", "源 {web} 失败，换下一个…"},
       "CC-switch 下载失败（已尝试 5 个源）。最后错误：SHA-256 校验失败：期望 " + sha256_hex(EVIL) + "，实际 {sha}"},
      {"the_last_mirror_alone_has_no_second",
       [](World& w) {
         // The mirrors are asked in order, and behind the fourth there is none left to confirm it.
         // The line therefore ends without the error of another mirror.
         w.on_mirror(3, w.lookup_url(), {200, good_release(w)});
         w.on_mirror(0, w.fallback_url(), {200, PACKAGE});
       },
       {FETCHING, fallback_line("镜像 {m4} 返回的发布信息未得到其他镜像确认"), "尝试下载源 1/5：{m1}",
        "下载完成：0.0 MB", INSTALLING, "{installed}"}},
  };
  run_cases(cases);
  // This looks at the home of the last row, so a row added at the end of the table must also
  // finish with the built-in release installed.
  nothing_foreign(home());
  EXPECT_EQ(evil.hit_count(), 0u);
}

// Peak resident memory of this process since the last reset, in bytes.
std::uint64_t peak_rss() {
  // The kernel keeps this value in kB under VmHWM. If the line is missing the result is 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Writing 5 to this file makes Linux restart the peak from the present size. The stream is a
// temporary, so the value is written out before the function returns.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Servers that never stop sending: the document source fails at its cap, the package source at the
// published size or the build's cap, memory stays flat and the run moves on.
TEST_F(CcswitchDownload, EndlessBodiesFailTheirSource) {
  // One block of 64 KiB, which the endless answers send again and again.
  const std::string block(std::size_t{64} * 1024, '{');
  {
    SCOPED_TRACE("endless document");
    World w;
    w.settings.lookup_timeout = 20s;  // only the cap can end these
    // Two sources in a row never end. Each has to fail on its own before the two good mirrors
    // behind them are reached.
    w.on(w.api, LOOKUP_PATH, {200, block, Reply::Kind::endless});
    w.on_mirror(0, w.lookup_url(), {200, block, Reply::Kind::endless});
    w.on_mirror(1, w.lookup_url(), {200, good_release(w)});
    w.on_mirror(2, w.lookup_url(), {200, good_release(w)});
    w.on_mirror(1, w.latest_url(), {200, PACKAGE});
    auto client = installer::HttpClient::create({w.settings.connect_timeout, 20s});
    ASSERT_TRUE(client);
    reset_peak_rss();
    // Read right after the reset, so this is the present size and later readings show the growth
    // caused by the lookup.
    const std::uint64_t before = peak_rss();
    auto resolved = installer::resolve_ccswitch_asset(w.settings, *client);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->url, w.latest_url());
    // Without a cap the bodies would be gathered until the time limit of 20 seconds. A growth
    // below 32 MiB shows that reading stopped early.
    EXPECT_LT(peak_rss(), before + (32u << 20)) << "peak grew by " << (peak_rss() - before);
    // Every source endless: each fails at the cap, and the lookup falls back with the cap's text.
    World alone;
    alone.settings.lookup_timeout = 20s;
    alone.on(alone.api, LOOKUP_PATH, {200, block, Reply::Kind::endless});
    for (int i = 0; i < 4; ++i) alone.on_mirror(i, alone.lookup_url(), {200, block, Reply::Kind::endless});
    auto failed = installer::resolve_ccswitch_asset(alone.settings, *client);
    ASSERT_FALSE(failed);
    // The cap for a document is 4 MiB, 4 * 1024 * 1024 = 4194304 bytes.
    EXPECT_EQ(failed.error().message, "访问 GitHub API 失败: 解析响应失败: 响应内容超过 4194304 字节上限");
    EXPECT_LT(peak_rss(), before + (32u << 20));
  }
  {
    SCOPED_TRACE("endless package with a published size");
    World w;
    w.settings.request_timeout = 20s;
    json a = asset(LATEST_NAME, w.latest_url(), "sha256:" + sha256_hex(PACKAGE));
    // The published size of 45 bytes is the bound for each source in this block.
    a["size"] = PACKAGE.size();
    w.on(w.api, LOOKUP_PATH, {200, release(json::array({a}))});
    w.on_mirror(0, w.latest_url(), {200, block, Reply::Kind::endless});
    // This answer declares 1048576 bytes, so it is refused with a line naming both sizes. The
    // endless one before it is cut off at the bound and gets no such line.
    w.on_mirror(1, w.latest_url(), {200, std::string(1 << 20, '#')});  // declares more than published
    w.on_mirror(2, w.latest_url(), {200, PACKAGE});
    reset_peak_rss();
    const std::uint64_t before = peak_rss();
    auto out = run(w);
    ASSERT_TRUE(out->result) << out->result.error().message;
    EXPECT_LT(peak_rss(), before + (32u << 20));
    expect_logs(out->recorder.logs("ccswitch"),
                {FETCHING, LATEST, "尝试下载源 1/5：" + w.host(0), "源 " + w.host(0) + " 失败，换下一个…",
                 "尝试下载源 2/5：" + w.host(1), "下载内容大小不符：源给出 1048576 字节，发布的大小为 45 字节",
                 "源 " + w.host(1) + " 失败，换下一个…", "尝试下载源 3/5：" + w.host(2), "下载完成：0.0 MB", INSTALLING,
                 installed()});
  }
  {
    SCOPED_TRACE("endless built-in release, every source");
    World w;
    w.settings.request_timeout = 20s;
    // The built-in release has no published size here, so this cap is its one bound; it is set to
    // 1 MiB to be reached quickly.
    w.settings.package_cap = 1 << 20;
    for (int i = 0; i < 4; ++i) w.on_mirror(i, w.fallback_url(), {200, block, Reply::Kind::endless});
    w.on(w.web, FALLBACK_PATH, {200, block, Reply::Kind::endless});
    auto out = run(w);
    ASSERT_FALSE(out->result);
    EXPECT_EQ(out->result.error().message,
              "CC-switch 下载失败（已尝试 5 个源）。最后错误：下载内容超过预期大小（1048576 字节）");
    // The partial file of the last source is still there and must not be larger than the cap.
    EXPECT_LE(fs::file_size(tmp() / "codex-installer" / "cc-switch.AppImage"), 1u << 20) << "the disk is not filled";
  }
}

// A whole answer of another length than the release publishes is refused at its head, or, without a
// declared length, when its body ends: one line names both sizes, and no "下载完成" line comes for it.
TEST_F(CcswitchDownload, WholeAnswersOfAnotherLengthThanPublishedAreRefused) {
  // The filler brings the page to 213 bytes, the number quoted in the expected lines.
  const std::string page =
      "<!DOCTYPE html><html><head><title>Mirror</title></head><body>" + std::string(138, 'x') + "</body></html>";
  ASSERT_EQ(page.size(), 213u);
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t published;
    std::optional<std::string> line;
  };
  // Exactly 3 MiB, 3145728 bytes in all, with the small package at its head.
  const std::string big = PACKAGE + std::string((3 << 20) - PACKAGE.size(), '#');
  const Case cases[] = {
      {"an HTML page with its length",
       {200, page},
       PACKAGE.size(),
       "下载内容大小不符：源给出 213 字节，发布的大小为 45 字节"},
      // Longer than published, without a length: cut off at the published size, with no size line.
      {"an HTML page without a length", {200, page, Reply::Kind::no_length}, PACKAGE.size(), std::nullopt},
      {"a short body without a length, of a 3 MB release",
       {200, page, Reply::Kind::no_length},
       big.size(),
       "下载内容大小不符：源给出 213 字节，发布的大小为 3145728 字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The published size and the digest must belong to the same package, or the second source
    // would fail as well.
    const std::string& package = c.published == PACKAGE.size() ? PACKAGE : big;
    World w;
    json a = asset(LATEST_NAME, w.latest_url(), "sha256:" + sha256_hex(package));
    a["size"] = c.published;
    w.on(w.api, LOOKUP_PATH, {200, release(json::array({a}))});
    w.on_mirror(0, w.latest_url(), c.reply);
    // The second source is correct, which shows that a refusal costs one source and not the run.
    w.on_mirror(1, w.latest_url(), {200, package});
    auto out = run(w);
    ASSERT_TRUE(out->result) << out->result.error().message;
    const auto logs = out->recorder.logs("ccswitch");
    std::vector<std::string> expected = {FETCHING, LATEST, "尝试下载源 1/5：" + w.host(0)};
    if (c.line) expected.push_back(*c.line);
    expected.insert(expected.end(), {"源 " + w.host(0) + " 失败，换下一个…", "尝试下载源 2/5：" + w.host(1),
                                     "下载完成：" + installer::megabytes(package.size()) + " MB"});
    // Only the lines up to the completion matter here. The shorter of the two lengths is taken so
    // that a log which ends early is compared and reported instead of being read past its end.
    const std::vector<std::string> head(logs.begin(), logs.begin() + std::min(std::ssize(logs), std::ssize(expected)));
    expect_logs(head, expected);
  }
  // Every source serves the page: the last error names both sizes too.
  World w;
  json a = asset(LATEST_NAME, w.latest_url(), "sha256:" + sha256_hex(PACKAGE));
  a["size"] = PACKAGE.size();
  w.on(w.api, LOOKUP_PATH, {200, release(json::array({a}))});
  for (int i = 0; i < 4; ++i) w.on_mirror(i, w.latest_url(), {200, page});
  w.on(w.web, LATEST_PATH, {200, page});
  auto out = run(w);
  ASSERT_FALSE(out->result);
  EXPECT_EQ(out->result.error().message,
            "CC-switch 下载失败（已尝试 5 个源）。最后错误：下载内容大小不符：源给出 213 字节，发布的大小为 45 字节");
  // The size is refused before the download counts as finished, so no source may log a completion.
  for (const auto& line : out->recorder.logs("ccswitch")) EXPECT_FALSE(line.starts_with("下载完成")) << line;
}

TEST_F(CcswitchDownload, DeclaredLengthGivesAPercentagePerChunk) {
  World w;
  // More than 3 MiB, so that the body comes in many chunks and each can report its share.
  const std::string big = PACKAGE + "exit 0\n" + std::string(3 << 20, '#');
  w.on(w.api, LOOKUP_PATH,
       {200, release(json::array({asset(LATEST_NAME, w.latest_url(), "sha256:" + sha256_hex(big))}))});
  w.on_mirror(0, w.latest_url(), {200, big});
  auto out = run(w);
  ASSERT_TRUE(out->result) << out->result.error().message;
  std::vector<int> percentages;
  // A record without a log line carries nothing but a percentage.
  for (const auto& r : out->recorder.records)
    if (!r.log) percentages.push_back(r.progress);
  ASSERT_GE(percentages.size(), 3u);
  EXPECT_TRUE(std::ranges::is_sorted(percentages));
  EXPECT_EQ(percentages.back(), 90);
  // A first value of 2 or less means that under a thirtieth of the body had come, about 100 KB, so
  // the reports begin early and not at some coarse step.
  EXPECT_LE(percentages.front(), 2);
  const auto logs = out->recorder.logs("ccswitch");
  EXPECT_NE(std::ranges::find(logs, "下载完成：3.0 MB"), logs.end());
}

TEST_F(CcswitchDownload, BodyLongerThanDeclaredIsCutAndChecked) {
  World w;
  // The server declares 10 bytes and sends the whole package: only the declared bytes count.
  RawServer liar("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" + PACKAGE);
  // Takes the place of the first mirror. The slash is needed because the full package address is
  // joined directly to it.
  w.settings.mirrors[0] = liar.base() + "/";
  w.on(w.api, LOOKUP_PATH, {200, good_release(w)});
  w.on_mirror(1, w.latest_url(), {200, PACKAGE});
  auto out = run(w);
  ASSERT_TRUE(out->result) << out->result.error().message;
  for (const auto& r : out->recorder.records) EXPECT_LE(r.progress, 98);
  const auto logs = out->recorder.logs("ccswitch");
  // The ten declared bytes count as a complete download at first; the digest then refuses them,
  // and the next line gives the source up.
  EXPECT_EQ(logs.at(3), "下载完成：0.0 MB");
  EXPECT_EQ(logs.at(4), "源 127.0.0.1:" + liar.base().substr(liar.base().rfind(':') + 1) + " 失败，换下一个…");
}

// The host's GTK start-up adopts the user's locale; a comma locale must not change the size line.
TEST_F(CcswitchDownload, SizeLineKeepsItsDecimalPointUnderACommaLocale) {
  // Compiled into the test's own directory, so the machine's locales are neither needed nor
  // changed.
  const fs::path locales = root() / "locales";
  fs::create_directories(locales);
  const std::string compile =
      "PATH=/usr/bin:/bin localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(compile.c_str()) != 0 || !fs::exists(locales / "de_DE.UTF-8"))
    GTEST_SKIP() << "no de_DE locale source to compile (Debian package locales)";
  ::setenv("LOCPATH", locales.c_str(), 1);
  // Copied into a string, because the text that setlocale returns may be overwritten by its next
  // call.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Shows that the locale took effect; otherwise the test would pass without having tested
  // anything.
  EXPECT_STREQ(probe, "1,5") << "the locale really uses a comma";

  TestServer server;
  // 3 * 2^19 is 1572864 bytes, exactly 1.5 MiB, so the size line needs a decimal and cannot hide
  // the separator.
  const std::string body(3 << 19, '#');  // 1.5 MiB
  server.server().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  auto client = installer::HttpClient::create({5s, 30s});
  ASSERT_TRUE(client);
  Recorder r;
  Result<void> done;
  {
    // Used directly, without a lookup or an installation, and given one address, so the log counts
    // the source as 1/1.
    installer::SourceRace race(*client, tmp() / "pkg", r.channel, Step::ccswitch, std::nullopt, std::nullopt,
                               installer::DownloadRace{});
    done = race.fetch({server.base() + "/pkg"}, sha256_hex(body));
  }
  // The number format is put back before the result is judged, so a failed download does not leave
  // the comma to later tests.
  std::setlocale(LC_NUMERIC, previous.c_str());
  ::unsetenv("LOCPATH");
  ASSERT_TRUE(done) << done.error().message;
  const auto logs = r.logs("ccswitch");
  EXPECT_EQ(logs, (std::vector<std::string>{"尝试下载源 1/1：" + server.host(), "下载完成：1.5 MB"}));
}

// The package check uses the digest taken while the bytes were written: the download succeeds
// exactly when that of the file on disk is the one expected, also when the server sends more than
// it declared.
TEST_F(CcswitchDownload, DownloadChecksTheDigestOfTheBytesWritten) {
  const std::string big = PACKAGE + std::string(3 << 20, '#');
  // Ten bytes are declared and the whole package is sent, so what counts as the body and what
  // comes over the wire differ.
  RawServer liar("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" + PACKAGE);
  TestServer server;
  server.server().Get("/empty", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  // `written` is what must be on disk, whatever the server sent; `expected` is set just for the
  // row that has to fail.
  struct Case {
    std::string name;
    std::string url;
    std::string written;
    std::optional<std::string> expected = std::nullopt;  // a digest other than that of `written`: fails
  };
  for (const Case& c :
       {Case{"empty body", server.base() + "/empty", ""}, Case{"several chunks", server.base() + "/big", big},
        Case{"longer than declared", liar.base() + "/pkg", PACKAGE.substr(0, 10)},
        Case{"longer than declared, the whole body expected", liar.base() + "/pkg", PACKAGE.substr(0, 10),
             sha256_hex(PACKAGE)}}) {
    SCOPED_TRACE(c.name);
    auto client = installer::HttpClient::create({5s, 30s});
    ASSERT_TRUE(client);
    Recorder r;
    const fs::path dest = tmp() / "pkg";
    installer::SourceRace race(*client, dest, r.channel, Step::ccswitch, std::nullopt, std::nullopt,
                               installer::DownloadRace{});
    // Normally the digest of `written` is asked for, so success means that the race took its
    // digest over exactly those bytes. For the empty body that is the digest of no bytes.
    auto done = race.fetch({c.url}, c.expected.value_or(sha256_hex(c.written)));
    if (c.expected) {
      ASSERT_FALSE(done);
      // The actual digest is that of the ten bytes kept. The bytes beyond the declared length do
      // not enter it, even though the whole package was what the test asked for.
      EXPECT_EQ(done.error().message, "SHA-256 校验失败：期望 " + *c.expected + "，实际 " + sha256_hex(c.written));
      continue;
    }
    ASSERT_TRUE(done) << done.error().message;
    std::ifstream in(dest, std::ios::binary);
    // Read back from disk, as a correct digest alone would not show that the same bytes were
    // written.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.written);
  }
}

// A package large enough to arrive in many chunks; no two neighbouring bytes of the padding agree,
// so a part put at the wrong offset never passes the digest.
std::string padded_package(std::size_t size, unsigned salt) {
  std::string p = PACKAGE + "exit 0\n";
  // The value moves on by 7 with each byte and repeats after 251. Another salt changes each byte
  // of the padding, so two packages of one size differ throughout it while their heads are the
  // same.
  for (std::size_t i = p.size(); i < size; ++i) p.push_back(static_cast<char>((i * 7 + salt) % 251));
  return p;
}

using Answer = PackageSource::Answer;
using Script = PackageSource::Script;

// A source that stops in the middle of the package. The script holds its own copy of the package,
// so it may outlive the caller's.
Script breaks_at(const std::string& package, std::size_t at, Answer::Ending ending) {
  return [=](std::optional<std::uint64_t> from) {
    Answer a = honest(package, from);
    // `at` is a place in the package, while the stop is counted in the bytes of this answer: for a
    // break at 153600 and a range from 100000, 53600 bytes are sent. The range must not begin
    // behind `at`, or the unsigned difference wraps round.
    a.stop_at = at - (from ? *from : 0);
    a.ending = ending;
    return a;
  };
}
// A source without faults: the whole package for a plain request, the rest for a range.
Script serves(const std::string& package) {
  return [=](std::optional<std::uint64_t> from) { return honest(package, from); };
}
Script not_found() {
  return [](std::optional<std::uint64_t>) { return Answer{404, {"Content-Length: 0"}, ""}; };
}
// Sets the speed of a source: 100 bytes each 250 ms make 400 bytes a second, and 16 KiB at the
// same pace make 64 KiB a second.
Script paced(const std::string& package, std::size_t piece, std::chrono::milliseconds every) {
  return [=](std::optional<std::uint64_t> from) {
    Answer a = honest(package, from);
    a.piece = piece;
    a.every = every;
    return a;
  };
}
// Answers a range request with `part`, and a plain one with the whole package.
Script answers_a_range_with(const std::string& package, const std::function<Answer(std::uint64_t from)>& part) {
  // For sources that are sound until they are asked to resume. The plain answer stays correct, so
  // asking again without a range can still succeed.
  return [=](std::optional<std::uint64_t> from) { return from ? part(*from) : honest(package, from); };
}

// One row: how the five sources behave, and what the log, the result and the requests must be.
struct ResumeCase {
  const char* name;
  std::array<Script, 5> sources;  // mirrors 1-4, then the direct address
  std::vector<std::string> logs;  // {s1}..{s5}: the sources' hosts
  std::string error = "";         // empty: the step succeeds with the package
  std::function<void(const std::vector<std::unique_ptr<PackageSource>>&, const Recorder&)> also = nullptr;
  // A published size would cut a source off at that size. The row in which one sends more than the
  // package needs this to be false.
  bool size_published = true;  // else only the build's cap bounds the package
};

// The records of each source rise, never pass 90, and the source after `broken` (index) goes on
// from where it had come.
void expect_resumed_progress(const Recorder& r, std::size_t broken) {
  // One list for each start of a source in the log. A source that is asked a second time therefore
  // gets a second list.
  std::vector<std::vector<int>> per_source;
  for (const auto& x : r.of_step("ccswitch")) {
    if (x.log && x.log->starts_with("尝试下载源 ")) per_source.emplace_back();
    if (!x.log && !per_source.empty()) per_source.back().push_back(x.progress);
  }
  // Checked first, because the lines below index the list of the broken source and the one after
  // it.
  ASSERT_GT(per_source.size(), broken + 1);
  for (const auto& values : per_source) {
    EXPECT_TRUE(std::ranges::is_sorted(values));
    for (int v : values) EXPECT_LE(v, 90);
  }
  ASSERT_FALSE(per_source[broken].empty());
  ASSERT_FALSE(per_source[broken + 1].empty());
  // A break at the half leaves the first source near 45, and the next has to begin there or above;
  // a download that started over would report lower numbers first.
  EXPECT_GE(per_source[broken + 1].front(), per_source[broken].back());
  EXPECT_EQ(per_source[broken + 1].back(), 90);
}

// A source that breaks off mid-body: a silent one is given up by the low-speed rule, and the next
// source is asked for the rest only; an answer that is not exactly that rest starts over.
TEST_F(CcswitchDownload, BrokenSourcesAreGivenUpAndTheNextResumes) {
  // 307200 bytes, so the half is 153600 and nine tenths are 276480.
  const std::string pkg = padded_package(300 << 10, 0);
  const std::string other = padded_package(pkg.size(), 1);  // same size, other bytes
  const std::size_t size = pkg.size(), half = size / 2, nine_tenths = size * 9 / 10;
  const std::string K = std::to_string(half);
  // Turns "bytes=153600-" into 153600: the first six characters are dropped and the number ends at
  // the dash. Gives 0 when the source was not asked or was first asked for the whole.
  const auto range_from = [](const PackageSource& s) {
    const auto r = s.ranges();
    return r.empty() || !r.front() ? std::uint64_t{0} : std::stoull(r.front()->substr(6));
  };
  // The server counts a piece once the system took it, which may be after the client read it.
  const auto sent = [](const PackageSource& src, std::uint64_t bytes) {
    // Polls for up to two seconds, since the count can lag behind a run that is already over.
    EXPECT_TRUE(eventually([&] { return src.body_bytes_sent() == bytes; }, 2000ms))
        << src.body_bytes_sent() << " bytes sent, not " << bytes;
  };
  const std::vector<ResumeCase> cases = {
      {"stall_after_half_then_the_rest_from_the_next",
       {breaks_at(pkg, half, Answer::Ending::stall), serves(pkg), not_found(), not_found(), not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}", "下载完成：0.3 MB",
        INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder& r) {
         // A silent source loses nothing that it sent, so the range can be checked exactly: the
         // next source is asked from the half on, and once.
         EXPECT_EQ(s[1]->ranges(), (std::vector<std::optional<std::string>>{"bytes=" + K + "-"}));
         sent(*s[1], size - half);
         expect_resumed_progress(r, 0);
       }},
      {"trickle_under_the_limit_is_given_up",
       {paced(pkg, 100, 250ms), serves(pkg), not_found(), not_found(), not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}", "下载完成：0.3 MB",
        INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder&) {
         // How much trickled in before the source was given up depends on timing, so the start of
         // the range is held between bounds and the rest is worked out from it.
         const std::uint64_t from = range_from(*s[1]);
         EXPECT_GT(from, 0u);
         EXPECT_LE(from, s[0]->body_bytes_sent());
         sent(*s[1], size - from);
       }},
      {"slow_but_steady_is_kept",
       {paced(pkg, 16 << 10, 250ms), serves(pkg), not_found(), not_found(), not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "下载完成：0.3 MB", INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder&) {
         // The pace is above the limit, so the slow source is allowed to finish and the next is
         // not contacted.
         EXPECT_EQ(s[1]->ranges().size(), 0u);
         sent(*s[0], size);
       }},
      {"reset_at_nine_tenths_the_next_sends_the_last_tenth",
       {breaks_at(pkg, nine_tenths, Answer::Ending::reset), serves(pkg), not_found(), not_found(), not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}", "下载完成：0.3 MB",
        INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder& r) {
         sent(*s[0], nine_tenths);
         // A reset may discard bytes that were sent but not yet read, so the resume point can lie
         // before the nine tenths.
         const std::uint64_t from = range_from(*s[1]);
         EXPECT_GT(from, 0u);
         EXPECT_LE(from, nine_tenths);
         sent(*s[1], size - from);
         // Together the two may send at most 112 percent of the package. Starting over would have
         // cost about 190 percent.
         EXPECT_LE(s[0]->body_bytes_sent() + s[1]->body_bytes_sent(), size * 112 / 100);
         expect_resumed_progress(r, 0);
       }},
      {"next_ignores_the_range_and_sends_it_all",
       {breaks_at(pkg, half, Answer::Ending::reset),
        [&](std::optional<std::uint64_t>) { return honest(pkg, std::nullopt); }, not_found(), not_found(), not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}", "下载完成：0.3 MB",
        INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder&) {
         // The whole package in answer to a range request is used from its first byte, so a second
         // request is not needed.
         EXPECT_EQ(s[1]->ranges().size(), 1u);
         sent(*s[1], size);
       }},
      {"next_answers_another_range",
       {breaks_at(pkg, half, Answer::Ending::reset),
        answers_a_range_with(pkg, [&](std::uint64_t from) { return honest(pkg, from - 1); }), not_found(), not_found(),
        not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}", "下载完成：0.3 MB",
        INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder&) {
         const auto ranges = s[1]->ranges();
         // The answer begins one byte too early. Appending it would shift the rest of the file, so
         // it is dropped and the same source is asked again.
         ASSERT_EQ(ranges.size(), 2u);
         EXPECT_TRUE(ranges[0]);
         EXPECT_FALSE(ranges[1]) << "the whole package is asked for after the wrong range";
       }},
      {"next_names_another_total",
       {breaks_at(pkg, half, Answer::Ending::reset),
        answers_a_range_with(pkg,
                             [&](std::uint64_t from) {
                               // One byte more than the rest, which agrees with the length and the
                               // total in the headers. The answer is sound in itself, but its
                               // total shows that it belongs to another file.
                               const std::string rest = pkg.substr(from) + "#";
                               return Answer{206,
                                             {"Content-Length: " + std::to_string(rest.size()),
                                              "Content-Range: bytes " + std::to_string(from) + "-" +
                                                  std::to_string(size) + "/" + std::to_string(size + 1)},
                                             rest};
                             }),
        not_found(), not_found(), not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}", "下载完成：0.3 MB",
        INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder&) {
         const auto ranges = s[1]->ranges();
         ASSERT_EQ(ranges.size(), 2u);
         // The second request to the same source has no range, so the download starts over there.
         EXPECT_FALSE(ranges[1]);
       }},
      {"next_cannot_satisfy_a_range_past_its_end",
       {[&](std::optional<std::uint64_t>) {
          // Declares more than the package and breaks off past its end.
          Answer a = honest(pkg + std::string(size, '#'), std::nullopt);
          // The break comes 100 bytes behind the end of the real package, so the kept part is
          // already longer than the whole and cannot be continued. It needs a row without a
          // published size, which would have stopped this source sooner.
          a.stop_at = size + 100;
          a.ending = Answer::Ending::reset;
          return a;
        },
        [&](std::optional<std::uint64_t> from) {
          // No byte exists at that offset, so the range is refused with 416; a plain request still
          // gets the package.
          if (from && *from >= size)
            return Answer{416, {"Content-Length: 0", "Content-Range: bytes */" + std::to_string(size)}, ""};
          return honest(pkg, from);
        },
        not_found(), not_found(), not_found()},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}", "下载完成：0.3 MB",
        INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder&) {
         // After the refused range the same source is asked for the whole, and the overlong part
         // is thrown away.
         EXPECT_EQ(s[1]->ranges(), (std::vector<std::optional<std::string>>{"bytes=" + std::to_string(size + 100) + "-",
                                                                            std::nullopt}));
       },
       false},
      // A resumed file that fails the digest cannot tell which source was wrong: the one that resumed
      // is asked once more for the whole package before it is given up.
      {"resumed_bytes_that_fail_the_digest_place_nothing",
       {breaks_at(pkg, half, Answer::Ending::reset), not_found(), not_found(), not_found(), serves(other)},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}",
        "源 {s2} 失败，换下一个…", "尝试下载源 3/5：{s3}", "源 {s3} 失败，换下一个…", "尝试下载源 4/5：{s4}",
        "源 {s4} 失败，换下一个…", "尝试下载源 5/5：{s5}", "下载完成：0.3 MB", "尝试下载源 5/5：{s5}",
        "下载完成：0.3 MB", "源 {s5} 失败，换下一个…"},
       "CC-switch 下载失败（已尝试 5 个源）。最后错误：SHA-256 校验失败：期望 " + sha256_hex(pkg) + "，实际 *",
       [&](const auto& s, const Recorder&) {
         // The first half came from one package and the rest from another, so the joined file fits
         // neither digest.
         EXPECT_GT(range_from(*s[4]), 0u) << "the last source was asked for the rest";
         EXPECT_EQ(s[4]->ranges().size(), 2u);
         EXPECT_FALSE(s[4]->ranges().back()) << "then for the whole package";
         // The last source sends the rest first and the whole package after that. Its own bytes
         // are wrong too, so the second check fails and the step with it.
         sent(*s[4], size - range_from(*s[4]) + size);
       }},
      {"a_bad_first_half_does_not_spoil_a_good_last_source",
       {breaks_at(other, half, Answer::Ending::reset), not_found(), not_found(), not_found(), serves(pkg)},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}",
        "源 {s2} 失败，换下一个…", "尝试下载源 3/5：{s3}", "源 {s3} 失败，换下一个…", "尝试下载源 4/5：{s4}",
        "源 {s4} 失败，换下一个…", "尝试下载源 5/5：{s5}", "下载完成：0.3 MB", "尝试下载源 5/5：{s5}",
        "下载完成：0.3 MB", INSTALLING, "{installed}"},
       "",
       [&](const auto& s, const Recorder&) {
         // The reverse of the row before: the kept half was wrong and the last source is right.
         // Without the second, whole request a good source would be given up for the fault of
         // another.
         EXPECT_EQ(s[4]->ranges(), (std::vector<std::optional<std::string>>{"bytes=" + K + "-", std::nullopt}));
       }},
      {"a_silent_last_source_names_the_stall",
       {not_found(), not_found(), not_found(), not_found(), breaks_at(pkg, half, Answer::Ending::stall)},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}",
        "源 {s2} 失败，换下一个…", "尝试下载源 3/5：{s3}", "源 {s3} 失败，换下一个…", "尝试下载源 4/5：{s4}",
        "源 {s4} 失败，换下一个…", "尝试下载源 5/5：{s5}", "源 {s5} 失败，换下一个…"},
       "CC-switch 下载失败（已尝试 5 个源）。最后错误：下载停滞：2 秒内没有收到数据"},
      {"a_resumed_source_is_cut_at_the_package_size",
       {breaks_at(pkg, half, Answer::Ending::reset), not_found(), not_found(), not_found(),
        answers_a_range_with(pkg,
                             [&](std::uint64_t from) {
                               // The right range, but no length and no end.
                               return Answer{206,
                                             {"Content-Range: bytes " + std::to_string(from) + "-" +
                                              std::to_string(size - 1) + "/" + std::to_string(size)},
                                             pkg.substr(from) + std::string(size, '#')};
                             })},
       {FETCHING, LATEST, "尝试下载源 1/5：{s1}", "源 {s1} 失败，换下一个…", "尝试下载源 2/5：{s2}",
        "源 {s2} 失败，换下一个…", "尝试下载源 3/5：{s3}", "源 {s3} 失败，换下一个…", "尝试下载源 4/5：{s4}",
        "源 {s4} 失败，换下一个…", "尝试下载源 5/5：{s5}", "源 {s5} 失败，换下一个…"},
       "CC-switch 下载失败（已尝试 5 个源）。最后错误：下载内容超过预期大小（" + std::to_string(size) + " 字节）"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_home_and_tmp(c.name);
    std::vector<std::unique_ptr<PackageSource>> s;
    s.reserve(c.sources.size());
    // Held by pointer, so a source that is already serving stays where it is.
    for (const auto& script : c.sources) s.push_back(std::make_unique<PackageSource>(script));
    World w;
    // The World lends its API host for the lookup; the mirrors and the direct address are replaced
    // by the scripted sources.
    for (std::size_t i = 0; i < 4; ++i) w.settings.mirrors[i] = s[i]->base() + "/";
    w.settings.github_web_base = s[4]->base();
    w.settings.request_timeout = 30s;  // only the low-speed rule ends a silent source here
    // Below 1024 bytes a second over two seconds a source counts as stalled. The paced rows lie
    // well on either side of that.
    w.settings.download_low_speed = {1024, 2s};
    // Sources one after another: the race among them is the subject of its own tests.
    w.settings.download_race.patience = 1h;
    json a = asset(LATEST_NAME, s[4]->base() + LATEST_PATH, "sha256:" + sha256_hex(pkg));
    // Left out, the size is unknown and only the general cap limits the download.
    if (c.size_published) a["size"] = size;
    w.on(w.api, LOOKUP_PATH, {200, release(json::array({a}))});

    auto out = run(w);
    std::vector<std::string> expected;
    for (std::string line : c.logs) {
      for (std::size_t i = 0; i < 5; ++i) {
        const std::string key = "{s" + std::to_string(i + 1) + "}";
        // Starts again from the front after each replacement, which ends because a host does not
        // contain a placeholder.
        for (auto p = line.find(key); p != std::string::npos; p = line.find(key))
          line.replace(p, key.size(), s[i]->host());
      }
      if (line == "{installed}") line = installed();
      expected.push_back(line);
    }
    expect_logs(out->recorder.logs("ccswitch"), expected);
    for (const auto& r : out->recorder.records) EXPECT_LE(r.progress, 98);
    // Half of the request limit of 30 seconds, so a stalled source cannot have been ended by that
    // limit.
    EXPECT_LT(out->took, 15s) << "a silent source is given up in about its window";
    if (c.error.empty()) {
      EXPECT_TRUE(out->result) << out->result.error().message;
      EXPECT_EQ(read_file(home() / ".local/bin/cc-switch.AppImage"), pkg);
    } else {
      ASSERT_FALSE(out->result);
      // Compared as a log line, so that a "*" may stand for a digest which depends on where the
      // break fell.
      expect_logs({out->result.error().message}, {c.error});
      EXPECT_FALSE(fs::exists(home() / ".local/bin/cc-switch.AppImage"));
      // The file also holds what earlier sources left, so a bound counted for each source alone
      // could let it grow past the package.
      EXPECT_LE(fs::file_size(tmp() / "codex-installer" / "cc-switch.AppImage"), size)
          << "the bound counts the whole file";
    }
    if (c.also) c.also(s, out->recorder);
  }
}

TEST(ContentRange, OnlyTheExactRestOfTheSameWhole) {
  struct Case {
    const char* value;
    bool rest;
  };
  // Asked for the rest from byte 500 of 1000, the header must say first 500, last 999 and total
  // 1000. The unit may be in either case, but a sign, a blank at the end, an unknown total or a
  // number too large to hold makes it no match.
  const Case cases[] = {
      {"bytes 500-999/1000", true},
      {"BYTES 500-999/1000", true},
      {"bytes 499-999/1000", false},
      {"bytes 500-998/1000", false},
      {"bytes 500-999/1001", false},
      {"bytes 500-999/*", false},
      {"bytes */1000", false},
      {"bytes 500-999", false},
      {"", false},
      {"bytes +500-999/1000", false},
      {"bytes 500-999/1000 ", false},
      {"items 500-999/1000", false},
      {"bytes 500-99999999999999999999999/1000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(installer::is_rest_of(c.value, 500, 1000), c.rest) << c.value;
  // At the end of the file there is no rest, so even a header that repeats the same numbers is
  // refused.
  EXPECT_FALSE(installer::is_rest_of("bytes 1000-999/1000", 1000, 1000));
}

TEST(DownloadProgress, IsCappedAt90) {
  struct Case {
    std::uint64_t received, declared;
    int expected;
  };
  // The value is received * 90 / declared with the fraction dropped: 2 of 100 is 1.8 and gives 1,
  // 99 of 100 is 89.1 and gives 89. More than was declared stays at 90.
  const Case cases[] = {{0, 100, 0},    {1, 100, 0},   {2, 100, 1}, {50, 100, 45},        {100, 100, 90},
                        {150, 100, 90}, {99, 100, 89}, {1, 3, 30},  {(1ull << 40), 1, 90}};
  for (const auto& c : cases)
    EXPECT_EQ(installer::download_progress(c.received, c.declared), c.expected) << c.received << "/" << c.declared;
}

TEST(PickAsset, ChoosesTheFirstLinuxX8664AppImage) {
  // The address is made from the name, so the test can tell that both come from the same asset.
  auto a = [](const std::string& name) { return asset(name, "https://x/" + name, std::nullopt); };
  struct Case {
    const char* name;
    json assets;
    std::optional<std::string> chosen;
  };
  // An asset needs a fitting processor name, the exact ending .AppImage and an address that is
  // text. Upper and lower case count, and entries of the wrong type are stepped over without
  // ending the search, so a good one behind them is still found.
  const Case cases[] = {
      {"x86_64_after_arm64",
       json::array({a("CC-Switch-v4.0.0-Linux-arm64.AppImage"), a("CC-Switch-v4.0.0-Linux-x86_64.AppImage"),
                    a("CC-Switch-v4.0.0-Linux-amd64.AppImage")}),
       "CC-Switch-v4.0.0-Linux-x86_64.AppImage"},
      {"amd64_first_wins",
       json::array({a("CC-Switch-v4.0.0-Linux-arm64.AppImage"), a("CC-Switch-v4.0.0-Linux-amd64.AppImage"),
                    a("CC-Switch-v4.0.0-Linux-x86_64.AppImage")}),
       "CC-Switch-v4.0.0-Linux-amd64.AppImage"},
      {"lower_case_extension", json::array({a("cc-switch-x86_64.appimage")}), std::nullopt},
      {"suffix_after_extension", json::array({a("CC-Switch-x86_64.AppImage.zsync")}), std::nullopt},
      {"upper_case_x", json::array({a("CC-Switch-X86_64.AppImage")}), std::nullopt},
      {"null_url_passed_over",
       json::array({json{{"name", "A-x86_64.AppImage"}, {"browser_download_url", nullptr}}, a("B-amd64.AppImage")}),
       "B-amd64.AppImage"},
      {"non_objects_passed_over", json::array({1, "x86_64.AppImage", nullptr, a("C-x86_64.AppImage")}),
       "C-x86_64.AppImage"},
      {"name_not_a_string", json::array({json{{"name", 5}, {"browser_download_url", "u"}}}), std::nullopt},
      {"empty", json::array(), std::nullopt},
      {"other_packages_only", json::array({a("CC-Switch-x86_64.deb"), a("CC-Switch-x86_64.rpm")}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = installer::pick_asset(c.assets);
    // Compared first, because the checks below read both values.
    ASSERT_EQ(picked.has_value(), c.chosen.has_value());
    if (picked) {
      EXPECT_EQ(picked->name, *c.chosen);
      EXPECT_EQ(picked->url, "https://x/" + *c.chosen);
    }
  }
}

TEST(DownloadSources, CandidatesHostsAndFallback) {
  // The settings of the build are replaced where the test depends on them, so the expected
  // addresses hold for any build.
  Settings s = Settings::from_build();
  s.github_web_base = "https://github.com";
  s.ccswitch_repo = "owner/cc-switch";
  s.mirrors = {"https://m1.example/", "https://m2.example/", "https://m3.example/", "https://m4.example/"};
  const std::string fallback = installer::get_ccswitch_fallback_url(s);
  EXPECT_EQ(fallback,
            "https://github.com/owner/cc-switch/releases/download/v3.16.2/CC-Switch-v3.16.2-Linux-x86_64.AppImage");
  // A mirror takes the full original address behind its own. The mirrors come first in their
  // order, and the plain address is the last resort.
  const auto candidates = installer::build_download_candidates(s, fallback);
  ASSERT_EQ(candidates.size(), 5u);
  EXPECT_EQ(candidates[0], "https://m1.example/" + fallback);
  EXPECT_EQ(candidates[3], "https://m4.example/" + fallback);
  EXPECT_EQ(candidates[4], fallback);

  struct Case {
    std::string url, host;
  };
  // The host is what stands between the scheme and the next slash, with its port. In a mirror
  // address that is the mirror and not the site named behind it; a text without a scheme is
  // returned whole.
  const Case cases[] = {
      {candidates[0], "m1.example"},
      {fallback, "github.com"},
      {"no-scheme-at-all", "no-scheme-at-all"},
      {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
      {"https://host-only", "host-only"},
      {"https://a.example/https://b.example/c", "a.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer::host_of(c.url), c.host) << c.url;
}

}  // namespace

namespace {

using namespace testing_support;

// These tests stop at the resolved asset and install nothing, so the fake desktop programs are not
// needed.
class LookupLimit : public EngineEnvironment {};

TEST_F(LookupLimit, ReplacesTheRequestLimit) {
  World w;
  // Far longer than the lookup limit below, so the time the test takes shows which of the two was
  // in force.
  w.settings.request_timeout = 30s;
  w.settings.lookup_timeout = 300ms;
  // The API host sends a part and falls silent; the two mirrors behind it agree, so the lookup can
  // succeed once this source has been given up.
  w.on(w.api, LOOKUP_PATH, {200, std::string(4096, '{'), Reply::Kind::stall});
  w.on_mirror(0, w.lookup_url(), {200, good_release(w)});
  w.on_mirror(1, w.lookup_url(), {200, good_release(w)});
  auto client = installer::HttpClient::create({w.settings.connect_timeout, w.settings.request_timeout});
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto resolved = installer::resolve_ccswitch_asset(w.settings, *client);
  ASSERT_TRUE(resolved) << resolved.error().message;
  // Under the request limit the silent host alone would have taken 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(resolved->name, LATEST_NAME);
  EXPECT_EQ(resolved->url, w.latest_url());
  EXPECT_EQ(resolved->sha256, sha256_hex(PACKAGE));
}

TEST_F(LookupLimit, StalledLookupBodyIsAReadFailure) {
  World w;
  w.settings.lookup_timeout = 300ms;
  w.on(w.api, LOOKUP_PATH, {200, std::string(4096, '{'), Reply::Kind::stall});
  // With each source silent, the lookup has to end in an error and not wait on.
  for (int i = 0; i < 4; ++i) w.on_mirror(i, w.lookup_url(), {200, std::string(4096, '{'), Reply::Kind::stall});
  auto client = installer::HttpClient::create({w.settings.connect_timeout, w.settings.request_timeout});
  auto resolved = installer::resolve_ccswitch_asset(w.settings, *client);
  ASSERT_FALSE(resolved);
  // The status and the head had arrived, so this is reported as a failure to read the answer and
  // not as one to connect.
  EXPECT_TRUE(resolved.error().message.starts_with("访问 GitHub API 失败: 解析响应失败: ")) << resolved.error().message;
}

}  // namespace

namespace {

using namespace testing_support;

// The release lookup keeps its own limit: a document that trickles in slower than the package
// downloads' low-speed rule still arrives.
TEST_F(LookupLimit, TheLowSpeedRuleIsForPackagesOnly) {
  World w;
  const std::string document = good_release(w);
  PackageSource api([&](std::optional<std::uint64_t> from) {
    auto a = honest(document, from);
    // 32 bytes each 250 ms are 128 bytes a second, an eighth of the 1024 set below for packages.
    a.piece = 32;
    a.every = 250ms;
    return a;
  });
  w.settings.github_api_base = api.base();
  // Long enough for the whole document at this pace, so the lookup fails only if the low-speed
  // rule is applied to it by mistake.
  w.settings.lookup_timeout = 20s;
  w.settings.download_low_speed = {1024, 1s};
  auto client = installer::HttpClient::create({w.settings.connect_timeout, w.settings.request_timeout});
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto resolved = installer::resolve_ccswitch_asset(w.settings, *client);
  ASSERT_TRUE(resolved) << resolved.error().message;
  // Twice the window of the low-speed rule, so a rule that covered lookups would have ended this
  // one.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2s) << "the document really trickled";
  EXPECT_EQ(resolved->url, w.latest_url());
}

}  // namespace
