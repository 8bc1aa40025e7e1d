# SPDX-License-Identifier: MIT
# Run by CTest: installs the build tree into a stage of its own (DESTDIR, and a prefix
# that exists nowhere else, so a lost DESTDIR could touch nothing real), runs the build's
# `uninstall` target with the same DESTDIR, and checks that every file the install put is
# gone, the project's own folders with them, while a file of someone else in a shared
# folder stays. The build tree's install_manifest.txt is left as it was.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/manifest_guard.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake)

set(WORK_DIR ${WORK_DIR}/uninstall)
set(stage ${WORK_DIR}/stage)
set(prefix_in_stage /oobe-uninstall-test/usr)
oobe_staged_layout(${stage} ${prefix_in_stage})
set(prefix ${stage})
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${STAGED_INCLUDEROOT}/other_package.h "/* not ours */\n")
file(WRITE ${STAGED_PKGCONFIGDIR}/other_package.pc "Name: other\n")

oobe_manifest_set_aside()
oobe_run_step("cmake --install"
  ${CMAKE_COMMAND} -E env DESTDIR=${stage}
  ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix_in_stage})
file(STRINGS ${oobe_manifest} installed)
list(LENGTH installed count)
if(count LESS 10 OR NOT EXISTS ${STAGED_LIBDIR}/liboobelauncher.so.1)
  oobe_fail("the install put ${count} files:\n${installed}")
endif()
oobe_run_step("the uninstall target"
  ${CMAKE_COMMAND} -E env DESTDIR=${stage}
  ${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall)
oobe_manifest_restore("")

file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT left)
set(others ${STAGED_INCLUDEROOT}/other_package.h ${STAGED_PKGCONFIGDIR}/other_package.pc)
list(TRANSFORM others REPLACE "^${stage}/" "")
list(SORT others)
if(NOT left STREQUAL others)
  message(FATAL_ERROR "after uninstall the stage still holds:\n${left}")
endif()
foreach(folder ${STAGED_INCLUDEDIR} ${STAGED_RESOURCEDIR} ${STAGED_CMAKEDIR})
  if(EXISTS ${folder})
    message(FATAL_ERROR "uninstall left the folder ${folder}")
  endif()
endforeach()
message(STATUS "uninstall removed the ${count} installed files and the project's folders")
