#pragma once
// SHA-256 over bytes that arrive in pieces. The build chooses the library under it: OpenSSL
// (sha256_openssl.cpp) or the system's BCrypt (windows/sha256_windows.cpp).
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace installer {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // Lower-case hex of everything added.
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace installer
