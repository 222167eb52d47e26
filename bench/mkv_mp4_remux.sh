#!/bin/bash
# Matroska and MP4: stream copy of a 1080p H.264 file (about MIB MiB, default 1024) mkv -> mp4
# and mp4 -> mkv against cp of the same file; opening a two-hour MP4 (moov read and the index
# built) and seeking to the middle of a two-hour Matroska file by its Cues, as wall time of the
# whole program against its start-up alone. GStreamer (x264enc, matroskamux) makes the inputs.
source "$(dirname "$0")/e2e_common.sh"

if ! gst-inspect-1.0 x264enc >/dev/null 2>&1 || ! gst-inspect-1.0 matroskamux >/dev/null 2>&1; then
    echo "GStreamer with x264enc and matroskamux is needed to make the inputs" >&2
    exit 1
fi
mib=${MIB:-1024}

# 1080p noise at 200 Mb/s: 25 MiB a second of video.
big=$work/big.mkv
if [ ! -s "$big" ]; then
    frames=$mib # about a MiB a frame
    gst-launch-1.0 -q videotestsrc pattern=snow num-buffers="$frames" ! \
        video/x-raw,width=1920,height=1080,framerate=25/1 ! \
        x264enc speed-preset=ultrafast bitrate=200000 key-int-max=50 ! matroskamux ! \
        filesink location="$big"
fi
# Two hours of tiny pictures: 180000 samples to index.
long=$work/long.mkv
if [ ! -s "$long" ]; then
    gst-launch-1.0 -q videotestsrc num-buffers=180000 ! \
        video/x-raw,width=16,height=16,framerate=25/1 ! \
        x264enc speed-preset=ultrafast key-int-max=250 ! matroskamux ! filesink location="$long"
fi
zembra -i "$big" -c copy "$work/big.mp4"
zembra -i "$long" -c copy "$work/long.mp4"
zembra -i "$long" -c copy "$work/long_ours.mkv"
warm "$big" "$work/big.mp4" "$work/long.mp4" "$work/long_ours.mkv"
size=$(stat -c %s "$big")

copy_cp() { cp "$big" "$work/cp.bin"; rm -f "$work/cp.bin"; }
to_mp4() { zembra -i "$big" -c copy "$work/out.mp4"; rm -f "$work/out.mp4"; }
to_mkv() { zembra -i "$work/big.mp4" -c copy "$work/out.mkv"; rm -f "$work/out.mkv"; }
t_cp=$(best_of 3 copy_cp)
t_mp4=$(best_of 3 to_mp4)
t_mkv=$(best_of 3 to_mkv)

# The program's start-up and the end of a run without input, then the same with the input.
startup() { "$ZEMBRA" -hide_banner -nostdin -version >/dev/null 2>&1 || true; }
open_mp4() { "$ZEMBRA" -hide_banner -nostdin -i "$work/long.mp4" >/dev/null 2>&1 || true; }
seek_mkv() {
    zembra -ss 3600 -i "$work/long_ours.mkv" -frames:v 1 -c copy -f null - >/dev/null 2>&1
}
t_start=$(best_of 5 startup)
t_open=$(best_of 5 open_mp4)
t_seek=$(best_of 5 seek_mkv)

echo "input: $size bytes of 1080p H.264"
printf 'cp:          %.3f s\n' "$t_cp"
printf 'mkv -> mp4:  %.3f s, cp/zembra speed ratio %s\n' "$t_mp4" "$(ratio "$t_cp" "$t_mp4")"
printf 'mp4 -> mkv:  %.3f s, cp/zembra speed ratio %s\n' "$t_mkv" "$(ratio "$t_cp" "$t_mkv")"
printf 'start-up:    %.1f ms\n' "$(echo "$t_start * 1000" | bc -l)"
printf 'open 2 h mp4: %.1f ms (%.1f ms past start-up)\n' "$(echo "$t_open * 1000" | bc -l)" \
    "$(echo "($t_open - $t_start) * 1000" | bc -l)"
printf 'seek to 1 h in 2 h mkv and copy a frame: %.1f ms (%.1f ms past start-up)\n' \
    "$(echo "$t_seek * 1000" | bc -l)" "$(echo "($t_seek - $t_start) * 1000" | bc -l)"
