// Faults the clang-tidy settings name: a class that owns a handle with a destructor and nothing
// else (a copy would close it twice), a string copied on every turn of a loop, and a vector read
// after it was moved away.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class File {
 public:
  explicit File(std::FILE* file) : file_(file) {}
  ~File() { std::fclose(file_); }

 private:
  std::FILE* file_;
};

std::size_t total_length(const std::vector<std::string>& lines) {
  std::size_t total = 0;
  for (const auto line : lines) total += line.size();
  return total;
}

std::size_t hand_over(std::vector<std::string> lines, std::vector<std::string>& out) {
  out = std::move(lines);
  return lines.size();
}
