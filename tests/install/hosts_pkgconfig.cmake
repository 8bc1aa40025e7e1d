# SPDX-License-Identifier: MIT
# Run by CTest on the staged install (stage.cmake): builds the hosts of hosts/ and the
# README's example with nothing but the flags of the staged oobelauncher.pc, as C89, C99,
# C++14, C++17 and C++20 with -Wall -Wextra -pedantic-errors -Wwrite-strings -Werror, and
# runs them. As C++14, the C interface builds and the C++ headers stop with the #error that
# names the requirement, before any other error.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/host_sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake)
oobe_staged_layout(${STAGE} ${INSTALL_PREFIX})
oobe_staged_pkg_config_env(${STAGE} pkg_config_env)

set(WORK_DIR ${WORK_DIR}/hosts-pkg-config)
set(sources ${WORK_DIR}/sources)
oobe_host_sources(${sources})
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")
separate_arguments(host_link_flags UNIX_COMMAND "${HOST_LINK_FLAGS}")
string(REPLACE "." "\\." version "${VERSION}")

function(pkg_config outvar)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${pkg_config_env} ${PKG_CONFIG} ${ARGN} oobelauncher
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} oobelauncher failed (${rc}): ${err}")
  endif()
  set(${outvar} "${out}" PARENT_SCOPE)
endfunction()

pkg_config(modversion --modversion)
pkg_config(requires --print-requires)
pkg_config(requires_private --print-requires-private)
pkg_config(cxxflags --variable=cxxflags)
pkg_config(flags --cflags --libs)
pkg_config(static_libs --static --libs)
# TinyXML is private: a host links the shared library alone and needs none of its flags;
# only a static link would need it.
if(NOT modversion STREQUAL VERSION OR NOT requires STREQUAL "" OR
   NOT requires_private STREQUAL "" OR NOT cxxflags STREQUAL "-std=c++17" OR
   flags MATCHES "-std=" OR NOT flags MATCHES "-loobelauncher" OR flags MATCHES "tinyxml" OR
   NOT static_libs MATCHES "-loobelauncher.* -ltinyxml")
  message(FATAL_ERROR "oobelauncher.pc: version '${modversion}', requires '${requires}', "
                      "private '${requires_private}', cxxflags '${cxxflags}', flags '${flags}', "
                      "static libs '${static_libs}'")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(warnings -Wall -Wextra -pedantic-errors -Wwrite-strings -Werror
    -DEXPECTED_VERSION="${VERSION}")
set(link -Wl,-rpath,${STAGED_LIBDIR})

# name|compiler|standard flag|source. The C++17 hosts take their flag from the .pc variable.
set(hosts
  "readme_c89|${C_COMPILER}|-std=c89|readme_example.c"
  "readme_c99|${C_COMPILER}|-std=c99|readme_example.c"
  "c_host_c89|${C_COMPILER}|-std=c89|c_host.c"
  "c_host_c99|${C_COMPILER}|-std=c99|c_host.c")
# Each C header alone, with nothing included before it, gives what its declarations use
# (NULL, size_t, FILE, ...).
file(WRITE ${sources}/launcher_alone.c
  "#include \"oobe_launcher.h\"\n"
  "int main(void) { char** none = NULL; size_t size = sizeof gArgs; "
  "return halvo_oobe_launcher(none, NULL, \"First_Launch\") + (int)(size - size); }\n")
file(WRITE ${sources}/utility_alone.c
  "#include \"qev_utility.h\"\n"
  "int main(void) { FILE* file = NULL; char buf[2]; "
  "return qev_fgetline(file, buf, (int)sizeof buf) == -1 && qev_strdup(NULL) == NULL ? 0 : 1; }\n")
file(COPY_FILE ${sources}/launcher_alone.c ${sources}/launcher_alone.cpp)
file(COPY_FILE ${sources}/utility_alone.c ${sources}/utility_alone.cpp)
foreach(alone launcher_alone utility_alone)
  list(APPEND hosts "${alone}_c89|${C_COMPILER}|-std=c89|${alone}.c"
                    "${alone}_cxx14|${CXX_COMPILER}|-std=c++14|${alone}.cpp")
endforeach()

foreach(standard 14 17 20)
  set(flag -std=c++${standard})
  if(standard EQUAL 17)
    set(flag ${cxxflags})
  endif()
  list(APPEND hosts "readme_cxx${standard}|${CXX_COMPILER}|${flag}|readme_example.cpp"
                    "c_host_cxx${standard}|${CXX_COMPILER}|${flag}|c_host.cpp")
  if(NOT standard EQUAL 14)
    list(APPEND hosts "cxx_host_cxx${standard}|${CXX_COMPILER}|${flag}|cxx_host.cpp")
  endif()
endforeach()

# The compilers run side by side: execute_process runs several COMMANDs at once (as a
# pipeline; compilers read no input and write their messages to standard error).
set(commands "")
foreach(entry IN LISTS hosts)
  string(REPLACE "|" ";" host "${entry}")
  list(GET host 0 name)
  list(GET host 1 compiler)
  list(GET host 2 standard)
  list(GET host 3 source)
  list(APPEND commands COMMAND ${compiler} ${standard} ${warnings} ${host_flags}
       ${sources}/${source} ${flags} ${link} ${host_link_flags} -o ${WORK_DIR}/${name})
endforeach()
execute_process(${commands} RESULTS_VARIABLE results ERROR_VARIABLE err OUTPUT_VARIABLE out)
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the hosts with pkg-config flags failed (${results}):\n"
                        "${out}\n${err}")
  endif()
endforeach()

# A host binds each symbol to its version node, so a loader can tell a host that needs a
# later library from one that does not.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -W --dyn-syms ${WORK_DIR}/c_host_c89 OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES " UND OOBE_GetVersion@OOBELAUNCHER_${major}\\.0[ \n]")
  message(FATAL_ERROR "c_host_c89 does not bind OOBE_GetVersion to OOBELAUNCHER_${major}.0:\n"
                      "${symbols}")
endif()

oobe_check_host(${WORK_DIR}/readme_c89 1 "^liboobelauncher ${version}: 1\n$")
oobe_check_host(${WORK_DIR}/readme_c99 1 "^liboobelauncher ${version}: 1\n$")
oobe_check_host(${WORK_DIR}/c_host_c89 0 "^C 1989\nC host: library ${version}, ok\n$")
oobe_check_host(${WORK_DIR}/c_host_c99 0 "^C 199901\nC host: library ${version}, ok\n$")
foreach(case "14;201402" "17;201703" "20;202002")
  list(GET case 0 standard)
  list(GET case 1 value)
  oobe_check_host(${WORK_DIR}/readme_cxx${standard} 1 "^liboobelauncher ${version}: 1\n$")
  oobe_check_host(${WORK_DIR}/c_host_cxx${standard} 0
                  "^C\\+\\+ ${value}\nC\\+\\+ host: library ${version}, ok\n$")
  if(NOT standard EQUAL 14)
    oobe_check_host(${WORK_DIR}/cxx_host_cxx${standard} 0 "^C\\+\\+ ${value} host: .*: ok\n$")
  endif()
endforeach()

# C++14 and the C++ headers: the first error is the one that names the requirement.
execute_process(COMMAND ${CXX_COMPILER} -std=c++14 ${host_flags} -fsyntax-only
                ${sources}/cxx_host.cpp ${flags}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "error:[^\n]*" first_error "${err}")
if(rc EQUAL 0 OR NOT first_error MATCHES "needs C\\+\\+17 or later")
  message(FATAL_ERROR "a C++14 build of the C++ headers gave status ${rc}, first error "
                      "'${first_error}':\n${err}")
endif()
message(STATUS "C89, C99, C++14 (C interface; C++ headers refused), C++17 and C++20 hosts "
               "built with pkg-config flags and run")
