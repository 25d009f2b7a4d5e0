#!/usr/bin/env bash
# Opens the installer wizard against local stand-ins, so a newcomer can click through a whole
# installation without touching the real system or the network:
#   - builds the program with its build settings pointing at loopback stand-ins (build-demo/, a
#     build directory of its own; nothing of this reaches the release build);
#   - starts the stand-ins (relay, GitHub API and web hosts, four mirrors) on 127.0.0.1;
#   - runs the wizard with a throw-away HOME and TMPDIR and fake xdg-open, xdg-mime and
#     update-desktop-database first on PATH (they only record their arguments).
# Without a display, run it as:  xvfb-run -a scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures="$root/tests/fixtures"
key=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["demoKey"])' "$fixtures/standins.json")

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display. Run it in a virtual one:  xvfb-run -a scripts/demo.sh" >&2
  echo "      (or on a desktop session, where the window opens on your screen)" >&2
  exit 2
fi

"$root/scripts/install-deps.sh"
python3 "$root/tests/e2e/build_program.py" --build-dir "$root/build-demo" || {
  echo "demo: the build failed" >&2
  exit 1
}
program=$(cd "$root/tests/e2e" && python3 -c \
  'import sys; from pathlib import Path; from build_program import find_program; print(find_program(Path(sys.argv[1])) or "")' \
  "$root/build-demo")
if [ -z "$program" ]; then
  echo "demo: no program in $root/build-demo" >&2
  exit 1
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/installer-demo.XXXXXX")
standins_pid=
# shellcheck disable=SC2317 # run by the EXIT trap, which ShellCheck 0.9 does not follow
cleanup() {
  if [ -n "$standins_pid" ]; then kill "$standins_pid" 2>/dev/null || true; wait "$standins_pid" 2>/dev/null || true; fi
  echo "demo: what the installer did is kept in $sandbox (home/, records/); remove it when done."
}
trap cleanup EXIT

mkdir -p "$sandbox/home" "$sandbox/tmp" "$sandbox/records"
python3 "$fixtures/standins.py" --package "$fixtures/cc-switch-fake.AppImage" --valid-key "$key" \
  >"$sandbox/standins.log" 2>&1 &
standins_pid=$!
for _ in $(seq 50); do
  grep -q ready "$sandbox/standins.log" 2>/dev/null && break
  if ! kill -0 "$standins_pid" 2>/dev/null; then cat "$sandbox/standins.log" >&2; standins_pid=; exit 1; fi
  sleep 0.1
done

cat <<MSG

  Demo installer against local stand-ins
  API key the relay accepts:  $key
  (any other key is refused with HTTP 401)
  Throw-away home:            $sandbox/home
  Recorded desktop calls:     $sandbox/records

MSG

env HOME="$sandbox/home" TMPDIR="$sandbox/tmp" \
  XDG_CONFIG_HOME="$sandbox/home/.config" XDG_DATA_HOME="$sandbox/home/.local/share" \
  XDG_CACHE_HOME="$sandbox/home/.cache" XDG_STATE_HOME="$sandbox/home/.local/state" \
  E2E_RECORD_DIR="$sandbox/records" PATH="$fixtures/fake-bin:$PATH" \
  "$program" || status=$?
echo "demo: the installer exited with status ${status:-0}"
for f in "$sandbox"/records/*.log; do
  [ -e "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }
done
exit 0
