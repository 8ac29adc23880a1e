# Cross builds only: module-mode find_package(GTest) lands here first.
include(${CMAKE_CURRENT_LIST_DIR}/GTestConfig.cmake)
