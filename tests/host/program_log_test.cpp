/*
 * Checks that a log line is the program's name, the text and a line break, and that it reaches
 * standard error unchanged.
 */
#include "host/core/program_log.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(ProgramLog, EachLineCarriesTheProgramsName) {
  const std::pair<const char*, const char*> cases[] = {
      {"cannot open https://example.test/", "codex-ccswitch-installer: cannot open https://example.test/\n"},
      {"", "codex-ccswitch-installer: \n"},
      {"100% done", "codex-ccswitch-installer: 100% done\n"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(log_text(text), line);
}

TEST(ProgramLog, TheLineReachesStandardErrorWhole) {
  testing::internal::CaptureStderr();
  log_line("the web process crashed");
  // Text with percent signs must come out as written; used as a printf format, it would read
  // arguments that were not passed.
  log_line("%s %d");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "codex-ccswitch-installer: the web process crashed\ncodex-ccswitch-installer: %s %d\n");
}

}  // namespace
}  // namespace host
