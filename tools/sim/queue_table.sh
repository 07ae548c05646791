#!/usr/bin/env bash
# Prints, as a Markdown table, the frames the mixer received that differ from the client's audio
# (wire frames that were not the next client frame, plus client frames that never reached the
# wire) for one 48000 Hz deck ("Wave3") against the client's queue depth and the lateness of one
# period, in direct and lead mode. Usage: queue_table.sh [vqx-sim] [seconds] [hold|silence]
# (the last: what the port does while the client is late, vqx-sim --starve).
set -euo pipefail
sim="${1:-build/host/tools/sim/vqx-sim}"
seconds="${2:-10}"
starve="${3:-hold}"
queues=(1 2 3 5 8 9 10 12)
lateness=(0 5 9 15)

printf '| queue (10 ms periods) |'
for mode in direct lead; do for late in "${lateness[@]}"; do printf ' %s, %s ms late |' "$mode" "$late"; done; done
printf '\n|---|'
for _ in direct lead; do for _ in "${lateness[@]}"; do printf -- '---|'; done; done
printf '\n'
for queue in "${queues[@]}"; do
  printf '| %s (%s ms) |' "$queue" "$((queue * 10))"
  for mode in direct lead; do
    for late in "${lateness[@]}"; do
      args=(--quiet --seconds "$seconds" --deck Wave3 --queue "$queue" --starve "$starve")
      [ "$mode" = lead ] && args+=(--lead)
      [ "$late" != 0 ] && args+=(--late "200:$late")
      out=$("$sim" "${args[@]}")
      differing=$(sed -n 's/.*frames differing: *\([0-9]*\).*/\1/p' <<<"$out")
      lost=$(sed -n 's/.*client frames lost: *\([0-9]*\)).*/\1/p' <<<"$out")
      printf ' %s |' "$((differing + lost))"
    done
  done
  printf '\n'
done
