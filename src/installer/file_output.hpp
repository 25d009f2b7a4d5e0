#pragma once
// A file written piece by piece, as the download streams in. The system-specific part lives in
// file_output_<system>.cpp.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace installer {

class OutputFile {
 public:
  // Creates the file anew (an existing entry of that name is removed first, a symbolic link is never
  // followed), open for writing and for reading back; it gets 0666 before the umask.
  static Result<OutputFile> create(const std::filesystem::path& path);
  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // closes quietly when close() was not called

  // Writes all of `data`; a write interrupted by a signal is repeated.
  Result<void> write(std::string_view data);
  // Writes all of `data` at `offset`; a gap before it reads as zeros until it is written. Safe from
  // several threads at once for parts that do not overlap; not to be mixed with write().
  Result<void> write_at(std::uint64_t offset, std::string_view data);
  // Reads back what has been written at `offset`, up to `size` bytes into `into`: the count read, 0 at
  // the end of the file. Safe beside write_at() from another thread.
  Result<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) const;
  Result<void> close();

 private:
  struct Handle;
  explicit OutputFile(std::filesystem::path path, std::unique_ptr<Handle> handle);
  std::filesystem::path path_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace installer
