#!/bin/bash
# Stream copy of about 1 GiB of 1080p raw video into NUT against cp of the same file.
source "$(dirname "$0")/e2e_common.sh"

big=$work/big.nut
make_video_nut 345 "$big"
warm "$big"
size=$(stat -c %s "$big")

t_cp=$(seconds_of cp "$big" "$work/cp.nut")
rm -f "$work/cp.nut"
t_zm=$(seconds_of zembra -i "$big" -c copy "$work/out.nut")
rm -f "$work/out.nut"

echo "input: $size bytes"
printf 'cp:     %.3f s (%.0f MiB/s)\n' "$t_cp" "$(echo "$size / 1048576 / $t_cp" | bc -l)"
printf 'zembra: %.3f s (%.0f MiB/s)\n' "$t_zm" "$(echo "$size / 1048576 / $t_zm" | bc -l)"
echo "zembra/cp time ratio: $(ratio "$t_zm" "$t_cp")"
