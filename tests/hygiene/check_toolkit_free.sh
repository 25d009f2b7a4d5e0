#!/usr/bin/env bash
# Fails, naming the lines, when a source under the given directories includes a GTK, GDK, GLib, GIO,
# WebKit, JavaScriptCore, libsoup or cairo header, a WebView2 or WRL header, or a header of either
# window backend of the host (GTK, WebView2): the code there builds into the libraries that the
# tests link without a window.
# Usage: check_toolkit_free.sh <directory>...
set -euo pipefail
(($#)) || { echo "usage: check_toolkit_free.sh <directory>..." >&2; exit 2; }
toolkit='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gtk|gdk|gdk-pixbuf|glib|glib-object|gio|gobject|gmodule|webkit2|webkit|jsc|JavaScriptCore|libsoup|cairo|host/gtk|WebView2|wrl|host/webview2)[/.]'
mapfile -t files < <(find "$@" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) | sort)
((${#files[@]})) || { echo "check_toolkit_free: no C++ sources under $*" >&2; exit 1; }
if found=$(grep -nHE "$toolkit" "${files[@]}"); then
  echo "$found"
  echo "check_toolkit_free: $(wc -l <<<"$found") toolkit include(s) in toolkit-free code" >&2
  exit 1
fi
echo "check_toolkit_free: ${#files[@]} files include no toolkit header"
