#pragma once
#include <expected>
#include <memory>
#include <string>
#include <utility>

// An error carries a short message and, optionally, the lower-level error it wraps.
// Only the outermost message is ever shown to the user.
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error inner)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(inner))) {}

  // Wraps this error in a new outer message.
  [[nodiscard]] Error wrap(std::string outer) const& { return Error(std::move(outer), *this); }
  [[nodiscard]] Error wrap(std::string outer) && { return Error(std::move(outer), std::move(*this)); }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
