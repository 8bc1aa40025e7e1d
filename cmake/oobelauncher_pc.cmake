# SPDX-License-Identifier: MIT
# Run at install time (OOBELauncherInstall.cmake): writes oobelauncher.pc for the prefix the
# install goes to, CMAKE_INSTALL_PREFIX then (cmake --install --prefix may name another one
# than the configure did), with absolute folders, so that pkg-config drops the ones the
# compiler and the linker search anyway.
#   OOBE_PC_LIBDIR, OOBE_PC_INCLUDEDIR, OOBE_PC_DATADIR  the install folders as configured
#   OOBE_PC_TEMPLATE, OOBE_PC_OUTPUT, PROJECT_VERSION
#
# pkg-config --define-prefix replaces the prefix by the folder two levels above the file
# (<prefix>/lib/pkgconfig), and every variable that starts with the old prefix with it. With
# the library in lib/ (or any folder one level below the prefix) the folders follow
# ${prefix}, and a moved tree is found where it is. Otherwise (the multiarch
# lib/x86_64-linux-gnu, or an absolute folder) that folder would be wrong, so the folders
# are written out and the prefix comes after them, where its replacement changes none.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
set(relocatable TRUE)
if(IS_ABSOLUTE "${OOBE_PC_INCLUDEDIR}" OR IS_ABSOLUTE "${OOBE_PC_DATADIR}" OR
   NOT OOBE_PC_LIBDIR MATCHES "^[^/]+$" OR OOBE_PC_LIBDIR MATCHES "^\\.\\.?$")
  set(relocatable FALSE)
endif()
set(folders "")
if(relocatable)
  string(APPEND folders "prefix=${prefix}\n" "exec_prefix=\${prefix}\n")
  foreach(kind LIBDIR INCLUDEDIR DATADIR)
    string(TOLOWER ${kind} name)
    set(base "\${prefix}")
    if(kind STREQUAL "LIBDIR")
      set(base "\${exec_prefix}")
    endif()
    string(APPEND folders "${name}=${base}/${OOBE_PC_${kind}}\n")
  endforeach()
  set(OOBE_PC_PREFIX_LAST "")
else()
  foreach(kind LIBDIR INCLUDEDIR DATADIR)
    string(TOLOWER ${kind} name)
    set(dir "${OOBE_PC_${kind}}")
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${prefix}/${dir}")
    endif()
    cmake_path(SET dir NORMALIZE "${dir}")
    string(APPEND folders "${name}=${dir}\n")
  endforeach()
  set(OOBE_PC_PREFIX_LAST "# The prefix comes last: pkg-config --define-prefix must not move the folders above.\nprefix=${prefix}\nexec_prefix=\${prefix}\n")
endif()
set(OOBE_PC_FOLDERS "${folders}")
configure_file("${OOBE_PC_TEMPLATE}" "${OOBE_PC_OUTPUT}" @ONLY)
