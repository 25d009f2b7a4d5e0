/*
 * Writes incoming chunks to disk and keeps a SHA-256 running over the unbroken run from byte zero,
 * so finish reads back only what lies beyond it. create must succeed before write_at.
 */
#include "installer/package_file.hpp"

#include <algorithm>
#include <fstream>

namespace installer {

Result<void> PackageFile::create() {
  out_.reset();
  digest_ = Sha256();
  digested_ = 0;
  auto created = OutputFile::create(path_);
  if (!created) return std::unexpected(std::move(created.error()));
  out_.emplace(std::move(*created));
  return {};
}

Result<void> PackageFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (!out_) return fail("文件 " + path_.string() + " 未打开");
  if (auto written = out_->write_at(offset, bytes); !written) return written;
  // After bytes 0-99, a chunk at 200 is only written; when 100-199 arrives, digested_ becomes 200
  // and finish hashes the rest from there.
  if (offset == digested_) {
    digest_.update(bytes);
    digested_ += bytes.size();
  }
  return {};
}

Result<std::string> PackageFile::finish(std::uint64_t length) {
  if (out_) {
    auto closed = out_->close();
    out_.reset();
    if (!closed) return std::unexpected(std::move(closed.error()));
  }
  if (digested_ < length) {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(digested_));
    std::string block(std::size_t{1} << 20, '\0');
    while (in && digested_ < length) {
      // The cap keeps bytes past `length` out of the digest.
      in.read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), length - digested_)));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      digest_.update(std::string_view(block.data(), n));
      digested_ += n;
    }
    // Reached when the file cannot be opened or ends early.
    if (digested_ < length) return fail("无法读取文件 " + path_.string());
  }
  return digest_.finish();
}

}  // namespace installer
