# SPDX-License-Identifier: MIT
# Where things go: the install folders of GNUInstallDirs (CMAKE_INSTALL_LIBDIR and the rest,
# relative to the prefix or absolute) and a build tree laid out as the installed tree.
#
# The library finds its resources (the dictionaries) relative to its own file. The path from
# the library's folder to the resource folder is therefore worked out here, once, from
# CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_DATADIR, and built into the library
# (OOBE_RESOURCES_FROM_LIBDIR: "../share/oobelauncher" for lib/ and share/,
# "../../share/oobelauncher" for the multiarch lib/x86_64-linux-gnu). The build tree puts the
# library and the resources in the same places relative to each other, so the build tree and
# an installed tree both work without any setting.
include(GNUInstallDirs)

set(OOBE_INSTALL_FULL_RESOURCEDIR ${CMAKE_INSTALL_FULL_DATADIR}/oobelauncher)
cmake_path(SET oobe_full_libdir NORMALIZE "${CMAKE_INSTALL_FULL_LIBDIR}")
cmake_path(SET oobe_full_resourcedir NORMALIZE "${OOBE_INSTALL_FULL_RESOURCEDIR}")
cmake_path(SET oobe_full_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" oobe_full_libdir "${oobe_full_libdir}")
string(REGEX REPLACE "(.)/$" "\\1" oobe_full_resourcedir "${oobe_full_resourcedir}")
string(REGEX REPLACE "(.)/$" "\\1" oobe_full_prefix "${oobe_full_prefix}")
file(RELATIVE_PATH OOBE_RESOURCES_FROM_LIBDIR "${oobe_full_libdir}" "${oobe_full_resourcedir}")
if(OOBE_RESOURCES_FROM_LIBDIR STREQUAL "")
  message(FATAL_ERROR "CMAKE_INSTALL_DATADIR/oobelauncher (${oobe_full_resourcedir}) is the "
                      "library folder CMAKE_INSTALL_LIBDIR itself; give them different folders.")
endif()

# The build tree mirrors both folders below the deepest folder they share: the prefix when
# both are inside it (build/lib and build/share/oobelauncher by default), else their common
# ancestor (an absolute CMAKE_INSTALL_LIBDIR outside the prefix).
function(oobe_inside base path outvar)
  cmake_path(IS_PREFIX base "${path}" NORMALIZE inside)
  set(${outvar} ${inside} PARENT_SCOPE)
endfunction()
oobe_inside("${oobe_full_prefix}" "${oobe_full_libdir}" lib_inside)
oobe_inside("${oobe_full_prefix}" "${oobe_full_resourcedir}" resources_inside)
set(oobe_layout_base "${oobe_full_prefix}")
if(NOT lib_inside OR NOT resources_inside)
  set(oobe_layout_base "${oobe_full_libdir}")
  while(TRUE)
    oobe_inside("${oobe_layout_base}" "${oobe_full_resourcedir}" shared)
    if(shared)
      break()
    endif()
    cmake_path(GET oobe_layout_base PARENT_PATH oobe_layout_base)
  endwhile()
endif()
file(RELATIVE_PATH OOBE_BUILD_LIBDIR "${oobe_layout_base}" "${oobe_full_libdir}")
file(RELATIVE_PATH OOBE_BUILD_RESOURCEDIR "${oobe_layout_base}" "${oobe_full_resourcedir}")

# The build tree: lib/ (or the multiarch lib/<triplet>/) for the library, bin/ for the
# programs, share/oobelauncher/ for the resources.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${OOBE_BUILD_LIBDIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${OOBE_BUILD_LIBDIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(OOBE_SHARE_DIR ${CMAKE_BINARY_DIR}/${OOBE_BUILD_RESOURCEDIR})
# Programs of the build tree find the library through $ORIGIN, so a copy of bin/, lib/ and
# share/ elsewhere works as the build tree does.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
