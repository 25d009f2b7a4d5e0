#pragma once
// Shared fixtures for the engine tests: loopback servers, a private HOME/TMPDIR/PATH with fake
// desktop programs, and a progress recorder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "installer/engine.hpp"

namespace testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Record {
  std::string step;
  std::string status;
  int progress = 0;
  std::optional<std::string> log;
  bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.step << ", " << r.status << ", " << r.progress << ", "
            << (r.log ? "\"" + *r.log + "\"" : "null") << "}";
}

// Collects what a run sends on its channel, in sending order.
struct Recorder {
  std::vector<Record> records;
  std::vector<std::optional<DownloadFigures>> downloads;  // each record's byte figures, in the same order
  std::function<void(const Record&)> observe;             // sees each record as it arrives
  Channel channel{[this](const ProgressUpdate& update) {
    downloads.push_back(update.download);
    records.push_back(
        {std::string(wire_text(update.task_id)), std::string(wire_text(update.status)), update.progress, update.log});
    if (observe) observe(records.back());
  }};

  std::vector<Record> of_step(const std::string& step) const {
    std::vector<Record> out;
    for (const auto& r : records)
      if (r.step == step) out.push_back(r);
    return out;
  }
  std::vector<std::string> logs(const std::string& step) const {
    std::vector<std::string> out;
    for (const auto& r : records)
      if (r.step == step && r.log) out.push_back(*r.log);
    return out;
  }
};

struct Hit {
  std::string method;
  std::string target;
  httplib::Headers headers;
  int remote_port = -1;  // tells the client's connections apart
};

// A cpp-httplib server on 127.0.0.1 with a free port, run on its own thread.
class TestServer {
 public:
  TestServer() {
    // Recorded before the handler runs, so a client that hangs up early still shows up.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      hits_.push_back({req.method, req.target, req.headers, req.remote_port});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TestServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return "http://" + host(); }
  std::vector<Hit> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  std::size_t hit_count() const { return hits().size(); }
  // For handlers that hold a response open: true once the server is shutting down.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Hit> hits_;
  std::atomic<bool> stopping_{false};
};

// A bare TCP listener on 127.0.0.1. With no reply it accepts nothing at all, so a client connects
// and then waits forever; with a reply it answers every connection with those exact bytes.
class RawServer {
 public:
  explicit RawServer(std::optional<std::string> reply = std::nullopt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      throw std::system_error(errno, std::generic_category(), "RawServer on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (reply) thread_ = std::thread([this, bytes = std::move(*reply)] { serve(bytes); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  void serve(const std::string& reply) {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      (void)!::write(c, reply.data(), reply.size());
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// `n` bytes that look random (xorshift32 from `seed`): the same for the same seed, no two runs of a
// package alike.
inline std::string pseudo_random_bytes(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

inline std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 0xf]);
  }
  return out;
}

// Waits until `done` holds, up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

const char* const PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// A private HOME, TMPDIR and PATH for one test. PATH holds only the fake-program directory, so no
// real desktop program can run; the fakes append one line per call to calls.log:
// "name|arg1|arg2…".
class EngineEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine-test-XXXXXX";
    root_ = fs::path(::mkdtemp(pattern));
    home_ = root_ / "home";
    tmp_ = root_ / "tmp";
    bin_ = root_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    for (const char* name : {"HOME", "TMPDIR", "PATH"}) save(name);
    for (const char* name : PROXY_VARIABLES) {
      save(name);
      ::unsetenv(name);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("PATH", bin_.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 public:
  // Writes a fake program that records its arguments, then runs `tail` (shell text).
  void fake_program(const std::string& name, const std::string& tail = "") {
    write_file(bin_ / name,
               "#!/bin/sh\n{ printf '%s' '" + name +
                   "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> '" + calls_log().string() +
                   "'\n" + tail + "\n",
               fs::perms::owner_all);
  }
  // The desktop programs the engine runs on Linux; chmod really changes the mode.
  void fake_desktop_programs() {
    fake_program("chmod", "exec /bin/chmod \"$@\"");
    fake_program("update-desktop-database");
    fake_program("xdg-mime");
    fake_program("xdg-open");
  }
  std::vector<std::string> calls() const { return lines_of(read_file(calls_log())); }
  // Moves HOME and TMPDIR to new empty directories for one case of a table, so that no case can
  // pass on what an earlier case left behind.
  void fresh_home_and_tmp(const std::string& case_name) {
    const fs::path base = root_ / "cases" / case_name;
    home_ = base / "home";
    tmp_ = base / "tmp";
    fs::create_directories(home_);
    fs::create_directories(tmp_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  fs::path calls_log() const { return root_ / "calls.log"; }

  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  const fs::path& tmp() const { return tmp_; }
  const fs::path& bin() const { return bin_; }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  fs::path root_, home_, tmp_, bin_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Dependencies for tests: the real process runner, pauses recorded instead of slept.
struct TestDependencies {
  std::vector<std::chrono::milliseconds> pauses;
  installer::Dependencies deps;
  TestDependencies() {
    deps = installer::default_dependencies();
    deps.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
};

}  // namespace testing_support
