#pragma once
// The file a download writes into, part by part at their offsets, and its digest. What arrives in
// order from byte zero is hashed as it is written, on a thread of its own beside the transfer (fed
// through a few small buffers, so that memory does not grow with the package); only what came out of
// order is read back at the end, so a download from one source is hashed in the same pass that
// writes it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "installer/file_output.hpp"
#include "installer/sha256.hpp"

namespace installer {

class PackageFile {
 public:
  explicit PackageFile(std::filesystem::path path);
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // A new, empty file in place of whatever was there.
  Result<void> create();
  // Parts that do not overlap, from several threads' requests one after another (never two at once).
  Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  // Closes the file and answers the lower-case hex SHA-256 of its first `length` bytes.
  Result<std::string> finish(std::uint64_t length);
  // Closes it quietly, unchecked.
  void close();

  // The bytes the digest runs over on its own thread: handed over in pieces of at most this size,
  // at most this many pieces waiting.
  static constexpr std::size_t DIGEST_PIECE_BYTES = std::size_t{64} * 1024;
  static constexpr std::size_t DIGEST_PIECES = 4;

  class Digester;

 private:
  std::filesystem::path path_;
  std::optional<OutputFile> out_;
  std::unique_ptr<Digester> digester_;
  std::uint64_t digested_ = 0;  // bytes [0, digested_) have gone to the digest
};

}  // namespace installer
