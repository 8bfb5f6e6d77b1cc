# Cross build for 64-bit ARM Linux with Debian's compilers (package
# g++-aarch64-linux-gnu), tests run under qemu-user (package qemu-user):
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64 -j 2 && ctest --test-dir build-arm64 -LE large
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's C and C++ libraries, where Debian's cross packages put them.
set(OPWALK_AARCH64_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${OPWALK_AARCH64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under qemu's user-mode emulator, which takes the dynamic loader and
# the shared libraries from that root (-L).
find_program(OPWALK_QEMU NAMES qemu-aarch64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(OPWALK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OPWALK_QEMU} -L ${OPWALK_AARCH64_ROOT})
endif()
