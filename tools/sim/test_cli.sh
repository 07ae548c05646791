#!/usr/bin/env bash
# The simulator as a user meets it: --help, bad usage refused before anything runs (exit status
# 2, nothing written), the summary, the WAV files and the USBPcap capture read back by tshark to
# the same frames as the WAV files. Usage: test_cli.sh <vqx-sim>
set -euo pipefail
sim="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$sim" --help | grep -q -- "--deck NAME" || fail "--help does not describe --deck"

# Bad usage: exit status 2, a message, and nothing written.
refused() {
  local what="$1" expect="$2"; shift 2
  set +e
  "$sim" --quiet "$@" >"$work/out.txt" 2>"$work/err"; local status=$?
  set -e
  [ "$status" -eq 2 ] || fail "$what exits with $status, not 2: $(cat "$work/err" "$work/out.txt")"
  grep -q -- "$expect" "$work/err" || fail "$what is not explained: $(cat "$work/err")"
  [ ! -s "$work/out.txt" ] || fail "$what printed a summary"
  [ -z "$(ls "$work/refused" 2>/dev/null)" ] || fail "$what wrote $(ls "$work/refused")"
}
mkdir "$work/refused" "$work/adir"
out=(--wav-out "$work/refused" --pcap "$work/refused/capture.pcap")
refused "a bad subdevice" "Wave1 ... Wave6" --deck Wave9 "${out[@]}"
refused "mixing the groups" "cannot play at the same time" --deck Wave1 --deck Wave4 "${out[@]}"
refused "the same deck twice" "given twice" --deck Wave1 --deck Wave1 "${out[@]}"
refused "--seconds nan" "number of seconds" --seconds nan --deck Wave1 "${out[@]}"
refused "--seconds inf" "number of seconds" --seconds inf --deck Wave1 "${out[@]}"
refused "--surprise-removal nan" "number of seconds" --surprise-removal nan --deck Wave1 "${out[@]}"
refused "a directory as a signal" "is not a file" --deck "Wave1,signal=$work/adir" "${out[@]}"
refused "a missing signal file" "cannot open" --deck "Wave1,signal=$work/none.wav" "${out[@]}"
refused "a capture in a missing directory" "no directory" --deck Wave1 --wav-out "$work/refused" \
  --pcap "$work/nowhere/capture.pcap"
refused "a WAV directory that is a file" "not a directory" --deck Wave1 --wav-out "$sim" \
  --pcap "$work/refused/capture.pcap"

"$sim" --quiet --seconds 0.5 --deck Wave1 --deck Wave2,rate=44100 --deck Wave3 \
  --wav-out "$work/out" --pcap "$work/capture.pcap" > "$work/summary"
grep -q "wire underruns: *0" "$work/summary" || fail "summary: $(cat "$work/summary")"
[ "$(grep -c "exact: *yes" "$work/summary")" -eq 3 ] || fail "summary: $(cat "$work/summary")"
transfers=$(sed -n 's/^transfers sent: *\([0-9]*\).*/\1/p' "$work/summary")
[ -n "$transfers" ] && [ "$transfers" -gt 90 ] || fail "transfers sent: '$transfers'"

# One WAV per deck's stereo slot: 0.5 s at 48000 Hz, 16-bit stereo, behind a 44-byte header.
for slot in 0 1 2; do
  size=$(stat -c %s "$work/out/slot$slot.wav")
  [ "$size" -eq $((44 + 24000 * 4)) ] || fail "slot$slot.wav has $size bytes"
done
# Only the slots that play get a file.
"$sim" --quiet --seconds 0.2 --deck Wave2 --wav-out "$work/one" > /dev/null
[ "$(ls "$work/one")" = "slot1.wav" ] || fail "WAV files of one deck: $(ls "$work/one")"

# The capture: every transfer and its completion, decoded as isochronous transfers with their
# packets; the data of the submissions, slot by slot, are the frames of the WAV files.
same_frames() {
  local capture="$1" bits="$2" dir="$3"
  tshark -r "$capture" -Y "usb.irp_info.direction == 0" -T fields -e usb.iso.data 2>/dev/null |
    python3 -c '
import sys, os
bits, folder = int(sys.argv[1]), sys.argv[2]
data = bytes.fromhex("".join(line.strip().replace(",", "") for line in sys.stdin))
slot = 6 if bits == 24 else 4
frame = 3 * slot
for s in range(3):
    path = os.path.join(folder, "slot%d.wav" % s)
    if not os.path.exists(path):
        continue
    wav = open(path, "rb").read()[44:]
    wire = b"".join(data[i + s * slot:i + (s + 1) * slot] for i in range(0, len(data) - frame + 1, frame))
    if wire[:len(wav)] != wav:
        sys.exit("slot %d: the capture and %s differ" % (s, path))
' "$bits" "$dir"
}
if command -v tshark >/dev/null; then
  records=$(tshark -r "$work/capture.pcap" -Y "usb.transfer_type == 0x00" 2>/dev/null | wc -l)
  [ "$records" -ge $((2 * transfers - 2)) ] || fail "tshark sees $records records for $transfers transfers"
  packets=$(tshark -r "$work/capture.pcap" -Y "usb.irp_info.direction == 0" -T fields \
            -e usb.win32.iso_num_packets 2>/dev/null | sort | uniq -c | sort -rn | head -1 | awk '{print $2}')
  [ "$packets" = "5" ] || fail "most transfers should carry 5 packets, tshark says '$packets'"
  same_frames "$work/capture.pcap" 16 "$work/out" || fail "16-bit capture"
  # And so in both modes for each kind of deck: equal rates, repeated, dropped, 24-bit.
  for mode in --direct --lead; do
    for decks in "Wave3" "Wave3 Wave2,rate=44100" "Wave3,rate=44100 Wave2,rate=48000" "Wave4"; do
      args=()
      for deck in $decks; do args+=(--deck "$deck"); done
      row="$work/row"
      rm -rf "$row"
      "$sim" --quiet --seconds 0.3 "$mode" "${args[@]}" --wav-out "$row" --pcap "$row/capture.pcap" > /dev/null ||
        fail "$mode $decks: not exact"
      bits=16; [ "$decks" = Wave4 ] && bits=24
      same_frames "$row/capture.pcap" "$bits" "$row" || fail "$mode $decks: the capture"
    done
  done
  # A surprise removal cuts a transfer short: the capture still says what went out.
  "$sim" --quiet --seconds 0.5 --deck Wave4 --deck Wave6 --surprise-removal 0.3 \
    --wav-out "$work/gone" --pcap "$work/gone/capture.pcap" > /dev/null || true
  same_frames "$work/gone/capture.pcap" 24 "$work/gone" || fail "24-bit capture with a removal"
else
  echo "tshark not installed: the capture is not read back" >&2
fi

# What the mixer recorded plays back bit-exact as a WAV file, in both groups.
"$sim" --quiet --seconds 1.5 --deck Wave2,signal="$work/out/slot1.wav" > "$work/replay16"
grep -q "exact: *yes" "$work/replay16" || fail "16-bit replay: $(cat "$work/replay16")"
"$sim" --quiet --seconds 0.5 --deck Wave5 --wav-out "$work/out24" > /dev/null
"$sim" --quiet --seconds 0.6 --deck Wave4,signal="$work/out24/slot1.wav" > "$work/replay24"
grep -q "exact: *yes" "$work/replay24" || fail "24-bit replay: $(cat "$work/replay24")"
# A WAV file in lead mode: the lead skipped once at the start, every other frame exact.
"$sim" --quiet --lead --seconds 1.5 --deck Wave2,signal="$work/out/slot1.wav" > "$work/replaylead"
grep -q "exact: *yes" "$work/replaylead" || fail "lead-mode replay: $(cat "$work/replaylead")"

# Faults: the run ends cleanly, without platform violations, and the summary shows them.
"$sim" --quiet --seconds 1 --deck Wave4 --deck Wave6 --fail-transfer 20 --power-cycle 0.3 \
  --surprise-removal 0.7 --arch x86 > "$work/faults"
grep -q "x86 driver" "$work/faults" || fail "--arch x86: $(head -1 "$work/faults")"
grep -q "(.*failed)" "$work/faults" || fail "the failed transfer is not in the summary: $(cat "$work/faults")"
grep -q "around a fault" "$work/faults" || fail "the errors are not placed: $(cat "$work/faults")"
! grep -q "platform violations" "$work/faults" || fail "faults: $(cat "$work/faults")"
# Each build hands over to the other.
"$(dirname "$sim")/vqx-sim-x86" --quiet --seconds 0.1 --deck Wave1 --arch x64 | grep -q "x64 driver" ||
  fail "vqx-sim-x86 --arch x64 does not run the x64 build"
echo "vqx-sim command line: ok"
