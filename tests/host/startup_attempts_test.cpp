/*
 * Plays a runtime that keeps failing to start and checks what is answered to each failure: try
 * again after a pause, or give up with a text. One attempts object serves one stage and counts its
 * own failures, so the tests feed it failure codes in a row and look at which kind of step comes
 * back.
 */
#include "host/core/startup_attempts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

// What a whole run of failures led to: the notes of the retries, the sum of their pauses, and the
// text of giving up, which stays empty if that point was not reached.
struct Steps {
  std::vector<std::string> notes;
  std::chrono::milliseconds waited{0};
  std::string gave_up;
};

// Fails the stage until it is given up, as a runtime that never starts does.
Steps fail_until_given_up(StartupStage stage, std::uint32_t code) {
  StartupAttempts attempts(stage);
  Steps steps;
  // The bound keeps a count that never gives up from hanging the test; gave_up then stays empty
  // and the comparison fails.
  for (int i = 0; i < 100; ++i) {
    const StartupStep step = attempts.failed(code);
    if (const auto* again = std::get_if<StartAgain>(&step)) {
      steps.notes.push_back(again->note);
      steps.waited += again->after;
      continue;
    }
    steps.gave_up = std::get<GiveUpStarting>(step).what;
    break;
  }
  return steps;
}

TEST(StartupAttempts, EachStageIsTriedFiveTimesThenGivenUpWithItsOwnText) {
  const struct {
    StartupStage stage;
    std::uint32_t code;
    const char* note;
    const char* gave_up;
  } cases[] = {
      {StartupStage::Environment, 0x8007139FU, "the WebView2 environment was not created (0x8007139F); trying again",
       "the WebView2 environment cannot be created"},
      {StartupStage::View, 0x800700AAU, "the WebView2 view was not created (0x800700AA); trying again",
       "the WebView2 view cannot be created"},
  };
  for (const auto& c : cases) {
    const Steps steps = fail_until_given_up(c.stage, c.code);
    // Five tries: four failures tried again, the fifth given up.
    ASSERT_EQ(steps.notes.size(), 4u) << c.gave_up;
    for (const std::string& note : steps.notes) EXPECT_EQ(note, c.note);
    // Four pauses add up to 1600 ms; no pause follows the fifth failure.
    EXPECT_EQ(steps.waited, std::chrono::milliseconds(1600)) << c.gave_up;
    EXPECT_EQ(steps.gave_up, c.gave_up);
  }
}

TEST(StartupAttempts, StagesCountTheirFailuresApart) {
  // Both objects live at the same time, so a counter shared between them would show: the view
  // would be given up during its first four failures.
  StartupAttempts environment(StartupStage::Environment);
  StartupAttempts view(StartupStage::View);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::holds_alternative<StartAgain>(environment.failed(0x80004005U)));
  // The environment's failures leave the view all its tries.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::holds_alternative<StartAgain>(view.failed(0x80004005U)));
  // This is the fifth failure of each stage, the first one answered by giving up.
  EXPECT_TRUE(std::holds_alternative<GiveUpStarting>(environment.failed(0x80004005U)));
  EXPECT_TRUE(std::holds_alternative<GiveUpStarting>(view.failed(0x80004005U)));
}

}  // namespace
}  // namespace host
