// A package whose first source breaks off at 90 % (the connection reset) and whose second source
// is asked for the rest, against a clean download of the same package from one source, in one run.
// Both go through the download race with the product's limits: the first as one race over the two
// sources, the second as a race over one source. Prints the bytes the sources sent in all ÷ the
// package size (goal: at most 1.12) and the times.
//
// Usage: resume_download_bench [size in MiB, default 64] [rounds, default 3]
// The two downloads alternate round by round; the medians are printed.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"
#include "installer/sha256.hpp"
#include "installer/source_race.hpp"

namespace {

// One loopback source of the package, speaking raw HTTP/1.1 so that it can reset the connection
// where it is told to. It honours "Range: bytes={n}-" with 206 and counts the body bytes it sent.
class Source {
 public:
  Source(const std::string& package, std::optional<std::size_t> reset_at) : package_(package), reset_at_(reset_at) {
    const auto listener = listen_on_loopback(8);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve_all(); });
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  Source(Source&&) = delete;
  Source& operator=(Source&&) = delete;
  ~Source() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }
  std::uint64_t sent() const { return sent_; }
  // The first byte of the last request that asked for a range; 0 when none did.
  std::uint64_t asked_from() const { return asked_from_; }
  void clear() { sent_ = asked_from_ = 0; }

 private:
  void serve_all() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      serve(c);
      ::close(c);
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
    std::size_t from = 0;
    if (const auto at = request.find("\r\nRange: bytes="); at != std::string::npos)
      asked_from_ = from = std::strtoull(request.c_str() + at + 15, nullptr, 10);
    const std::size_t size = package_.size();
    std::string head = from ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                  std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n"
                            : std::string("HTTP/1.1 200 OK\r\n");
    head += "Content-Length: " + std::to_string(size - from) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(c, head)) return;
    const std::size_t end = reset_at_ ? std::max(from, *reset_at_) : size;
    for (std::size_t at = from; at < end;) {
      const std::size_t n = std::min<std::size_t>(1 << 20, end - at);
      if (!send_all(c, std::string_view(package_).substr(at, n))) return;
      sent_ += n;
      at += n;
    }
    if (reset_at_) {
      // Everything sent reaches the client, then the connection is reset.
      int unsent = 1;
      while (unsent > 0 && ::ioctl(c, SIOCOUTQ, &unsent) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const linger hard{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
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
  std::optional<std::size_t> reset_at_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> asked_from_{0};
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);

  std::string package(mib << 20, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 2654435761u) >> 13);
  installer::Sha256 sha;
  sha.update(package);
  const std::string expected = *sha.finish();

  Source clean(package, std::nullopt);
  Source breaking(package, package.size() * 9 / 10);
  Source rest(package, std::nullopt);

  char dir_template[] = "/tmp/resume-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(dir_template);
  const auto dest = dir / "cc-switch.AppImage";
  auto client = installer::HttpClient::create({std::chrono::milliseconds(15'000), std::chrono::milliseconds(600'000)});
  if (!client) return 1;
  const installer::Settings settings;  // the product's low-speed rule and race limits
  std::vector<std::string> lines;
  Channel channel([&lines](const ProgressUpdate& update) {
    if (update.log) lines.push_back(*update.log);
  });
  auto race = [&](const std::vector<std::string>& sources) {
    installer::SourceRace r(*client, dest, channel, Step::ccswitch, package.size(), settings.download_low_speed,
                            settings.download_race);
    auto done = r.fetch(sources, expected);
    if (!done) std::fprintf(stderr, "download failed: %s\n", done.error().message.c_str());
    return done.has_value();
  };

  std::vector<double> clean_s, resumed_s, ratios;
  std::uint64_t first_sent = 0, second_sent = 0, kept = 0;
  bool all_good = true;
  for (int round = 0; round < rounds; ++round) {
    {
      const auto start = std::chrono::steady_clock::now();
      auto done = race({clean.url()});
      clean_s.push_back(seconds_since(start));
      all_good = all_good && done;
    }
    {
      breaking.clear();
      rest.clear();
      lines.clear();
      const auto start = std::chrono::steady_clock::now();
      auto done = race({breaking.url(), rest.url()});
      resumed_s.push_back(seconds_since(start));
      first_sent = breaking.sent();
      second_sent = rest.sent();
      kept = rest.asked_from();
      // The first source broke off, and the second was asked for what it left, not for all of it.
      const bool resumed = first_sent < package.size() && kept > 0 && kept + second_sent == package.size();
      if (!resumed) std::fprintf(stderr, "the second source was not asked for the rest\n");
      all_good = all_good && done && resumed;
      ratios.push_back(static_cast<double>(first_sent + second_sent) / static_cast<double>(package.size()));
      if (round == 0)
        for (const auto& line : lines) std::printf("race, first round:          %s\n", line.c_str());
    }
  }
  std::filesystem::remove_all(dir);

  const double clean_m = median(clean_s), resumed_m = median(resumed_s);
  std::printf("package size:               %zu MiB, %d rounds (medians)\n", mib, rounds);
  std::printf("clean, one source:          %.3f s, %.1f MiB/s\n", clean_m, static_cast<double>(mib) / clean_m);
  std::printf("reset at 90 %%, then resumed: %.3f s (%.2f x the clean download)\n", resumed_m, resumed_m / clean_m);
  std::printf("last round: source 1 sent %llu bytes (kept %llu), source 2 sent %llu bytes (asked for the rest)\n",
              static_cast<unsigned long long>(first_sent), static_cast<unsigned long long>(kept),
              static_cast<unsigned long long>(second_sent));
  std::printf("bytes sent in all / package size: %.4f (goal <= 1.12)%s\n", median(ratios),
              all_good ? "" : "  [A DOWNLOAD FAILED OR ITS DIGEST DIFFERS]");
  return all_good && median(ratios) <= 1.12 ? 0 : 1;
}
