#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "installer/process.hpp"

extern char** environ;

namespace installer {
namespace {

std::string os_error(int err) { return std::strerror(err); }

bool is_executable_file(const std::string& path) {
  struct stat st{};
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

  // Double fork: the intermediate child exits at once and is reaped here, so the program ends up
  // adopted by init (or the session's subreaper) and never lingers as our zombie. A close-on-exec
  // pipe carries the exec error back, if any.
  Result<void> start_detached(const Command& command) override {
    auto path = find_program(command.program);
    if (!path) return std::unexpected(path.error());
    auto argv = argv_of(*path, command);
    auto exec_report = make_pipe();
    if (!exec_report) return std::unexpected(exec_report.error());
    auto& [read_end, write_end] = *exec_report;

    const pid_t middle = ::fork();
    if (middle < 0) return fail(os_error(errno));
    if (middle == 0) {
      // Only async-signal-safe calls from here on.
      ::setsid();
      const pid_t child = ::fork();
      if (child < 0) {
        int err = errno;
        (void)!::write(write_end.fd, &err, sizeof err);
        ::_exit(1);
      }
      if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), environ);
        int err = errno;
        (void)!::write(write_end.fd, &err, sizeof err);
        ::_exit(127);
      }
      ::_exit(0);
    }
    write_end.reset();
    wait_for(middle);
    int err = 0;
    ssize_t n;
    do {
      n = ::read(read_end.fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) return fail(os_error(err));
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
    std::string dir = search.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) last_error = EACCES;
    start = end + 1;
  }
  return fail(os_error(last_error));
}

std::shared_ptr<ProcessRunner> system_process_runner() { return std::make_shared<PosixProcessRunner>(); }

}  // namespace installer
