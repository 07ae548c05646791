#!/usr/bin/env bash
# The simulator as a user meets it: --help, bad usage, the summary, the WAV files and the
# USBPcap capture read back by tshark. Usage: test_cli.sh <vqx-sim>
set -euo pipefail
sim="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$sim" --help | grep -q -- "--deck NAME" || fail "--help does not describe --deck"
set +e
"$sim" --deck Wave9 >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" -eq 2 ] || fail "a bad subdevice exits with $status, not 2"
grep -q "Wave1 ... Wave6" "$work/err" || fail "a bad subdevice is not explained"
set +e
"$sim" --deck Wave1 --deck Wave4 >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" -eq 2 ] || fail "mixing the groups exits with $status, not 2"

"$sim" --quiet --seconds 0.5 --deck Wave1 --deck Wave2,rate=44100 --deck Wave3 \
  --wav-out "$work/out" --pcap "$work/capture.pcap" > "$work/summary"
grep -q "wire underruns: *0" "$work/summary" || fail "summary: $(cat "$work/summary")"
grep -q "frames differing: *0 " "$work/summary" || fail "summary: $(cat "$work/summary")"
transfers=$(sed -n 's/^transfers sent: *\([0-9]*\).*/\1/p' "$work/summary")
[ -n "$transfers" ] && [ "$transfers" -gt 90 ] || fail "transfers sent: '$transfers'"

# One WAV per stereo slot: 0.5 s at 48000 Hz, 16-bit stereo, behind a 44-byte header.
for slot in 0 1 2; do
  size=$(stat -c %s "$work/out/slot$slot.wav")
  [ "$size" -eq $((44 + 24000 * 4)) ] || fail "slot$slot.wav has $size bytes"
done

# Every transfer and its completion, decoded as isochronous transfers with their packets.
if command -v tshark >/dev/null; then
  records=$(tshark -r "$work/capture.pcap" -Y "usb.transfer_type == 0x00" 2>/dev/null | wc -l)
  [ "$records" -ge $((2 * transfers - 2)) ] || fail "tshark sees $records records for $transfers transfers"
  packets=$(tshark -r "$work/capture.pcap" -Y "usb.irp_info.direction == 0" -T fields \
            -e usb.win32.iso_num_packets 2>/dev/null | sort | uniq -c | sort -rn | head -1 | awk '{print $2}')
  [ "$packets" = "5" ] || fail "most transfers should carry 5 packets, tshark says '$packets'"
else
  echo "tshark not installed: the capture is not read back" >&2
fi
# What the mixer recorded plays back bit-exact as a WAV file, in both groups.
"$sim" --quiet --seconds 1.5 --deck Wave2,signal="$work/out/slot1.wav" > "$work/replay16"
grep -q "frames differing: *0 " "$work/replay16" || fail "16-bit replay: $(cat "$work/replay16")"
"$sim" --quiet --seconds 0.5 --deck Wave5 --wav-out "$work/out24" > /dev/null
"$sim" --quiet --seconds 0.6 --deck Wave4,signal="$work/out24/slot1.wav" > "$work/replay24"
grep -q "frames differing: *0 " "$work/replay24" || fail "24-bit replay: $(cat "$work/replay24")"

# Faults: the run ends cleanly, without platform violations, and the summary shows them.
"$sim" --quiet --seconds 1 --deck Wave4 --deck Wave6 --fail-transfer 20 --power-cycle 0.3 \
  --surprise-removal 0.7 --arch x86 > "$work/faults"
grep -q "x86 driver" "$work/faults" || fail "--arch x86: $(head -1 "$work/faults")"
grep -q "(.*failed)" "$work/faults" || fail "the failed transfer is not in the summary: $(cat "$work/faults")"
! grep -q "platform violations" "$work/faults" || fail "faults: $(cat "$work/faults")"
echo "vqx-sim command line: ok"
