#pragma once
// How the shell holds GLib objects and how it is called back from GLib. Locals use g_autoptr and
// g_autofree; what lives in a member is held by GObjectPtr or GBytesPtr.
#include <memory>

#include <glib-object.h>

namespace host {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A reference of our own, so the pointer stays valid as long as we hold it.
template <class T>
GObjectPtr<T> hold(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Runs the body of a GLib callback. Nothing thrown may unwind through the toolkit's C frames: an
// exception ends here, and the callback answers `fallback` as if it had done nothing.
template <class R, class F>
R at_callback_boundary(R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <class F>
void at_callback_boundary(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace host
