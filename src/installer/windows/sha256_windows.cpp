// SHA-256 of the Windows build: the system's CNG provider (BCrypt), no library of our own.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "common/text.hpp"
#include "installer/sha256.hpp"

namespace installer {
namespace {

constexpr ULONG DIGEST_BYTES = 32;

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // A null hash object buffer lets the system allocate and free the hash's own memory.
  state_->ok = succeeded(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
               succeeded(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes a ULONG length: large pieces go in slices.
  while (state_->ok && !bytes.empty()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    state_->ok = succeeded(::BCryptHashData(state_->hash, data, n, 0));
    bytes.remove_prefix(n);
  }
}

Result<std::string> Sha256::finish() {
  unsigned char md[DIGEST_BYTES];
  if (!state_->ok || !succeeded(::BCryptFinishHash(state_->hash, md, DIGEST_BYTES, 0))) return fail("SHA-256 计算失败");
  state_->ok = false;
  return lower_hex(std::string_view(reinterpret_cast<const char*>(md), DIGEST_BYTES));
}

}  // namespace installer
