#include "installer/package_file.hpp"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace installer {

// The digest of the bytes written in order, taken on its own thread while the transfer goes on. The
// writer only moves the mark up to which the file is written in order; the thread reads up to it
// back from the file (from the system's cache, just written) and hashes it. Where no thread can be
// had, or a read fails, the digest stops where it is and the rest is read back at the end.
class PackageFile::Digester {
 public:
  explicit Digester(const OutputFile& file) : file_(file) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Read back at the end: slower, the same digest.
    }
  }
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;
  ~Digester() { stop(); }

  // Bytes [0, end) are written.
  void written_to(std::uint64_t end) {
    std::lock_guard lock(mutex_);
    written_ = end;
    // Woken only for a whole piece: a wake-up per chunk would cost about as much as it saves.
    if (waiting_ && written_ - hashed_ >= DIGEST_PIECE_BYTES) changed_.notify_one();
  }

  // Waits for the thread to finish what was written; the digest of bytes [0, hashed()) is the
  // caller's from then on.
  Sha256& settle() {
    stop();
    return digest_;
  }
  std::uint64_t hashed() const { return hashed_; }

 private:
  void run() {
    std::vector<char> piece(DIGEST_PIECE_BYTES);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!stopping_ && written_ - hashed_ < DIGEST_PIECE_BYTES) {
        waiting_ = true;
        changed_.wait(lock, [&] { return stopping_ || written_ - hashed_ >= DIGEST_PIECE_BYTES; });
        waiting_ = false;
      }
      const std::uint64_t end = written_;
      if (hashed_ == end) return;  // stopping, and all of it hashed
      std::uint64_t at = hashed_;
      lock.unlock();
      bool failed = false;
      while (at < end) {
        auto n =
            file_.read_at(at, piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at)));
        if (!n || *n == 0) {
          failed = true;
          break;
        }
        digest_.update(std::string_view(piece.data(), *n));
        at += *n;
      }
      lock.lock();
      hashed_ = at;
      if (failed) return;
    }
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  const OutputFile& file_;
  Sha256 digest_;  // the thread's alone until stop() has joined it
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;
  std::uint64_t hashed_ = 0;
  bool stopping_ = false;
  bool waiting_ = false;
  std::thread thread_;
};

PackageFile::PackageFile(std::filesystem::path path) : path_(std::move(path)) {}

PackageFile::~PackageFile() { close(); }

Result<void> PackageFile::create() {
  close();
  in_order_ = 0;
  auto created = OutputFile::create(path_);
  if (!created) return std::unexpected(std::move(created.error()));
  out_.emplace(std::move(*created));
  digester_ = std::make_unique<Digester>(*out_);
  return {};
}

void PackageFile::close() {
  digester_.reset();  // before the file it reads
  out_.reset();
}

Result<void> PackageFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (!out_ || !digester_) return fail("文件 " + path_.string() + " 未打开");
  if (auto written = out_->write_at(offset, bytes); !written) return written;
  if (offset == in_order_) {
    in_order_ += bytes.size();
    digester_->written_to(in_order_);
  }
  return {};
}

Result<std::string> PackageFile::finish(std::uint64_t length) {
  if (!out_ || !digester_) return fail("文件 " + path_.string() + " 未打开");
  const std::unique_ptr<Digester> digester = std::move(digester_);
  Sha256& digest = digester->settle();
  std::uint64_t digested = digester->hashed();
  auto closed = out_->close();
  out_.reset();
  if (!closed) return std::unexpected(std::move(closed.error()));
  if (digested < length) {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(digested));
    std::string block(std::size_t{1} << 20, '\0');
    while (in && digested < length) {
      in.read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), length - digested)));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      digest.update(std::string_view(block.data(), n));
      digested += n;
    }
    if (digested < length) return fail("无法读取文件 " + path_.string());
  }
  return digest.finish();
}

}  // namespace installer
