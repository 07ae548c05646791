#!/usr/bin/env bash
# The main job: installs what the build needs, builds the whole driver package and gathers it
# in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in -h|--help) sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

bash tools/install-deps.sh
bash tools/build-all.sh --no-asan

rm -rf dist
mkdir -p dist
cp build/win32/dist/* dist/
cp build/win64/dist/* dist/
echo "== dist/"
ls -l dist
