include(${CMAKE_CURRENT_LIST_DIR}/CLI11Config.cmake)
