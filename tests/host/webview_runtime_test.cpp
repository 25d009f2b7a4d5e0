/*
 * Decides which WebView2 runtime to use from recorded facts alone, and checks version parsing, the
 * user data folder and the text shown when no runtime will do. choose_runtime gets the folders as
 * facts and asks a callback for the file version of each DLL it considers; the tests answer from a
 * map, so neither disk nor registry is read. The result is one of found, too old or missing, which
 * outcome turns into a line of text for the case tables to compare.
 */
#include "host/core/webview_runtime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using host::RuntimeVersion;

TEST(RuntimeVersion, ReadsFourNumbersOnly) {
  EXPECT_EQ(host::parse_runtime_version("120.0.2210.91")->parts, (std::array<unsigned, 4>{120, 0, 2210, 91}));
  // Exactly four plain numbers are accepted: no empty part, sign, letter or surrounding space. The
  // last entry does not fit a 32-bit unsigned part and must be refused, not wrapped round.
  for (const char* bad : {"", "120", "120.0.2210", "120.0.2210.91.1", "120.0.2210.x", "120..2210.91", " 120.0.1.2",
                          "120.0.1.2 ", "-1.0.0.0", "99999999999.0.0.0"})
    EXPECT_FALSE(host::parse_runtime_version(bad)) << bad;
  // Numbers compare as numbers, part by part.
  EXPECT_LT(*host::parse_runtime_version("99.0.9999.0"), *host::parse_runtime_version("100.0.0.0"));
  // As text "9" would sort after "78"; as numbers 9 is the smaller.
  EXPECT_LT(*host::parse_runtime_version("109.0.1518.9"), *host::parse_runtime_version("109.0.1518.78"));
}

// The versions map plays the part of the disk: a DLL that is not in it does not exist, even if the
// facts name its folder.
struct Case {
  const char* name;
  host::RuntimeFacts facts;
  std::map<std::string, std::string> versions;  // DLL -> file version
  std::string expect;                           // "found <dll> <kind>", "too old <version>", "missing"
};

// Puts the DLL's path into the text, so a comparison shows which candidate won and not just that
// one did.
std::string outcome(const host::RuntimeChoice& choice) {
  if (const auto* found = std::get_if<host::RuntimeFound>(&choice))
    return "found " + found->dll + (found->kind == host::RuntimeKind::FixedVersion ? " fixed" : " installed");
  if (const auto* old = std::get_if<host::RuntimeTooOld>(&choice)) return "too old " + old->version.text();
  return "missing";
}

// These paths are also the map keys, so they must match character for character what
// choose_runtime builds from a folder. One separator too many would read as a missing DLL.
const std::string FIXED = "C:\\rt\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const std::string USER = "C:\\u\\120.0.1.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const std::string MACHINE = "C:\\m\\130.0.1.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

TEST(RuntimeChoice, FollowsTheLoadersOrder) {
  const std::vector<Case> cases = {
      {"nothing recorded", {}, {}, "missing"},
      {"per-user first",
       {"", "C:\\u\\120.0.1.0", "C:\\m\\130.0.1.0"},
       {{USER, "120.0.1.0"}, {MACHINE, "130.0.1.0"}},
       "found " + USER + " installed"},
      {"per-machine when the user has none",
       {"", "", "C:\\m\\130.0.1.0"},
       {{MACHINE, "130.0.1.0"}},
       "found " + MACHINE + " installed"},
      {"a recorded folder without its DLL is passed over",
       {"", "C:\\u\\120.0.1.0", "C:\\m\\130.0.1.0"},
       {{MACHINE, "130.0.1.0"}},
       "found " + MACHINE + " installed"},
      {"a too old per-user one gives way to a current per-machine one",
       {"", "C:\\u\\120.0.1.0", "C:\\m\\130.0.1.0"},
       {{USER, "100.0.1.0"}, {MACHINE, "130.0.1.0"}},
       "found " + MACHINE + " installed"},
      {"only too old ones: the newest is named",
       {"", "C:\\u\\120.0.1.0", "C:\\m\\130.0.1.0"},
       {{USER, "100.0.1.0"}, {MACHINE, "108.0.1.0"}},
       "too old 108.0.1.0"},
      {"the variable wins, trailing separator and all",
       {"C:\\rt\\", "C:\\u\\120.0.1.0", ""},
       {{FIXED, "140.0.0.1"}, {USER, "120.0.1.0"}},
       "found " + FIXED + " fixed"},
      {"a set variable is the only candidate", {"C:\\rt", "C:\\u\\120.0.1.0", ""}, {{USER, "120.0.1.0"}}, "missing"},
      {"a too old fixed runtime", {"C:\\rt", "", ""}, {{FIXED, "109.0.1518.77"}}, "too old 109.0.1518.77"},
      {"exactly the minimum is enough", {"C:\\rt", "", ""}, {{FIXED, "109.0.1518.78"}}, "found " + FIXED + " fixed"},
  };
  for (const Case& c : cases) {
    const auto choice = host::choose_runtime(c.facts, [&](const std::string& dll) -> std::optional<RuntimeVersion> {
      const auto it = c.versions.find(dll);
      // Having no version means there is no such DLL, which is passed over and not reported as too
      // old.
      if (it == c.versions.end()) return std::nullopt;
      return host::parse_runtime_version(it->second);
    });
    EXPECT_EQ(outcome(choice), c.expect) << c.name;
  }
}

const std::string BETA = "C:\\b\\131.0.1.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const std::string CANARY = "C:\\c\\140.0.1.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const std::string BESIDE = "D:\\Downloads\\rt\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Three preview channels, of which the middle one has no folder and the outer two have one each,
// in different positions of the pair. This shows that empty entries are skipped and that both
// positions are looked at.
host::RuntimeFacts with_previews(bool canary_first) {
  host::RuntimeFacts facts;
  facts.previews = {{"", "C:\\b\\131.0.1.0"}, {}, {"C:\\c\\140.0.1.0", ""}};
  facts.previews_first = canary_first;
  return facts;
}

TEST(RuntimeChoice, ChannelsPoliciesAndRelativeFolders) {
  // Every version here is above the minimum, so with this map the order of the candidates alone
  // decides.
  const std::map<std::string, std::string> all = {{USER, "120.0.1.0"},   {MACHINE, "130.0.1.0"}, {BETA, "131.0.1.0"},
                                                  {CANARY, "140.0.1.0"}, {BESIDE, "120.0.0.1"},  {FIXED, "140.0.0.1"}};
  auto stable_and_previews = [](bool canary_first) {
    auto facts = with_previews(canary_first);
    facts.per_machine_folder = "C:\\m\\130.0.1.0";
    return facts;
  };
  auto relative = [](std::string folder) {
    host::RuntimeFacts facts;
    facts.fixed_folder = std::move(folder);
    facts.executable_folder = "D:\\Downloads";
    return facts;
  };
  const std::vector<Case> cases = {
      {"the stable channel before the previews", stable_and_previews(false), all, "found " + MACHINE + " installed"},
      {"the preference puts canary first", stable_and_previews(true), all, "found " + CANARY + " installed"},
      {"a preview channel when there is no stable one", with_previews(false), all, "found " + BETA + " installed"},
      {"a too old preview is passed over",
       with_previews(false),
       {{BETA, "100.0.0.0"}, {CANARY, "140.0.1.0"}},
       "found " + CANARY + " installed"},
      {"a relative fixed folder from the executable's", relative("rt"), all, "found " + BESIDE + " fixed"},
      {"dot-relative too", relative(".\\rt\\"), all, "found " + BESIDE + " fixed"},
      {"an absolute one as it is", relative("C:\\rt"), all, "found " + FIXED + " fixed"},
  };
  for (const Case& c : cases) {
    const auto choice = host::choose_runtime(c.facts, [&](const std::string& dll) -> std::optional<RuntimeVersion> {
      const auto it = c.versions.find(dll);
      if (it == c.versions.end()) return std::nullopt;
      return host::parse_runtime_version(it->second);
    });
    EXPECT_EQ(outcome(choice), c.expect) << c.name;
  }
  EXPECT_TRUE(host::previews_first("1"));
  // Only the exact text "1" switches the preference on; " 1" is not trimmed.
  for (const char* other : {"", "0", "2", " 1"}) EXPECT_FALSE(host::previews_first(other)) << other;
}

TEST(RuntimeChoice, UserDataFolderFromVariableThenPolicy) {
  const struct {
    const char *variable, *policy, *expect;
  } cases[] = {
      {"", "", "C:\\Users\\u\\AppData\\Local\\com.brisel.installer\\WebView2"},
      {"E:\\data", "F:\\policy", "E:\\data"},
      {"", "F:\\policy", "F:\\policy"},
      {"data", "", "D:\\Downloads\\data"},
      {"", "\\\\server\\share\\data", "\\\\server\\share\\data"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        host::choose_user_data_folder(
            c.variable, c.policy, "C:\\Users\\u\\AppData\\Local\\com.brisel.installer\\WebView2", "D:\\Downloads\\"),
        c.expect)
        << c.variable << " | " << c.policy;
}

TEST(RuntimeChoice, TellsTheUserWhatIsMissing) {
  EXPECT_EQ(host::runtime_problem_text(host::RuntimeMissing{}),
            "本机未安装 Microsoft Edge WebView2 运行时，安装程序需要它来显示界面。");
  // The text names both the version found and the minimum, so a change of the minimum has to be
  // made here as well as in the boundary cases above.
  EXPECT_EQ(host::runtime_problem_text(host::RuntimeTooOld{{{100, 0, 1185, 36}}}),
            "本机的 Microsoft Edge WebView2 运行时版本过旧（100.0.1185.36），安装程序至少需要 109.0.1518.78。");
}

}  // namespace
