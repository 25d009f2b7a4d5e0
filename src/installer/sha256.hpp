#pragma once
// SHA-256 over bytes that arrive in pieces.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"

struct evp_md_ctx_st;

namespace installer {

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // Lower-case hex of everything added.
  Result<std::string> finish();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
  bool ok_ = false;
};

// The same digest, taken on a thread of its own while the caller goes on receiving: added bytes are
// copied into one of two blocks, a full block is handed to the thread, and the caller waits only
// when the thread is still on the block before. Memory stays at two blocks whatever the size.
class PipelinedSha256 {
 public:
  static constexpr std::size_t BLOCK = 1 << 20;
  PipelinedSha256();
  ~PipelinedSha256();
  PipelinedSha256(const PipelinedSha256&) = delete;
  PipelinedSha256& operator=(const PipelinedSha256&) = delete;
  void update(std::string_view bytes);
  Result<std::string> finish();

 private:
  void hand_over();
  void stop();
  void hash_blocks();

  Sha256 digest_;
  std::vector<char> filling_;
  std::vector<char> hashing_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool block_waiting_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace installer
