#pragma once
// The file a download writes into, part by part at their offsets, and its digest. What arrives in
// order from byte zero is hashed while the transfer goes on, by a thread of its own that reads it
// back from the file as it is written (the writer never waits for it, and memory does not grow with
// the package); only what came out of order is read back at the end, so a download from one source
// is hashed beside the transfer that writes it.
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

  // The digest's thread wakes once this much has been written in order, and reads it back in pieces
  // of this size.
  static constexpr std::size_t DIGEST_PIECE_BYTES = std::size_t{256} * 1024;

  class Digester;

 private:
  std::filesystem::path path_;
  std::optional<OutputFile> out_;
  std::unique_ptr<Digester> digester_;
  std::uint64_t in_order_ = 0;  // bytes [0, in_order_) were written in order, for the digest
};

}  // namespace installer
