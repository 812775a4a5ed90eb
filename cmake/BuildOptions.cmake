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

include(${CMAKE_CURRENT_LIST_DIR}/ImageFilterModule.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TestTimeouts.cmake)
if(BC_SANITIZE)
  set(IMAGE_FILTER_MODULE_SANITIZED ON)
endif()

# Code of our own that ends up inside a filter module: our warnings plus the
# module settings every module author gets (ImageFilterModule.cmake).
function(bc_module_code target)
  bc_own_code(${target})
  image_filter_module_compile_options(${target})
endfunction()

# A loadable filter module of our own (the test fixtures): exports only what
# `version_script` names and needs nothing beyond the C library at load time.
function(bc_filter_module target version_script)
  bc_module_code(${target})
  image_filter_module_link_options(${target} ${version_script})
endfunction()
