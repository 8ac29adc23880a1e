# Cross build for aarch64 Linux with Debian's cross compiler. The programs
# run under qemu-user (no binfmt registration needed): their results must be
# bit-identical to the x86-64 build, which catches any fused multiply-add or
# other platform-dependent arithmetic that slips past -ffp-contract=off.
#
#   cmake --preset aarch64        (or -DCMAKE_TOOLCHAIN_FILE=<this file>)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELORIX_CROSS_TRIPLE aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${VELORIX_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELORIX_CROSS_TRIPLE}-g++ REQUIRED)
find_program(VELORIX_OBJDUMP NAMES ${VELORIX_CROSS_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELORIX_CROSS_TRIPLE})

find_program(VELORIX_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(VELORIX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELORIX_QEMU} -L /usr/${VELORIX_CROSS_TRIPLE})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
