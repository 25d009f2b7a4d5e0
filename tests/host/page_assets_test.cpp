/*
 * Checks how the page's embedded, Brotli-compressed files are found, decompressed and answered.
 * Most tests run on a small table compressed at run time, going from the lookup of a path through
 * its content type and decompression to the complete answer with status and body. Damage is made
 * by halving a stream or changing the recorded size. The last test leaves the small table and
 * checks the one built into the program.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "host/core/page_assets.hpp"

namespace {

using host::EmbeddedFile;

// A small table built the way the generator builds the real one.
class FixtureTable {
 public:
  // Compresses each content and records its path, stream and uncompressed size. The strings and
  // streams are stored first, because the table entry refers to the stored copies and not to the
  // arguments.
  explicit FixtureTable(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [path, content] : files) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
      // Goes in as the room in the buffer and comes back as the length of the stream, to which the
      // buffer is then cut.
      std::size_t size = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                        out.data()));
      out.resize(size);
      paths_.push_back(path);
      streams_.push_back(std::move(out));
      files_.push_back({paths_.back(), streams_.back(), content.size()});
    }
  }
  // The entries point into this fixture, so it has to outlive whatever uses the table.
  host::AssetTable table() const { return files_; }

 private:
  // Deques, because adding at the end leaves the earlier elements where they are. A vector would
  // move them as it grows, and the paths in earlier entries could then point at freed strings.
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<EmbeddedFile> files_;
};

// Built at the first call and shared by the tests, which only read it; tests that need damage work
// on copies.
const FixtureTable& page() {
  static const FixtureTable table{
      {"/index.html", "<!doctype html><title>entry</title>"},
      {"/assets/index-Ab12.js", "console.log('main')"},
      {"/assets/index-Cd34.css", "body{}"},
      {"/assets/window-Ef56.js", "export const w = 1"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
  };
  return table;
}

struct LookupCase {
  const char* request;
  const char* served;
};

// The quotes keep the empty request visible in the test output.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class PageLookup : public ::testing::TestWithParam<LookupCase> {};

// The null check has to stop the test, since the next line reads through the pointer.
TEST_P(PageLookup, FindsTheFileOrFallsBack) {
  const EmbeddedFile* file = host::find_page_file(page().table(), GetParam().request);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path, GetParam().served);
}

// The rows cover an exact path, one without its leading slash, one that lacks `.html` and a
// directory with an index document. What matches none of these gets the entry document, including
// an asset name from another build and a path with `..` in it.
INSTANTIATE_TEST_SUITE_P(Paths, PageLookup,
                         ::testing::Values(LookupCase{"/index.html", "/index.html"}, LookupCase{"/", "/index.html"},
                                           LookupCase{"", "/index.html"},
                                           LookupCase{"/assets/index-Ab12.js", "/assets/index-Ab12.js"},
                                           LookupCase{"/assets/index-Cd34.css", "/assets/index-Cd34.css"},
                                           LookupCase{"/assets/window-Ef56.js", "/assets/window-Ef56.js"},
                                           LookupCase{"assets/window-Ef56.js", "/assets/window-Ef56.js"},
                                           LookupCase{"/about", "/about.html"}, LookupCase{"/docs", "/docs/index.html"},
                                           LookupCase{"/docs/", "/docs/index.html"}, LookupCase{"/abc", "/index.html"},
                                           LookupCase{"/assets/index-OLD.js", "/index.html"},
                                           LookupCase{"/../index.html", "/index.html"}));

// The fallback needs `/index.html` in the table. Without it an unknown path gives null, while a
// file that is present is still found.
TEST(PageLookup, RefusesOnlyWhenEvenTheEntryDocumentIsMissing) {
  const FixtureTable no_entry{{"/assets/index-Ab12.js", "x"}};
  EXPECT_EQ(host::find_page_file(no_entry.table(), "/abc"), nullptr);
  EXPECT_EQ(host::find_page_file(no_entry.table(), "/assets/index-Ab12.js")->path, "/assets/index-Ab12.js");
}

// The extension counts in either case, as `LOGO.SVG` shows. The dot in `/assets/v1.2/README`
// belongs to a directory, so that file has no extension and gets the general binary type.
TEST(PageContentType, FollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ab12.js", "text/javascript"},
      {"/assets/index-Cd34.css", "text/css"},
      {"/assets/LOGO.SVG", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/data.json", "application/json"},
      {"/assets/v1.2/README", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(host::content_type_for(path), type) << path;
}

TEST(PageDecompress, RestoresTheBytesAndReportsDamage) {
  const EmbeddedFile* file = host::find_page_file(page().table(), "/assets/index-Ab12.js");
  EXPECT_EQ(host::decompress(*file).value(), "console.log('main')");

  // A copy of the table entry, so that the shared table keeps its whole stream.
  EmbeddedFile damaged = *file;
  std::vector<std::uint8_t> bytes(file->compressed.begin(), file->compressed.end());
  // Half a stream still begins correctly but ends too early, so the decoder runs out of input.
  bytes.resize(bytes.size() / 2);
  damaged.compressed = bytes;
  auto result = host::decompress(damaged);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "embedded file /assets/index-Ab12.js is damaged");

  EmbeddedFile wrong_size = *file;
  // The stream is whole here, but the entry promises one byte more than it yields, and that
  // mismatch has to be an error too.
  wrong_size.size += 1;
  EXPECT_FALSE(host::decompress(wrong_size).has_value());
}

// An unknown route such as `/gone/route` is answered with 200 and the entry document, not with
// 404. Every good answer leaves the problem text empty.
TEST(PageAnswer, AnswersEachPathWithStatusTypeAndBytes) {
  const struct {
    const char* path;
    int status;
    const char* reason;
    const char* type;
    const char* body;
  } cases[] = {
      {"/", 200, "OK", "text/html", "<!doctype html><title>entry</title>"},
      {"/assets/index-Ab12.js", 200, "OK", "text/javascript", "console.log('main')"},
      {"/assets/index-Cd34.css", 200, "OK", "text/css", "body{}"},
      {"/about", 200, "OK", "text/html", "about"},
      {"/gone/route", 200, "OK", "text/html", "<!doctype html><title>entry</title>"},
  };
  host::PageFiles files(page().table());
  for (const auto& c : cases) {
    const host::PageAnswer answer = files.answer(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.reason, c.reason) << c.path;
    EXPECT_EQ(answer.content_type, c.type) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
    EXPECT_EQ(answer.problem, "") << c.path;
  }
}

// Equal data pointers show that the second answer uses the same buffer. The request for another
// file in between shows that adding to the kept files does not move the bytes already handed out.
TEST(PageAnswer, DecompressesAFileOnceAndKeepsItsBytes) {
  host::PageFiles files(page().table());
  const std::string_view first = files.answer("/assets/index-Ab12.js").body;
  files.answer("/about");
  const std::string_view again = files.answer("/assets/index-Ab12.js").body;
  EXPECT_EQ(first.data(), again.data());
  EXPECT_EQ(again, "console.log('main')");
}

// A file that cannot be found gives 404 and one that cannot be decoded gives 500, both with an
// empty body and a text that names the path.
TEST(PageAnswer, AMissingEntryIs404AndADamagedFile500EveryTime) {
  const FixtureTable no_entry{{"/assets/index-Ab12.js", "x"}};
  host::PageFiles missing(no_entry.table());
  const host::PageAnswer not_found = missing.answer("/abc");
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(not_found.reason, "Not Found");
  EXPECT_EQ(not_found.problem, "/abc is not part of the page");
  EXPECT_TRUE(not_found.body.empty());

  const EmbeddedFile* file = host::find_page_file(page().table(), "/index.html");
  std::vector<std::uint8_t> half(file->compressed.begin(), file->compressed.end());
  half.resize(half.size() / 2);
  const EmbeddedFile damaged[] = {{"/index.html", half, file->size}};
  host::PageFiles broken(damaged);
  // Asked twice, because a failed attempt must not be kept as an empty file that the second
  // request would get with status 200.
  for (int i = 0; i < 2; ++i) {
    const host::PageAnswer answer = broken.answer("/");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.reason, "Internal Server Error");
    EXPECT_EQ(answer.problem, "embedded file /index.html is damaged");
    EXPECT_TRUE(answer.body.empty());
  }
}

// The path ends at the first `?` or `#`, and an origin with nothing after it gives `/`. Percent
// escapes stay as they are: `/a%20b` is not decoded.
TEST(PagePath, IsTheUrlInsideTheOriginWithoutQueryOrFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://installer.localhost/index.html", "/index.html"},
      {"https://installer.localhost/", "/"},
      {"https://installer.localhost", "/"},
      {"https://installer.localhost/assets/a.js?v=2", "/assets/a.js"},
      {"https://installer.localhost/about#top", "/about"},
      {"https://installer.localhost/?x#y", "/"},
      {"https://installer.localhost/a%20b", "/a%20b"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(host::page_path("https://installer.localhost", url), path) << url;
}

// The real table: exactly the page's build output, and every file decodes.
TEST(EmbeddedPage, HoldsTheFourBuildOutputsAndTheFontAndTheyDecode) {
  const host::AssetTable table = host::embedded_page();
  const std::regex kinds[] = {std::regex("/index\\.html"), std::regex("/assets/index-[A-Za-z0-9_-]+\\.js"),
                              std::regex("/assets/index-[A-Za-z0-9_-]+\\.css"),
                              std::regex("/assets/window-[A-Za-z0-9_-]+\\.js"),
                              // The page's own Chinese font, in its two weights.
                              std::regex("/assets/cjk-400\\.woff2"), std::regex("/assets/cjk-700\\.woff2")};
  // With as many files as patterns, and exactly one match for each pattern below, no further file
  // can be in the table. A new build output therefore needs a pattern here.
  ASSERT_EQ(table.size(), std::size(kinds));
  for (const auto& kind : kinds) {
    EXPECT_EQ(std::count_if(table.begin(), table.end(),
                            [&](const EmbeddedFile& f) { return std::regex_match(std::string(f.path), kind); }),
              1);
  }
  std::string entry;
  for (const EmbeddedFile& file : table) {
    auto bytes = host::decompress(file);
    ASSERT_TRUE(bytes.has_value()) << file.path;
    EXPECT_EQ(bytes->size(), file.size);
    if (file.path == "/index.html") entry = *bytes;
  }
  // The entry document loads the hashed main module that the table holds.
  for (const EmbeddedFile& file : table) {
    if (file.path.starts_with("/assets/index-") && file.path.ends_with(".js")) {
      // An entry document from another build would ask for a script name the table lacks, and the
      // lookup would answer that with HTML in place of the script.
      EXPECT_NE(entry.find(std::string(file.path)), std::string::npos) << file.path;
    }
  }
}

}  // namespace
