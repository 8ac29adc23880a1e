# cmake -DARCH=aarch64|x86_64 -DOBJDUMP=<objdump> -DFILES=<file;...> -P CheckNoFusedMultiplyAdd.cmake
#
# Fails when any of the files holds a fused multiply-add instruction: on
# aarch64 fmadd, fmsub, fnmadd, fnmsub and the vector fmla/fmls; on x86-64
# the FMA3 and FMA4 forms (vfmadd..., vfnmsub...), which a kernel built for a
# newer processor could bring in. With contraction off and no explicit fma
# in our code there must be none: one that slipped in would change results
# in the last bit against the other platforms.

cmake_minimum_required(VERSION 3.22)

foreach(var ARCH OBJDUMP FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckNoFusedMultiplyAdd: ${var} is not set")
  endif()
endforeach()

if(ARCH STREQUAL "aarch64")
  set(pattern "f(n?m(add|sub)|ml[as])")
elseif(ARCH STREQUAL "x86_64")
  set(pattern "vfn?m(add|sub)[a-z0-9]*")
else()
  message(FATAL_ERROR "CheckNoFusedMultiplyAdd: unknown ARCH ${ARCH}")
endif()

set(found "")
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no file ${file}")
  endif()
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${file}")
  endif()
  string(REGEX MATCHALL "\n[ \t]*[0-9a-f]+:[ \t]+${pattern}[ \t][^\n]*" hits "${dump}")
  list(LENGTH hits count)
  if(count GREATER 0)
    list(GET hits 0 first)
    string(STRIP "${first}" first)
    list(APPEND found "${file}: ${count} fused multiply-add instruction(s), first: ${first}")
  endif()
endforeach()
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "${found}")
endif()
message(STATUS "no fused multiply-add in: ${FILES}")
