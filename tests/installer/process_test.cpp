/*
 * Runs real child processes through a process runner and judges them by exit code, captured text,
 * elapsed time and what is left to reap. The tests write small scripts, then start them with a
 * full wait, detached, watched for a while, or waited for up to a limit. A program that can't be
 * started comes back as an error, while one that starts and then fails is a successful result
 * carrying its exit code. The checks for leftover children ask about the whole test process, so
 * they hold only while it has no other child.
 */
#include <sys/wait.h>

#include "installer/process.hpp"
#include "support.hpp"

namespace {

using namespace testing_support;
using installer::Command;
using installer::Output;

class Processes : public EngineEnvironment {
 protected:
  std::shared_ptr<installer::ProcessRunner> runner = installer::system_process_runner();
};

TEST_F(Processes, RunsWithArgumentsVerbatimAndNoShell) {
  // printf repeats its format for each argument, so every argument gets its own "out:" line and
  // the empty one still shows as a bare "out:".
  fake_program("echoargs", "printf 'out:%s\\n' \"$@\"; printf 'err\\n' >&2; exit 3");
  const std::string marker = (root() / "injected").string();
  auto done = runner->run({"echoargs", {"a b", "$(touch " + marker + ")", "", "中文;|&"}}, Output::capture);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_EQ(done->out, "out:a b\nout:$(touch " + marker + ")\nout:\nout:中文;|&\n");
  EXPECT_EQ(done->err, "err\n");
  EXPECT_FALSE(fs::exists(marker)) << "arguments went through a shell";
  // The empty argument shows as two adjacent bars. The last argument contains a bar itself, so
  // this record alone can't prove where arguments split; the "out:" lines above do.
  EXPECT_EQ(calls(), std::vector<std::string>{"echoargs|a b|$(touch " + marker + ")||中文;|&"});
}

TEST_F(Processes, CaptureGivesEmptyInputAndSurvivesLargeOutput) {
  // 1 MiB on each stream: reading only one pipe at a time would deadlock.
  fake_program("loud",
               "read line; echo \"stdin:[$line]\"; i=0; while [ $i -lt 16384 ]; do "
               "echo 0123456789012345678901234567890123456789012345678901234567890123; "
               "echo 0123456789012345678901234567890123456789012345678901234567890123 >&2; i=$((i+1)); done");
  auto done = runner->run({"loud", {}}, Output::capture);
  ASSERT_TRUE(done);
  // With empty input, read meets end of file at once and leaves the variable empty.
  EXPECT_TRUE(done->out.starts_with("stdin:[]\n"));
  // "stdin:[]" and its newline make 9 bytes; each echoed line is 64 digits and a newline, so 9 +
  // 16384 * 65 = 1064969.
  EXPECT_EQ(done->out.size(), 9u + 16384u * 65u);
  EXPECT_EQ(done->err.size(), 16384u * 65u);
}

TEST_F(Processes, LookupFailures) {
  write_file(bin() / "not-executable", "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {"missing_on_path", "no-such-program", "No such file or directory"},
      {"not_executable", "not-executable", "Permission denied"},
      {"missing_path", (root() / "nowhere").string(), "No such file or directory"},
  };
  // Each way of starting must report the same failure, so even a detached start has to learn
  // whether the exec succeeded before it returns.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto waited = runner->run({c.program, {}}, Output::inherit);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, c.message);
    auto started = runner->start_detached({c.program, {}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.message);
    auto limited = runner->run_at_most({c.program, {}}, 1000ms);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message, c.message);
  }
}

TEST_F(Processes, DetachedProgramRunsOnAndLeavesNoZombie) {
  const fs::path started = root() / "started";
  // The script writes a temporary file and renames it, so the polled name appears only with its
  // full content.
  write_file(root() / "app",
             "#!/bin/sh\necho \"$$ $*\" > '" + started.string() + ".tmp'\n/bin/mv '" + started.string() + ".tmp' '" +
                 started.string() + "'\n",
             fs::perms::owner_all);
  ASSERT_TRUE(runner->start_detached({(root() / "app").string(), {"--x"}}));
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
  EXPECT_TRUE(read_file(started).ends_with(" --x\n"));
  // Neither the program nor an intermediate process is left as our child.
  int status = 0;
  // With WNOHANG, a running child would give 0 and a zombie its pid; -1 with ECHILD means there is
  // no child at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Processes, DetachedStartReportsExecFormatError) {
  // Execute permission is granted so that only the content can stop the exec. The expected error
  // also rules out execvp's habit of handing such a file to a shell.
  write_file(root() / "garbage", std::string("\x7f\x01\x02 not a program"), fs::perms::owner_all);
  auto started = runner->start_detached({(root() / "garbage").string(), {}});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Exec format error");
}

// A watched start reports how the program ended when it ended within the watch, as soon as it
// ended; a program still running at the end of the watch runs on, and is never our child.
TEST_F(Processes, WatchedStartReportsAnEarlyEnd) {
  const fs::path pid_file = root() / "pid";
  struct Case {
    const char* name;
    std::string script;
    std::optional<installer::EarlyExit> expected;  // std::nullopt: still running after the watch
  };
  // The reported line is the first on stderr that isn't blank, with trailing blanks and the
  // carriage return removed; stdout doesn't count. In the last case exec keeps the shell's pid, so
  // the recorded number is that of sleep.
  const Case cases[] = {
      {"error_with_message", "printf '\\n \\t\\nfirst problem  \\r\\nsecond\\n' >&2; echo out; exit 3",
       installer::EarlyExit{3, "first problem"}},
      {"error_without_message", "exit 1", installer::EarlyExit{1, ""}},
      {"success", "echo bye >&2; exit 0", installer::EarlyExit{0, "bye"}},
      {"signal", "kill -9 $$", installer::EarlyExit{137, ""}},
      {"runs_on", "echo $$ > '" + pid_file.string() + "'; echo started >&2; exec /bin/sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root() / "app", "#!/bin/sh\n" + c.script + "\n", fs::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    // Programs that end get a 5000 ms watch but must return within 2500 ms, which tells an early
    // return from an expired watch.
    auto ended = runner->start_watched({(root() / "app").string(), {}}, c.expected ? 5000ms : 1500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(ended) << ended.error().message;
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child or zombie of ours is left";
    if (c.expected) {
      ASSERT_TRUE(ended->has_value());
      EXPECT_EQ((*ended)->exit_code, c.expected->exit_code);
      EXPECT_EQ((*ended)->first_error_line, c.expected->first_error_line);
      EXPECT_LT(took, 2500ms) << "did not return as soon as the program ended";
    } else {
      EXPECT_FALSE(ended->has_value());
      EXPECT_GE(took, 1500ms);
      EXPECT_LT(took, 2500ms);
      const pid_t pid = std::stoi(read_file(pid_file));
      // Signal 0 delivers nothing and only tests that the pid exists; the SIGKILL after it keeps
      // sleep from outliving the test.
      EXPECT_EQ(::kill(pid, 0), 0) << "the program did not run on";
      ::kill(pid, SIGKILL);
    }
  }
}

// A program waited for at most a limit: its exit status as soon as it ends in time; one still
// running at the limit runs on, never killed and never our child. Its standard streams are ours.
TEST_F(Processes, RunAtMostLeavesALateProgramRunning) {
  const fs::path pid_file = root() / "pid";
  struct Case {
    const char* name;
    std::string script;
    std::optional<int> expected;  // std::nullopt: still running at the limit
  };
  const Case cases[] = {
      {"ends", "exit 3", 3},
      {"killed", "kill -9 $$", 137},
      {"runs_on", "echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_program("helper", c.script);
    const auto start = std::chrono::steady_clock::now();
    auto ended = runner->run_at_most({"helper", {"a b"}}, c.expected ? 5000ms : 500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(ended) << ended.error().message;
    // This compares optionals: a program still running must give an empty one, not some exit code.
    EXPECT_EQ(*ended, c.expected);
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child or zombie of ours is left";
    if (c.expected) {
      EXPECT_LT(took, 2500ms) << "did not return as soon as the program ended";
    } else {
      EXPECT_GE(took, 500ms);
      EXPECT_LT(took, 1500ms);
      const pid_t pid = std::stoi(read_file(pid_file));
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      // A fatal assertion, because the next line would index past the end of an empty string.
      ASSERT_FALSE(stat.empty()) << "the program was killed";
      // The state letter follows the name in parentheses, which may itself contain parentheses,
      // hence the search from the right. In "812 (sleep) S 1" the last one is at index 10 and S at
      // 12. Z would mean a dead program not yet reaped.
      EXPECT_NE(stat[stat.rfind(')') + 2], 'Z');
      ::kill(pid, SIGKILL);
    }
  }
  // One record per case shows that each program was started exactly once and that "a b" stayed one
  // argument.
  EXPECT_EQ(calls(), std::vector<std::string>(3, "helper|a b"));
}

TEST_F(Processes, WatchedStartReportsWhatCannotStart) {
  write_file(root() / "garbage", std::string("\x7f\x01\x02 not a program"), fs::perms::owner_all);
  const std::pair<std::string, std::string> cases[] = {
      {(root() / "garbage").string(), "Exec format error"},
      {"no-such-program", "No such file or directory"},
  };
  for (const auto& [program, message] : cases) {
    auto ended = runner->start_watched({program, {}}, 1000ms);
    // A failed start is an error of the call itself, distinct from a program that started and
    // ended early.
    ASSERT_FALSE(ended) << program;
    EXPECT_EQ(ended.error().message, message);
  }
}

TEST_F(Processes, ExitBySignalIsReported) {
  fake_program("killed", "kill -9 $$");
  auto done = runner->run({"killed", {}}, Output::inherit);
  ASSERT_TRUE(done);
  // A program killed by a signal has no exit status of its own, so the shell convention of 128
  // plus the signal number applies: 137 for SIGKILL.
  EXPECT_EQ(done->exit_code, 128 + 9);
}

}  // namespace
