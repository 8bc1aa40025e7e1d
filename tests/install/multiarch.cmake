# SPDX-License-Identifier: MIT
# Run by CTest: the library and the tools as a distribution builds them, in a build tree of
# their own (WORK_DIR/build): prefix /usr, the multiarch library folder lib/<triplet>, no
# tests, and none of the test suite's packages to be found (GoogleTest, Google Benchmark,
# zlib, expat), with the system's default compilers (the distribution's, whatever the build
# tree of the tests uses) and no flags from the environment, so that what the build does by
# itself shows. The install tests (stage.cmake, staged_install.cmake) then run on it, and:
#   MODE=build      configures and builds it; the configure must succeed without a word of
#                   warning.
#   MODE=hardening  hardening-check (Debian's devscripts) on the installed library and
#                   tools: stack protector, _FORTIFY_SOURCE, full RELRO with immediate
#                   binding, PIE, control-flow protection.
cmake_minimum_required(VERSION 3.25)

set(build ${WORK_DIR}/build)

if(MODE STREQUAL "build")
  file(REMOVE_RECURSE ${build})
  set(missing "")
  foreach(package GTest GMock benchmark ZLIB EXPAT)
    list(APPEND missing -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS
            --unset=LDFLAGS --unset=CC --unset=CXX
      ${CMAKE_COMMAND} --no-warn-unused-cli -S ${SOURCE_DIR} -B ${build}
      -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=${INSTALL_LIBDIR}
      -DBUILD_TESTING=OFF ${missing}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err MATCHES "CMake (Warning|Deprecation)")
    message(FATAL_ERROR "configuring the library and the tools alone (BUILD_TESTING=OFF, "
                        "no GoogleTest, no Google Benchmark) with ${INSTALL_LIBDIR} gave "
                        "status ${rc}:\n${out}\n${err}")
  endif()
  include(ProcessorCount)
  ProcessorCount(jobs)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${jobs}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the library and the tools failed (${rc}):\n${out}\n${err}")
  endif()
  foreach(file ${INSTALL_LIBDIR}/liboobelauncher.so.1 share/oobelauncher/OBLRes bin/ldct)
    if(NOT EXISTS ${build}/${file})
      message(FATAL_ERROR "the build tree lacks ${file}: it does not mirror the install")
    endif()
  endforeach()
  message(STATUS "library and tools built for /usr/${INSTALL_LIBDIR} in ${build}")

elseif(MODE STREQUAL "hardening")
  find_program(HARDENING_CHECK hardening-check)
  if(NOT HARDENING_CHECK)
    message(FATAL_ERROR "hardening-check is missing (Debian package devscripts)")
  endif()
  set(files ${STAGE}/usr/${INSTALL_LIBDIR}/liboobelauncher.so.1)
  string(REPLACE "," ";" tools "${EXPECT_TOOLS}")
  list(REMOVE_ITEM tools "")
  foreach(tool IN LISTS tools)
    list(APPEND files ${STAGE}/usr/bin/${tool})
  endforeach()

  # Control-flow protection marks a program only when every object linked in has the mark.
  # When the system's own start files lack it, no program can have it; then our objects
  # are checked for it instead and hardening-check leaves it out.
  set(probe ${WORK_DIR}/cf-probe)
  # The C compiler the build used.
  file(STRINGS ${build}/CMakeCache.txt compiler REGEX "^CMAKE_C_COMPILER:")
  string(REGEX REPLACE "^[^=]*=" "" probe_compiler "${compiler}")
  file(WRITE ${probe}.c "int main(void) { return 0; }\n")
  find_program(READELF readelf REQUIRED)
  set(options "")
  execute_process(COMMAND ${probe_compiler} -fcf-protection -O2 ${probe}.c -o ${probe}
                  RESULT_VARIABLE rc ERROR_QUIET)
  execute_process(COMMAND ${READELF} -n ${probe} OUTPUT_VARIABLE notes ERROR_QUIET)
  if(NOT rc EQUAL 0)
    # Not x86: there is no such protection to ask for.
    list(APPEND options --nocfprotection)
  elseif(NOT notes MATCHES "x86 feature: IBT, SHSTK")
    list(APPEND options --nocfprotection)
    file(GLOB_RECURSE objects ${build}/CMakeFiles/oobelauncher_objects.dir/*.o)
    list(LENGTH objects count)
    set(unmarked "")
    foreach(object IN LISTS objects)
      execute_process(COMMAND ${READELF} -n ${object} OUTPUT_VARIABLE notes ERROR_QUIET)
      if(NOT notes MATCHES "x86 feature: IBT, SHSTK")
        list(APPEND unmarked ${object})
      endif()
    endforeach()
    if(count EQUAL 0 OR unmarked)
      message(FATAL_ERROR "of ${count} objects of the library, these lack the control-flow "
                          "protection mark:\n${unmarked}")
    endif()
    message(STATUS "the system's start files lack the control-flow protection mark, so no "
                   "program has it; all ${count} objects of the library do")
  endif()
  execute_process(COMMAND ${HARDENING_CHECK} ${options} ${files}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "hardening-check ${options} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "hardening-check ${options}:\n${out}")
else()
  message(FATAL_ERROR "MODE must be build or hardening, not '${MODE}'")
endif()
