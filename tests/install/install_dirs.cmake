# SPDX-License-Identifier: MIT
# Run by CTest: fresh configures of the project as a user or a packager makes them, each on
# a machine without the test suite's packages (GoogleTest, Google Benchmark, zlib, expat are
# not to be found), each of which must succeed without a word of warning:
#  - a plain configure (no BUILD_TESTING given) with flags in the environment: no tests or
#    benchmarks, the hardening flags in front of the environment's (which win), and the
#    resource folder at ../share/oobelauncher from the library's folder;
#  - BUILD_TESTING=OFF, OOBE_HARDENING=OFF and absolute install folders, the library folder
#    outside the prefix: no hardening flags, the path from the library's folder to the
#    resource folder worked out from the absolute folders, and a build tree that mirrors it.
cmake_minimum_required(VERSION 3.25)

set(missing "")
foreach(package GTest GMock benchmark ZLIB EXPAT)
  list(APPEND missing -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()

# configure(NAME ENV CMAKE-ARGS...): configures WORK_DIR/NAME; sets `commands` to the
# compile command of the library's image.cpp and `link` to the library's link command.
function(configure name env)
  set(build ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS ${env}
      ${CMAKE_COMMAND} --no-warn-unused-cli -S ${SOURCE_DIR} -B ${build}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${missing} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err MATCHES "CMake (Warning|Deprecation)")
    message(FATAL_ERROR "configuring ${name} (${ARGN}) on a machine without GoogleTest or "
                        "Google Benchmark gave status ${rc}:\n${out}\n${err}")
  endif()
  file(READ ${build}/compile_commands.json json)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(image "")
  foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    if(file MATCHES "/platform/linux/image\\.cpp$")
      string(JSON image GET "${json}" ${i} command)
    endif()
  endforeach()
  file(READ ${build}/CMakeFiles/oobelauncher.dir/link.txt link)
  file(STRINGS ${build}/CMakeCache.txt cache REGEX "^(BUILD_TESTING|OOBE_BUILD_BENCH):")
  set(commands "${image}" PARENT_SCOPE)
  set(link "${link}" PARENT_SCOPE)
  set(cache "${cache}" PARENT_SCOPE)
  file(REMOVE_RECURSE ${build})
endfunction()

function(expect what condition)
  if(NOT ${condition})
    message(FATAL_ERROR "${what}:\ncompile: ${commands}\nlink: ${link}\ncache: ${cache}")
  endif()
endfunction()

configure(plain "CXXFLAGS=-fno-stack-protector -O1;CFLAGS=-fno-stack-protector -O1;LDFLAGS=-Wl,-z,lazy")
string(FIND "${commands}" "-fstack-protector-strong" ours)
string(FIND "${commands}" "-fno-stack-protector" theirs)
string(FIND "${link}" "-Wl,-z,now" ours_link)
string(FIND "${link}" "-Wl,-z,lazy" theirs_link)
set(first_before_second FALSE)
if(ours GREATER -1 AND theirs GREATER ours AND ours_link GREATER -1 AND theirs_link GREATER ours_link)
  set(first_before_second TRUE)
endif()
expect("the hardening flags do not come before the environment's" first_before_second)
set(fortified FALSE)
if(commands MATCHES " -D_FORTIFY_SOURCE=2 " AND link MATCHES "-Wl,-z,relro")
  set(fortified TRUE)
endif()
expect("an optimized build is not fortified with full RELRO" fortified)
set(no_tests FALSE)
if("BUILD_TESTING:BOOL=OFF" IN_LIST cache AND "OOBE_BUILD_BENCH:BOOL=OFF" IN_LIST cache)
  set(no_tests TRUE)
endif()
expect("a plain configure builds the tests or the benchmarks" no_tests)
set(default_path FALSE)
if(commands MATCHES "OOBE_RESOURCES_FROM_LIBDIR=\\\\\"\\.\\./share/oobelauncher\\\\\"")
  set(default_path TRUE)
endif()
expect("lib/ and share/ give another path than ../share/oobelauncher" default_path)

configure(absolute "" -DBUILD_TESTING=OFF -DOOBE_HARDENING=OFF
  -DCMAKE_INSTALL_PREFIX=/opt/oobe -DCMAKE_INSTALL_LIBDIR=/srv/oobe/lib64
  -DCMAKE_INSTALL_DATADIR=/opt/oobe/data -DCMAKE_INSTALL_INCLUDEDIR=/opt/oobe/include)
set(plain_flags FALSE)
if(NOT commands MATCHES "stack-protector|_FORTIFY_SOURCE|cf-protection" AND
   NOT link MATCHES "-z,now|-z,relro")
  set(plain_flags TRUE)
endif()
expect("OOBE_HARDENING=OFF still hardens" plain_flags)
set(absolute_path FALSE)
if(commands MATCHES "OOBE_RESOURCES_FROM_LIBDIR=\\\\\"\\.\\./\\.\\./\\.\\./opt/oobe/data/oobelauncher\\\\\"" AND
   link MATCHES " -o srv/oobe/lib64/liboobelauncher\\.so")
  set(absolute_path TRUE)
endif()
expect("/srv/oobe/lib64 and /opt/oobe/data give another path than ../../../opt/oobe/data/oobelauncher, or the build tree does not mirror it" absolute_path)
message(STATUS "configures without GoogleTest or Google Benchmark succeed; hardening flags "
               "in front of the environment's; resource paths worked out from the folders")
