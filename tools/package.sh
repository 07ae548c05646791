#!/usr/bin/env bash
# The main job: installs what the build needs, builds the whole driver package and gathers it
# in dist/ (the ten package files and VQX-7100-<version>.zip, with a table of what was built),
# then plays a short demo through three subdevices of the driver on the virtual mixer.
# Run it as yourself or as root; it asks for root (through sudo) only to install Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

bash tools/install-deps.sh
# The package's files come from the two Windows trees; the demo's simulator from the host tree.
for preset in win32 win64 host; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "== dist/"
status=0
python3 tools/release.py dist build/win32/dist build/win64/dist || status=$?

# A short demo: three decks (48000, 44100 and 48000 Hz) through the x64 driver on the simulated
# machine and the virtual mixer, with the summary of what the mixer received.
echo "== demo: three decks for 5 simulated seconds"
build/host/tools/sim/vqx-sim --quiet --seconds 5 \
  --deck Wave1 --deck Wave2,rate=44100 --deck Wave3,signal=sine:1000

if [ "$status" -ne 0 ]; then
  echo "package: dist/ is not a complete release (see the messages under == dist/)" >&2
fi
exit "$status"
