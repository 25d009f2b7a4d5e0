#pragma once
// The page's files, built into the executable Brotli-compressed, and how a request path finds one.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace host {

struct EmbeddedFile {
  std::string_view path;                     // request path, beginning with '/'
  std::span<const std::uint8_t> compressed;  // one Brotli stream
  std::size_t size = 0;                      // bytes once decompressed
};

using AssetTable = std::span<const EmbeddedFile>;

// The page's build output, generated at build time (target installer_page_assets).
AssetTable embedded_page();

// The file that answers `path`: the path itself, else path + ".html", else path + "/index.html",
// else the entry document /index.html; nothing only when even that is missing. Query strings and
// fragments are not part of `path`.
const EmbeddedFile* find_page_file(AssetTable table, std::string_view path);

// Content type implied by the file's extension. Module scripts only run when served as JavaScript.
std::string_view content_type_for(std::string_view path);

Result<std::string> decompress(const EmbeddedFile& file);

// What a request for one of the page's paths is answered with, whatever the toolkit: a window
// backend only converts it to its own response.
struct PageAnswer {
  int status = 200;               // 200, 404 (not in the page) or 500 (the file is damaged)
  std::string_view reason;        // "OK", "Not Found", "Internal Server Error"
  std::string_view content_type;  // for 200
  std::string_view body;          // for 200; held by the PageFiles that answered, for its lifetime
  std::string problem;            // for 404 and 500: what went wrong, for toolkits that report it
};

// The page's files as they are served: each one is decompressed on its first request and kept for
// the rest of the run. Main thread only.
class PageFiles {
 public:
  explicit PageFiles(AssetTable table) : table_(table) {}
  ~PageFiles() = default;
  PageFiles(const PageFiles&) = delete;
  PageFiles& operator=(const PageFiles&) = delete;
  PageFiles(PageFiles&&) = delete;
  PageFiles& operator=(PageFiles&&) = delete;

  // The answer for `path` (without query or fragment), found as find_page_file finds it.
  PageAnswer answer(std::string_view path);

 private:
  AssetTable table_;
  std::map<std::string, std::string, std::less<>> served_;
};

// The path of `url` inside `origin` (which `url` begins with), without query or fragment; "/" for
// the origin itself.
std::string page_path(std::string_view origin, std::string_view url);

}  // namespace host
