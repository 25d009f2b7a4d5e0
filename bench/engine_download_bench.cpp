// Downloads one large package from a loopback server through the download race, with one source
// and the product's limits, and prints the throughput, the number of progress records and the peak
// memory, then fetches the same URL with `curl -o` for comparison. The package is streamed to disk,
// so the peak memory must not grow with its size.
//
// Usage: engine_download_bench [size in MiB, default 1024] [curl-first]
// With "curl-first" the curl run goes first, to separate the order's effect (page cache, dirty
// page writeback) from the client's own speed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "installer/process.hpp"
#include "installer/sha256.hpp"
#include "installer/source_race.hpp"

namespace {

// Peak resident set size of this process in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The second pass over the file that hashing while streaming saves.
Result<std::string> file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  installer::Sha256 digest;
  std::vector<char> buf(std::size_t{64} * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) digest.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return fail("read failed");
  return digest.finish();
}

// The package the server sends: `size` bytes of 'p', in blocks of PACKAGE_BLOCK.
constexpr std::size_t PACKAGE_BLOCK = std::size_t{1} << 20;

std::string package_sha256(std::size_t size) {
  const std::string block(PACKAGE_BLOCK, 'p');
  installer::Sha256 digest;
  for (std::size_t at = 0; at < size; at += block.size())
    digest.update(std::string_view(block).substr(0, std::min(block.size(), size - at)));
  return *digest.finish();
}

// The server lives in a child process so that its memory never counts against the client's.
pid_t start_server(std::size_t size, int& port) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    httplib::Server server;
    const std::string block(PACKAGE_BLOCK, 'p');
    server.Get("/package", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size, "application/octet-stream",
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return sink.write(block.data(), std::min(block.size(), size - offset));
                               });
    });
    int p = server.bind_to_any_port("127.0.0.1");
    (void)!::write(fds[1], &p, sizeof p);
    ::close(fds[1]);
    server.listen_after_bind();
    ::_exit(0);
  }
  ::close(fds[1]);
  if (::read(fds[0], &port, sizeof port) != sizeof port) std::exit(1);
  ::close(fds[0]);
  return pid;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t size = mib << 20;
  const bool curl_first = argc > 2 && std::string(argv[2]) == "curl-first";
  int port = 0;
  const pid_t server = start_server(size, port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/package";
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);

  char dir_template[] = "/tmp/engine-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(dir_template);
  const auto dest = dir / "cc-switch.AppImage";

  double curl_s = 0;
  bool curl_ok = false;
  auto run_curl = [&] {
    const auto curl_start = std::chrono::steady_clock::now();
    auto curl =
        installer::system_process_runner()->run({"curl", {"-s", "-o", dest.string(), url}}, installer::Output::inherit);
    curl_s = seconds_since(curl_start);
    curl_ok = curl && curl->exit_code == 0 && std::filesystem::file_size(dest) == size;
    std::filesystem::remove(dest);
  };
  if (curl_first) run_curl();

  auto client = installer::HttpClient::create({std::chrono::milliseconds(15'000), std::chrono::milliseconds(600'000)});
  if (!client) return 1;
  std::uint64_t records = 0;
  Channel channel([&](const ProgressUpdate&) { ++records; });
  const std::string expected = package_sha256(size);
  const installer::Settings settings;  // the product's low-speed rule and race limits

  const long rss_before = current_rss_kib();
  const long peak_before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  Result<void> done;
  {
    installer::SourceRace race(*client, dest, channel, Step::ccswitch, size, settings.download_low_speed,
                               settings.download_race);
    done = race.fetch({url}, expected);
  }
  const double engine_s = seconds_since(start);
  const long peak_after = peak_rss_kib();
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", done.error().message.c_str());
    return 1;
  }
  const auto got = std::filesystem::file_size(dest);
  // The race checks the digest it took while streaming; a second pass over the file is what it saves.
  const auto sha_start = std::chrono::steady_clock::now();
  auto digest = file_sha256(dest);
  const double sha_s = seconds_since(sha_start);
  const bool same_digest = digest && *digest == expected;
  std::filesystem::remove(dest);
  if (!curl_first) run_curl();

  std::printf("package size:            %zu MiB (%llu bytes received)\n", mib, static_cast<unsigned long long>(got));
  std::printf("race, one source:        %.2f s, %.1f MiB/s\n", engine_s, static_cast<double>(mib) / engine_s);
  std::printf("curl -o (same server):   %s%.2f s, %.1f MiB/s (run %s)\n", curl_ok ? "" : "[failed] ", curl_s,
              static_cast<double>(mib) / curl_s, curl_first ? "first" : "second");
  std::printf("progress records sent:   %llu (one per chunk)\n", static_cast<unsigned long long>(records));
  std::printf("RSS before download:     %ld KiB\n", rss_before);
  std::printf("peak RSS before / after: %ld KiB / %ld KiB (growth %ld KiB)\n", peak_before, peak_after,
              peak_after - peak_before);
  std::printf("second pass over the file to hash it (saved): %.2f s, %.1f MiB/s (%s)\n", sha_s,
              static_cast<double>(mib) / sha_s, same_digest ? "the digest the race checked" : "DIGESTS DIFFER");

  std::filesystem::remove_all(dir);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return got == size && curl_ok && same_digest ? 0 : 1;
}
