// The page's files as the Linux build stores them: one Brotli stream each.
#include <brotli/decode.h>

#include "host/core/page_assets.hpp"

namespace host {

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t size = out.size();
  // An empty file still has a (tiny) stream; decoding it into a zero-length buffer is fine.
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  const auto status = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &size, target);
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
    return fail("embedded file " + std::string(file.path) + " is damaged");
  return out;
}

}  // namespace host
