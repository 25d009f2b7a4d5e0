/*
 * Exercises TRY and TRY_WRAP through small helpers that succeed or fail on demand. One helper
 * chains three fallible calls, the middle of which records its name in the caller's vector, so a
 * case can check both the error returned and how far the chain got.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

Result<int> number(bool ok) {
  if (!ok) return fail("no number");
  return 7;
}
Result<void> step(bool ok, std::vector<std::string>& done, const char* name) {
  if (!ok) return fail(std::string(name) + " failed");
  done.emplace_back(name);
  return {};
}
// A value that can only be moved comes out of TRY whole.
Result<std::unique_ptr<int>> owned(bool ok) {
  if (!ok) return fail("nothing owned");
  return std::make_unique<int>(3);
}

Result<std::string> uses_try(bool first, bool second, bool third, std::vector<std::string>& done) {
  const int n = TRY(number(first));
  TRY(step(second, done, "second"));
  const auto p = TRY(owned(third));
  return std::to_string(n + *p);
}

Result<int> uses_wrap(bool ok) { return TRY_WRAP(number(ok), "outer") * 2; }

TEST(Try, GivesTheValueOrReturnsTheFirstError) {
  struct Case {
    bool first, second, third;
    std::string outcome;  // the value, or "error: " and the message
    std::vector<std::string> done;
  };
  // Full success gives 7 + 3, hence "10". The recorded names prove the early return: nothing is
  // recorded when the first call fails, but "second" remains when the third does.
  const Case cases[] = {
      {true, true, true, "10", {"second"}},
      {false, true, true, "error: no number", {}},
      {true, false, true, "error: second failed", {}},
      {true, true, false, "error: nothing owned", {"second"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> done;
    const auto got = uses_try(c.first, c.second, c.third, done);
    EXPECT_EQ(got ? *got : "error: " + got.error().message, c.outcome);
    EXPECT_EQ(done, c.done);
    if (!got) {
      // TRY hands the error on without adding a layer, unlike TRY_WRAP.
      EXPECT_FALSE(got.error().cause);
    }
  }
}

TEST(Try, WrapKeepsTheErrorAsTheCause) {
  // 7 * 2 shows that the unwrapped value can be used inside a larger expression.
  EXPECT_EQ(uses_wrap(true), 14);
  const auto wrapped = uses_wrap(false);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message, "outer");
  // Asserted, not expected, because the next line dereferences the cause.
  ASSERT_TRUE(wrapped.error().cause);
  EXPECT_EQ(wrapped.error().cause->message, "no number");
}

}  // namespace
