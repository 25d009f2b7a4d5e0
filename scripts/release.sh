#!/usr/bin/env bash
# Builds a release from this tree into dist/: the Linux .deb and .tar.gz, the Windows .exe (where the
# MinGW-w64 compiler and the WebView2 SDK are there), signed when a certificate is named, and
# SHA256SUMS (with its OpenPGP signature when a key is named) and the customers' README. Installs what
# it needs first (Debian 12).
#
#   scripts/release.sh [--test-release] [--build-dir DIR] [--dist DIR] [-DINSTALLER_...=VALUE ...]
#
# The -D options are the provider's build settings (README, Build settings). Settings that cannot
# make a working release (example or loopback addresses, placeholder digests, the example
# maintainer) stop the command before it builds, one line each; --test-release builds with them
# anyway and marks every file name as a test release.
#
# Signing is set by the environment: RELEASE_SIGN_PKCS12 (the certificate and key),
# RELEASE_SIGN_PASSWORD_FILE (a file holding its password) and RELEASE_SIGN_TIMESTAMP_URL (an RFC 3161
# timestamp server, optional) for the .exe; RELEASE_GPG_KEY (the OpenPGP key's fingerprint),
# RELEASE_GPG_HOME (its GnuPG home, optional) and RELEASE_GPG_PASSPHRASE_FILE (a file holding its
# passphrase, optional) for SHA256SUMS.asc.
# The same commit gives the same unsigned bytes: SOURCE_DATE_EPOCH is the commit's time unless it is
# set already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=codex-ccswitch-installer
build="$root/build-dist"
dist="$root/dist"
settings=()
test_release=0

say() { echo "release: $*"; }
fail() {
  echo "release: $*" >&2
  echo "release: nothing was written to $dist" >&2
  exit 1
}

while (($#)); do
  case "$1" in
    --test-release) test_release=1; shift ;;
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --dist) dist=$(realpath -m "$2"); shift 2 ;;
    -D*) settings+=("$1"); shift ;;
    *) echo "usage: scripts/release.sh [--test-release] [--build-dir DIR] [--dist DIR] [-DINSTALLER_...=VALUE ...]" >&2; exit 2 ;;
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

# The OpenPGP key for SHA256SUMS.asc: it must be there, be usable for signing and, with a passphrase
# file, open with that passphrase. gpg reads the passphrase from its file (--passphrase-file), so it
# is on no command line and in no output.
gpg_key=${RELEASE_GPG_KEY:-}
gpg_home=${RELEASE_GPG_HOME:-}
gpg_pass=${RELEASE_GPG_PASSPHRASE_FILE:-}
gpg_args=()
if [ -n "$gpg_key" ]; then
  command -v gpg >/dev/null || fail "gpg is missing (apt install gnupg) and RELEASE_GPG_KEY is set"
  gpg_key=${gpg_key// /}
  [[ $gpg_key =~ ^(0x)?[0-9A-Fa-f]{40}$ ]] || fail "RELEASE_GPG_KEY must be the key's full fingerprint (40 hexadecimal digits), got '$RELEASE_GPG_KEY'"
  gpg_key=${gpg_key#0x}
  gpg_key=${gpg_key^^}
  if [ -n "$gpg_home" ]; then
    [ -d "$gpg_home" ] || fail "RELEASE_GPG_HOME names no folder: $gpg_home"
    gpg_args+=(--homedir "$gpg_home")
  fi
  gpg_args+=(--batch --no-tty)
  if [ -n "$gpg_pass" ]; then
    [ -r "$gpg_pass" ] || fail "RELEASE_GPG_PASSPHRASE_FILE names no readable file: $gpg_pass"
    gpg_args+=(--pinentry-mode loopback --passphrase-file "$gpg_pass")
  fi
  gpg "${gpg_args[@]}" --list-secret-keys --with-colons -- "$gpg_key" >/dev/null 2>&1 ||
    fail "RELEASE_GPG_KEY $gpg_key has no secret key in ${gpg_home:-the default GnuPG home}"
  probe=$(mktemp -d)
  echo "release signing probe" >"$probe/probe"
  if ! gpg "${gpg_args[@]}" --local-user "$gpg_key!" --armor --detach-sign -o "$probe/probe.asc" "$probe/probe" \
    >"$probe/log" 2>&1; then
    rm -rf "$probe"
    fail "RELEASE_GPG_KEY $gpg_key cannot sign: the passphrase in RELEASE_GPG_PASSPHRASE_FILE is wrong or missing, or the key has expired"
  fi
  rm -rf "$probe"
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

# The distribution's hardening for the Linux program (Debian's dpkg-buildflags): fortified functions,
# the stack protector, format checks, full RELRO with immediate binding; PIE is the compiler's
# default. Its -O2 and -g give way to the release build's own, and the folder it would map is mapped
# by the build itself (-ffile-prefix-map), wherever it runs.
hardening=()
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(DEB_CXXFLAGS_MAINT_STRIP="-g -O2" dpkg-buildflags --get CXXFLAGS)"
  cflags="$(dpkg-buildflags --get CPPFLAGS) $(DEB_CFLAGS_MAINT_STRIP="-g -O2" dpkg-buildflags --get CFLAGS)"
  hardening=(-DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags"
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS) -pie")
  unset DEB_BUILD_MAINT_OPTIONS
else
  say "warning: no dpkg-buildflags (dpkg-dev): the Linux program is built without the distribution's hardening"
fi

if ((test_release)); then
  release_kind=(-DINSTALLER_RELEASE_CHECKS=OFF -DINSTALLER_TEST_RELEASE=ON)
else
  release_kind=(-DINSTALLER_RELEASE_CHECKS=ON -DINSTALLER_TEST_RELEASE=OFF)
fi
# Configure checks the settings as they stand (these -D options over those of an earlier run in the
# same build folder); problems stop the command here, before anything is built.
mkdir -p "$build"
rm -f "$build/release-problems.txt"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=OFF \
  -DINSTALLER_AUTOMATION=OFF -DINSTALLER_REPRODUCIBLE=ON "${hardening[@]}" "${release_kind[@]}" "${settings[@]}" \
  >"$build/configure.log" 2>&1; then
  if [ -s "$build/release-problems.txt" ]; then
    while IFS= read -r problem; do echo "release: refused: $problem" >&2; done <"$build/release-problems.txt"
    echo "release: these settings cannot make a release a customer can use; set them (-D...) or ask for a test release with --test-release" >&2
    echo "release: nothing was written to $dist" >&2
    rm -f "$build/configure.log"
    exit 1
  fi
  cat "$build/configure.log" >&2
  rm -f "$build/configure.log"
  fail "configuring the build in $build failed"
fi
rm -f "$build/configure.log"
if ((test_release)); then
  while IFS= read -r problem; do say "test release, not for customers: $problem"; done <"$build/release-problems.txt"
fi

rm -rf "$build/packages"
targets=(package)
((windows)) && targets+=(windows-installer)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for target in "${targets[@]}"; do
  cmake --build "$build" -j"$jobs" --target "$target"
done

# The names carry the release's version: "-test" after the project's in a test release (the .deb's
# version "~test", which sorts before the real release).
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb_version=$version
if ((test_release)); then
  deb_version="$version~test"
  version="$version-test"
fi
stage=$(mktemp -d "$build/release-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$build/packages/${app}_${deb_version}-1_amd64.deb" "$build/packages/$app-$version-Linux.tar.gz" "$stage/"
cp "$build/packaging/README-customers.txt" "$stage/"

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
if [ -n "$gpg_key" ]; then
  gpg "${gpg_args[@]}" --local-user "$gpg_key!" --armor --detach-sign -o "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS" \
    >"$stage/gpg.log" 2>&1 || { cat "$stage/gpg.log" >&2; rm -f "$stage/gpg.log"; fail "signing SHA256SUMS failed"; }
  # Verified as a customer does, and it must be that key's signature: VALIDSIG names the signing
  # (sub)key's fingerprint first and the primary key's last.
  gpg "${gpg_args[@]}" --status-fd 1 --verify "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS" >"$stage/gpg.log" 2>&1 ||
    { cat "$stage/gpg.log" >&2; rm -f "$stage/gpg.log"; fail "the signature SHA256SUMS.asc does not verify"; }
  signed_by=$(awk '$2 == "VALIDSIG" { print $3, $NF }' "$stage/gpg.log")
  rm -f "$stage/gpg.log"
  [[ " $signed_by " == *" $gpg_key "* ]] || fail "SHA256SUMS.asc is signed by ${signed_by:-no key}, not by $gpg_key"
  say "signed SHA256SUMS with $gpg_key: SHA256SUMS.asc verifies"
fi
rm -rf "$dist"
mkdir -p "$dist"
cp -p "$stage"/* "$dist/"
say "done: $dist"
for f in "$dist"/*; do printf '  %12s  %s\n' "$(stat -c %s "$f")" "${f##*/}"; done
