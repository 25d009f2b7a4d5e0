#!/usr/bin/env bash
# Builds a release from this tree into dist/: the Linux .deb and .tar.gz, the Windows .exe (where the
# MinGW-w64 compiler and the WebView2 SDK are there), signed when a certificate is named, and
# SHA256SUMS. Installs what it needs first (Debian 12).
#
#   scripts/release.sh [--build-dir DIR] [--dist DIR] [-DINSTALLER_...=VALUE ...]
#
# The -D options are the provider's build settings (README, Build settings). Signing is set by the
# environment: RELEASE_SIGN_PKCS12 (the certificate and key), RELEASE_SIGN_PASSWORD_FILE (a file
# holding its password) and RELEASE_SIGN_TIMESTAMP_URL (an RFC 3161 timestamp server, optional).
# The same commit gives the same unsigned bytes: SOURCE_DATE_EPOCH is the commit's time unless it is
# set already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=codex-ccswitch-installer
build="$root/build-dist"
dist="$root/dist"
settings=()

say() { echo "release: $*"; }
fail() {
  echo "release: $*" >&2
  echo "release: nothing was written to $dist" >&2
  exit 1
}

while (($#)); do
  case "$1" in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --dist) dist=$(realpath -m "$2"); shift 2 ;;
    -D*) settings+=("$1"); shift ;;
    *) echo "usage: scripts/release.sh [--build-dir DIR] [--dist DIR] [-DINSTALLER_...=VALUE ...]" >&2; exit 2 ;;
  esac
done

# What signing needs is checked before anything is built. The password stays in its file: openssl
# and osslsigncode read it from there, so it is on no command line and in no output.
sign_p12=${RELEASE_SIGN_PKCS12:-}
sign_pass=${RELEASE_SIGN_PASSWORD_FILE:-}
sign_ts=${RELEASE_SIGN_TIMESTAMP_URL:-}
if [ -n "$sign_p12" ]; then
  [ -r "$sign_p12" ] || fail "RELEASE_SIGN_PKCS12 names no readable file: $sign_p12"
  [ -n "$sign_pass" ] || fail "RELEASE_SIGN_PASSWORD_FILE is not set: name the file that holds the certificate's password"
  [ -r "$sign_pass" ] || fail "RELEASE_SIGN_PASSWORD_FILE names no readable file: $sign_pass"
  command -v osslsigncode >/dev/null || fail "osslsigncode is missing (scripts/install-deps.sh installs it)"
  # Certificates exported by Windows use the older ciphers of OpenSSL's legacy provider.
  if ! openssl pkcs12 -in "$sign_p12" -passin "file:$sign_pass" -noout 2>/dev/null &&
    ! openssl pkcs12 -legacy -in "$sign_p12" -passin "file:$sign_pass" -noout 2>/dev/null; then
    fail "the password in RELEASE_SIGN_PASSWORD_FILE does not open RELEASE_SIGN_PKCS12 ($sign_p12), or it is no PKCS#12 file"
  fi
fi

"$root/scripts/install-deps.sh"
# shellcheck source=scripts/node-env.sh
. "$root/scripts/node-env.sh"

# The commit is this tree's own, not that of a repository it happens to lie in.
commit=
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  commit=$(git -C "$root" rev-parse --short HEAD)
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  [ -n "$commit" ] || fail "no commit to date the release by: build from a git clone or set SOURCE_DATE_EPOCH"
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    say "warning: the tree has changes that are not committed; the release cannot be rebuilt from its commit"
  fi
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be a whole number of seconds, got '$SOURCE_DATE_EPOCH'"
export SOURCE_DATE_EPOCH
# Files the build writes are the same for every user.
umask 022
say "building ${commit:-this tree} as of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC') in $build"

# The Windows program needs the cross compiler and the WebView2 SDK that install-deps restores.
windows=1
sdk_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\[\([0-9.]*\)\]".*/\1/p' \
  "$root/tools/webview2-sdk/webview2-sdk.csproj")
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  say "no Windows .exe: the MinGW-w64 compiler (x86_64-w64-mingw32-g++-posix, Debian's g++-mingw-w64-x86-64-posix) is missing"
  windows=0
elif [ ! -f "$root/.tools/nuget/microsoft.web.webview2/$sdk_version/build/native/include/WebView2.h" ]; then
  say "no Windows .exe: the WebView2 SDK $sdk_version is missing from .tools/nuget (scripts/install-deps.sh restores it with dotnet)"
  windows=0
fi
if ((!windows)) && [ -n "$sign_p12" ]; then
  say "the certificate is not used: there is no .exe to sign"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=OFF \
  -DINSTALLER_AUTOMATION=OFF -DINSTALLER_REPRODUCIBLE=ON "${settings[@]}"
rm -rf "$build/packages"
targets=(package)
((windows)) && targets+=(windows-installer)
for target in "${targets[@]}"; do
  cmake --build "$build" -j"$(nproc)" --target "$target"
done

version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage=$(mktemp -d "$build/release-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$build/packages/${app}_${version}-1_amd64.deb" "$build/packages/$app-$version-Linux.tar.gz" "$stage/"

if ((windows)); then
  exe="$app-$version-Windows.exe"
  if [ -n "$sign_p12" ]; then
    product=$(sed -n 's/.*PRODUCT_NAME = "\(.*\)";/\1/p' "$build/generated/build_settings.hpp")
    homepage=$(sed -n 's/.*PROVIDER_HOMEPAGE = "\(.*\)";/\1/p' "$build/generated/build_settings.hpp")
    stamp=()
    [ -n "$sign_ts" ] && stamp=(-ts "$sign_ts")
    osslsigncode sign -pkcs12 "$sign_p12" -readpass "$sign_pass" -h sha256 -n "$product" -i "$homepage" \
      "${stamp[@]}" -in "$build/$app.exe" -out "$stage/$exe" >"$stage/sign.log" 2>&1 ||
      { cat "$stage/sign.log" >&2; fail "signing $exe failed"; }
    # Verified against the system's certificate authorities and the certificates the file carries,
    # so a self-signed certificate verifies as itself.
    openssl pkcs12 -in "$sign_p12" -passin "file:$sign_pass" -nokeys -out "$stage/signer.pem" 2>/dev/null ||
      openssl pkcs12 -legacy -in "$sign_p12" -passin "file:$sign_pass" -nokeys -out "$stage/signer.pem"
    cat /etc/ssl/certs/ca-certificates.crt "$stage/signer.pem" >"$stage/trust.pem" 2>/dev/null ||
      cp "$stage/signer.pem" "$stage/trust.pem"
    osslsigncode verify -in "$stage/$exe" -CAfile "$stage/trust.pem" >"$stage/verify.log" 2>&1 ||
      { cat "$stage/verify.log" >&2; fail "the signature of $exe does not verify"; }
    signer=$(sed -n 's/^[[:space:]]*Subject: //p' "$stage/verify.log" | head -1)
    rm -f "$stage/sign.log" "$stage/verify.log" "$stage/signer.pem" "$stage/trust.pem"
    say "signed $exe as $signer; the signature verifies"
  else
    cp "$build/$app.exe" "$stage/$exe"
    say "no certificate (RELEASE_SIGN_PKCS12 is not set): $exe is not signed"
  fi
fi

(cd "$stage" && LC_ALL=C sha256sum -- * >SHA256SUMS)
rm -rf "$dist"
mkdir -p "$dist"
cp -p "$stage"/* "$dist/"
say "done: $dist"
for f in "$dist"/*; do printf '  %12s  %s\n' "$(stat -c %s "$f")" "${f##*/}"; done
