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

// The value of `expr` (a std::expected), or else an early return of its error from the enclosing
// function, whose own std::expected may hold another value type:
//   auto file = TRY(open_it(path));   TRY(write_it(file));   (void)TRY(check_it(file));
// (a value that is not wanted is cast away, as for any call whose result must not be ignored).
// A GNU statement expression, which g++, MinGW's g++ and clang all take. Not to be nested.
#define TRY(expr)                                                             \
  __extension__({                                                             \
    auto try_result_ = (expr);                                                \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    *std::move(try_result_);                                                  \
  })

// As TRY, with the error wrapped in the message `outer` (Error::wrap).
#define TRY_WRAP(expr, outer)                                                             \
  __extension__({                                                                         \
    auto try_result_ = (expr);                                                            \
    if (!try_result_) return std::unexpected(std::move(try_result_).error().wrap(outer)); \
    *std::move(try_result_);                                                              \
  })
