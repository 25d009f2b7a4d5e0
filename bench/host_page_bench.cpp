// Prints the embedded page's size raw and Brotli-compressed, per file and in total, and how long
// decompressing every file takes (what the webview waits for on first load).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "host/core/page_assets.hpp"

// Walks the embedded table once to print and sum the sizes, then in timed rounds that decompress
// each file in turn and discard the bytes. A failed decompression ends the program with status 1
// before any timing is printed.
int main() {
  const host::AssetTable table = host::embedded_page();
  std::size_t raw = 0, compressed = 0;
  std::printf("%-40s %10s %10s %7s\n", "file", "raw", "brotli", "ratio");
  for (const auto& file : table) {
    raw += file.size;
    compressed += file.compressed.size();
    // The int precision bounds the print to the path's length, so no terminating null is needed.
    std::printf("%-40.*s %10zu %10zu %6.1f%%\n", static_cast<int>(file.path.size()), file.path.data(), file.size,
                file.compressed.size(),
                100.0 * static_cast<double>(file.compressed.size()) / static_cast<double>(file.size));
  }
  std::printf("%-40s %10zu %10zu %6.1f%%\n", "total", raw, compressed,
              100.0 * static_cast<double>(compressed) / static_cast<double>(raw));

  constexpr int ROUNDS = 50;
  std::vector<double> times;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : table) {
      auto bytes = host::decompress(file);
      if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
        return 1;
      }
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // Sorting puts the minimum at index 0; with 50 rounds, index 25 is the upper of the two middle
  // values, not their average.
  std::sort(times.begin(), times.end());
  std::printf("decompress all files: median %.3f ms, min %.3f ms (%d rounds)\n", times[ROUNDS / 2], times[0], ROUNDS);
}
