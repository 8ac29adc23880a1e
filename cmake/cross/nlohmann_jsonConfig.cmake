# Cross builds only: nlohmann_json (header-only) from the build machine's package.
include(${CMAKE_CURRENT_LIST_DIR}/VelorixHeaderOnly.cmake)
velorix_header_only_package(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_FOUND TRUE)
