# Building image-filter modules: the functions a module author calls after
# find_package(ImageFilter), and that this project's own module is built
# with too.
#
#   image_filter_add_module(<name> SOURCES <files>...
#                           [MANIFEST <file.json>] [VERSION_SCRIPT <file>]
#                           [DESTINATION <dir>] [COMPONENT <component>] [NO_INSTALL])
#       A loadable module <name>.so (no "lib" prefix) that exports only
#       CreateInstance, needs nothing but the C library at load time and
#       carries the usual hardening: position independent, hidden
#       visibility, no exceptions or RTTI (so no C++ runtime library), stack
#       protector, _FORTIFY_SOURCE in optimised builds, full RELRO, no
#       executable stack, no undefined symbols left open.
#       MANIFEST: the module's manifest, copied beside the built module as
#       <name>.json (hosts read it there, in the build tree too) and
#       installed beside it.
#       VERSION_SCRIPT: the linker's export list instead of the SDK's (which
#       exports CreateInstance alone).
#       `cmake --install` puts the module (and its manifest) into DESTINATION,
#       by default IMAGE_FILTER_PLUGINDIR (where hosts find modules by
#       name), as COMPONENT (default "runtime"); NO_INSTALL leaves it out.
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

# Copies `manifest` beside the built module `target` as <base name>.json.
# The copy runs after every link, and a changed manifest relinks the module.
function(image_filter_module_manifest target manifest)
  get_filename_component(manifest "${manifest}" ABSOLUTE)
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "image_filter_add_module(${target}): no manifest ${manifest}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${manifest}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${manifest}"
            "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.json"
    VERBATIM)
endfunction()

function(image_filter_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 MODULE "NO_INSTALL"
                        "VERSION_SCRIPT;MANIFEST;DESTINATION;COMPONENT" "SOURCES")
  if(NOT MODULE_SOURCES)
    message(FATAL_ERROR "image_filter_add_module(${name}): no SOURCES given")
  endif()
  if(MODULE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "image_filter_add_module(${name}): unknown arguments ${MODULE_UNPARSED_ARGUMENTS}")
  endif()
  if(MODULE_VERSION_SCRIPT)
    get_filename_component(MODULE_VERSION_SCRIPT "${MODULE_VERSION_SCRIPT}" ABSOLUTE)
  else()
    set(MODULE_VERSION_SCRIPT "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/image_filter_module.map")
  endif()
  add_library(${name} MODULE ${MODULE_SOURCES})
  target_link_libraries(${name} PRIVATE ImageFilter::contract)
  image_filter_module_compile_options(${name})
  image_filter_module_link_options(${name} ${MODULE_VERSION_SCRIPT})
  if(MODULE_MANIFEST)
    image_filter_module_manifest(${name} "${MODULE_MANIFEST}")
  endif()
  if(MODULE_NO_INSTALL)
    return()
  endif()
  if(NOT MODULE_DESTINATION)
    if(IMAGE_FILTER_PLUGINDIR)
      set(MODULE_DESTINATION "${IMAGE_FILTER_PLUGINDIR}")
    else()
      include(GNUInstallDirs)
      set(MODULE_DESTINATION "${CMAKE_INSTALL_LIBDIR}/image-filter")
    endif()
  endif()
  if(NOT MODULE_COMPONENT)
    set(MODULE_COMPONENT runtime)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION "${MODULE_DESTINATION}" COMPONENT ${MODULE_COMPONENT})
  if(MODULE_MANIFEST)
    get_filename_component(manifest "${MODULE_MANIFEST}" ABSOLUTE)
    get_target_property(base ${name} OUTPUT_NAME)
    if(NOT base)
      set(base ${name})
    endif()
    install(FILES "${manifest}" DESTINATION "${MODULE_DESTINATION}"
            RENAME "${base}.json" COMPONENT ${MODULE_COMPONENT})
  endif()
endfunction()

function(image_filter_add_validation_test name)
  cmake_parse_arguments(PARSE_ARGV 1 VALIDATE "" "" "ARGS")
  if(NOT TARGET ImageFilter::filterhost)
    message(FATAL_ERROR "image_filter_add_validation_test(${name}): filterhost is not part of this SDK")
  endif()
  add_test(NAME ${name}.validate
    COMMAND $<TARGET_FILE:ImageFilter::filterhost> validate ${VALIDATE_ARGS} $<TARGET_FILE:${name}>)
endfunction()
