#!/usr/bin/env bash
# Builds the installer (release settings) and starts it. Installs what it needs first (Debian 12).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# shellcheck source=scripts/node-env.sh
. "$root/scripts/node-env.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=OFF
cmake --build "$root/build-release" -j"$(nproc)" --target codex-ccswitch-installer
exec "$root/build-release/src/host/codex-ccswitch-installer"
