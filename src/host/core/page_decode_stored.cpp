// The page's files as the Windows build stores them: as they are (embed_page --stored), since that
// build has no Brotli decoder.
#include "host/core/page_assets.hpp"

namespace host {

Result<std::string> decompress(const EmbeddedFile& file) {
  if (file.compressed.size() != file.size) return fail("embedded file " + std::string(file.path) + " is damaged");
  return std::string(reinterpret_cast<const char*>(file.compressed.data()), file.compressed.size());
}

}  // namespace host
