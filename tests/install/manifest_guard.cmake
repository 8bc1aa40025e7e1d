# SPDX-License-Identifier: MIT
# Included by the install tests. `cmake --install` always writes the build tree's
# install_manifest.txt, which `make uninstall` reads; a test install must not replace the
# manifest of the developer's own install. The tests set it aside before installing and put
# it back (the same file, so also its time) on every path; a run stopped midway leaves it as
# install_manifest.txt.kept-by-tests, which the next run puts back. install.ManifestBefore
# and install.ManifestAfter check the whole run.
set(oobe_manifest ${BUILD_DIR}/install_manifest.txt)
set(oobe_manifest_aside ${BUILD_DIR}/install_manifest.txt.kept-by-tests)

function(oobe_manifest_set_aside)
  if(EXISTS ${oobe_manifest_aside})
    file(REMOVE ${oobe_manifest})
  elseif(EXISTS ${oobe_manifest})
    file(RENAME ${oobe_manifest} ${oobe_manifest_aside})
  endif()
endfunction()

# Moves the manifest this test's install wrote to `copy` (when given) and puts the
# developer's back.
function(oobe_manifest_restore copy)
  if(copy AND EXISTS ${oobe_manifest})
    file(RENAME ${oobe_manifest} ${copy})
  else()
    file(REMOVE ${oobe_manifest})
  endif()
  if(EXISTS ${oobe_manifest_aside})
    file(RENAME ${oobe_manifest_aside} ${oobe_manifest})
  endif()
endfunction()

# Restores the manifest, then fails with `what`.
function(oobe_fail what)
  oobe_manifest_restore("")
  message(FATAL_ERROR "${what}")
endfunction()

# Runs a command; on failure restores the manifest and fails naming the step.
function(oobe_run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    oobe_fail("${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()
