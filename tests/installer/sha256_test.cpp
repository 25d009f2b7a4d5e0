#include "installer/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support.hpp"

namespace installer {
namespace {

constexpr std::size_t MIB = 1 << 20;

std::string bytes(std::size_t n) { return testing_support::pseudo_random_bytes(n, 2463534242u); }

std::string in_one_pass(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return *digest.finish();
}

struct Split {
  const char* name;
  std::size_t total;
  std::vector<std::size_t> pieces;  // repeated until the total is reached
};

// The streamed digest must equal the one-pass digest however the bytes are cut (a download hands
// them over chunk by chunk, of whatever sizes the network gives).
TEST(Sha256, SameDigestHoweverTheBytesArrive) {
  const Split splits[] = {
      {"nothing", 0, {1}},
      {"one byte", 1, {1}},
      {"a MiB less one", MIB - 1, {16384}},
      {"exactly a MiB", MIB, {16384}},
      {"a MiB and one", MIB + 1, {16384}},
      {"two MiB in one piece", 2 * MIB, {2 * MIB}},
      {"uneven pieces over several MiB", 3 * MIB + 7, {1, 16383, 65536, 4093, MIB + 3}},
      {"one piece of 2.5 MiB", MIB * 5 / 2, {MIB * 5 / 2}},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    const std::string data = bytes(split.total);
    Sha256 digest;
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
      const std::size_t n = std::min(split.pieces[i % split.pieces.size()], data.size() - at);
      digest.update(std::string_view(data).substr(at, n));
      at += n;
    }
    EXPECT_EQ(*digest.finish(), in_one_pass(data));
  }
  Sha256 empty;
  EXPECT_EQ(*empty.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace installer
