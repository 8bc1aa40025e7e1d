# SPDX-License-Identifier: MIT
# Included by the host-language tests: oobe_host_sources(DIR) writes into DIR the hosts of
# hosts/ and the README's launcher example (the first indented block of its section "The
# launcher") as readme_example.c, each C file with a .cpp copy for the C++ builds.
function(oobe_host_sources dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(READ ${SOURCE_DIR}/README.md readme)
  string(FIND "${readme}" "\n### The launcher\n" at)
  if(at EQUAL -1)
    string(FIND "${readme}" "\n## The launcher\n" at)
  endif()
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no section 'The launcher'")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 section)
  if(NOT section MATCHES "\n\n(    [^\n]*\n(    [^\n]*\n|\n)*)")
    message(FATAL_ERROR "the section 'The launcher' of README.md has no example")
  endif()
  string(REGEX REPLACE "(^|\n)    " "\\1" example "${CMAKE_MATCH_1}")
  if(NOT example MATCHES "halvo_oobe_launcher" OR NOT example MATCHES "int main")
    message(FATAL_ERROR "the README's launcher example is not a whole program:\n${example}")
  endif()
  file(WRITE ${dir}/readme_example.c "${example}")
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/hosts/c_host.c ${CMAKE_CURRENT_LIST_DIR}/hosts/cxx_host.cpp
       DESTINATION ${dir})
  file(COPY_FILE ${dir}/readme_example.c ${dir}/readme_example.cpp)
  file(COPY_FILE ${dir}/c_host.c ${dir}/c_host.cpp)
endfunction()

# oobe_check_host(PROGRAM EXPECTED_STATUS EXPECTED_OUTPUT_REGEX): runs PROGRAM with no
# library path, no graphical session and a common files folder without the OOBE
# application, and fails unless it ends with EXPECTED_STATUS and its output matches.
function(oobe_check_host program status pattern)
  file(MAKE_DIRECTORY ${WORK_DIR}/common)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=DISPLAY
            --unset=WAYLAND_DISPLAY QEV_COMMON_FILES_DIR=${WORK_DIR}/common ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL status OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${program}: status ${rc} (expected ${status}), output\n${out}\n"
                        "(expected to match '${pattern}')\nstandard error:\n${err}")
  endif()
endfunction()
