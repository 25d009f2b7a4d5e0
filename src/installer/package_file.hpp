#pragma once
// The file a download writes into, part by part at their offsets, and its digest. What arrives in
// order from byte zero is hashed as it is written; only what came out of order is read back at the
// end, so a download from one source is hashed in the same pass that writes it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "installer/file_output.hpp"
#include "installer/sha256.hpp"

namespace installer {

class PackageFile {
 public:
  explicit PackageFile(std::filesystem::path path) : path_(std::move(path)) {}

  // A new, empty file in place of whatever was there.
  Result<void> create();
  // Parts that do not overlap, from several threads' requests one after another.
  Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  // Closes the file and answers the lower-case hex SHA-256 of its first `length` bytes.
  Result<std::string> finish(std::uint64_t length);
  // Closes it quietly, unchecked.
  void close() { out_.reset(); }

 private:
  std::filesystem::path path_;
  std::optional<OutputFile> out_;
  Sha256 digest_;
  std::uint64_t digested_ = 0;  // the digest has seen bytes [0, digested_)
};

}  // namespace installer
