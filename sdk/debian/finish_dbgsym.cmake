# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS):
# CPack's debug-symbol packages (.ddeb) list their files in md5sums under
# the absolute staging path, and have no documentation directory. Each is
# rebuilt with md5sums relative to its root and, as Debian's own -dbgsym
# packages have it, /usr/share/doc/<package>-dbgsym a link to the
# directory of the package it belongs to (which it depends on).
set(ddebs)
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "\\.ddeb$")
    list(APPEND ddebs ${file})
  endif()
endforeach()
if(NOT ddebs)
  file(GLOB ddebs "${CPACK_PACKAGE_DIRECTORY}/*.ddeb")
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(ddeb IN LISTS ddebs)
  set(root "${ddeb}.d")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND ${DPKG_DEB} -R "${ddeb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS "${root}/DEBIAN/control" package_line REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" package "${package_line}")
  string(REGEX REPLACE "-dbgsym$" "" owner "${package}")
  file(STRINGS "${root}/DEBIAN/md5sums" sums)
  set(fixed "")
  foreach(line IN LISTS sums)
    string(REGEX REPLACE "^([0-9a-f]+)  .*/(usr/lib/debug/.*)$" "\\1  \\2" line "${line}")
    string(APPEND fixed "${line}\n")
  endforeach()
  file(MAKE_DIRECTORY "${root}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${root}/usr/share/doc/${package}" SYMBOLIC)
  file(WRITE "${root}/DEBIAN/md5sums" "${fixed}")
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b "${root}" "${ddeb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
