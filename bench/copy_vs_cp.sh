#!/bin/bash
# Stream copy of about 1 GiB of 1080p raw video into NUT against cp of the same file.
source "$(dirname "$0")/e2e_common.sh"

big=$work/big.nut
make_video_nut 345 "$big"
warm "$big"
size=$(stat -c %s "$big")

copy_cp() { cp "$big" "$work/cp.nut"; rm -f "$work/cp.nut"; }
copy_zembra() { zembra -i "$big" -c copy "$work/out.nut"; rm -f "$work/out.nut"; }
# Removing the output is part of each run, on both sides alike.
t_cp=$(best_of 3 copy_cp)
t_zm=$(best_of 3 copy_zembra)

echo "input: $size bytes"
printf 'cp:     %.3f s (%.0f MiB/s)\n' "$t_cp" "$(echo "$size / 1048576 / $t_cp" | bc -l)"
printf 'zembra: %.3f s (%.0f MiB/s)\n' "$t_zm" "$(echo "$size / 1048576 / $t_zm" | bc -l)"
echo "zembra/cp time ratio: $(ratio "$t_zm" "$t_cp")"
