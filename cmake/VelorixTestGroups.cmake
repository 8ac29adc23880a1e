# A test group that needs a package the machine lacks is left out with a
# note, so that a developer's build still configures. CI configures with
# VELORIX_REQUIRE_EVERY_TEST=ON, where the same gap stops the configure:
# a group must not vanish from CI without anyone seeing it.
#
#   velorix_test_group_missing(GROUP WHAT)   GROUP: what is left out;
#                                            WHAT: what is missing, and where from
function(velorix_test_group_missing group what)
  if(VELORIX_REQUIRE_EVERY_TEST AND NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "${group}: ${what} (VELORIX_REQUIRE_EVERY_TEST is ON)")
  endif()
  message(STATUS "${group}: ${what}, not registered")
endfunction()
