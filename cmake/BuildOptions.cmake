# Compile and link settings for the project's own targets. Everything goes
# through target properties; global flags stay as the user set them.

# Sanitizers for every target of our own, as a list of -fsanitize= names,
# e.g. "address;undefined" or "thread". Clang's "undefined" includes
# float-cast-overflow; GCC's does not, so with GCC name it as well. Any
# error stops the program: a sanitizer finding fails its test instead of
# scrolling past in a log.
# The vptr check is left out: it needs RTTI, which filter classes do not
# have by design (their typeinfo does not exist to link against).
set(BC_SANITIZE "" CACHE STRING "Sanitizers for the project's own code (list of -fsanitize= names)")

# Warnings as errors, and arithmetic exactly as written: the transform's
# result is defined to the bit, so no contraction into FMA and no fast-math.
function(bc_own_code target)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual
    -Wundef -Wformat=2
    -ffp-contract=off -fno-fast-math)
  if(BC_SANITIZE)
    list(JOIN BC_SANITIZE "," sanitizers)
    target_compile_options(${target} PRIVATE
      -fsanitize=${sanitizers} -fno-sanitize=vptr -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${sanitizers} -fno-sanitize=vptr)
  endif()
  # The usual switch for code that relaxes checks only a fuzzer needs
  # relaxed (checksums that mutations would always break).
  if(BC_BUILD_FUZZERS)
    target_compile_definitions(${target} PRIVATE FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  endif()
endfunction()

# Code that ends up inside a filter module: position independent, nothing
# visible unless marked, and no C++ runtime (no exceptions, no RTTI), so the
# module loads into hosts built with any C++ standard library.
function(bc_module_code target)
  bc_own_code(${target})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fstack-protector-strong)
  # Checked libc calls where sizes are known. Needs optimisation (glibc
  # warns at -O0), and is left out under sanitizers, which check every
  # access themselves.
  if(NOT BC_SANITIZE)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
endfunction()

# A loadable filter module: exports only what `version_script` names and
# needs nothing beyond the C library at load time.
function(bc_filter_module target version_script)
  bc_module_code(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${version_script})
  target_link_libraries(${target} PRIVATE filter_module_runtime)
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${version_script}"
    "LINKER:--as-needed"
    "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack")
  # A sanitized module calls into the sanitizer runtime, which only the
  # host executable carries; the plain build proves nothing is left open.
  if(NOT BC_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
