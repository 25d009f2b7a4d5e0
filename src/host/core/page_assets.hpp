#pragma once
// The page's files, built into the executable Brotli-compressed, and how a request path finds one.
#include <cstddef>
#include <cstdint>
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

}  // namespace host
