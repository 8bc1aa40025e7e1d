# SPDX-License-Identifier: MIT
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

# The interface of the installed library: SONAME liboobelauncher.so.MAJOR, every symbol it
# defines in a version node OOBELAUNCHER_MAJOR.MINOR (the first interface of this SONAME in
# OOBELAUNCHER_MAJOR.0), the flat interface with C linkage (unmangled names), and no copy of
# a standard library template among the exports.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(library ${prefix}/lib/liboobelauncher.so.${major})
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -W -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[liboobelauncher\\.so\\.${major}\\]")
  message(FATAL_ERROR "the SONAME of ${library} is not liboobelauncher.so.${major}:\n${dynamic}")
endif()
execute_process(COMMAND ${READELF} -W --dyn-syms ${library} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
string(REPLACE "\n" ";" symbols "${symbols}")
set(defined "")
set(outside "")
foreach(line IN LISTS symbols)
  # "  12: 0000000000011dd0     8 FUNC    GLOBAL DEFAULT   14 OOBE_GetVersion@@OOBELAUNCHER_1.0"
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9a-fx]+ [A-Z_]+ +(GLOBAL|WEAK) +[A-Z]+ +([0-9]+|ABS) ([^ ]+)$")
    set(name "${CMAKE_MATCH_3}")
    if(name MATCHES "^OOBELAUNCHER_[0-9]+\\.[0-9]+$")
      continue()  # the node itself
    endif()
    list(APPEND defined "${name}")
    if(NOT name MATCHES "@@OOBELAUNCHER_${major}\\.[0-9]+$" OR name MATCHES "^_Z(N|NK|T[VIS])?St")
      list(APPEND outside "${name}")
    endif()
  endif()
endforeach()
list(LENGTH defined count)
if(count LESS 50 OR outside)
  message(FATAL_ERROR "${library} defines ${count} symbols; outside the nodes "
                      "OOBELAUNCHER_${major}.* or of the standard library:\n${outside}")
endif()
foreach(c_name halvo_oobe_launcher OOBE_GetVersion OOBE_SetAlertPresenter qev_checksum gArgs)
  if(NOT "${c_name}@@OOBELAUNCHER_${major}.0" IN_LIST defined)
    message(FATAL_ERROR "${library} does not export ${c_name} (C linkage) in OOBELAUNCHER_${major}.0")
  endif()
endforeach()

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
