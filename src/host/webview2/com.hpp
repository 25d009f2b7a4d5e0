#pragma once
// The few COM pieces the window needs: owned interface pointers, and handler objects that forward
// the runtime's callbacks to a function. Nothing thrown leaves a handler.
#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include <WebView2.h>

#include "host/core/program_log.hpp"
#include "installer/windows/co_task_text.hpp"

namespace host {

using Microsoft::WRL::ComPtr;

// A string the runtime handed over.
using installer::windows::CoTaskText;

// One COM object that implements the interface I (identified by `iid`), with its own reference
// count; it deletes itself when the last reference goes.
template <class I>
class ComObject : public I {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  ComObject(ComObject&&) = delete;
  ComObject& operator=(ComObject&&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> count_{1};
};

template <class Method>
struct InvokeOf;
template <class I, class... A>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
  using Function = std::function<HRESULT(A...)>;
};

// One handler interface I (any of the runtime's ...Handler interfaces, each with one Invoke).
template <class I, class Function = typename InvokeOf<decltype(&I::Invoke)>::Function>
class Handler;
template <class I, class... A>
class Handler<I, std::function<HRESULT(A...)>> final : public ComObject<I> {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn) : ComObject<I>(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
    try {
      return fn_(args...);
    } catch (const std::exception& e) {
      log_line(e.what());
      return E_FAIL;
    }
  }

 private:
  std::function<HRESULT(A...)> fn_;
};

// A new handler, owned by the returned pointer.
template <class I, class F>
ComPtr<I> handler(const IID& iid, F&& fn) {
  ComPtr<I> held;
  held.Attach(new Handler<I>(iid, std::forward<F>(fn)));
  return held;
}

}  // namespace host
