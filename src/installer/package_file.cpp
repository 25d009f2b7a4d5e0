#include "installer/package_file.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace installer {

// The digest of the bytes written in order, taken on its own thread while the transfer goes on. The
// writer copies each piece into one of a few buffers and waits only when all of them are still
// queued; where no thread can be had, the writer hashes the piece itself.
class PackageFile::Digester {
 public:
  Digester() {
    for (std::size_t i = 0; i < DIGEST_PIECES; ++i) spare_.emplace_back().reserve(DIGEST_PIECE_BYTES);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Hashed inline: slower, the same digest.
    }
  }
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;
  ~Digester() { stop(); }

  void add(std::string_view bytes) {
    if (!thread_.joinable()) {
      digest_.update(bytes);
      return;
    }
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, DIGEST_PIECE_BYTES);
      bytes.remove_prefix(piece.size());
      std::unique_lock lock(mutex_);
      if (spare_.empty()) {
        writer_waits_ = true;
        changed_.wait(lock, [&] { return !spare_.empty(); });
        writer_waits_ = false;
      }
      std::string buffer = std::move(spare_.back());
      spare_.pop_back();
      buffer.assign(piece);
      queued_.push_back(std::move(buffer));
      // Only a side that sleeps is woken, and the hashing side only once half the buffers are full: a
      // wake-up per piece costs about as much as the hashing saves.
      if (hasher_waits_ && queued_.size() >= DIGEST_PIECES / 2) changed_.notify_all();
    }
  }

  // Waits for every queued piece to be hashed; the digest is the caller's from then on.
  Sha256& settle() {
    stop();
    return digest_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!stopping_ && queued_.empty()) {
        hasher_waits_ = true;
        changed_.wait(lock, [&] { return stopping_ || queued_.size() >= DIGEST_PIECES / 2; });
        hasher_waits_ = false;
      }
      if (queued_.empty()) return;  // stopping, and nothing left to hash
      std::string buffer = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      digest_.update(buffer);
      buffer.clear();
      lock.lock();
      spare_.push_back(std::move(buffer));
      if (writer_waits_) changed_.notify_all();
    }
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Sha256 digest_;  // the thread's alone until stop() has joined it
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  bool stopping_ = false;
  bool writer_waits_ = false;
  bool hasher_waits_ = false;
  std::thread thread_;
};

PackageFile::PackageFile(std::filesystem::path path) : path_(std::move(path)) {}

PackageFile::~PackageFile() = default;

Result<void> PackageFile::create() {
  close();
  digested_ = 0;
  auto created = OutputFile::create(path_);
  if (!created) return std::unexpected(std::move(created.error()));
  out_.emplace(std::move(*created));
  digester_ = std::make_unique<Digester>();
  return {};
}

void PackageFile::close() {
  out_.reset();
  digester_.reset();
}

Result<void> PackageFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (!out_ || !digester_) return fail("文件 " + path_.string() + " 未打开");
  if (auto written = out_->write_at(offset, bytes); !written) return written;
  if (offset == digested_) {
    digester_->add(bytes);
    digested_ += bytes.size();
  }
  return {};
}

Result<std::string> PackageFile::finish(std::uint64_t length) {
  if (!digester_) return fail("文件 " + path_.string() + " 未打开");
  const std::unique_ptr<Digester> digester = std::move(digester_);
  Sha256& digest = digester->settle();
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
      in.read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), length - digested_)));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      digest.update(std::string_view(block.data(), n));
      digested_ += n;
    }
    if (digested_ < length) return fail("无法读取文件 " + path_.string());
  }
  return digest.finish();
}

}  // namespace installer
