#pragma once
// A wide string that a system call handed over with CoTaskMemAlloc (a known folder's path, the
// view's texts), freed once it is no longer needed, after a failure as well.
#include <windows.h>

#include <objbase.h>

namespace installer::windows {

class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  CoTaskText(CoTaskText&&) = delete;
  CoTaskText& operator=(CoTaskText&&) = delete;
  ~CoTaskText() { ::CoTaskMemFree(text_); }

  // Where the call writes the string.
  LPWSTR* put() { return &text_; }
  // The string, or "" when the call gave none.
  const wchar_t* get() const { return text_ ? text_ : L""; }
  bool empty() const { return text_ == nullptr; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace installer::windows
