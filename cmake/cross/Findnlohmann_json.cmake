include(${CMAKE_CURRENT_LIST_DIR}/nlohmann_jsonConfig.cmake)
