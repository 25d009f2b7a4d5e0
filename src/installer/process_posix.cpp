#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>

#include "common/unique_fd.hpp"
#include "installer/process.hpp"
#include "installer/write_all_posix.hpp"

extern char** environ;

namespace installer {
namespace {

std::string os_error(int err) { return std::strerror(err); }

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<char*> argv_of(const std::string& path, const Command& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

// Waits a little for `pid` to end; one that runs on is left (and stays a zombie once it ends).
void reap_soon(pid_t pid) {
  for (int waited_ms = 0; waited_ms < 5000; waited_ms += 5) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    ::poll(nullptr, 0, 5);
  }
}

// Reads exactly `size` bytes unless the pipe ends first; answers whether it got them all.
bool read_exact(int fd, void* into, std::size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[16 * 1024];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// posix_spawn's attributes and file actions, released however the start ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// What the intermediate process of a detached start tells the installer, in order: error-output
// chunks (a header, then `value` bytes), then at most one start error or exit status.
struct Report {
  enum Kind : int { start_error, exited, error_output } kind;
  int value;  // errno, the exit status as Finished::exit_code, or the number of bytes that follow
};

// How much of a started program's error output comes back to the installer: enough for its first
// line, and a fixed amount however much it writes.
constexpr std::size_t ERROR_OUTPUT_HEAD = std::size_t{64} * 1024;

// Everything below runs in the intermediate process, a fork of a multi-threaded process: only
// async-signal-safe calls, no allocation.
namespace middle {

void send(int fd, Report report) { (void)write_all(fd, {reinterpret_cast<const char*>(&report), sizeof report}); }

// Passes a chunk of the program's error output on, as long as the head is not complete.
void pass_on(int report_fd, const char* data, std::size_t size, std::size_t& passed) {
  if (passed >= ERROR_OUTPUT_HEAD) return;
  size = std::min(size, ERROR_OUTPUT_HEAD - passed);
  passed += size;
  send(report_fd, {Report::error_output, static_cast<int>(size)});
  (void)write_all(report_fd, {data, size});
}

// Reads what the error pipe holds right now. False once every writer is gone.
bool take_ready(int err_fd, int report_fd, std::size_t& passed) {
  char buf[4096];
  for (int rounds = 0; rounds < 64; ++rounds) {
    pollfd p{err_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 && errno == EINTR) continue;
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    const ssize_t n = ::read(err_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pass_on(report_fd, buf, static_cast<std::size_t>(n), passed);
  }
  return true;
}

// Drains the error pipe on standard input until the last writer is gone, as `cat` (`reader`, started
// without our memory and descriptors) or, where there is none, in this process.
[[noreturn]] void become_reader(int err_fd, const char* reader) {
  ::dup2(err_fd, STDIN_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  ::close_range(3, ~0U, 0);
  char arg0[] = "cat";
  char* argv[] = {arg0, nullptr};
  char* envp[] = {nullptr};
  if (reader) ::execve(reader, argv, envp);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    ::_exit(0);
  }
}

// The program (or what it started) runs on with the error pipe: a reader must stay, or its writes
// would block once the pipe is full, or fail once no reader is left. The reader is orphaned with us
// and adopted; when it cannot be forked, this process stays as the reader itself (the installer
// has stopped waiting for it by then).
void hand_over_to_reader(int err_fd, const char* reader) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t forked = ::_Fork();
    if (forked > 0) return;
    if (forked == 0) become_reader(err_fd, reader);
    if (errno != EAGAIN && errno != ENOMEM) break;
    ::poll(nullptr, 0, 10);
  }
  become_reader(err_fd, reader);
}

// Closes every descriptor above the standard streams except `a` and `b` (-1 for none).
void keep_only(int a, int b) {
  const int low = a < b ? a : b;
  const int high = a < b ? b : a;
  unsigned from = 3;
  for (const int keep : {low, high}) {
    if (keep < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(keep) > from) ::close_range(from, static_cast<unsigned>(keep) - 1, 0);
    from = static_cast<unsigned>(keep) + 1;
  }
  ::close_range(from, ~0U, 0);
}

long elapsed_ms(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Watches the program for up to `watch_ms`, passing its error output on when `err_fd` >= 0, and
// reports its exit status if it ended in that time. The report pipe is closed before a reader
// takes the error pipe over.
void watch(pid_t child, long watch_ms, int report_fd, int err_fd, const char* reader) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  std::size_t passed = 0;
  bool writers = err_fd >= 0;
  std::optional<int> code;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) {
      code = exit_code_of(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const long elapsed = elapsed_ms(start);
    if (elapsed >= watch_ms) break;
    const int nap = static_cast<int>(std::min(5L, watch_ms - elapsed));
    if (!writers) {
      ::poll(nullptr, 0, nap);
      continue;
    }
    pollfd p{err_fd, POLLIN, 0};
    if (::poll(&p, 1, nap) > 0) writers = take_ready(err_fd, report_fd, passed);
  }
  if (writers) writers = take_ready(err_fd, report_fd, passed);
  if (code) send(report_fd, {Report::exited, *code});
  ::close(report_fd);
  if (writers) hand_over_to_reader(err_fd, reader);
}

}  // namespace middle

struct Detached {
  std::optional<int> exit_code;  // set when the program ended within the watch
  std::string error_output;      // the head of its error output, when it was captured
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<Finished> run(const Command& command, Output output) override {
    const auto path = TRY(find_program(command.program));
    auto argv = argv_of(path, command);

    SpawnSetup setup;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(setup.attr(), &none);
    posix_spawnattr_setsigdefault(setup.attr(), &defaults);
    posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    UniqueFd out_r, out_w, err_r, err_w;
    if (output == Output::capture) {
      std::tie(out_r, out_w) = TRY(make_pipe());
      std::tie(err_r, err_w) = TRY(make_pipe());
      posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(setup.actions(), out_w.get(), 1);
      posix_spawn_file_actions_adddup2(setup.actions(), err_w.get(), 2);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0) return fail(os_error(rc));

    Finished finished;
    if (output == Output::capture) {
      out_w.reset();
      err_w.reset();
      drain(out_r.get(), err_r.get(), finished.out, finished.err);
    }
    finished.exit_code = wait_for(pid);
    return finished;
  }

  Result<void> start_detached(const Command& command) override {
    const auto path = TRY(find_program(command.program));
    (void)TRY(spawn_detached(path, command, std::chrono::milliseconds(0), false));
    return {};
  }

  // The program's standard error goes to a pipe that is read while it is watched; what it wrote
  // then is passed on to our standard error. If it runs on, a reader of its own takes the pipe over.
  Result<std::optional<EarlyExit>> start_watched(const Command& command, std::chrono::milliseconds watch) override {
    const auto path = TRY(find_program(command.program));
    const auto ended = TRY(spawn_detached(path, command, watch, true));
    const std::string& early = ended.error_output;
    if (!early.empty()) (void)write_all(STDERR_FILENO, early);
    if (!ended.exit_code) return std::nullopt;
    return EarlyExit{*ended.exit_code, first_line(early)};
  }

  Result<std::optional<int>> run_at_most(const Command& command, std::chrono::milliseconds limit) override {
    const auto path = TRY(find_program(command.program));
    return TRY(spawn_detached(path, command, limit, false)).exit_code;
  }

 private:
  // Double fork: the intermediate process starts the program, watches it for up to `watch`,
  // reports its exit status if it ended in that time, and exits. It is reaped here, so the program
  // ends up adopted by init (or the session's subreaper) and never lingers as our zombie. A
  // close-on-exec pipe carries the reports back; it reaches its end when the intermediate process
  // is gone, which is never later than the watch.
  static Result<Detached> spawn_detached(const std::string& path, const Command& command,
                                         std::chrono::milliseconds watch, bool capture_errors) {
    auto argv = argv_of(path, command);
    auto [read_end, write_end] = TRY(make_pipe());
    UniqueFd err_r, err_w;
    if (capture_errors) std::tie(err_r, err_w) = TRY(make_pipe());
    const long watch_ms = static_cast<long>(watch.count());
    // Found now: the intermediate process may not allocate.
    const auto cat = capture_errors ? find_program("cat") : Result<std::string>(std::string());
    const char* reader = cat && !cat->empty() ? cat->c_str() : nullptr;

    const pid_t intermediate = ::fork();
    if (intermediate < 0) return fail(os_error(errno));
    if (intermediate == 0) {
      // Only async-signal-safe calls from here on.
      ::setsid();
      const pid_t child = ::_Fork();
      if (child < 0) {
        middle::send(write_end.get(), {Report::start_error, errno});
        ::_exit(1);
      }
      if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (err_w) ::dup2(err_w.get(), STDERR_FILENO);
        ::execve(argv[0], argv.data(), environ);
        middle::send(write_end.get(), {Report::start_error, errno});
        ::_exit(127);
      }
      // From here on only the program and what it starts hold the error pipe's writing end; and this
      // process, which may outlive a killed installer by the watch, holds none of its locks.
      middle::keep_only(write_end.get(), err_r.get());
      middle::watch(child, watch_ms, write_end.get(), err_r.get(), reader);
      ::_exit(0);
    }
    write_end.reset();
    err_w.reset();
    err_r.reset();
    Detached detached;
    std::optional<int> start_error;
    Report report{};
    while (read_exact(read_end.get(), &report, sizeof report)) {
      if (report.kind == Report::error_output) {
        const auto size = static_cast<std::size_t>(report.value);
        const std::size_t at = detached.error_output.size();
        detached.error_output.resize(at + size);
        if (!read_exact(read_end.get(), detached.error_output.data() + at, size)) break;
      }
      if (report.kind == Report::start_error && !start_error) start_error = report.value;
      if (report.kind == Report::exited) detached.exit_code = report.value;
    }
    // The intermediate process ends at once, unless it had to stay as the error pipe's reader.
    reap_soon(intermediate);
    if (start_error) return fail(os_error(*start_error));
    return detached;
  }

  // The first line with something on it, without its line end and surrounding blanks.
  static std::string first_line(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      const auto first = line.find_first_not_of(" \t\r");
      if (first != std::string::npos) return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      start = end + 1;
    }
    return {};
  }
};

}  // namespace

Result<std::string> find_program(const std::string& program) {
  if (program.empty()) return fail(os_error(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  const char* env_path = std::getenv("PATH");
  std::string search = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
  int last_error = ENOENT;
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    // An empty entry is the current directory. (Built without assigning a literal to a string:
    // g++ 12 warns falsely, -Wrestrict, on that at -O2.)
    std::string candidate = end > start ? search.substr(start, end - start) : std::string(1, '.');
    candidate += '/';
    candidate += program;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) last_error = EACCES;
    start = end + 1;
  }
  return fail(os_error(last_error));
}

std::shared_ptr<ProcessRunner> system_process_runner() { return std::make_shared<PosixProcessRunner>(); }

}  // namespace installer
