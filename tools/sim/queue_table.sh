#!/usr/bin/env bash
# Prints, as a Markdown table, the frames that were not what the repeat/drop rule puts on the
# wire (wrong and silent wire frames, client frames repeated, and client frames dropped apart
# from the lead that lead mode skips once at the start) for one 48000 Hz deck ("Wave3") against
# the client's queue depth and the lateness of one period, in direct and lead mode.
# Usage: queue_table.sh [vqx-sim] [seconds] [hold|silence] (the last: what the port does while
# the client is late, vqx-sim --starve).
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
      out=$("$sim" "${args[@]}" || true)
      errors=$(sed -n 's/.*against the rule: *[0-9]* exact, \([0-9]*\) repeated, \([0-9]*\) dropped (\([0-9]*\) at the start), \([0-9]*\) wrong, \([0-9]*\) silent.*/\1 + \2 - \3 + \4 + \5/p' <<<"$out")
      printf ' %s |' "$((${errors:-0}))"
    done
  done
  printf '\n'
done
