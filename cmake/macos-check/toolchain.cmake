# Compile-and-export check of the macOS arm64 module on Linux (see compat.h):
# clang targets arm64-apple-macos11 against libc++ and the aarch64 glibc
# headers, ld64.lld links a Mach-O module against a text stub of libSystem
# that holds only the module's allowed imports. Only the module target can be built this way (nothing that
# needs the real macOS libraries links), and the file it makes is a check,
# never a module to ship. .ci/macos-check.sh drives it.

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_SYSTEM_VERSION 20.0) # Darwin 20: macOS 11

set(VELORIX_LLVM_VERSION 14)
find_program(CMAKE_C_COMPILER NAMES clang-${VELORIX_LLVM_VERSION} REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-${VELORIX_LLVM_VERSION} REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-${VELORIX_LLVM_VERSION} REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-${VELORIX_LLVM_VERSION} REQUIRED)
find_program(VELORIX_LD64 NAMES ld64.lld-${VELORIX_LLVM_VERSION} ld64.lld REQUIRED)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-${VELORIX_LLVM_VERSION} true)

set(VELORIX_MACOS_TARGET arm64-apple-macos11)
set(CMAKE_C_COMPILER_TARGET ${VELORIX_MACOS_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${VELORIX_MACOS_TARGET})
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(CMAKE_OSX_SYSROOT /)

# Nothing can be linked into an executable here.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(VELORIX_LIBCXX_INCLUDE /usr/lib/llvm-${VELORIX_LLVM_VERSION}/include/c++/v1)
set(VELORIX_LIBC_INCLUDE /usr/aarch64-linux-gnu/include)
set(VELORIX_MACOS_COMPAT ${CMAKE_CURRENT_LIST_DIR}/compat.h)
# include/ holds the few Darwin-only headers that libc++ asks for.
set(VELORIX_MACOS_STUBS ${CMAKE_CURRENT_LIST_DIR}/include)
set(VELORIX_MACOS_C_INCLUDES "-isystem ${VELORIX_MACOS_STUBS} -isystem ${VELORIX_LIBC_INCLUDE}")
set(CMAKE_C_FLAGS_INIT "${VELORIX_MACOS_C_INCLUDES} -include ${VELORIX_MACOS_COMPAT}")
set(CMAKE_CXX_FLAGS_INIT
    "-stdlib=libc++ -nostdinc++ -isystem ${VELORIX_LIBCXX_INCLUDE} ${VELORIX_MACOS_C_INCLUDES} -include ${VELORIX_MACOS_COMPAT}")

# -mlinker-version makes the driver pass -platform_version, which ld64.lld
# requires.
# Linked against the project's text stub of libSystem (source/CMakeLists.txt
# writes it from source/module_imports.txt): every import must resolve there,
# by two-level namespace; nothing is left for dynamic lookup.
set(VELORIX_MACOS_LIBSYSTEM_STUB ON)
set(VELORIX_MACOS_LINK
    "-fuse-ld=${VELORIX_LD64} -mlinker-version=711 -nostdlib -Wno-unused-command-line-argument")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VELORIX_MACOS_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VELORIX_MACOS_LINK}")

set(CMAKE_FIND_ROOT_PATH ${VELORIX_LIBC_INCLUDE}/..)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
