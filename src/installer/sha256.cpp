#include "installer/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace installer {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::update(std::string_view bytes) {
  ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
}

Result<std::string> Sha256::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return fail("SHA-256 计算失败");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 0xf]);
  }
  return out;
}

PipelinedSha256::PipelinedSha256() {
  filling_.reserve(BLOCK);
  hashing_.reserve(BLOCK);
  thread_ = std::thread([this] { hash_blocks(); });
}

PipelinedSha256::~PipelinedSha256() { stop(); }

void PipelinedSha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t room = BLOCK - filling_.size();
    const std::size_t taken = std::min(room, bytes.size());
    filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes.remove_prefix(taken);
    if (filling_.size() == BLOCK) hand_over();
  }
}

void PipelinedSha256::hand_over() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !block_waiting_; });
  filling_.swap(hashing_);
  block_waiting_ = true;
  lock.unlock();
  changed_.notify_all();
  filling_.clear();
}

void PipelinedSha256::stop() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !block_waiting_; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Result<std::string> PipelinedSha256::finish() {
  if (!filling_.empty()) hand_over();
  stop();
  return digest_.finish();
}

void PipelinedSha256::hash_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return block_waiting_ || stopping_; });
    if (!block_waiting_) return;
    // The caller fills the other block meanwhile and touches this one only after the hand-back.
    lock.unlock();
    digest_.update(std::string_view(hashing_.data(), hashing_.size()));
    lock.lock();
    block_waiting_ = false;
    changed_.notify_all();
  }
}

}  // namespace installer
