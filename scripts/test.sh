#!/usr/bin/env bash
# Sets up, builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them all,
# then builds the threaded tests with ThreadSanitizer and runs those again.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

# JOBS limits the parallel build and test jobs (default: every processor).
jobs=${JOBS:-$(nproc)}
# A sanitizer report aborts the test that caused it, which fails the run.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

asan=build/asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZM_SANITIZE=ON >/dev/null
ninja -C "$asan" -j "$jobs"
ctest --test-dir "$asan" --output-on-failure -j "$jobs" "$@"

tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZM_TSAN=ON >/dev/null
mapfile -t threaded < <(ninja -C "$tsan" -t targets all | sed -n 's/^\(zm_[a-z]*_tests_threads\): .*/\1/p')
if [ ${#threaded[@]} -gt 0 ]; then
  ninja -C "$tsan" -j "$jobs" "${threaded[@]}"
  ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L threads "$@"
fi

# The fuzz targets need clang with its fuzzer runtime.
fuzzer_probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }'
if command -v clang++ >/dev/null &&
   echo "$fuzzer_probe" | clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  ./scripts/fuzz.sh
else
  echo "fuzz run skipped: clang++ with the libFuzzer runtime not found"
fi
