#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for a bounded time over the
# seeds the libraries write themselves, the files in fuzz/seeds/TARGET/ (made by the project and
# by the test peers) and what earlier runs found. Prints the executions each target reached. A
# crash, leak, timeout or sanitizer report fails the run and leaves the input in
# build/fuzz/findings/TARGET/.
# By default each target runs a fixed number of inputs from a fixed seed (FUZZ_RUNS, default
# 5000), all targets at once, so the run in the test command is repeatable. For a campaign:
#   FUZZ_SECONDS=1200   explore for that long per target with a fresh seed
#   FUZZ_JOBS=8         run at most that many targets at a time (default: all at once)
#   FUZZ_TARGETS="nut_demux io"   only these targets
#   FUZZ_MAX_LEN=262144 the largest input libFuzzer makes (default: from the seeds)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${FUZZ_SECONDS:-}" ]; then
  limit=(-max_total_time="$FUZZ_SECONDS")
  budget="${FUZZ_SECONDS}s"
else
  limit=(-seed=1 -runs="${FUZZ_RUNS:-5000}")
  budget="seed 1"
fi
[ -z "${FUZZ_MAX_LEN:-}" ] || limit+=(-max_len="$FUZZ_MAX_LEN")
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DZM_FUZZ=ON -DZM_TESTS=OFF >/dev/null
ninja -C "$build" -j "${JOBS:-$(nproc)}" >/dev/null

# The targets are the sources, so a stale binary of a renamed target never runs.
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  mapfile -t targets < <(cd fuzz && ls *_fuzz.cpp | sed "s/_fuzz\.cpp$//")
fi
rm -rf "$build/seeds"
"$build/fuzz/zm_fuzz_corpus" "$build/seeds"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
max_jobs=${FUZZ_JOBS:-${#targets[@]}}

run_target() {
  local t=$1 dirs=("$build/corpus/$1" "$build/seeds/$1")
  mkdir -p "$build/corpus/$t" "$build/seeds/$t" "$build/findings/$t"
  [ -d "fuzz/seeds/$t" ] && dirs+=("fuzz/seeds/$t")
  "$build/fuzz/zm_fuzz_$t" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$t/" "${dirs[@]}" >"$build/findings/$t.log" 2>&1
}

report() {
  local t=$1 status=$2
  if [ "$status" -eq 0 ]; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$build/findings/$t.log")
    echo "fuzz $t: ${runs:-?} executions ($budget)"
  else
    echo "fuzz $t: FAILED (input in $build/findings/$t/)"
    grep -E 'ERROR|SUMMARY|runtime error' "$build/findings/$t.log" | head -5
    failed=1
  fi
}

failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/zm_fuzz_$t" ] || { echo "fuzz $t: no such target"; failed=1; continue; }
  run_target "$t" &
  pids+=($!)
  names+=("$t")
  # Keep at most max_jobs running: wait for the oldest before starting another.
  if [ ${#pids[@]} -ge "$max_jobs" ]; then
    status=0
    wait "${pids[0]}" || status=$?
    report "${names[0]}" "$status"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  report "${names[$i]}" "$status"
done
exit $failed
