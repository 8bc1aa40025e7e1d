# SPDX-License-Identifier: MIT
# Included by the install tests: where an install of the build tree puts each kind of file
# below a stage (DESTDIR), from the build's install folders INSTALL_LIBDIR, INSTALL_BINDIR,
# INSTALL_INCLUDEDIR and INSTALL_DATADIR (GNUInstallDirs' CMAKE_INSTALL_<dir>: relative to
# the prefix, such as lib or the multiarch lib/x86_64-linux-gnu, or absolute).

# oobe_staged_layout(STAGE PREFIX): sets STAGED_PREFIX, STAGED_LIBDIR, STAGED_BINDIR,
# STAGED_INCLUDEROOT (include/), STAGED_INCLUDEDIR (include/oobelauncher/),
# STAGED_RESOURCEDIR (share/oobelauncher/), STAGED_PKGCONFIGDIR and STAGED_CMAKEDIR, and
# STAGED_REL_<the same> relative to STAGED_PREFIX (for an absolute folder outside the prefix,
# a path with "..").
macro(oobe_staged_layout stage prefix)
  set(STAGED_PREFIX ${stage}${prefix})
  foreach(oobe_kind LIBDIR BINDIR INCLUDEDIR DATADIR)
    set(oobe_dir "${INSTALL_${oobe_kind}}")
    if(IS_ABSOLUTE "${oobe_dir}")
      set(oobe_dir "${stage}${oobe_dir}")
    else()
      set(oobe_dir "${STAGED_PREFIX}/${oobe_dir}")
    endif()
    set(STAGED_${oobe_kind} "${oobe_dir}")
  endforeach()
  set(STAGED_INCLUDEROOT ${STAGED_INCLUDEDIR})
  set(STAGED_INCLUDEDIR ${STAGED_INCLUDEROOT}/oobelauncher)
  set(STAGED_RESOURCEDIR ${STAGED_DATADIR}/oobelauncher)
  set(STAGED_PKGCONFIGDIR ${STAGED_LIBDIR}/pkgconfig)
  set(STAGED_CMAKEDIR ${STAGED_LIBDIR}/cmake/OOBELauncher)
  foreach(oobe_kind LIBDIR BINDIR INCLUDEROOT INCLUDEDIR RESOURCEDIR PKGCONFIGDIR CMAKEDIR)
    file(RELATIVE_PATH STAGED_REL_${oobe_kind} ${STAGED_PREFIX} ${STAGED_${oobe_kind}})
  endforeach()
endmacro()

# The environment in which pkg-config reads the staged oobelauncher.pc as a host built for
# the stage sees it: the stage as the system root (the file names the real prefix), with the
# system folders kept (they are the stage's, not the machine's).
macro(oobe_staged_pkg_config_env stage outvar)
  set(${outvar} PKG_CONFIG_PATH=${STAGED_PKGCONFIGDIR}
      PKG_CONFIG_SYSROOT_DIR=${stage} PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
      PKG_CONFIG_ALLOW_SYSTEM_LIBS=1)
endmacro()
