// installer-bundle-payload EXECUTABLE PACKAGE SHA256: appends PACKAGE and its trailer to the Linux
// executable (bundled_package.hpp), in place of a package appended before. Run by the build after
// linking and by the packages' installation after stripping, which drops appended bytes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/text.hpp"
#include "installer/bundled_package.hpp"
#include "installer/sha256.hpp"

namespace {

int refuse(const std::string& what) {
  std::fprintf(stderr, "installer-bundle-payload: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return refuse("usage: installer-bundle-payload EXECUTABLE PACKAGE SHA256");
  const std::filesystem::path program = argv[1], package = argv[2];
  const std::string expected = ascii_lower(argv[3]);
  auto earlier = installer::find_bundled_package(program);
  if (!earlier) return refuse(program.string() + ": " + earlier.error().message);
  std::error_code ec;
  const auto size = std::filesystem::file_size(program, ec);
  if (ec) return refuse(program.string() + ": " + ec.message());
  const std::uintmax_t bare = *earlier ? (*earlier)->offset : size;
  if (*earlier) std::filesystem::resize_file(program, bare, ec);
  if (ec) return refuse(program.string() + ": " + ec.message());

  std::ifstream in(package, std::ios::binary);
  std::ofstream out(program, std::ios::binary | std::ios::app);
  if (!in) return refuse("cannot read " + package.string());
  if (!out) return refuse("cannot write " + program.string());
  installer::Sha256 digest;
  std::string piece(std::size_t{1} << 20, '\0');
  std::uint64_t length = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    digest.update(std::string_view(piece.data(), n));
    out.write(piece.data(), static_cast<std::streamsize>(n));
    length += n;
  }
  auto actual = digest.finish();
  if (!in.eof() || !actual || *actual != expected) {
    out.close();
    std::filesystem::resize_file(program, bare, ec);
    return refuse(package.string() + ": " +
                  (!in.eof() ? "read failed" : "SHA-256 is " + actual.value_or("unknown") + ", not " + expected));
  }
  out << installer::bundle_trailer(length, expected);
  out.close();
  if (!out) return refuse("cannot write " + program.string());
  return 0;
}
