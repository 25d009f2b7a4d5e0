/*
 * Implements Sha256 on OpenSSL's EVP digest: the constructor starts a digest, update extends it
 * and finish returns it as hex. A failure in an earlier step is kept in ok and surfaces only in
 * finish.
 */
#include <openssl/evp.h>

#include "common/text.hpp"
#include "installer/sha256.hpp"

namespace installer {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

// Defaulted here because destroying or replacing state_ needs the complete State.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  state_->ok = state_->ok && EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

Result<std::string> Sha256::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx.get(), md, &len) != 1) return fail("SHA-256 计算失败");
  // The context is spent once finalized: later updates are ignored and another finish fails.
  state_->ok = false;
  return lower_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace installer
