#!/bin/bash
# A whole transcode of 1080p raw video scaled to 720p: NUT in, "scale", rawvideo NUT out,
# against GStreamer's filesrc ! rawvideoparse ! videoscale ! filesink over the same pictures as
# a raw file, in the same run. Demuxing, decoding, filtering, encoding and muxing run in their
# own threads, so the target is at least 1.5 times GStreamer's frames per second.
source "$(dirname "$0")/e2e_common.sh"

command -v gst-launch-1.0 >/dev/null || { echo "skipped: gst-launch-1.0 is not installed"; exit 0; }

frames=${FRAMES:-500}
src=$work/scale_in.nut
raw=$work/scale_in.yuv
make_video_nut "$frames" "$src"
[ -s "$raw" ] || zembra -i "$src" -c copy -f rawvideo "$raw"
warm "$src" "$raw"

ours() { zembra -i "$src" -vf scale=1280:720 -c:v rawvideo -f nut "$work/out.nut"; rm -f "$work/out.nut"; }
gst() {
    gst-launch-1.0 -q filesrc location="$raw" blocksize=$((1920 * 1080 * 3 / 2)) \
        ! rawvideoparse width=1920 height=1080 format=i420 framerate=25/1 \
        ! videoscale ! video/x-raw,width=1280,height=720 \
        ! filesink location="$work/gst.yuv" > /dev/null
    rm -f "$work/gst.yuv"
}
t_ours=$(best_of 3 ours)
t_gst=$(best_of 3 gst)

fps_ours=$(echo "$frames / $t_ours" | bc -l)
fps_gst=$(echo "$frames / $t_gst" | bc -l)
printf 'zembra:    %.3f s (%.1f frames/s)\n' "$t_ours" "$fps_ours"
printf 'GStreamer: %.3f s (%.1f frames/s)\n' "$t_gst" "$fps_gst"
echo "zembra/GStreamer frames per second: $(ratio "$fps_ours" "$fps_gst") (target 1.5)"
