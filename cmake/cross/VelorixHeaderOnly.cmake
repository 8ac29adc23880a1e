# Cross builds only: an interface target over a header-only library that
# Debian installs in /usr/include. Only that library's own directory is
# copied into the build tree and put on the include path, never /usr/include
# itself, whose other headers belong to the build machine.
function(velorix_header_only_package target)
  if(TARGET ${target})
    return()
  endif()
  set(stage ${CMAKE_BINARY_DIR}/_deps/include)
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "${target}: /usr/include/${entry} is missing")
    endif()
    file(COPY /usr/include/${entry} DESTINATION ${stage})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${stage})
endfunction()
