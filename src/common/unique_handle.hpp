#pragma once
// The one owner of a Windows kernel HANDLE (a file, folder, pipe, event, process, thread or token),
// as UniqueFd is on POSIX. Included by the Windows files only. Both of the system's "no handle"
// values (null and INVALID_HANDLE_VALUE) are held as null.
#include <windows.h>

#include <utility>

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) noexcept : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }
  // Gives up ownership without closing.
  HANDLE release() noexcept { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) noexcept {
    if (h_) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  // Closes now and answers whether CloseHandle succeeded, for writers that must learn of a failed
  // write-back; true when nothing was held.
  bool close() noexcept { return h_ ? ::CloseHandle(release()) != FALSE : true; }

 private:
  HANDLE h_ = nullptr;
};
