# SPDX-License-Identifier: MIT
# Install rules and packaging: the library with its SONAME links, the public headers, the
# command-line tools, the CMake package (find_package(OOBELauncher) gives the target
# OOBELauncher::oobelauncher) and the pkg-config file oobelauncher.pc.
#
# Every folder comes from GNUInstallDirs (CMAKE_INSTALL_LIBDIR, the multiarch
# lib/x86_64-linux-gnu included, CMAKE_INSTALL_BINDIR, _INCLUDEDIR, _DATADIR, _MANDIR; each
# relative to the prefix or absolute). The library finds its resources through the path
# between CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_DATADIR built into it
# (OOBELauncherLayout.cmake). The pkg-config file and the CMake package belong to the
# architecture, so they go below the library folder.
include(CMakePackageConfigHelpers)

set(OOBE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(OOBE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(OOBE_INSTALL_INCLUDEROOT ${CMAKE_INSTALL_INCLUDEDIR})
set(OOBE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/oobelauncher)
set(OOBE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/oobelauncher)
set(OOBE_INSTALL_CMAKEDIR ${OOBE_INSTALL_LIBDIR}/cmake/OOBELauncher)
set(OOBE_INSTALL_PKGCONFIGDIR ${OOBE_INSTALL_LIBDIR}/pkgconfig)

# The library: liboobelauncher.so.1.0.0, the SONAME link liboobelauncher.so.1 and the
# development link liboobelauncher.so. Its public headers are installed flat in
# include/oobelauncher, so hosts include them by bare name, as the library's own sources do
# ("oobe_launcher.h"); include/ is on the path too, so that <oobelauncher/oobe_launcher.h>
# works under every prefix and not only under one the compiler searches anyway.
install(TARGETS oobelauncher
  EXPORT OOBELauncherTargets
  LIBRARY DESTINATION ${OOBE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${OOBE_INSTALL_INCLUDEDIR} ${OOBE_INSTALL_INCLUDEROOT})

# Public headers only: the top of each subsystem folder. Private code (launcher/src/,
# lexvana/lib/, platform/) stays out.
file(GLOB OOBE_PUBLIC_HEADERS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/launcher/*.h
  ${PROJECT_SOURCE_DIR}/utility/*.h
  ${PROJECT_SOURCE_DIR}/lexvana/*.h)
install(FILES ${OOBE_PUBLIC_HEADERS} ${OOBE_GENERATED_INCLUDE_DIR}/oobelauncher_version.h
  DESTINATION ${OOBE_INSTALL_INCLUDEDIR})

# The tools that users of the library run. The OOBE stand-in of the tests is not one.
# A tool that links the shared library finds it through a RUNPATH from its own folder to
# the library folder, unless that is a folder the loader searches anyway (/usr/lib/<triplet>
# under the prefix /usr). A tool built from the library's objects (ldct, which uses private
# interfaces) needs none.
file(RELATIVE_PATH oobe_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(oobe_tool_rpath "$ORIGIN/${oobe_lib_from_bin}")
set(OOBE_LIBDIR_IS_SYSTEM OFF)
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES OR
   CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
  set(OOBE_LIBDIR_IS_SYSTEM ON)
  set(oobe_tool_rpath "")
endif()
foreach(tool oobe-launch ldct)
  if(TARGET ${tool})
    get_target_property(links ${tool} LINK_LIBRARIES)
    if("oobelauncher" IN_LIST links OR "OOBELauncher::oobelauncher" IN_LIST links)
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "${oobe_tool_rpath}")
    else()
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "")
    endif()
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

# pkg-config: written at install (oobelauncher_pc.cmake says how), for the prefix of the
# install.
install(CODE "
  set(OOBE_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(OOBE_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(OOBE_PC_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(OOBE_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/oobelauncher.pc.in\")
  set(OOBE_PC_OUTPUT \"${CMAKE_BINARY_DIR}/cmake/oobelauncher.pc\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/oobelauncher_pc.cmake\")")
install(FILES ${CMAKE_BINARY_DIR}/cmake/oobelauncher.pc DESTINATION ${OOBE_INSTALL_PKGCONFIGDIR})

# make uninstall: removes the files that the last `cmake --install` of this build tree
# listed in install_manifest.txt, under the same DESTDIR (the manifest holds the paths
# without it), and the project's own folders that it leaves empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the files listed in install_manifest.txt"
  VERBATIM)
