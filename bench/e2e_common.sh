# Shared pieces of the whole-program benchmarks; sourced, not run.
# ZEMBRA picks the binary (default: the release build of this checkout); BENCH_DIR keeps the
# generated inputs between runs (default: a temporary folder removed at exit).
set -eu

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZEMBRA=${ZEMBRA:-$repo_root/build/release/zembra}
if [ ! -x "$ZEMBRA" ]; then
    echo "zembra binary not found at $ZEMBRA (build Release into build/release or set ZEMBRA)" >&2
    exit 1
fi

if [ -n "${BENCH_DIR:-}" ]; then
    mkdir -p "$BENCH_DIR"
    work=$BENCH_DIR
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

zembra() { "$ZEMBRA" -hide_banner -nostdin -v error -y "$@"; }

# Wall-clock seconds of a command, as a decimal number.
seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# The smallest wall-clock time of $1 runs of a command: the page cache and the disk settle after
# the first, and each side of a ratio gets the same chance.
best_of() {
    local runs=$1 best="" t
    shift
    for _ in $(seq "$runs"); do
        t=$(seconds_of "$@")
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# A NUT file of 1080p yuv420p pictures made from raw bytes: $1 frames into $2.
make_video_nut() {
    local frames=$1 out=$2
    [ -s "$out" ] && return 0
    head -c $((1920 * 1080 * 3 / 2 * frames)) /dev/urandom > "$work/input.yuv"
    zembra -f rawvideo -video_size 1920x1080 -pixel_format yuv420p -framerate 25 \
        -i "$work/input.yuv" -c copy "$out"
    rm -f "$work/input.yuv"
}

# A stereo s16 WAV of $1 seconds at 48 kHz into $2.
make_wav() {
    local secs=$1 out=$2
    [ -s "$out" ] && return 0
    head -c $((48000 * 4 * secs)) /dev/urandom > "$work/input.raw"
    zembra -f s16le -ar 48000 -ac 2 -i "$work/input.raw" -c copy "$out"
    rm -f "$work/input.raw"
}

# Reads the inputs once so that every measured run finds them in the page cache.
warm() { cat "$@" > /dev/null; }
