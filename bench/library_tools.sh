#!/usr/bin/env bash
# The records over codec libraries against the libraries' own programs at the same settings, in
# one run: "x265 --preset fast" vs our libx265 encoder, "flac -5" vs our libflac encoder, the dav1d
# program vs our libdav1d decoder, and 1080p H.264 decoding (libopenh264) with its CPU use.
# Prints "tool s, zembra s, zembra/tool" per case; each wrapper should stay within 1.05.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"

RUNS=${RUNS:-3}
FRAMES=${FRAMES:-60}

report() {
    printf '%-44s tool %7.3f s  zembra %7.3f s  zembra/tool %s\n' "$1" "$2" "$3" "$(ratio "$3" "$2")"
}

# The tools' progress lines and warnings (unknown WAV chunks) stay off the report.
quiet() { "$@" 2>/dev/null; }

have() { command -v "$1" >/dev/null || { echo "skipped $2: $1 is not installed" >&2; return 1; }; }

# A 720p test pattern with motion, as y4m and as raw pictures.
y4m=$work/pattern.y4m
[ -s "$y4m" ] || zembra -f graph -i "testpattern=size=1280x720:rate=25:duration=$((FRAMES / 25))" "$y4m"
warm "$y4m"

if have x265 "x265"; then
    tool=$(best_of "$RUNS" quiet x265 --log-level error --no-progress --preset fast --no-info "$y4m" -o "$work/tool.hevc")
    ours=$(best_of "$RUNS" zembra -i "$y4m" -c:v libx265 -preset fast -f hevc "$work/ours.hevc")
    report "x265 --preset fast, 720p" "$tool" "$ours"
fi

wav=$work/tone.wav
[ -s "$wav" ] || zembra -f graph -i "sine=frequency=440:sample_rate=44100:duration=120" -ac 2 "$wav"
warm "$wav"
if have flac "flac"; then
    tool=$(best_of "$RUNS" quiet flac --silent -f -5 -o "$work/tool.flac" "$wav")
    ours=$(best_of "$RUNS" zembra -i "$wav" -c:a libflac -compression_level 5 -f matroska "$work/ours.mka")
    report "flac -5, 2 minutes stereo" "$tool" "$ours"
fi

# The same AV1 stream for both: our encoder's Matroska file, and its packets copied out as
# a section 5 OBU stream for dav1d.
if have dav1d "dav1d"; then
    [ -s "$work/av1.mkv" ] || zembra -i "$y4m" -c:v libaom-av1 -usage realtime -cpu-used 10 -crf 30 "$work/av1.mkv"
    [ -s "$work/av1.obu" ] || zembra -i "$work/av1.mkv" -c copy -f rawvideo "$work/av1.obu"
    tool=$(best_of "$RUNS" dav1d -q --demuxer section5 -i "$work/av1.obu" -o "$work/tool.y4m")
    ours=$(best_of "$RUNS" zembra -i "$work/av1.mkv" -f yuv4mpegpipe "$work/ours.y4m")
    report "dav1d, 720p AV1 to y4m" "$tool" "$ours"
fi

# 1080p H.264 (x264 makes it): decoding through the pipeline, with the CPU time it used.
h264=$work/1080p.h264
[ -s "$h264" ] || zembra -f graph -i "testpattern=size=1920x1080:rate=25:duration=$((FRAMES / 25))" \
    -c:v libx264 -preset veryfast -f h264 "$h264"
warm "$h264"
/usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$ZEMBRA" -hide_banner -nostdin -v error \
    -i "$h264" -f null -
read -r wall user sys < "$work/time.txt"
printf '%-44s wall %7.3f s  cpu %7.3f s  cores used %s of %s\n' "1080p H.264 decode (libopenh264)" \
    "$wall" "$(echo "$user + $sys" | bc -l)" "$(ratio "$(echo "$user + $sys" | bc -l)" "$wall")" "$(nproc)"
