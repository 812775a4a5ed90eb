# cpack -G DEB: the installation as the packages a distribution would make
# of it, one per CMake install component, always for the prefix /usr (the
# libraries, the tool, pkg-config and the CMake package all find their
# files relative to where they lie, whatever prefix the build was
# configured for):
#
#   libimage-filter1      runtime: the C host library, the image-files
#                         library, the brightness_contrast module and its manifest
#   image-filter-tools    tools: filterhost, its man page and bash completion
#   libimage-filter-dev   development: headers, archives, CMake and pkg-config files
#   python3-image-filter  python: the Python package
#
# Binaries are stripped; their debug information goes into -dbgsym
# packages (.ddeb). Each package carries the copyright file and the
# Debian changelog; Depends come from dpkg-shlibdeps plus the packages'
# own relations.
set(IMAGE_FILTER_PACKAGE_MAINTAINER "image-filter developers <image-filter@example.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(image_filter_packages
    runtime libimage-filter1
    tools image-filter-tools
    development libimage-filter-dev
    python python3-image-filter)

# The changelog as Debian keeps it: compressed, and the same bytes on every build.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
               @ONLY)
find_program(IMAGE_FILTER_GZIP gzip REQUIRED)
execute_process(COMMAND ${IMAGE_FILTER_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)

set(components)
while(image_filter_packages)
  list(POP_FRONT image_filter_packages component package)
  list(APPEND components ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          RENAME changelog.Debian.gz COMPONENT ${component})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME image-filter)
set(CPACK_PACKAGE_VENDOR "image-filter developers")
set(CPACK_PACKAGE_CONTACT "${IMAGE_FILTER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IMAGE_FILTER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish_dbgsym.cmake)


set(version "${PROJECT_VERSION}-1")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# shlibs for the packages built against the libraries, and the loader's
# cache refreshed by a trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
   "image-filter host libraries and the brightness-contrast module
The C host library loads image-filter modules (shared libraries exporting
CreateInstance) and drives their filters; the image-files library reads and
writes images as filterhost does. The brightness-contrast module adjusts
24-bit images exactly to the bit; its manifest describes its parameters.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libimage-filter1 (= ${version})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
   "command-line host of image-filter modules
filterhost applies a module to images in PNG, JPEG, BMP, TIFF, WebP and the
other formats it reads, prints and decodes settings records, validates
modules against the contract and lists the installed ones.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libimage-filter1 (= ${version}), image-filter-tools (= ${version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
   "image-filter module SDK and host library headers
The contract header, the module support archive, the C and C++ host
libraries' headers, the CMake package (image_filter_add_module) and
pkg-config files for building modules and hosts, and the manifest schema.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= 3.9), python3-numpy, libimage-filter1 (= ${version})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
   "Python package for image-filter modules
image_filter runs image-filter modules over NumPy arrays, and
image_filter.batch processes many image files on a Dask cluster.")
include(CPack)
