# SPDX-License-Identifier: MIT
# Install rules and packaging: the library with its SONAME links, the public headers, the
# command-line tools, the CMake package (find_package(OOBELauncher) gives the target
# OOBELauncher::oobelauncher) and the pkg-config file oobelauncher.pc.
#
# The installed tree has the layout of the build tree (lib/, bin/, share/oobelauncher/), so
# an installed library finds its resources at <folder of the library>/../share/oobelauncher
# without any setting. That is why the library goes to "lib" under every prefix: a
# multiarch subfolder such as lib/x86_64-linux-gnu would put the resources out of reach.
include(CMakePackageConfigHelpers)

set(OOBE_INSTALL_LIBDIR lib)
set(OOBE_INSTALL_BINDIR bin)
set(OOBE_INSTALL_INCLUDEDIR include/oobelauncher)
set(OOBE_INSTALL_DATADIR share/oobelauncher)
set(OOBE_INSTALL_CMAKEDIR ${OOBE_INSTALL_LIBDIR}/cmake/OOBELauncher)
set(OOBE_INSTALL_PKGCONFIGDIR ${OOBE_INSTALL_LIBDIR}/pkgconfig)

# The folder settings of GNUInstallDirs are not used; say so rather than ignore them without
# a word. A multiarch folder can still list the library: a link there to
# lib/liboobelauncher.so.1 works, because the library resolves links to find its own file.
foreach(kind LIBDIR BINDIR DATADIR INCLUDEDIR)
  set(fixed_lib lib)
  set(fixed_bin bin)
  set(fixed_data share)
  set(fixed_include include)
  string(TOLOWER ${kind} short)
  string(REPLACE "dir" "" short ${short})
  set(fixed ${fixed_${short}})
  set(asked "${CMAKE_INSTALL_${kind}}")
  if(asked STREQUAL "" OR asked STREQUAL fixed OR asked STREQUAL "${CMAKE_INSTALL_PREFIX}/${fixed}")
    continue()
  endif()
  message(WARNING
    "CMAKE_INSTALL_${kind} is '${asked}', but this project installs into <prefix>/${fixed} "
    "whatever it says: the installed tree keeps the layout of the build tree (lib/, bin/, "
    "share/oobelauncher/, include/oobelauncher/), because the library finds its dictionaries "
    "at <folder of the library>/../share/oobelauncher and the installed programs find the "
    "library at $ORIGIN/../lib. To list the library in a multiarch folder, add a link there "
    "to <prefix>/lib/liboobelauncher.so.1.")
endforeach()

# The library: liboobelauncher.so.1.0.0, the SONAME link liboobelauncher.so.1 and the
# development link liboobelauncher.so. Its public headers are installed flat in
# include/oobelauncher, so hosts include them by bare name, as the library's own sources do
# ("oobe_launcher.h"); include/ is on the path too, so that <oobelauncher/oobe_launcher.h>
# works under every prefix and not only under one the compiler searches anyway.
install(TARGETS oobelauncher
  EXPORT OOBELauncherTargets
  LIBRARY DESTINATION ${OOBE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${OOBE_INSTALL_INCLUDEDIR} include)

# Public headers only: the top of each subsystem folder. Private code (launcher/src/,
# lexvana/lib/, platform/) stays out.
file(GLOB OOBE_PUBLIC_HEADERS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/launcher/*.h
  ${PROJECT_SOURCE_DIR}/utility/*.h
  ${PROJECT_SOURCE_DIR}/lexvana/*.h)
install(FILES ${OOBE_PUBLIC_HEADERS} ${OOBE_GENERATED_INCLUDE_DIR}/oobelauncher_version.h
  DESTINATION ${OOBE_INSTALL_INCLUDEDIR})

# The tools that users of the library run. The OOBE stand-in of the tests is not one.
foreach(tool oobe-launch ldct)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${OOBE_INSTALL_BINDIR})
  endif()
endforeach()

# The CMake package. Paths inside it are relative to where it is installed, so a staged
# (DESTDIR) or moved tree works as well as the prefix it was built for.
install(EXPORT OOBELauncherTargets
  NAMESPACE OOBELauncher::
  FILE OOBELauncherTargets.cmake
  DESTINATION ${OOBE_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/OOBELauncherConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/OOBELauncherConfig.cmake
  INSTALL_DESTINATION ${OOBE_INSTALL_CMAKEDIR}
  PATH_VARS OOBE_INSTALL_DATADIR)
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/cmake/OOBELauncherConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/cmake/OOBELauncherConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/OOBELauncherConfigVersion.cmake
  DESTINATION ${OOBE_INSTALL_CMAKEDIR})

# pkg-config: the file locates the prefix from its own folder (pcfiledir), for the same
# reason.
configure_file(${CMAKE_CURRENT_LIST_DIR}/oobelauncher.pc.in
  ${CMAKE_BINARY_DIR}/cmake/oobelauncher.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/oobelauncher.pc DESTINATION ${OOBE_INSTALL_PKGCONFIGDIR})

# make uninstall: removes the files that the last `cmake --install` of this build tree
# listed in install_manifest.txt, under the same DESTDIR (the manifest holds the paths
# without it), and the project's own folders that it leaves empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the files listed in install_manifest.txt"
  VERBATIM)
