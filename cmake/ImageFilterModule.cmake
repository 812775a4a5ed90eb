# Building image-filter modules: the functions a module author calls after
# find_package(ImageFilter), and that this project's own module is built
# with too.
#
#   image_filter_add_module(<name> SOURCES <files>... [VERSION_SCRIPT <file>])
#       A loadable module <name>.so (no "lib" prefix) that exports only
#       CreateInstance, needs nothing but the C library at load time and
#       carries the usual hardening: position independent, hidden
#       visibility, no exceptions or RTTI (so no C++ runtime library), stack
#       protector, _FORTIFY_SOURCE in optimised builds, full RELRO, no
#       executable stack, no undefined symbols left open.
#
#   image_filter_add_validation_test(<name> [ARGS <validate options>...])
#       A CTest test "<name>.validate" that runs `filterhost validate` on the
#       module target <name>.
#
# Variables read:
#   IMAGE_FILTER_MODULE_SANITIZED  set when the build uses sanitizers: their
#                                  runtime lives in the host executable, so
#                                  undefined symbols are allowed, and their
#                                  checks replace _FORTIFY_SOURCE.
include_guard(GLOBAL)

# Compile settings of all code that ends up inside a module.
function(image_filter_module_compile_options target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -fstack-protector-strong)
  # Checked libc calls where sizes are known. Needs optimisation (glibc
  # warns at -O0).
  if(NOT IMAGE_FILTER_MODULE_SANITIZED)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
endfunction()

# Link settings of a loadable module: the export list, the runtime pieces a
# module defines itself instead of needing the C++ runtime library, and the
# hardening flags.
function(image_filter_module_link_options target version_script)
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${version_script})
  target_link_libraries(${target} PRIVATE ImageFilter::module_support)
  # The tables of abstract classes refer to __cxa_pure_virtual only weakly,
  # which would not pull the support archive's definition in and would
  # leave the module importing it from the C++ runtime.
  target_link_options(${target} PRIVATE "LINKER:--undefined=__cxa_pure_virtual")
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${version_script}"
    "LINKER:--as-needed"
    "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack")
  if(NOT IMAGE_FILTER_MODULE_SANITIZED)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

function(image_filter_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 MODULE "" "VERSION_SCRIPT" "SOURCES")
  if(NOT MODULE_SOURCES)
    message(FATAL_ERROR "image_filter_add_module(${name}): no SOURCES given")
  endif()
  if(NOT MODULE_VERSION_SCRIPT)
    set(MODULE_VERSION_SCRIPT "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/image_filter_module.map")
  endif()
  add_library(${name} MODULE ${MODULE_SOURCES})
  target_link_libraries(${name} PRIVATE ImageFilter::contract)
  image_filter_module_compile_options(${name})
  image_filter_module_link_options(${name} ${MODULE_VERSION_SCRIPT})
endfunction()

function(image_filter_add_validation_test name)
  cmake_parse_arguments(PARSE_ARGV 1 VALIDATE "" "" "ARGS")
  if(NOT TARGET ImageFilter::filterhost)
    message(FATAL_ERROR "image_filter_add_validation_test(${name}): filterhost is not part of this SDK")
  endif()
  add_test(NAME ${name}.validate
    COMMAND $<TARGET_FILE:ImageFilter::filterhost> validate ${VALIDATE_ARGS} $<TARGET_FILE:${name}>)
endfunction()
