/*
 * Checks the small decisions behind the window's life: how often a failed start or a refused
 * script is tried again, what a failure text says, what makes the window appear, and how the
 * process ends with it. Most are plain functions of a count or a code; the first showing keeps
 * state and is fed a sequence of causes, and the ending runs in a child process.
 */
#include "host/core/window_policy.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace host {
namespace {

TEST(WindowPolicy, StartUpIsTriedFiveTimesInAll) {
  // The count includes the first try, so the loop stops at the first number of tries that allows
  // no further one.
  int tries = 1;
  while (retry_startup(tries)) ++tries;
  EXPECT_EQ(tries, 5);
  // Counts outside 1 to 4 are refused too, so a wrong count cannot start an endless retry.
  EXPECT_FALSE(retry_startup(0));
  EXPECT_FALSE(retry_startup(6));
  // Five tries with their pauses stay within about two seconds.
  EXPECT_EQ(STARTUP_RETRY_DELAY * (STARTUP_ATTEMPTS - 1), std::chrono::milliseconds(1600));
}

TEST(WindowPolicy, FailureTextsCarryTheCodeAsWindowsShowsIt) {
  // The code is written as eight upper-case hex digits, padded with zeros, so 0 becomes
  // 0x00000000.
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
  // Counted from the first refusal; each pause granted leads to one more refusal, until no pause
  // is given.
  int refusals = 1;
  while (auto delay = refused_script_retry(refusals)) {
    // A pause of zero would turn the retries into a busy loop.
    EXPECT_GT(delay->count(), 0);
    waited += *delay;
    ++refusals;
  }
  EXPECT_EQ(refusals, REFUSED_SCRIPT_ATTEMPTS);
  EXPECT_GE(waited, std::chrono::milliseconds(4000));
  EXPECT_LE(waited, std::chrono::milliseconds(6000));
  EXPECT_FALSE(refused_script_retry(0));
}

TEST(WindowPolicy, TheWindowIsShownOnceByWhicheverComesFirst) {
  using enum ShowCause;
  // Making the window only arms the deadline. The first drawing or deadline after that shows it,
  // and whatever follows does nothing, so a new page cannot show it a second time.
  const struct {
    const char* name;
    std::vector<ShowCause> causes;
    std::vector<ShowStep> steps;
  } cases[] = {
      {"the page draws first",
       {WindowMade, PageDrawing, Deadline},
       {ShowStep::ArmDeadline, ShowStep::Show, ShowStep::Nothing}},
      {"a slow first start",
       {WindowMade, Deadline, PageDrawing},
       {ShowStep::ArmDeadline, ShowStep::Show, ShowStep::Nothing}},
      {"every new page draws",
       {WindowMade, PageDrawing, PageDrawing, PageDrawing},
       {ShowStep::ArmDeadline, ShowStep::Show, ShowStep::Nothing, ShowStep::Nothing}},
  };
  for (const auto& c : cases) {
    // The state of the first showing is kept in this object, so each row needs its own.
    FirstShow showing;
    std::vector<ShowStep> steps;
    steps.reserve(c.causes.size());
    for (ShowCause cause : c.causes) steps.push_back(showing.on(cause));
    EXPECT_EQ(steps, c.steps) << c.name;
  }
  EXPECT_EQ(SHOW_AT_THE_LATEST, std::chrono::milliseconds(1500));
}

TEST(WindowPolicyDeathTest, ClosingEndsTheProcessAtOnceAfterLettingGoOfTheView) {
  // In this style the child starts the test program anew instead of forking in the middle of it,
  // which matters once other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // What was written before the end, buffered or not, is flushed; the view is let go of first.
  EXPECT_EXIT(
      {
        std::fputs("queued output, ", stderr);
        end_with_window([] { std::fputs("view let go", stderr); });
      },
      testing::ExitedWithCode(0), "queued output, view let go");
  // The callback can be left out; the process still has to end with code 0.
  EXPECT_EXIT(end_with_window(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace host
