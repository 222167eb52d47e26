#!/bin/bash
# Peak resident memory of a 1080p transcode (decode, "scale" to 720p, rawvideo encode) for
# 10 seconds and for 10 minutes of input: the pipeline's queues are bounded, so the peak must
# stay flat as the input grows. The long input is the short file looped, so no 46 GB file is
# needed; the output goes to the "null" muxer.
source "$(dirname "$0")/e2e_common.sh"

if [ ! -x /usr/bin/time ]; then
    echo "skipped: /usr/bin/time is missing (Debian package 'time')"
    exit 0
fi

src=$work/rss_10s.nut
make_video_nut 250 "$src"
warm "$src"

# $1: extra loops of the 10-second input.
peak_kib() {
    /usr/bin/time -v "$ZEMBRA" -hide_banner -nostdin -v error -y -stream_loop "$1" -i "$src" \
        -vf scale=1280:720 -c:v rawvideo -f null - 2>&1 >/dev/null |
        awk -F': ' '/Maximum resident set size/ {print $2}'
}

rss_short=$(peak_kib 0)
rss_minute=$(peak_kib 5)
rss_long=$(peak_kib 59)
echo "10 s of 1080p:   peak RSS $rss_short KiB"
echo "1 min of 1080p:  peak RSS $rss_minute KiB (looping keeps a few more pictures in flight)"
echo "10 min of 1080p: peak RSS $rss_long KiB"
echo "10 min/1 min RSS ratio: $(ratio "$rss_long" "$rss_minute")"
echo "10 min/10 s RSS ratio: $(ratio "$rss_long" "$rss_short") (target: flat, about 1)"
