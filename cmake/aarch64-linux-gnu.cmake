# Cross build for Debian arm64 (aarch64) with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 -dev packages installed beside the
# host's (dpkg --add-architecture arm64; apt-get install libusb-1.0-0-dev:arm64 ...):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DEYESHARE_EMULATOR=OFF
#
# Headers come from /usr/include (multiarch), libraries and pkg-config files
# from /usr/lib/aarch64-linux-gnu, the C library from the cross toolchain's
# /usr/aarch64-linux-gnu. Programs built here run on this machine through
# qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), which is how CTest runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64 modules")

# The cross C library first, then the multiarch folders of the arm64 -dev
# packages (searched through CMAKE_LIBRARY_ARCHITECTURE under /usr). Tools
# (programs) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs run on the arm64 C library of the multiarch packages
# (libc6:arm64, which every arm64 -dev package brings): its loader is
# /lib/ld-linux-aarch64.so.1 and it finds the arm64 libraries through the
# host's loader configuration. qemu's -L with the cross toolchain's C library
# folder is not used: with it, qemu 7.2 hangs in the first pthread_create.
find_program(EYESHARE_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(EYESHARE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EYESHARE_QEMU_AARCH64})
endif()
