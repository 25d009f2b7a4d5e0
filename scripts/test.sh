#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests, page tests and the end-to-end tests in
# the real window under Xvfb. Installs what it needs first (Debian 12).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# shellcheck source=scripts/node-env.sh
. "$root/scripts/node-env.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DINSTALLER_BUILD_TESTS=ON -DINSTALLER_AUTOMATION=ON \
  -DINSTALLER_WERROR=ON
cmake --build "$root/build" -j"$(nproc)"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"
