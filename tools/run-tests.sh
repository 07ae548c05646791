#!/usr/bin/env bash
# Installs what the tests need, builds every tree and runs the whole test suite: first the host
# tests under AddressSanitizer/UBSan, the tests on several threads under ThreadSanitizer, the host
# tests in the 32-bit tree, each fuzz target for a short time, then the full suite, ending with
# CTest's summary line.
# Run it as yourself or as root; it asks for root (through sudo) only to install Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

bash tools/install-deps.sh
bash tools/build-all.sh

jobs=$(nproc)
echo "== tests: host-asan"
ctest --preset host-asan -j "$jobs" -L host
echo "== tests: host-tsan"
ctest --preset host-tsan -j "$jobs"
echo "== tests: host32"
ctest --preset host32 -j "$jobs"
echo "== tests: fuzz"
ctest --preset fuzz -j "$jobs"
echo "== tests: all"
ctest --preset host -j "$jobs"
