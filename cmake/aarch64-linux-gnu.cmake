# Cross build for 64-bit Arm with Debian's cross compiler and the arm64 libraries installed
# through multiarch (scripts/setup.sh). Test binaries run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch keeps arm64 libraries in /usr/lib/aarch64-linux-gnu beside the native ones, so
# pkg-config must read only their .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Some arm64 .pc files name the multiarch header folder; given as -isystem it would come before
# the cross compiler's own C library headers and mix the two.
set(ENV{PKG_CONFIG_SYSTEM_INCLUDE_PATH} /usr/include:/usr/include/aarch64-linux-gnu)

# The arm64 loader and libraries are installed on the host, so qemu needs no sysroot flag.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
