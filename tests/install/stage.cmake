# SPDX-License-Identifier: MIT
# Run by CTest before the tests of the staged install: installs the build tree with DESTDIR
# into STAGE (its configured prefix and folders) and checks that it holds what a host and
# its build need and nothing private, in the folders configured, and that the installed
# programs carry no RUNPATH they do not need. The build tree's install_manifest.txt is left
# as it was. Also run on the multiarch build of multiarch.cmake.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/manifest_guard.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake)

set(stage ${STAGE})
oobe_staged_layout(${stage} ${INSTALL_PREFIX})
file(REMOVE_RECURSE ${stage})

oobe_manifest_set_aside()
oobe_run_step("cmake --install"
  ${CMAKE_COMMAND} -E env DESTDIR=${stage}
  ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${INSTALL_PREFIX})
oobe_manifest_restore(${WORK_DIR}/stage_manifest.txt)

file(GLOB shipped_sources RELATIVE ${SOURCE_DIR}/resources/OBLRes
     ${SOURCE_DIR}/resources/OBLRes/*/oobe_launcher.txt)
set(required
  ${STAGED_LIBDIR}/liboobelauncher.so ${STAGED_LIBDIR}/liboobelauncher.so.1
  ${STAGED_CMAKEDIR}/OOBELauncherConfig.cmake ${STAGED_PKGCONFIGDIR}/oobelauncher.pc)
foreach(header oobe_launcher.h OOBELauncherLocalizedStrings.h qev_utility.h
               quarbit_dictionary.h oobelauncher_version.h qev_cxx17.h)
  list(APPEND required ${STAGED_INCLUDEDIR}/${header})
endforeach()
foreach(source IN LISTS shipped_sources)
  get_filename_component(locale ${source} DIRECTORY)
  list(APPEND required ${STAGED_RESOURCEDIR}/OBLRes/${locale}/oobe_launcher.ldct)
endforeach()
string(REPLACE "," ";" expected_tools "${EXPECT_TOOLS}")
list(REMOVE_ITEM expected_tools "")
foreach(tool IN LISTS expected_tools)
  list(APPEND required ${STAGED_BINDIR}/${tool})
endforeach()
foreach(file IN LISTS required)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the staged install lacks ${file}")
  endif()
endforeach()
foreach(private platform.h LexvanaVersion.h)
  if(EXISTS ${STAGED_INCLUDEDIR}/${private})
    message(FATAL_ERROR "the private header ${private} was installed")
  endif()
endforeach()
file(READ_SYMLINK ${STAGED_LIBDIR}/liboobelauncher.so.1 soname_target)
if(NOT soname_target MATCHES "^liboobelauncher\\.so\\.1\\.")
  message(FATAL_ERROR "liboobelauncher.so.1 points at ${soname_target}")
endif()

# The interface of the installed library: SONAME liboobelauncher.so.MAJOR, every symbol it
# defines in a version node OOBELAUNCHER_MAJOR.MINOR (the first interface of this SONAME in
# OOBELAUNCHER_MAJOR.0), the flat interface with C linkage (unmangled names), and no copy of
# a standard library template among the exports.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(library ${STAGED_LIBDIR}/liboobelauncher.so.${major})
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

# RUNPATH: none in the library; in a tool that links it, the way from the tool's folder to the
# library folder, or none where the loader searches that folder anyway (LIBDIR_IS_SYSTEM);
# none in a tool built from the library's objects (ldct).
function(runpath_of file outvar)
  execute_process(COMMAND ${READELF} -W -d ${file} OUTPUT_VARIABLE dynamic)
  set(found "")
  if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^\n]*)\\]")
    set(found "${CMAKE_MATCH_2}")
  endif()
  set(${outvar} "${found}" PARENT_SCOPE)
endfunction()
file(RELATIVE_PATH lib_from_bin ${STAGED_BINDIR} ${STAGED_LIBDIR})
set(tool_runpath "$ORIGIN/${lib_from_bin}")
if(LIBDIR_IS_SYSTEM)
  set(tool_runpath "")
endif()
set(expected_runpaths "${library}|")
foreach(tool IN LISTS expected_tools)
  if(tool STREQUAL "oobe-launch")
    list(APPEND expected_runpaths "${STAGED_BINDIR}/${tool}|${tool_runpath}")
  else()
    list(APPEND expected_runpaths "${STAGED_BINDIR}/${tool}|")
  endif()
endforeach()
foreach(entry IN LISTS expected_runpaths)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(LENGTH entry n)
  set(expected "")
  if(n GREATER 1)
    list(GET entry 1 expected)
  endif()
  runpath_of(${file} runpath)
  if(NOT runpath STREQUAL expected)
    message(FATAL_ERROR "${file} has the RUNPATH '${runpath}', expected '${expected}'")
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
message(STATUS "staged install in ${STAGED_PREFIX}")
