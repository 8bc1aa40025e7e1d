# SPDX-License-Identifier: MIT
# Run by CTest: configures the project afresh with the folder settings a packager passes
# (GNUInstallDirs' CMAKE_INSTALL_<dir>) and checks that a folder the install will not use
# is warned about, by name, while the folders it does use pass without a word, also when
# given as absolute paths under the prefix.
cmake_minimum_required(VERSION 3.25)

set(build ${WORK_DIR}/install-dirs)
file(REMOVE_RECURSE ${build})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DOOBE_BUILD_TESTS=OFF -DOOBE_BUILD_BENCH=OFF -DOOBE_BUILD_FUZZ=OFF
    -DCMAKE_INSTALL_PREFIX=/opt/oobe
    -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu
    -DCMAKE_INSTALL_BINDIR=bin
    -DCMAKE_INSTALL_INCLUDEDIR=/opt/oobe/include
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${build})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed (${rc}):\n${out}\n${err}")
endif()
string(REGEX MATCHALL "CMake Warning[^\n]*:\n  [^\n]*" warnings "${err}")
string(REPLACE "\n " "" err_joined "${err}")
if(NOT warnings MATCHES "CMAKE_INSTALL_LIBDIR is 'lib/x86_64-linux-gnu'"
   OR NOT err_joined MATCHES "installs +into +<prefix>/lib "
   OR err MATCHES "CMAKE_INSTALL_(BINDIR|INCLUDEDIR|DATADIR)")
  message(FATAL_ERROR "expected one warning, about CMAKE_INSTALL_LIBDIR only; configure "
                      "said:\n${err}")
endif()
message(STATUS "a multiarch CMAKE_INSTALL_LIBDIR is warned about; lib, bin and include are not")
