/*
 * Pins the retry rules and failure texts of the window policy through plain calls, with no window
 * and no real waiting: the loops count up from the first try until the policy declines another,
 * adding up pauses instead of sleeping.
 */
#include "host/core/window_policy.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(WindowPolicy, StartUpIsTriedFiveTimesInAll) {
  int tries = 1;
  while (retry_startup(tries)) ++tries;
  EXPECT_EQ(tries, 5);
  // Tries are numbered from 1, so 0 is declined just like a number past the fifth.
  EXPECT_FALSE(retry_startup(0));
  EXPECT_FALSE(retry_startup(6));
  // Five tries with their pauses stay within about two seconds.
  EXPECT_EQ(STARTUP_RETRY_DELAY * (STARTUP_ATTEMPTS - 1), std::chrono::milliseconds(1600));
}

TEST(WindowPolicy, FailureTextsCarryTheCodeAsWindowsShowsIt) {
  const struct {
    std::uint32_t code;
    const char* hex;
  } cases[] = {
      {0x8007139FU, "0x8007139F"}, {0x800700AAU, "0x800700AA"}, {0, "0x00000000"}, {0xFFFFFFFFU, "0xFFFFFFFF"}};
  for (const auto& c : cases) {
    EXPECT_EQ(hresult_text(c.code), c.hex);
    EXPECT_NE(startup_failure_text(c.code).find(std::string("（错误代码 ") + c.hex + "）"), std::string::npos);
  }
  EXPECT_EQ(startup_failure_text(0x8007139FU),
            "安装程序的窗口未能启动（错误代码 0x8007139F）。请关闭其他正在运行的安装程序后重试；如果问题仍然存在，"
            "请重新启动电脑，或重新安装 Microsoft Edge WebView2 运行时。");
}

TEST(WindowPolicy, ARefusedScriptIsRunAgainForAboutFiveSecondsThenLetGo) {
  std::chrono::milliseconds waited{0};
  int refusals = 1;
  while (auto delay = refused_script_retry(refusals)) {
    // A pause of zero would run the script again at once.
    EXPECT_GT(delay->count(), 0);
    waited += *delay;
    ++refusals;
  }
  // Counting starts at the first refusal, so it ends on the attempt that gets no further pause.
  EXPECT_EQ(refusals, REFUSED_SCRIPT_ATTEMPTS);
  EXPECT_GE(waited, std::chrono::milliseconds(4000));
  EXPECT_LE(waited, std::chrono::milliseconds(6000));
  EXPECT_FALSE(refused_script_retry(0));
}

}  // namespace
}  // namespace host
