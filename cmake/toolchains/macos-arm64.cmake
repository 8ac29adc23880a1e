# macOS arm64 build of VelorixR2025.xlib on a Mac, with Apple's own compiler
# (Xcode or the Command Line Tools). Not a cross build on an Apple silicon
# Mac: the tests run natively there.
#
#   cmake --preset macos-arm64 && cmake --build --preset macos-arm64
#
# The module accepts host API level 2025200 and above (VELORIX_API_LEVEL's
# default on APPLE). Contraction stays off through cmake/VelorixCompile.cmake,
# as on every platform.

set(CMAKE_OSX_ARCHITECTURES arm64 CACHE STRING "Build for Apple silicon only")
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "Oldest macOS the module loads on")

# Only c4d_main and g_maxon leave the module; VX_EXPORT marks them.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
