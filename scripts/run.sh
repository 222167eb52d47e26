#!/usr/bin/env bash
# Sets up, builds zembra (Release) and runs the main job; with arguments, runs zembra with them.
# JOBS=n limits the build to n parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=${JOBS:-$(nproc)}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_TESTS=OFF >/dev/null
# A first build takes a while: say so once the first compile or link starts, instead of staying
# silent. Progress lines are dropped; what the compiler says goes to standard error.
ninja -C "$build" -j "$jobs" zembra | awk -v note="Building zembra in $build ($jobs jobs)..." '
  /^\[[0-9]+\/[0-9]+\]/ { if (!said && /Building|Linking/) { print note > "/dev/stderr"; said = 1 }; next }
  /^ninja: (Entering directory|no work to do)/ { next }
  { print > "/dev/stderr" }'
zembra=$build/zembra

if [ $# -gt 0 ]; then
  exec "$zembra" "$@"
fi

# The main job: zembra generates two seconds of a test pattern, mirrors and scales it through a
# filtergraph into a YUV4MPEG file, then resamples a 440 Hz tone into a 16-bit 44.1 kHz WAV
# file, printing the summaries of each.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$zembra" -hide_banner -nostdin -f graph -i "testpattern=size=320x240:rate=25:duration=2" \
  -vf "hflip,scale=160:120" "$work/pattern.y4m"
"$zembra" -hide_banner -nostdin -f graph -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -ar 44100 -c:a pcm_s16le "$work/tone.wav"
ls -l "$work"/pattern.y4m "$work"/tone.wav
