#!/usr/bin/env bash
# The main job: installs what the build needs, builds the whole driver package and gathers it
# in dist/, then plays a short demo through three subdevices of the driver on the virtual mixer.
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

# A short demo: three decks (48000, 44100 and 48000 Hz) through the x64 driver on the simulated
# machine and the virtual mixer, with the summary of what the mixer received.
echo "== demo: three decks for 5 simulated seconds"
build/host/tools/sim/vqx-sim --quiet --seconds 5 \
  --deck Wave1 --deck Wave2,rate=44100 --deck Wave3,signal=sine:1000
