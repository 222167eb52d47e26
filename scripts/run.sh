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

# The main job: zembra makes a one-second stereo WAV from raw PCM read from /dev/zero, then
# stream-copies it into NUT, printing the summaries. Decoding and encoding arrive later; stream
# copy is what runs today.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$zembra" -hide_banner -nostdin -f s16le -ar 48000 -ac 2 -i /dev/zero -t 1 -c copy "$work/input.wav"
"$zembra" -hide_banner -nostdin -i "$work/input.wav" -c copy "$work/output.nut"
ls -l "$work"/input.wav "$work"/output.nut
