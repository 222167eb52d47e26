#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, and the arm64
# cross toolchain with the arm64 builds of the libraries (through multiarch) for the emulated
# arm64 test run.
# Idempotent: prints nothing and changes nothing when all of them are present.
set -euo pipefail

tools=(
  cmake ninja-build g++ pkg-config ccache
  clang libclang-rt-14-dev
  bc time
)
# Libraries the build links or the tests use: installed natively and for arm64.
libraries=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libdrm-dev libudev-dev libzimg-dev libyuv-dev libsoxr-dev libde265-dev
  libopus-dev libflac-dev libvorbis-dev libmpg123-dev libmp3lame-dev libfaad-dev libvo-aacenc-dev
  libopenh264-dev libx264-dev libvpx-dev libdav1d-dev libaom-dev libx265-dev
  libpng-dev libjpeg-dev zlib1g-dev
)
# Test peers, installed without their recommendations.
# qemu-system-x86 boots the guest with the kernel's virtual devices (vkms, vicodec) for the runs
# against them; x265 and GStreamer's x264enc (in -ugly) make the H.264 and HEVC test streams; the
# codec libraries' own tools check our decoders and encoders.
peers=(sox gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly mediainfo qemu-system-x86 x265 opus-tools flac lame vpx-tools
  dav1d aom-tools vorbis-tools)
# The arm64 run: a cross compiler, qemu-user, and the libraries for arm64 (benchmarks stay native).
cross_tools=(g++-aarch64-linux-gnu qemu-user)
cross_libraries=()
for lib in "${libraries[@]}"; do
  [ "$lib" = libbenchmark-dev ] || cross_libraries+=("$lib:arm64")
done

missing() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}

mapfile -t need < <(missing "${tools[@]}" "${libraries[@]}")
mapfile -t need_peers < <(missing "${peers[@]}")
mapfile -t need_cross < <(missing "${cross_tools[@]}" "${cross_libraries[@]}")
[ ${#need[@]} -eq 0 ] && [ ${#need_peers[@]} -eq 0 ] && [ ${#need_cross[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${need[*]} ${need_peers[*]} ${need_cross[*]}" >&2
  echo "Install them as root first: sudo scripts/setup.sh" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#need_cross[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
apt-get update -qq >/dev/null
[ ${#need[@]} -eq 0 ] || apt-get install -y -qq "${need[@]}" >/dev/null
[ ${#need_peers[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${need_peers[@]}" >/dev/null
# The arm64 run is skipped, saying so, where the archive has no arm64 packages.
if [ ${#need_cross[@]} -gt 0 ] &&
   ! apt-get install -y -qq --no-install-recommends "${need_cross[@]}" >/dev/null 2>&1; then
  echo "setup: the arm64 cross toolchain could not be installed; the arm64 tests will be skipped" >&2
fi
