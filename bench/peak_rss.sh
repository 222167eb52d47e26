#!/bin/bash
# Peak resident memory of a stream copy for a small and a large input.
source "$(dirname "$0")/e2e_common.sh"

if [ ! -x /usr/bin/time ]; then
    echo "skipped: /usr/bin/time is missing (Debian package 'time')"
    exit 0
fi

small=$work/small.nut
big=$work/big.nut
make_video_nut 2 "$small"
make_video_nut 345 "$big"

peak_kib() {
    /usr/bin/time -v "$ZEMBRA" -hide_banner -nostdin -v error -y -i "$1" -c copy "$work/rss.nut" \
        2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
    rm -f "$work/rss.nut"
}

rss_small=$(peak_kib "$small")
rss_big=$(peak_kib "$big")
echo "small input ($(stat -c %s "$small") bytes): peak RSS $rss_small KiB"
echo "large input ($(stat -c %s "$big") bytes): peak RSS $rss_big KiB"
echo "large/small RSS ratio: $(ratio "$rss_big" "$rss_small")"
