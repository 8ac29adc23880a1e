# Cross build for Windows x86-64 with Debian's mingw-w64 (POSIX threads
# flavour, so std::thread and std::mutex work), producing velorix.xdl64,
# velorix-render.exe and the test programs. Tests run under wine through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake --preset windows        (or -DCMAKE_TOOLCHAIN_FILE=<this file>)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELORIX_CROSS_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VELORIX_CROSS_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELORIX_CROSS_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELORIX_CROSS_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${VELORIX_CROSS_TRIPLE}-gcc-ar-posix ${VELORIX_CROSS_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${VELORIX_CROSS_TRIPLE}-gcc-ranlib-posix ${VELORIX_CROSS_TRIPLE}-ranlib)
find_program(VELORIX_OBJDUMP NAMES ${VELORIX_CROSS_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELORIX_CROSS_TRIPLE})

# The runtime (libgcc, libstdc++, winpthread) goes into every binary, so the
# module and the programs need no DLL beyond the system's.
set(VELORIX_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VELORIX_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VELORIX_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VELORIX_STATIC_RUNTIME}")

find_program(VELORIX_WINE NAMES wine wine64)
if(VELORIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELORIX_WINE})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
