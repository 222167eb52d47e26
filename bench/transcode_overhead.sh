#!/bin/bash
# The pipeline's own cost per frame: a 64x48 pattern decoded, sent through a "null" graph and
# encoded as rawvideo, against the same frames stream-copied (no decoder, graph or encoder) in
# the same run. The target is at least 20,000 frames per second through the full path.
source "$(dirname "$0")/e2e_common.sh"

frames=${FRAMES:-50000}
src=$work/small.nut
zembra -f graph -i "testpattern=size=64x48:rate=25" -frames:v "$frames" -c copy "$src"
warm "$src"

full() { zembra -i "$src" -c:v rawvideo -f nut "$work/out.nut"; }
copy() { zembra -i "$src" -c copy -f nut "$work/copy.nut"; }
t_full=$(best_of 3 full)
t_copy=$(best_of 3 copy)

printf 'decode+null graph+encode: %.3f s (%.0f frames/s)\n' "$t_full" "$(echo "$frames / $t_full" | bc -l)"
printf 'stream copy:              %.3f s (%.0f frames/s)\n' "$t_copy" "$(echo "$frames / $t_copy" | bc -l)"
echo "full/copy time ratio: $(ratio "$t_full" "$t_copy")"
