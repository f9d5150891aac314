# Cross-builds for aarch64 with Debian's cross compiler (crossbuild-essential-arm64) against the
# arm64 packages of htslib and GoogleTest (libhts-dev:arm64, libgtest-dev:arm64); test programs
# run under qemu-user. scripts/ci-aarch64.sh installs all of it and uses this file:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Programs the tests run (bcftools, bgzip) are the build machine's unless named on the command line.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# pkg-config reads the arm64 .pc files only (htslib.pc of libhts-dev:arm64).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and GoogleTest's listing of their tests) run through qemu-user, with / as the
# root where the arm64 loader and libraries are found: no binfmt registration is needed.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L /)
