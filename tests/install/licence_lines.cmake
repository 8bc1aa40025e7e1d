# SPDX-License-Identifier: MIT
# Run by CTest: every source file of the project (as git tracks it, or as the tree holds it
# when it is no git checkout) starts with its SPDX-License-Identifier line, in the comment
# form of its language, so that a distribution can tell the licence of each file:
#   // SPDX-License-Identifier: MIT         .cpp .cc
#   /* SPDX-License-Identifier: MIT */      .h .c .map, and .h.in
#   # SPDX-License-Identifier: MIT          CMake files, shell scripts (after the #! line),
#                                           .pc.in
#   .\" SPDX-License-Identifier: MIT        manual pages
# Files of data (dictionaries, fixtures, the README, the LICENSE itself) carry none.
cmake_minimum_required(VERSION 3.25)

find_program(GIT git)
set(files "")
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} -c core.quotePath=false ls-files
                  RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ls-files failed (${rc}): ${err}")
  endif()
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" files "${listed}")
else()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  list(FILTER files EXCLUDE REGEX "^(build[^/]*|\\.git)/")
endif()

set(checked 0)
set(missing "")
foreach(file IN LISTS files)
  if(file STREQUAL "" OR NOT EXISTS ${SOURCE_DIR}/${file} OR IS_DIRECTORY ${SOURCE_DIR}/${file})
    continue()
  endif()
  get_filename_component(name ${file} NAME)
  set(line "")
  if(name MATCHES "\\.(cpp|cc)$")
    set(line "// SPDX-License-Identifier: MIT")
  elseif(name MATCHES "\\.(h|c|map|h\\.in)$")
    set(line "/* SPDX-License-Identifier: MIT */")
  elseif(name MATCHES "^CMakeLists\\.txt$|\\.cmake(\\.in)?$|\\.sh$|\\.pc\\.in$")
    set(line "# SPDX-License-Identifier: MIT")
  elseif(name MATCHES "\\.[1-9]$")
    set(line ".\\\" SPDX-License-Identifier: MIT")
  else()
    file(STRINGS ${SOURCE_DIR}/${file} first LIMIT_COUNT 1 LIMIT_INPUT 256)
    if(first MATCHES "^#!")
      set(line "# SPDX-License-Identifier: MIT")
    endif()
  endif()
  if(line STREQUAL "")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  # The first line, or the second after a #! line. Read as bytes: a line must match whole.
  file(READ ${SOURCE_DIR}/${file} head LIMIT 512)
  string(REGEX REPLACE "^#![^\n]*\n" "" head "${head}")
  string(FIND "${head}" "${line}\n" at)
  if(NOT at EQUAL 0)
    list(APPEND missing "${file} (expected: ${line})")
  endif()
endforeach()

if(checked LESS 20 OR missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "${checked} source files checked; these do not start with their "
                      "licence line:\n  ${missing}")
endif()
message(STATUS "all ${checked} source files start with their SPDX-License-Identifier line")
