#!/bin/bash
# Copy of a one-hour stereo s16 WAV: packets per second and speed against cp.
source "$(dirname "$0")/e2e_common.sh"

wav=$work/hour.wav
make_wav 3600 "$wav"
warm "$wav"

packets=$("$ZEMBRA" -hide_banner -nostdin -v error -i "$wav" -c copy -f framecrc - | grep -c '^0,')
copy_cp() { cp "$wav" "$work/cp.wav"; rm -f "$work/cp.wav"; }
copy_zembra() { zembra -i "$wav" -c copy "$work/out.wav"; rm -f "$work/out.wav"; }
# The pipeline's own cost, without the page cache taking the written file.
copy_to_null() { zembra -i "$wav" -c copy -f wav /dev/null; }
# Both threads on one processor: waiting sides must sleep, not watch each other.
copy_one_cpu() { taskset -c 0 "$ZEMBRA" -hide_banner -nostdin -v error -y -i "$wav" -c copy "$work/out.wav"; rm -f "$work/out.wav"; }
# Both threads on one processor into /dev/null: a switch should hand over a whole queue.
null_one_cpu() { taskset -c 0 "$ZEMBRA" -hide_banner -nostdin -v error -y -i "$wav" -c copy -f wav /dev/null; }
t_cp=$(best_of 3 copy_cp)
t_zm=$(best_of 3 copy_zembra)
t_null=$(best_of 3 copy_to_null)
t_one=$(best_of 3 copy_one_cpu)
t_null_one=$(best_of 3 null_one_cpu)

echo "input: $(stat -c %s "$wav") bytes, $packets packets"
printf 'zembra: %.3f s, %.0f packets/s\n' "$t_zm" "$(echo "$packets / $t_zm" | bc -l)"
printf 'zembra into /dev/null: %.3f s, %.0f packets/s\n' "$t_null" "$(echo "$packets / $t_null" | bc -l)"
printf 'zembra on one processor: %.3f s, %.0f packets/s\n' "$t_one" "$(echo "$packets / $t_one" | bc -l)"
printf 'cp:     %.3f s\n' "$t_cp"
echo "zembra/cp time ratio: $(ratio "$t_zm" "$t_cp")"
printf 'zembra into /dev/null on one processor: %.3f s, %.0f packets/s\n' "$t_null_one" "$(echo "$packets / $t_null_one" | bc -l)"
echo "one processor / two, into /dev/null: $(ratio "$t_null" "$t_null_one")"
# Context switches (voluntary + involuntary) per packet, where GNU time can count them.
if [ -x /usr/bin/time ]; then
    switches=$( { /usr/bin/time -f '%c %w' taskset -c 0 "$ZEMBRA" -hide_banner -nostdin -v error -y \
        -i "$wav" -c copy -f wav /dev/null; } 2>&1 | tail -1)
    read -r invol vol <<< "$switches"
    echo "context switches per packet on one processor: $(printf '%.2f' "$(echo "($invol + $vol) / $packets" | bc -l)")"
fi
