/*
 * Computes a SHA-256 digest with OpenSSL from bytes added in pieces, remembering a failure in ok_
 * so that finish reports it.
 */
#include "installer/sha256.hpp"

#include <openssl/evp.h>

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
    // High half first: the byte 0x0a becomes "0a", so leading zeros are kept and 32 bytes give 64
    // characters.
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 0xf]);
  }
  return out;
}

}  // namespace installer
