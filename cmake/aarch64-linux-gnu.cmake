# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu) against a sysroot
# of the target's libraries: a copy of a board's / (its /lib and /usr), or the one `make test-arm64` makes.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVEMO_ARM64_SYSROOT=/path/to/sysroot ...
# With qemu-aarch64 on the host (Debian qemu-user), the tests and the build's own generators run under it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT VEMO_ARM64_SYSROOT AND DEFINED ENV{VEMO_ARM64_SYSROOT})
  set(VEMO_ARM64_SYSROOT "$ENV{VEMO_ARM64_SYSROOT}")
endif()
set(VEMO_ARM64_SYSROOT "${VEMO_ARM64_SYSROOT}" CACHE PATH "root folder of the arm64 libraries and headers to build against")
if(NOT IS_DIRECTORY "${VEMO_ARM64_SYSROOT}")
  message(FATAL_ERROR "VEMO_ARM64_SYSROOT='${VEMO_ARM64_SYSROOT}' is not a folder: pass -DVEMO_ARM64_SYSROOT=<root "
                      "of the arm64 libraries> (scripts/arm64-sysroot.sh makes one from Debian's arm64 packages)")
endif()
# The compiler checks (try_compile) read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEMO_ARM64_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${VEMO_ARM64_SYSROOT}")

# Libraries, headers and packages from the sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config reads the sysroot's .pc files alone and prefixes their paths with the sysroot.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${VEMO_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VEMO_ARM64_SYSROOT}/usr/lib/pkgconfig:${VEMO_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VEMO_ARM64_SYSROOT}")

# User-mode emulation with the sysroot as the target's /: the loader, libc and every library come from it.
find_program(VEMO_QEMU_AARCH64 qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(VEMO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VEMO_QEMU_AARCH64};-L;${VEMO_ARM64_SYSROOT}")
endif()
