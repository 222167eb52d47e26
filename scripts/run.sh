#!/usr/bin/env bash
# Sets up, builds zembra (Release) and runs the main job; with arguments, runs zembra with them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_TESTS=OFF >/dev/null
ninja -C "$build" -j "$(nproc)" zembra >/dev/null
zembra=$build/zembra

if [ $# -gt 0 ]; then
  exec "$zembra" "$@"
fi

# The main job: one second of raw stereo PCM, stream-copied into WAV and then into NUT, with
# the summaries printed. Decoding and encoding arrive later; stream copy is what runs today.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 192000 /dev/zero > "$work/input.raw"
"$zembra" -hide_banner -nostdin -f s16le -ar 48000 -ac 2 -i "$work/input.raw" -c copy "$work/output.wav"
"$zembra" -hide_banner -nostdin -i "$work/output.wav" -c copy "$work/output.nut"
ls -l "$work"/output.*
