# SPDX-License-Identifier: MIT
# Run by CTest around the install tests (a fixture's setup and cleanup): MODE=record notes
# the content and time of the build tree's install_manifest.txt (or that there is none);
# MODE=compare fails unless it is still the same after the tests that install.
cmake_minimum_required(VERSION 3.25)
set(manifest ${BUILD_DIR}/install_manifest.txt)
set(record ${WORK_DIR}/manifest_before.txt)
set(state "no install_manifest.txt")
if(EXISTS ${manifest})
  file(SHA256 ${manifest} hash)
  file(TIMESTAMP ${manifest} time "%Y-%m-%d %H:%M:%S")
  set(state "install_manifest.txt of SHA-256 ${hash}, changed ${time}")
endif()
if(MODE STREQUAL "record")
  file(WRITE ${record} "${state}")
else()
  file(READ ${record} before)
  if(NOT state STREQUAL before)
    message(FATAL_ERROR "the install tests changed the build tree's install manifest:\n"
                        "before: ${before}\nafter:  ${state}")
  endif()
endif()
