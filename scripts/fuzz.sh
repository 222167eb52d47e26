#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for a bounded time, all at
# once, over seeds the libraries write themselves plus what earlier runs found. Prints the
# executions each target reached. A crash, leak, timeout or sanitizer report fails the run and
# leaves the input in build/fuzz/findings/TARGET/.
# By default each target runs a fixed number of inputs from a fixed seed (FUZZ_RUNS, default
# 5000), so the run in the test command is repeatable; FUZZ_SECONDS instead explores for that
# long per target with a fresh seed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${FUZZ_SECONDS:-}" ]; then
  limit=(-max_total_time="$FUZZ_SECONDS")
  budget="${FUZZ_SECONDS}s"
else
  limit=(-seed=1 -runs="${FUZZ_RUNS:-5000}")
  budget="seed 1"
fi
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DZM_FUZZ=ON -DZM_TESTS=OFF >/dev/null
ninja -C "$build" -j "${JOBS:-$(nproc)}" >/dev/null

# The targets are the sources, so a stale binary of a renamed target never runs.
mapfile -t targets < <(cd fuzz && ls *_fuzz.cpp | sed "s/_fuzz\.cpp$//")
rm -rf "$build/seeds"
"$build/fuzz/zm_fuzz_corpus" "$build/seeds"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/seeds/$t" "$build/findings/$t"
  "$build/fuzz/zm_fuzz_$t" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "$build/seeds/$t" \
    >"$build/findings/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$build/findings/$t.log")
    echo "fuzz $t: ${runs:-?} executions ($budget)"
  else
    echo "fuzz $t: FAILED (input in $build/findings/$t/)"
    grep -E 'ERROR|SUMMARY|runtime error' "$build/findings/$t.log" | head -5
    failed=1
  fi
done
exit $failed
