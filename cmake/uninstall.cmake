# SPDX-License-Identifier: MIT
# Removes the files an install of this project put, as listed in an install manifest
# (one absolute path per line, without DESTDIR), prefixed with $ENV{DESTDIR} as the install
# was. Folders of the project (below a path component named oobelauncher) that are left
# empty go too; shared folders such as lib/ or include/ stay.
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No install manifest at '${MANIFEST}': nothing was installed from "
                      "this build tree (run cmake --install first).")
endif()

file(STRINGS "${MANIFEST}" installed)
set(folders "")
set(removed 0)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      message(WARNING "Not removing '${path}': it is a folder now")
      continue()
    endif()
    file(REMOVE "${path}")
    math(EXPR removed "${removed} + 1")
    get_filename_component(folder "${path}" DIRECTORY)
    list(APPEND folders "${folder}")
  else()
    message(STATUS "Already gone: ${path}")
  endif()
endforeach()

# Empty folders of the project, deepest first: each folder of a removed file up to the last
# component of its path named oobelauncher (share/oobelauncher/OBLRes/de_DE up to
# share/oobelauncher, lib/cmake/OOBELauncher).
set(candidates "")
foreach(folder IN LISTS folders)
  if(folder MATCHES "^(.*/[Oo][Oo][Bb][Ee][Ll][Aa][Uu][Nn][Cc][Hh][Ee][Rr])(/.*)?$")
    set(top "${CMAKE_MATCH_1}")
    while(NOT folder STREQUAL top)
      list(APPEND candidates "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
    list(APPEND candidates "${top}")
  endif()
endforeach()
list(REMOVE_DUPLICATES candidates)
list(SORT candidates ORDER DESCENDING)
foreach(folder IN LISTS candidates)
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
message(STATUS "Removed ${removed} installed files listed in ${MANIFEST}")
