// Download sources of mixed quality, with the product's own race limits, each figure a ratio measured
// in one run (on loopback, sources paced per connection):
//   1. a silent source, one at 100 KiB/s and three fast ones, in that order: time ÷ the fastest
//      source alone (goal ≤ 1.2);
//   2. five fast sources: bytes received ÷ package (goal ≤ 1.05) and time ÷ one source (goal ≤ 1.05);
//   3. five sources with the same cap per connection: time ÷ one source (goal ≤ 0.35);
//   4. that raced run, all sources good: bytes the race received ÷ package (goal ≤ 1.03), and bytes
//      the sources sent ÷ package (goal ≤ 1.2; what a cut request leaves in flight counts);
//   5. every source good, the first at 100 KiB/s: bytes the sources sent ÷ package (goal ≤ 1.2).
// Each is run at 32 MiB and at 64 MiB unless sizes are given. The machine's load (/proc/loadavg) is
// printed before and after each size. The small packages customers download: mixed_sources 3,8 8
// (at 8 MiB the fast sources send 8 MiB/s, as a fast mirror does).
//
// Usage: mixed_sources [sizes in MiB, comma-separated, default 32,64] [fast MiB/s per connection,
//                      default 16] [capped MiB/s per connection, default 2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"
#include "installer/sha256.hpp"
#include "installer/source_race.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One loopback source of the package over raw HTTP/1.1, sending each connection's body at `rate`
// bytes per second (0: never answering at all). Honours "Range: bytes={a}-" and "bytes={a}-{b}".
class Source {
 public:
  Source(const std::string& package, double rate) : package_(package), rate_(rate) {
    const auto listener = listen_on_loopback(16);
    fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_all(); });
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  Source(Source&&) = delete;
  Source& operator=(Source&&) = delete;
  ~Source() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }
  std::uint64_t sent() const { return sent_; }

 private:
  void accept_all() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (rate_ <= 0) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    const std::size_t size = package_.size();
    std::size_t from = 0, last = size - 1;
    const auto at = request.find("\r\nRange: bytes=");
    if (at != std::string::npos) {
      char* end = nullptr;
      from = std::strtoull(request.c_str() + at + 15, &end, 10);
      if (*end == '-' && end[1] >= '0' && end[1] <= '9')
        last = std::min<std::size_t>(size - 1, std::strtoull(end + 1, nullptr, 10));
    }
    std::string head = at != std::string::npos
                           ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                 std::to_string(last) + "/" + std::to_string(size) + "\r\n"
                           : std::string("HTTP/1.1 200 OK\r\n");
    head += "Content-Length: " + std::to_string(last + 1 - from) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(c, head)) return;
    const auto start = Clock::now();
    const std::size_t piece = rate_ < 1 << 20 ? 4096 : 64 << 10;
    for (std::size_t done = 0; from + done <= last && !stopping_;) {
      const std::size_t n = std::min(piece, last + 1 - from - done);
      if (!send_all(c, std::string_view(package_).substr(from + done, n))) return;
      sent_ += n;
      done += n;
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(static_cast<double>(done) / rate_)));
    }
  }

  static bool send_all(int c, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  const std::string& package_;
  double rate_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<bool> stopping_{false};
};

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

struct Run {
  double seconds = 0;
  std::uint64_t received = 0;  // body bytes the sources sent in all
  std::uint64_t taken = 0;     // body bytes the race's requests received
  bool good = false;
};

constexpr double MIB = 1024.0 * 1024.0;

// The package from sources paced at `rates` (bytes/s, 0 = silent), through the product's race.
Run fetch(const std::string& package, const std::string& expected, const std::vector<double>& rates,
          const std::filesystem::path& dest) {
  std::vector<std::unique_ptr<Source>> sources;
  std::vector<std::string> urls;
  for (double r : rates) {
    sources.push_back(std::make_unique<Source>(package, r));
    urls.push_back(sources.back()->url());
  }
  auto client = installer::HttpClient::create({std::chrono::milliseconds(15'000), std::chrono::milliseconds(600'000)});
  if (!client) std::exit(1);
  const installer::Settings settings;  // the product's low-speed rule and race limits
  Channel channel([](const ProgressUpdate& u) {
    if (u.log && !u.log->starts_with("尝试下载源")) std::printf("    | %s\n", u.log->c_str());
  });
  Run run;
  {
    installer::SourceRace race(*client, dest, channel, Step::ccswitch, package.size(), settings.download_low_speed,
                               settings.download_race);
    const auto start = Clock::now();
    run.good = race.fetch(urls, expected).has_value();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.taken = race.bytes_received();
  }
  for (const auto& s : sources) run.received += s->sent();
  return run;
}

bool bench(std::size_t mib, double fast, double capped) {
  const double slow = 100 * 1024.0;

  std::string package(mib << 20, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 2654435761u) >> 13);
  installer::Sha256 sha;
  sha.update(package);
  const std::string expected = *sha.finish();
  char dir_template[] = "/tmp/mixed-sources-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(dir_template);
  const auto dest = dir / "cc-switch.AppImage";
  const auto size = static_cast<double>(package.size());

  std::printf("package %zu MiB; load before: %s\n", mib, loadavg().c_str());
  bool all_good = true;
  const auto show = [&](const char* name, const Run& r) {
    std::printf("  %-34s %7.2f s  %6.2f MiB/s  received/package %.3f%s\n", name, r.seconds, size / MIB / r.seconds,
                static_cast<double>(r.received) / size, r.good ? "" : "  [FAILED OR WRONG DIGEST]");
    all_good = all_good && r.good;
  };

  std::printf("1. silent, 100 KiB/s, then three at %.1f MiB/s (per connection)\n", fast / MIB);
  const Run fastest = fetch(package, expected, {fast}, dest);
  show("the fastest source alone", fastest);
  const Run mixed = fetch(package, expected, {0, slow, fast, fast, fast}, dest);
  show("silent, slow, fast x3", mixed);
  std::printf("   time / fastest alone: %.2f (goal <= 1.2)\n", mixed.seconds / fastest.seconds);

  std::printf("2. five sources at %.1f MiB/s\n", fast / MIB);
  const Run five = fetch(package, expected, {fast, fast, fast, fast, fast}, dest);
  show("five fast", five);
  std::printf("   received / package: %.3f (goal <= 1.05); time / one source: %.2f (goal <= 1.05)\n",
              static_cast<double>(five.received) / size, five.seconds / fastest.seconds);

  std::printf("3. five sources capped at %.1f MiB/s per connection\n", capped / MIB);
  const Run one = fetch(package, expected, {capped}, dest);
  show("one capped source", one);
  const Run together = fetch(package, expected, {capped, capped, capped, capped, capped}, dest);
  show("five capped sources", together);
  std::printf("   time / one source: %.2f (goal <= 0.35)\n", together.seconds / one.seconds);

  std::printf("4. the raced run of 3, all sources good\n");
  std::printf("   received / package: %.3f (goal <= 1.03); sent by the sources / package: %.3f (goal <= 1.2)\n",
              static_cast<double>(together.taken) / size, static_cast<double>(together.received) / size);

  std::printf("5. every source good, the first at 100 KiB/s, four at %.1f MiB/s\n", fast / MIB);
  const Run slow_first = fetch(package, expected, {slow, fast, fast, fast, fast}, dest);
  show("100 KiB/s first, four fast", slow_first);
  std::printf("   sent by the sources / package: %.3f (goal <= 1.2); time / fastest alone: %.2f\n",
              static_cast<double>(slow_first.received) / size, slow_first.seconds / fastest.seconds);

  std::printf("load after: %s\n", loadavg().c_str());
  std::filesystem::remove_all(dir);
  return all_good;
}

}  // namespace

int main(int argc, char** argv) {
  const double fast = (argc > 2 ? std::atof(argv[2]) : 16.0) * MIB;
  const double capped = (argc > 3 ? std::atof(argv[3]) : 2.0) * MIB;
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  bool all_good = true;
  std::vector<std::size_t> sizes{32, 64};
  if (argc > 1) {
    sizes.clear();
    for (const char* at = argv[1]; *at != '\0';) {
      char* end = nullptr;
      sizes.push_back(std::strtoull(at, &end, 10));
      at = *end == ',' ? end + 1 : end;
      if (end == at && *at != '\0') return 2;
    }
  }
  for (std::size_t mib : sizes) all_good = bench(mib, fast, capped) && all_good;
  return all_good ? 0 : 1;
}
