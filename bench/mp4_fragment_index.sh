#!/bin/bash
# Fragmented MP4 with and without its mfra: a two-hour file of 2 s fragments (3600 of them),
# opened and sought to the middle with one frame copied, the same file with the index cut off
# as the reference. GStreamer (x264enc, matroskamux) makes the input; our muxer fragments it.
source "$(dirname "$0")/e2e_common.sh"

if ! gst-inspect-1.0 x264enc >/dev/null 2>&1 || ! gst-inspect-1.0 matroskamux >/dev/null 2>&1; then
    echo "GStreamer with x264enc and matroskamux is needed to make the input" >&2
    exit 1
fi
long=$work/long_frag_src.mkv
if [ ! -s "$long" ]; then
    gst-launch-1.0 -q videotestsrc num-buffers=180000 ! \
        video/x-raw,width=16,height=16,framerate=25/1 ! \
        x264enc speed-preset=ultrafast key-int-max=50 ! matroskamux ! filesink location="$long"
fi
indexed=$work/frag_indexed.mp4
plain=$work/frag_plain.mp4
zembra -i "$long" -c copy -movflags +frag_keyframe+empty_moov "$indexed"
# The mfra ends the file; its size is the last four bytes (its mfro).
mfra=$(tail -c 4 "$indexed" | od -An -tu4 --endian=big | tr -d ' ')
head -c $(($(stat -c %s "$indexed") - mfra)) "$indexed" > "$plain"
warm "$indexed" "$plain"

startup() { "$ZEMBRA" -hide_banner -nostdin -version >/dev/null 2>&1 || true; }
seek_in() { zembra -ss 3600 -i "$1" -frames:v 1 -c copy -f null - >/dev/null 2>&1; }
seek_indexed() { seek_in "$indexed"; }
seek_plain() { seek_in "$plain"; }
t_start=$(best_of 5 startup)
t_indexed=$(best_of 5 seek_indexed)
t_plain=$(best_of 5 seek_plain)

ms() { echo "($1 - $t_start) * 1000" | bc -l; }
echo "input: 2 h, $(stat -c %s "$indexed") bytes, mfra of $mfra bytes"
printf 'open + seek to 1 h, with mfra:    %.1f ms past start-up\n' "$(ms "$t_indexed")"
printf 'open + seek to 1 h, without mfra: %.1f ms past start-up\n' "$(ms "$t_plain")"
printf 'speed-up from the index: %sx\n' "$(ratio "$(ms "$t_plain")" "$(ms "$t_indexed")")"
