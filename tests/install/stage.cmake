# Run by CTest before the tests of the staged install: installs the build tree with DESTDIR
# into WORK_DIR/stage (prefix /usr/local) and checks that it holds what a host and its
# build need and nothing private. The build tree's install_manifest.txt is left as it was.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/manifest_guard.cmake)

set(prefix_in_stage /usr/local)
set(stage ${WORK_DIR}/stage)
set(prefix ${stage}${prefix_in_stage})
file(REMOVE_RECURSE ${stage})

oobe_manifest_set_aside()
oobe_run_step("cmake --install"
  ${CMAKE_COMMAND} -E env DESTDIR=${stage}
  ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix_in_stage})
oobe_manifest_restore(${WORK_DIR}/stage_manifest.txt)

file(GLOB shipped_sources RELATIVE ${SOURCE_DIR}/resources/OBLRes
     ${SOURCE_DIR}/resources/OBLRes/*/oobe_launcher.txt)
set(required
  lib/liboobelauncher.so lib/liboobelauncher.so.1
  include/oobelauncher/oobe_launcher.h include/oobelauncher/OOBELauncherLocalizedStrings.h
  include/oobelauncher/qev_utility.h include/oobelauncher/quarbit_dictionary.h
  include/oobelauncher/oobelauncher_version.h include/oobelauncher/qev_cxx17.h
  lib/cmake/OOBELauncher/OOBELauncherConfig.cmake lib/pkgconfig/oobelauncher.pc)
foreach(source IN LISTS shipped_sources)
  get_filename_component(locale ${source} DIRECTORY)
  list(APPEND required share/oobelauncher/OBLRes/${locale}/oobe_launcher.ldct)
endforeach()
string(REPLACE "," ";" expected_tools "${EXPECT_TOOLS}")
foreach(tool IN LISTS expected_tools)
  list(APPEND required bin/${tool})
endforeach()
foreach(file IN LISTS required)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the staged install lacks ${file}")
  endif()
endforeach()
foreach(private platform.h LexvanaVersion.h)
  if(EXISTS ${prefix}/include/oobelauncher/${private})
    message(FATAL_ERROR "the private header ${private} was installed")
  endif()
endforeach()
file(READ_SYMLINK ${prefix}/lib/liboobelauncher.so.1 soname_target)
if(NOT soname_target MATCHES "^liboobelauncher\\.so\\.1\\.")
  message(FATAL_ERROR "liboobelauncher.so.1 points at ${soname_target}")
endif()

# The manifest lists exactly what was installed (make uninstall relies on it).
file(STRINGS ${WORK_DIR}/stage_manifest.txt listed)
file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(TRANSFORM present PREPEND /)
list(SORT listed)
list(SORT present)
if(NOT listed STREQUAL present)
  message(FATAL_ERROR "the install manifest lists\n${listed}\nbut the stage holds\n${present}")
endif()
message(STATUS "staged install in ${prefix}")
