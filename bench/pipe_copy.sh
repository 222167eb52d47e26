#!/bin/bash
# Stream copy between pipes (cat | zembra | cat) against a chain of three cats.
source "$(dirname "$0")/e2e_common.sh"

big=$work/big.nut
make_video_nut 345 "$big"
warm "$big"
size=$(stat -c %s "$big")

cats() { cat "$big" | cat | cat > "$work/out.cat"; }
through_zembra() {
    cat "$big" | "$ZEMBRA" -hide_banner -nostdin -v error -i pipe:0 -c copy -f nut pipe:1 \
        | cat > "$work/out.pipe"
}

t_cat=$(best_of 3 cats)
rm -f "$work/out.cat"
t_zm=$(best_of 3 through_zembra)
out_size=$(stat -c %s "$work/out.pipe")
rm -f "$work/out.pipe"

echo "input: $size bytes, output: $out_size bytes"
printf 'cat|cat|cat:    %.3f s (%.0f MiB/s)\n' "$t_cat" "$(echo "$size / 1048576 / $t_cat" | bc -l)"
printf 'cat|zembra|cat: %.3f s (%.0f MiB/s)\n' "$t_zm" "$(echo "$size / 1048576 / $t_zm" | bc -l)"
echo "zembra/cat time ratio: $(ratio "$t_zm" "$t_cat")"
