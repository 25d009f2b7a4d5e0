#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "installer/process.hpp"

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

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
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

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<Finished> run(const Command& command, Output output) override {
    auto path = find_program(command.program);
    if (!path) return std::unexpected(path.error());
    auto argv = argv_of(*path, command);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    Fd out_r, out_w, err_r, err_w;
    if (output == Output::capture) {
      auto o = make_pipe();
      auto e = make_pipe();
      if (!o || !e) return fail(!o ? o.error().message : e.error().message);
      out_r = std::move(o->first);
      out_w = std::move(o->second);
      err_r = std::move(e->first);
      err_w = std::move(e->second);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
      posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(os_error(rc));

    Finished finished;
    if (output == Output::capture) {
      out_w.reset();
      err_w.reset();
      drain(out_r.fd, err_r.fd, finished.out, finished.err);
    }
    finished.exit_code = wait_for(pid);
    return finished;
  }

  Result<void> start_detached(const Command& command) override {
    auto path = find_program(command.program);
    if (!path) return std::unexpected(path.error());
    auto ended = spawn_detached(*path, command, std::chrono::milliseconds(0), -1);
    if (!ended) return std::unexpected(std::move(ended.error()));
    return {};
  }

  // The program's standard error goes to an anonymous memory file instead of ours: it can be read
  // back once the program has ended, and, unlike a pipe, it never blocks or breaks a program that
  // runs on after the watch. What it wrote during the watch is passed on to our standard error.
  Result<std::optional<EarlyExit>> start_watched(const Command& command, std::chrono::milliseconds watch) override {
    auto path = find_program(command.program);
    if (!path) return std::unexpected(path.error());
    Fd err(::memfd_create("started-program-stderr", MFD_CLOEXEC));
    auto ended = spawn_detached(*path, command, watch, err.fd);
    if (!ended) return std::unexpected(std::move(ended.error()));
    const std::string early = read_head(err.fd, std::size_t{64} * 1024);
    if (!early.empty()) (void)!::write(STDERR_FILENO, early.data(), early.size());
    if (!*ended) return std::nullopt;
    return EarlyExit{**ended, first_line(early)};
  }

 private:
  // Double fork: the intermediate child starts the program, watches it for up to `watch`, reports
  // its exit status if it ended in that time, and exits. It is reaped here, so the program ends up
  // adopted by init (or the session's subreaper) and never lingers as our zombie. A close-on-exec
  // pipe carries the exec error or the exit status back; it reaches its end when the intermediate
  // child is gone, which is never later than the watch. `stderr_fd` < 0 keeps our standard error.
  static Result<std::optional<int>> spawn_detached(const std::string& path, const Command& command,
                                                   std::chrono::milliseconds watch, int stderr_fd) {
    auto argv = argv_of(path, command);
    auto report_pipe = make_pipe();
    if (!report_pipe) return std::unexpected(report_pipe.error());
    auto& [read_end, write_end] = *report_pipe;
    const long watch_ms = static_cast<long>(watch.count());

    const pid_t middle = ::fork();
    if (middle < 0) return fail(os_error(errno));
    if (middle == 0) {
      // Only async-signal-safe calls from here on.
      ::setsid();
      const pid_t child = ::fork();
      if (child < 0) {
        send_report(write_end.fd, {Report::start_error, errno});
        ::_exit(1);
      }
      if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (stderr_fd >= 0) ::dup2(stderr_fd, STDERR_FILENO);
        ::execve(argv[0], argv.data(), environ);
        send_report(write_end.fd, {Report::start_error, errno});
        ::_exit(127);
      }
      watch_child(child, watch_ms, write_end.fd);
      ::_exit(0);
    }
    write_end.reset();
    std::optional<int> exit_code;
    std::optional<int> start_error;
    Report report{};
    for (;;) {
      const ssize_t n = ::read(read_end.fd, &report, sizeof report);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof report)) break;
      if (report.kind == Report::start_error && !start_error) start_error = report.value;
      if (report.kind == Report::exited) exit_code = report.value;
    }
    wait_for(middle);
    if (start_error) return fail(os_error(*start_error));
    return exit_code;
  }

  struct Report {
    enum Kind : int { start_error, exited } kind;
    int value;  // errno, or the exit status as Finished::exit_code
  };

  static void send_report(int fd, Report report) { (void)!::write(fd, &report, sizeof report); }

  // Runs in the intermediate child: async-signal-safe calls only.
  static void watch_child(pid_t child, long watch_ms, int report_fd) {
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(child, &status, WNOHANG);
      if (r == child) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        send_report(report_fd, {Report::exited, code});
        return;
      }
      if (r < 0 && errno != EINTR) return;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
      if (elapsed >= watch_ms) return;
      ::poll(nullptr, 0, static_cast<int>(std::min(5L, watch_ms - elapsed)));
    }
  }

  static std::string read_head(int fd, std::size_t limit) {
    std::string out;
    if (fd < 0) return out;
    char buf[16 * 1024];
    while (out.size() < limit) {
      const ssize_t n = ::pread(fd, buf, std::min(sizeof buf, limit - out.size()), static_cast<off_t>(out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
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
