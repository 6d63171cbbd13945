# SPDX-License-Identifier: MIT
# 32-bit ARM Linux (hard float) with Debian's cross compiler; expat and
# GoogleTest come from the :armhf packages through multiarch, and the
# programs built here run under qemu-arm user emulation, so ctest works on
# the build machine.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(TAVRELONIX_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${TAVRELONIX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRELONIX_CROSS_TRIPLE}-g++)

# The cross sysroot holds libc; multiarch puts the armhf development
# packages under / (lib/arm-linux-gnueabihf). Searching only the sysroot
# misses expat, so search both but never the host's programs' libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRELONIX_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without this the host's pkg-config hands out the amd64 expat.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAVRELONIX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot's own glibc first: through the host's ld.so.cache a program
# would mix it with libc6:armhf, and thread creation then crashes.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${TAVRELONIX_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${TAVRELONIX_CROSS_TRIPLE}/lib)
