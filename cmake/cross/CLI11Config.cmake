# Cross builds only: CLI11 (header-only) from the build machine's package.
include(${CMAKE_CURRENT_LIST_DIR}/VelorixHeaderOnly.cmake)
velorix_header_only_package(CLI11::CLI11 CLI)
set(CLI11_FOUND TRUE)
