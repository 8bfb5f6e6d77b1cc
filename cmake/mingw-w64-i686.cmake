# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers (package
# g++-mingw-w64-i686). Not tested here: 32-bit programs cannot run on the
# project's machines, so Wine cannot run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(OPWALK_MINGW_TRIPLE i686-w64-mingw32)
set(OPWALK_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
