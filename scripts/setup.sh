#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: prints nothing and changes nothing when all of them are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libdrm-dev libudev-dev libzimg-dev
  clang libclang-rt-14-dev
  bc time
)
# Test peers, installed without their recommendations.
peers=(sox gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly mediainfo)

missing() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}

mapfile -t need < <(missing "${packages[@]}")
mapfile -t need_peers < <(missing "${peers[@]}")
[ ${#need[@]} -eq 0 ] && [ ${#need_peers[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${need[*]} ${need_peers[*]}" >&2
  echo "Install them as root first: sudo scripts/setup.sh" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
[ ${#need[@]} -eq 0 ] || apt-get install -y -qq "${need[@]}" >/dev/null
[ ${#need_peers[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${need_peers[@]}" >/dev/null
