#!/usr/bin/env bash
# Compiles the files that only a Windows build uses with the MinGW-w64 cross compiler, then links
# them into a small Windows program so that missing system libraries or symbols show up too.
# The link uses the shared C++ runtime: with -std=c++23, GCC 12's static libstdc++ defines
# std::type_info::operator== a second time.
# Usage: windows_compile_check.sh <compiler or empty> <source dir> <work dir> <nlohmann include dir>
#        <directory of the Windows build's build_settings.hpp>
set -euo pipefail
cxx=${1:-}
src=$2
work=$3
json_include=$4
settings_include=$5

if [ -z "$cxx" ] || [[ $cxx == *NOTFOUND ]] || ! command -v "$cxx" >/dev/null; then
  echo "SKIPPED: the MinGW-w64 cross compiler x86_64-w64-mingw32-g++ is not installed" \
       "(Debian package g++-mingw-w64-x86-64, listed in scripts/install-deps.sh)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/include" "$work/obj"
# Only the JSON headers are borrowed from the host system; its C library headers must stay out.
ln -s "$json_include/nlohmann" "$work/include/nlohmann"

sources=(
  "$src"/src/installer/windows/*.cpp
  "$src"/src/system/windows/*.cpp
  "$src"/src/installer/codex_step.cpp
  "$src"/src/installer/windows_package.cpp
  "$src"/src/common/channel.cpp
  "$src"/src/common/records.cpp
  "$src"/src/common/utf8.cpp
  "$src"/tests/cross/link_check_main.cpp
)
flags=(-std=c++23 -Wall -Wextra -Werror -I"$src/src" -I"$settings_include" -I"$work/include")

echo "compiler: $("$cxx" --version | head -n1)"
compile_one() {
  local f=$1 rel obj
  rel=${f#"$src"/}
  obj="$work/obj/$(echo "$rel" | tr '/' '_').o"
  if "$cxx" "${flags[@]}" -c "$f" -o "$obj" 2>"$obj.log"; then
    echo "compiled: $rel"
  else
    echo "FAILED:   $rel"
    cat "$obj.log"
    return 1
  fi
}
# Two at a time: the JSON headers make each file slow to compile.
pids=()
status=0
for f in "${sources[@]}"; do
  compile_one "$f" &
  pids+=($!)
  if [ ${#pids[@]} -ge 2 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ $status -eq 0 ] || exit 1

"$cxx" -o "$work/windows_link_check.exe" "$work"/obj/*.o -lshell32 -lshlwapi -lole32 -luuid
echo "linked:   windows_link_check.exe ($(stat -c %s "$work/windows_link_check.exe") bytes)"
