#include "installer/package_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "installer/sha256.hpp"
#include "support.hpp"

namespace installer {
namespace {

std::string noise(std::size_t n) { return testing_support::pseudo_random_bytes(n, 88172645u); }

std::string digest_of(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return *digest.finish();
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Writes {
  const char* name;
  std::size_t total;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  // offset, length; in the order written
};

class PackageFileTest : public testing_support::EngineEnvironment {};

constexpr std::size_t PIECE = PackageFile::DIGEST_PIECE_BYTES;

// The digest taken beside the writes must be the file's, however the parts come: in order in writes
// smaller and larger than the digest's own pieces, with a part from the far end first (read back at
// the end), or the second half first.
TEST_F(PackageFileTest, DigestIsTheFilesHoweverThePartsCome) {
  const std::size_t big = PIECE * 8 + 123;
  const std::vector<Writes> cases = {
      {"in order, small writes", big, {}},
      {"in order, one write of many pieces", big, {{0, big}}},
      {"far end first", big, {{big - 1000, 1000}, {0, big - 1000}}},
      {"second half first", big, {{big / 2, big - big / 2}, {0, big / 2}}},
      {"empty package", 0, {}},
  };
  const std::string data = noise(big);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = tmp() / "package";
    PackageFile file(path);
    ASSERT_TRUE(file.create());
    auto parts = c.parts;
    if (parts.empty())
      for (std::uint64_t at = 0; at < c.total; at += 1000)
        parts.emplace_back(at, std::min<std::uint64_t>(1000, c.total - at));
    for (const auto& [offset, length] : parts)
      ASSERT_TRUE(file.write_at(offset, std::string_view(data).substr(offset, length)));
    auto digest = file.finish(c.total);
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, digest_of(std::string_view(data).substr(0, c.total)));
    EXPECT_EQ(file_text(path), data.substr(0, c.total));
  }
}

// A new file starts a new digest: nothing written into the one before counts, even while its digest
// was still under way; a file closed unfinished, or never finished at all, leaves no thread behind.
TEST_F(PackageFileTest, NewFileStartsANewDigest) {
  const std::string first = noise(PIECE * 20);
  const std::string second = first.substr(1000) + "tail";
  const auto path = tmp() / "package";
  PackageFile file(path);
  ASSERT_TRUE(file.create());
  ASSERT_TRUE(file.write_at(0, first));
  ASSERT_TRUE(file.create());
  ASSERT_TRUE(file.write_at(0, second));
  auto digest = file.finish(second.size());
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, digest_of(second));

  ASSERT_TRUE(file.create());
  ASSERT_TRUE(file.write_at(0, first));
  file.close();
  EXPECT_FALSE(file.write_at(first.size(), "more"));
  EXPECT_FALSE(file.finish(first.size()));

  PackageFile abandoned(tmp() / "abandoned");
  ASSERT_TRUE(abandoned.create());
  ASSERT_TRUE(abandoned.write_at(0, first));
}

}  // namespace
}  // namespace installer
