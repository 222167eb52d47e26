#!/bin/bash
# CPU time of a real-time (-re) copy of a 10 s input: the waits must not spin.
source "$(dirname "$0")/e2e_common.sh"

wav=$work/ten.wav
make_wav 10 "$wav"

TIMEFORMAT='%R %U %S'
times=$( { time zembra -re -i "$wav" -c copy -f null - ; } 2>&1 )
read -r real user sys <<< "$times"
cpu=$(echo "$user + $sys" | bc -l)
printf 'wall %.2f s, cpu %.3f s (user %.3f, sys %.3f)\n' "$real" "$cpu" "$user" "$sys"
echo "cpu/wall ratio: $(printf '%.4f' "$(echo "$cpu / $real" | bc -l)")"
