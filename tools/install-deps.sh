#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and package the driver.
# Idempotent: when everything is already present it returns after one dpkg query.
# Run it as root (CI: no standard input) or as yourself: it then asks sudo for root, and only
# when packages are missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ make pkg-config python3
  mingw-w64 g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
  # host tests; the 32-bit host tree (host32) builds with g++ -m32 against the i386 GoogleTest
  googletest libgtest-dev libgmock-dev python3-pytest g++-multilib libgtest-dev:i386
  # clang: the MSVC-convention reference of the driver's COM methods (tests/pe), and the fuzz
  # targets with libFuzzer and the sanitizers, whose run-time libraries clang only recommends
  clang libclang-rt-dev
  # benchmarks
  libbenchmark-dev
  # Wine test bench (x11-apps: xwd, for screenshots and the display launcher's tests)
  wine wine64 wine32:i386 xvfb x11-apps imagemagick
  # the Wine bench runs programs in other UI languages and shows their scripts
  locales-all fonts-wine fonts-wqy-microhei
  # captures of the simulated USB traffic
  tshark
)

missing=()
# "name:arch" of every installed package, plus the bare name of packages of the native arch.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Architecture}\n' 2>/dev/null |
  awk -v native="$(dpkg --print-architecture)" '$1 == "ii" {
    split($2, n, ":"); print n[1] ":" $3; if ($3 == native || $3 == "all") print n[1] }' || true)
for p in "${PACKAGES[@]}"; do
  grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Only the package installation itself needs root.
if [ "$(id -u)" -eq 0 ]; then
  as_root() { "$@"; }
elif command -v sudo >/dev/null 2>&1; then
  echo "install-deps: installing ${missing[*]} needs root: asking sudo"
  as_root() { sudo "$@"; }
else
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: installing them needs root, and sudo is not installed: run $0 as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
# tshark asks whether non-root users may capture; the answer does not matter here.
echo "wireshark-common wireshark-common/install-setuid boolean false" | as_root debconf-set-selections
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
