#!/usr/bin/env bash
# The scaling and resampling libraries against GStreamer doing the same work in the same run.
# GStreamer's cost per frame is the time of a videotestsrc pipeline with the conversion minus
# the same pipeline without it; ours comes from the Google Benchmark binaries of the Release
# build (cmake -DZM_BENCH=ON). Prints "ours ms, GStreamer ms, GStreamer/ours" per case.
set -eu

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BIN=${BENCH_BIN:-$repo_root/build/release/bench}
FRAMES=${FRAMES:-200}
for tool in gst-launch-1.0 bc; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 0; }
done
for bin in scale_bench resample_bench; do
    [ -x "$BENCH_BIN/$bin" ] || { echo "$BENCH_BIN/$bin missing: build Release with -DZM_BENCH=ON" >&2; exit 1; }
done

seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

best_of() {
    local best="" t
    for _ in 1 2 3; do
        t=$(seconds_of "$@")
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

# Milliseconds per item of one Google Benchmark case (its real time).
ours_ms() {
    "$BENCH_BIN/$1" --benchmark_filter="^$2\$" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
        awk -F, -v name="\"$2\"" '$1 == name { t = $3; unit = $5; gsub(/"/, "", unit)
            if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; print t }'
}

# GStreamer's milliseconds per buffer for a conversion: with it minus without it.
gst_ms() {
    local source=$1 convert=$2 count=$3
    local with without
    # shellcheck disable=SC2086
    with=$(best_of gst-launch-1.0 -q $source ! $convert ! fakesink)
    # shellcheck disable=SC2086
    without=$(best_of gst-launch-1.0 -q $source ! fakesink)
    echo "($with - $without) * 1000 / $count" | bc -l
}

report() {
    printf '%-44s ours %8.3f ms  GStreamer %8.3f ms  GStreamer/ours %6.2f\n' "$1" "$2" "$3" \
        "$(echo "$3 / $2" | bc -l)"
}

video="videotestsrc num-buffers=$FRAMES pattern=smpte ! video/x-raw,format=I420,width=1920,height=1080,colorimetry=bt709"
report "1080p yuv420p -> rgba (bt709 limited)" \
    "$(ours_ms scale_bench BM_Yuv420pToRgba1080p_Ours)" \
    "$(gst_ms "$video" "videoconvert n-threads=1 ! video/x-raw,format=RGBA" "$FRAMES")"
report "1080p -> 720p yuv420p bilinear" \
    "$(ours_ms scale_bench BM_Scale1080pTo720pBilinear_Ours)" \
    "$(gst_ms "$video" "videoscale method=bilinear n-threads=1 ! video/x-raw,width=1280,height=720" "$FRAMES")"
report "1080p -> 720p yuv420p lanczos" \
    "$(ours_ms scale_bench BM_Scale1080pTo720pLanczos_Ours)" \
    "$(gst_ms "$video" "videoscale method=lanczos n-threads=1 ! video/x-raw,width=1280,height=720" "$FRAMES")"

# 4800-sample stereo float buffers at 48 kHz, as the resampler benchmark converts.
blocks=$((FRAMES * 5))
audio="audiotestsrc num-buffers=$blocks samplesperbuffer=4800 ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved"
report "48 kHz -> 44.1 kHz stereo float, 4800 samples" \
    "$(ours_ms resample_bench BM_Resample48To44Float_Ours)" \
    "$(gst_ms "$audio" "audioresample quality=10 ! audio/x-raw,rate=44100" "$blocks")"
