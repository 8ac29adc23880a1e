# Cross builds only: GoogleTest built from Debian's source package
# (googletest, /usr/src/googletest) with the target's compiler, since Debian
# ships gtest libraries for the build machine only. Defines the usual
# GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main.

set(VELORIX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")

if(NOT TARGET gtest)
  if(NOT EXISTS ${VELORIX_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE "no GoogleTest sources at ${VELORIX_GOOGLETEST_SOURCE} (Debian package googletest)")
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${VELORIX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
endif()

# Older spellings that FindGTest also offers.
if(NOT TARGET GTest::GTest)
  add_library(GTest::GTest INTERFACE IMPORTED GLOBAL)
  target_link_libraries(GTest::GTest INTERFACE gtest)
endif()
if(NOT TARGET GTest::Main)
  add_library(GTest::Main INTERFACE IMPORTED GLOBAL)
  target_link_libraries(GTest::Main INTERFACE gtest_main)
endif()

# CMake's own FindGTest includes GoogleTest (gtest_discover_tests and the
# variables it needs in the calling directory); so does this stand-in.
include(GoogleTest)

set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)
set(GTest_VERSION 1.12.1)
set(GTEST_LIBRARIES GTest::gtest)
set(GTEST_MAIN_LIBRARIES GTest::gtest_main)
set(GTEST_BOTH_LIBRARIES GTest::gtest GTest::gtest_main)
set(GMOCK_LIBRARIES GTest::gmock)
