#include "installer/bundled_package.hpp"

#include <algorithm>
#include <fstream>

#include "common/text.hpp"
#include "installer/package_file.hpp"

namespace installer {
namespace {

constexpr std::size_t DIGEST_BYTES = 32;
// Pieces small enough that a package of any size costs the process about this much memory.
constexpr std::size_t PIECE = std::size_t{1} << 20;

std::uint64_t read_le64(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::optional<BundledSpan>> parse_bundle_trailer(std::string_view tail, std::uint64_t file_size) {
  if (tail.size() < BUNDLE_TRAILER_SIZE || file_size < BUNDLE_TRAILER_SIZE) return std::nullopt;
  tail = tail.substr(tail.size() - BUNDLE_TRAILER_SIZE);
  if (!tail.ends_with(BUNDLE_MAGIC)) return std::nullopt;
  const std::uint64_t length = read_le64(tail.substr(DIGEST_BYTES, 8));
  if (length > file_size - BUNDLE_TRAILER_SIZE) return fail("安装程序自带的安装包不完整");
  return BundledSpan{file_size - BUNDLE_TRAILER_SIZE - length, length, lower_hex(tail.substr(0, DIGEST_BYTES))};
}

std::string bundle_trailer(std::uint64_t length, std::string_view sha256_hex) {
  std::string out;
  out.reserve(BUNDLE_TRAILER_SIZE);
  for (std::size_t i = 0; i + 1 < sha256_hex.size() && out.size() < DIGEST_BYTES; i += 2)
    out.push_back(static_cast<char>(hex_value(sha256_hex[i]) * 16 + hex_value(sha256_hex[i + 1])));
  out.resize(DIGEST_BYTES, '\0');
  for (std::size_t i = 0; i < 8; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.append(BUNDLE_MAGIC);
  return out;
}

Result<std::optional<BundledSpan>> find_bundled_package(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  // A program that cannot read its own file carries nothing it could use.
  if (!in) return std::nullopt;
  const auto end = in.tellg();
  if (end < 0) return fail("无法读取安装程序文件 " + file.string());
  const auto size = static_cast<std::uint64_t>(end);
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, BUNDLE_TRAILER_SIZE);
  std::string tail(tail_size, '\0');
  in.seekg(static_cast<std::streamoff>(size - tail_size));
  if (!in.read(tail.data(), static_cast<std::streamsize>(tail_size)))
    return fail("无法读取安装程序文件 " + file.string());
  return parse_bundle_trailer(tail, size);
}

Result<std::string> copy_bundled_span(const std::filesystem::path& file, const BundledSpan& span,
                                      const std::filesystem::path& dest) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(span.offset));
  if (!in) return fail("无法读取安装程序文件 " + file.string());
  PackageFile out(dest);
  if (auto created = out.create(); !created) return std::unexpected(std::move(created.error()));
  std::string piece(PIECE, '\0');
  for (std::uint64_t done = 0; done < span.length;) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(PIECE, span.length - done));
    if (!in.read(piece.data(), want)) {
      out.close();
      return fail("无法读取安装程序文件 " + file.string());
    }
    if (auto written = out.write_at(done, std::string_view(piece.data(), static_cast<std::size_t>(want))); !written) {
      out.close();
      return std::unexpected(std::move(written.error()));
    }
    done += static_cast<std::uint64_t>(want);
  }
  return out.finish(span.length);
}

Result<std::string> copy_bundled_bytes(std::string_view bytes, const std::filesystem::path& dest) {
  PackageFile out(dest);
  if (auto created = out.create(); !created) return std::unexpected(std::move(created.error()));
  for (std::size_t done = 0; done < bytes.size(); done += PIECE) {
    if (auto written = out.write_at(done, bytes.substr(done, PIECE)); !written) {
      out.close();
      return std::unexpected(std::move(written.error()));
    }
  }
  return out.finish(bytes.size());
}

Result<bool> check_unpacked(Result<std::string> written, const std::string& expected_sha256) {
  if (!written) return std::unexpected(std::move(written.error()));
  const std::string expected = ascii_lower(expected_sha256);
  if (*written != expected) return fail("SHA-256 校验失败：期望 " + expected + "，实际 " + *written);
  return true;
}

}  // namespace installer
