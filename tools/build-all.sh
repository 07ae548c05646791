#!/usr/bin/env bash
# Configures and builds every preset: the Linux host tree (its sanitizer, ThreadSanitizer and
# 32-bit variants), the fuzz targets, and the mingw-w64 win32 and win64 trees.
# Usage: tools/build-all.sh [--no-asan]
set -euo pipefail
cd "$(dirname "$0")/.."

presets=(win32 win64 host host-asan host-tsan host32 fuzz)
for arg in "$@"; do
  case "$arg" in
    --no-asan) presets=(win32 win64 host host32) ;;
    -h|--help) sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-all: unknown option $arg" >&2; exit 2 ;;
  esac
done

for preset in "${presets[@]}"; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
