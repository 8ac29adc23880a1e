# Settings shared by the cross toolchains: search only the target's sysroot
# for libraries, headers and packages, and let cmake/cross/ stand in for the
# third-party packages that Debian ships for the build machine only
# (GoogleTest from its source package, CLI11 and nlohmann_json header-only).

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(VELORIX_CROSS_PACKAGES ${CMAKE_CURRENT_LIST_DIR}/../cross ABSOLUTE)
list(PREPEND CMAKE_MODULE_PATH ${VELORIX_CROSS_PACKAGES})
list(REMOVE_DUPLICATES CMAKE_MODULE_PATH)
foreach(pkg GTest CLI11 nlohmann_json)
  set(${pkg}_DIR ${VELORIX_CROSS_PACKAGES} CACHE PATH "Stand-in package for cross builds")
endforeach()
