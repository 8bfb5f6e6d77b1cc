# What the MinGW-w64 toolchain files share; OPWALK_MINGW_TRIPLE names the target.
#
# The -posix compilers use the POSIX thread model (winpthreads): GoogleTest
# needs std::mutex, which the win32 thread model lacks.
set(CMAKE_C_COMPILER ${OPWALK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OPWALK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OPWALK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OPWALK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables that run on a Windows machine with no MinGW runtime installed:
# libgcc, libstdc++ and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GCC does not keep the stack 32- or 64-byte aligned on Windows, so an AVX or
# AVX-512 spill with an aligned move can fault. The assembler turns aligned
# vector moves into unaligned ones (binutils 2.38 and later), which cost the
# same on aligned data.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Tests run under Wine: the loader named by OPWALK_WINE_NAMES on PATH, or in
# /usr/lib/wine where Debian puts it when only the wine64 package is installed.
find_program(OPWALK_WINE NAMES ${OPWALK_WINE_NAMES} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(OPWALK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OPWALK_WINE})
endif()
