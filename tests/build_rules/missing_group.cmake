# cmake -DVELORIX_REQUIRE_EVERY_TEST=ON|OFF -DMODULE=.../VelorixTestGroups.cmake -P missing_group.cmake
include(${MODULE})
velorix_test_group_missing("example group" "example package not found")
