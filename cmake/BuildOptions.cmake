# Compile and link settings for the project's own targets. Everything goes
# through target properties; global flags stay as the user set them.

# Warnings as errors, and arithmetic exactly as written: the transform's
# result is defined to the bit, so no contraction into FMA and no fast-math.
function(bc_own_code target)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual
    -Wundef -Wformat=2
    -ffp-contract=off -fno-fast-math)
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
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# A loadable filter module: exports only what `version_script` names and
# needs nothing beyond the C library at load time.
function(bc_filter_module target version_script)
  bc_module_code(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${version_script}"
    "LINKER:--no-undefined"
    "LINKER:--as-needed"
    "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack")
endfunction()
