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

# The main job: with nothing to convert yet, zembra prints its usage (status 1 by design).
status=0
"$zembra" || status=$?
[ "$status" -eq 1 ]
