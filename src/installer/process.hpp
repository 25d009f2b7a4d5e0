#pragma once
// Starting outside programs: always an argument vector, never a shell. A bare program name is
// looked up through PATH; a name containing "/" is used as given.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace installer {

struct Command {
  std::string program;            // bare name (PATH lookup) or a path
  std::vector<std::string> args;  // without the program itself
};

enum class Output {
  inherit,  // the installer's own standard streams
  capture,  // stdout and stderr captured separately; stdin is empty
};

struct Finished {
  int exit_code = 0;  // the exit status, or 128 + signal number when killed by a signal
  std::string out;    // captured standard output (Output::capture only)
  std::string err;    // captured standard error (Output::capture only)
};

// How a started program ended while it was being watched.
struct EarlyExit {
  int exit_code = 0;             // as Finished::exit_code
  std::string first_error_line;  // the first non-blank line it wrote to standard error; empty if none
};

// The seam through which the engine starts programs. Tests substitute a fake; the real one is
// system_process_runner(). An error means the program could not be started at all; its message
// is the operating system's description (e.g. "No such file or directory").
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program and waits until it exits.
  virtual Result<Finished> run(const Command& command, Output output) = 0;
  // Starts the program and leaves it running; it never becomes a zombie of ours.
  virtual Result<void> start_detached(const Command& command) = 0;
  // Starts the program like start_detached and watches it for up to `watch`: when it ends within
  // that time, how it ended comes back; std::nullopt means it was still running when the watch
  // ended (it then runs on, detached). Returns as soon as the program ends. A runner that cannot
  // watch (the Windows one) starts the program detached and reports it running.
  virtual Result<std::optional<EarlyExit>> start_watched(const Command& command, std::chrono::milliseconds watch) {
    (void)watch;
    TRY(start_detached(command));
    return std::nullopt;
  }
  // Starts the program with the installer's standard streams and waits for it at most `limit`: its
  // exit status (as Finished::exit_code) when it ended in time, std::nullopt when it was still
  // running. Such a program runs on detached: it is never killed and never becomes our zombie. A
  // runner that cannot watch (the Windows one) waits for the end.
  virtual Result<std::optional<int>> run_at_most(const Command& command, std::chrono::milliseconds limit) {
    (void)limit;
    return TRY(run(command, Output::inherit)).exit_code;
  }
};

std::shared_ptr<ProcessRunner> system_process_runner();

// Resolves a bare program name through PATH (as execvp would); a name with "/" is returned as is.
Result<std::string> find_program(const std::string& program);

}  // namespace installer
