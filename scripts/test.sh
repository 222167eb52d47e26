#!/usr/bin/env bash
# Sets up, builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them all,
# then builds the threaded tests with ThreadSanitizer and runs those again, runs the fuzz targets
# for a fixed number of inputs, and builds for arm64 and runs every test again under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
# A sanitizer report aborts the test that caused it, which fails the run.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The guest with the kernel's virtual drivers, where a copy of shared/ sits beside the checkout;
# the tests that boot it skip, saying so, without it.
if [ -z "${ZM_VM_DIR:-}" ] && [ -x ../shared/vm/run-vm ]; then
  ZM_VM_DIR=$(cd ../shared/vm && pwd)
  export ZM_VM_DIR
fi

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

# The arm64 build, its tests run under qemu-user (end-to-end runs of the arm64 zembra included).
# Release with the project's own assertions, which stay on: the sanitizers are too slow emulated.
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null &&
   PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig pkg-config --exists libdrm libudev zimg; then
  arm64=build/arm64
  cmake -S . -B "$arm64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null
  ninja -C "$arm64" -j "$jobs"
  ctest --test-dir "$arm64" --output-on-failure -j "$jobs" "$@"
else
  echo "arm64 run skipped: the aarch64 cross toolchain, qemu-user or the arm64 libraries are missing"
fi
