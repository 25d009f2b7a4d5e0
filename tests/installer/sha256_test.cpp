#include "installer/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace installer {
namespace {

constexpr std::size_t BLOCK = PipelinedSha256::BLOCK;

std::string bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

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

// The pipelined digest must equal the one-pass digest however the bytes are cut, in particular
// around the block boundary where the blocks change hands.
TEST(PipelinedSha256, SameDigestHoweverTheBytesArrive) {
  const Split splits[] = {
      {"nothing", 0, {1}},
      {"one byte", 1, {1}},
      {"a block less one", BLOCK - 1, {16384}},
      {"exactly a block", BLOCK, {16384}},
      {"a block and one", BLOCK + 1, {16384}},
      {"two blocks in one piece", 2 * BLOCK, {2 * BLOCK}},
      {"uneven pieces over several blocks", 3 * BLOCK + 7, {1, 16383, 65536, 4093, BLOCK + 3}},
      {"one piece of two and a half blocks", BLOCK * 5 / 2, {BLOCK * 5 / 2}},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    const std::string data = bytes(split.total);
    PipelinedSha256 digest;
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
      const std::size_t n = std::min(split.pieces[i % split.pieces.size()], data.size() - at);
      digest.update(std::string_view(data).substr(at, n));
      at += n;
    }
    EXPECT_EQ(*digest.finish(), in_one_pass(data));
  }
  PipelinedSha256 empty;
  EXPECT_EQ(*empty.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A download that fails half-way drops its digest unfinished; the thread must end with it.
TEST(PipelinedSha256, DroppedUnfinishedEndsItsThread) {
  for (std::size_t n : {std::size_t{0}, BLOCK / 2, 3 * BLOCK}) {
    PipelinedSha256 digest;
    digest.update(bytes(n));
  }
  SUCCEED();
}

}  // namespace
}  // namespace installer
