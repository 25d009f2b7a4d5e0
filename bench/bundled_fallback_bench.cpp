// The built-in release carried inside the program: the executable's size with and without a package
// of the given size, and the CC-switch step placing it (every lookup and download source refused on
// loopback) with its time and the growth of the peak memory over the memory before the step. The
// package is streamed from the program's file in pieces, so the growth must not follow its size.
//
// Usage: bundled_fallback_bench PROGRAM [package size in MiB, default 100]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "installer/bundled_package.hpp"
#include "installer/ccswitch_download.hpp"
#include "installer/engine.hpp"
#include "installer/sha256.hpp"

namespace fs = std::filesystem;

namespace {

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key = field;
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// A package that starts like a program which exits at once, then `size` bytes in all.
std::string write_package(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  installer::Sha256 digest;
  std::string piece = "#!/bin/sh\nexit 0\n#";
  std::mt19937_64 random(7);
  for (std::uint64_t written = 0; written < size;) {
    piece.resize(std::min<std::uint64_t>(std::uint64_t{1} << 20, size - written), ' ');
    for (std::size_t i = written == 0 ? 18 : 0; i < piece.size(); ++i)
      piece[i] = static_cast<char>('a' + random() % 26);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    digest.update(piece);
    written += piece.size();
  }
  return digest.finish().value_or("");
}

void append(const fs::path& program, const fs::path& package, const std::string& sha) {
  std::ofstream out(program, std::ios::binary | std::ios::app);
  std::ifstream in(package, std::ios::binary);
  out << in.rdbuf() << installer::bundle_trailer(fs::file_size(package), sha);
}

struct StepFigures {
  bool ok;
  std::string last_log;
  double seconds;
  long growth_kib;
};

StepFigures run_step(const installer::Settings& settings) {
  std::string last;
  Channel channel([&](const ProgressUpdate& u) {
    if (u.log) last = *u.log;
    return true;
  });
  auto deps = installer::default_dependencies();
  auto client = installer::HttpClient::create({settings.connect_timeout, settings.request_timeout});
  auto dir = installer::get_temp_dir();
  if (!client || !dir) return {false, "no client or temporary directory", 0, 0};
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const installer::RunContext ctx{settings, deps, *client, dir->path(), channel};
  auto done = installer::download_and_install_ccswitch(ctx);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM:");
  return {bool(done), done ? last : done.error().message, seconds, peak - before};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bundled_fallback_bench PROGRAM [MiB]\n");
    return 2;
  }
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
  char pattern[] = "/tmp/bundled-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "home");
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "bin");
  fs::create_symlink("/bin/chmod", root / "bin" / "chmod");  // the only desktop program it finds
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("PATH", (root / "bin").c_str(), 1);

  const fs::path package = root / "package.AppImage", program = root / "program";
  const std::string sha = write_package(package, mib << 20);
  fs::copy_file(argv[1], program);
  const auto plain = fs::file_size(program);
  append(program, package, sha);
  const auto carrying = fs::file_size(program);
  std::printf(
      "executable  %s\n  without a package  %12ju bytes (%.1f MiB)\n  with %3ju MiB        %12ju bytes (%.1f MiB), "
      "+%ju\n",
      argv[1], static_cast<std::uintmax_t>(plain), static_cast<double>(plain) / 1048576.0,
      static_cast<std::uintmax_t>(mib), static_cast<std::uintmax_t>(carrying),
      static_cast<double>(carrying) / 1048576.0, static_cast<std::uintmax_t>(carrying - plain));

  auto settings = installer::Settings::from_build();
  // Port 9 on loopback: nothing listens, every lookup and download is refused at once.
  settings.github_api_base = settings.github_web_base = "http://127.0.0.1:9";
  for (auto& m : settings.mirrors) m = "http://127.0.0.1:9/";
  settings.fallback_sha256 = sha;
  settings.first_link_pause = std::chrono::milliseconds(0);

  settings.bundle_file.clear();
  const StepFigures none = run_step(settings);
  settings.bundle_file = program;
  const StepFigures bundled = run_step(settings);
  std::printf("CC-switch step, every source refused (peak memory over the memory before the step)\n");
  std::printf("  no package inside    %-6s %6.2f s  peak +%5ld KiB  %s\n", none.ok ? "ok" : "failed", none.seconds,
              none.growth_kib, none.last_log.c_str());
  std::printf("  %3ju MiB inside       %-6s %6.2f s  peak +%5ld KiB  %s\n", static_cast<std::uintmax_t>(mib),
              bundled.ok ? "ok" : "failed", bundled.seconds, bundled.growth_kib, bundled.last_log.c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return bundled.ok ? 0 : 1;
}
