# Compile settings shared by every target of the project.

# Results that must match to the bit on every platform depend on no fused
# multiply-add: contraction is off everywhere, for every compiler.
if(MSVC)
  add_compile_options(/fp:precise)
else()
  add_compile_options(-ffp-contract=off)
endif()

if(VELORIX_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "VELORIX_SANITIZE is not supported with MSVC")
  endif()
  add_compile_options(-fsanitize=${VELORIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELORIX_SANITIZE})
endif()

# Warnings for the project's own targets (not for third-party code).
function(velorix_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(VELORIX_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion -Wdouble-promotion)
    if(VELORIX_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
