# SPDX-License-Identifier: MIT
# Run by CTest on the staged install (stage.cmake): builds the hosts of hosts/ and the
# README's example against the staged CMake package, in a C-only project as C89 and C99 and
# in a C and C++ project also as C++14, C++17 and C++20, all with -Wall -Wextra
# -pedantic-errors -Wwrite-strings -Werror, and runs them. A C++14 target comes out as
# C++17: the package's cxx_std_17 raises it.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/host_sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake)
oobe_staged_layout(${STAGE} ${INSTALL_PREFIX})

set(WORK_DIR ${WORK_DIR}/hosts-cmake)
oobe_host_sources(${WORK_DIR}/sources)
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")
string(REPLACE "." "\\." version "${VERSION}")

foreach(kind c-only all)
  set(c_only OFF)
  if(kind STREQUAL "c-only")
    set(c_only ON)
  endif()
  set(build ${WORK_DIR}/${kind})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/hosts -B ${build}
      -DHOST_SOURCES=${WORK_DIR}/sources -DC_ONLY=${c_only} -DCMAKE_PREFIX_PATH=${STAGED_PREFIX}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${HOST_FLAGS}" "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS} ${HOST_LINK_FLAGS}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the ${kind} hosts failed:\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} -j 4
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${kind} hosts failed:\n${out}\n${err}")
  endif()
endforeach()

set(c ${WORK_DIR}/c-only)
set(all ${WORK_DIR}/all)
foreach(build ${c} ${all})
  oobe_check_host(${build}/readme_c90 1 "^liboobelauncher ${version}: 1\n$")
  oobe_check_host(${build}/readme_c99 1 "^liboobelauncher ${version}: 1\n$")
  oobe_check_host(${build}/c_host_c90 0 "^C 1989\nC host: library ${version}, ok\n$")
  oobe_check_host(${build}/c_host_c99 0 "^C 199901\nC host: library ${version}, ok\n$")
endforeach()
foreach(case "14;201703" "17;201703" "20;202002")
  list(GET case 0 standard)
  list(GET case 1 value)
  oobe_check_host(${all}/readme_cxx${standard} 1 "^liboobelauncher ${version}: 1\n$")
  oobe_check_host(${all}/c_host_cxx${standard} 0
                  "^C\\+\\+ ${value}L?\nC\\+\\+ host: library ${version}, ok\n$")
  oobe_check_host(${all}/cxx_host_cxx${standard} 0 "^C\\+\\+ ${value}L? host: .*: ok\n$")
endforeach()
message(STATUS "C89, C99, C++14 (as C++17), C++17 and C++20 hosts built through CMake and run")
