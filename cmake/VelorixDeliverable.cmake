# The deliverable as a user installs it, and the check of its boundary.
#
# Install layout (component "module"): <prefix>/velorix/<module file> and
# <prefix>/velorix/res/, the folder a user copies into the host's plug-in
# folder. The module file is velorix.xdl64 on Windows, VelorixR2025.xlib on
# macOS and velorix.so in the Linux test build. On Linux the folder goes to
# <prefix>/plugins/velorix/ instead, where velorix-render (component "tool",
# <prefix>/bin/) looks for it, as in the build tree.
#
# The ctest "module_boundary" reads the module file's export table (and on
# Windows its import table): it must export exactly c4d_main and g_maxon and,
# on Windows, import nothing but system DLLs. "module_imports" holds every
# import to source/module_imports.txt.

if(NOT TARGET velorix_module)
  return()
endif()

# A MODULE library is a LIBRARY artefact everywhere, with no import library
# on Windows; install --strip strips it.
if(WIN32 OR APPLE)
  set(module_destination velorix)
else()
  set(module_destination plugins/velorix)
endif()
install(TARGETS velorix_module LIBRARY DESTINATION ${module_destination} COMPONENT module
        RUNTIME DESTINATION ${module_destination} COMPONENT module)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/ DESTINATION ${module_destination}/res
        COMPONENT module PATTERN "CMakeLists.txt" EXCLUDE)

if(NOT VELORIX_BUILD_TESTS)
  return()
endif()

if(WIN32)
  find_program(VELORIX_OBJDUMP NAMES ${VELORIX_CROSS_TRIPLE}-objdump objdump)
  set(boundary_format pe)
  set(boundary_tool ${VELORIX_OBJDUMP})
elseif(APPLE)
  find_program(VELORIX_MACHO_OBJDUMP NAMES llvm-objdump llvm-objdump-14 objdump)
  set(boundary_format macho)
  set(boundary_tool ${VELORIX_MACHO_OBJDUMP})
else()
  find_program(VELORIX_NM NAMES ${VELORIX_CROSS_TRIPLE}-nm nm)
  set(boundary_format elf)
  set(boundary_tool ${VELORIX_NM})
endif()

if(boundary_tool)
  add_test(NAME module_boundary
           COMMAND ${CMAKE_COMMAND} -DFORMAT=${boundary_format} -DTOOL=${boundary_tool}
                   -DMODULE=$<TARGET_FILE:velorix_module> -P ${PROJECT_SOURCE_DIR}/cmake/CheckModuleBoundary.cmake)
  set_tests_properties(module_boundary PROPERTIES LABELS "cross;boundary")
else()
  message(STATUS "module_boundary: no symbol tool found, check skipped")
endif()

# The ctest "module_imports": what the module takes from outside itself is
# only the C functions of source/module_imports.txt. A sanitizer build's
# module also imports the sanitizer's runtime, so there the check is off.
if(WIN32)
  set(imports_tool ${VELORIX_OBJDUMP})
elseif(APPLE)
  find_program(VELORIX_MACHO_NM NAMES llvm-nm llvm-nm-14 nm)
  set(imports_tool ${VELORIX_MACHO_NM})
else()
  set(imports_tool ${VELORIX_NM})
endif()
if(imports_tool AND NOT VELORIX_SANITIZE)
  add_test(NAME module_imports
           COMMAND ${CMAKE_COMMAND} -DFORMAT=${boundary_format} -DTOOL=${imports_tool}
                   -DMODULE=$<TARGET_FILE:velorix_module>
                   -DALLOWED=${PROJECT_SOURCE_DIR}/source/module_imports.txt
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckModuleImports.cmake)
  set_tests_properties(module_imports PROPERTIES LABELS "cross;boundary")
endif()

# Fused multiply-adds would change results in the last bit between
# platforms: aarch64 compilers fuse unless told not to, and an x86-64 kernel
# built for a newer processor could use FMA instructions. This ctest looks
# for any fused instruction in the module and in the tool (which holds the
# host library).
if(NOT APPLE AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|x86_64|AMD64|amd64)$")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(fma_arch aarch64)
  else()
    set(fma_arch x86_64)
  endif()
  find_program(VELORIX_DISASSEMBLER NAMES ${VELORIX_CROSS_TRIPLE}-objdump objdump)
  set(fma_files $<TARGET_FILE:velorix_module>)
  if(TARGET velorix-render)
    list(APPEND fma_files $<TARGET_FILE:velorix-render>)
  endif()
  if(VELORIX_DISASSEMBLER)
    add_test(NAME no_fused_multiply_add
             COMMAND ${CMAKE_COMMAND} -DARCH=${fma_arch} -DOBJDUMP=${VELORIX_DISASSEMBLER}
                     "-DFILES=${fma_files}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckNoFusedMultiplyAdd.cmake)
    set_tests_properties(no_fused_multiply_add PROPERTIES LABELS "cross;boundary")
  endif()
endif()
