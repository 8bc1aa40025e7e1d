# SPDX-License-Identifier: MIT
# Run by CTest on the staged install (stage.cmake): builds the example host against the
# staged CMake package and checks that the installed library shows the alert texts of its
# installed dictionaries, and that the installed oobelauncher.pc gives clean flags, the
# resource folder and the version. Fails with a message naming the step that went wrong.
# Also run on the multiarch build of multiarch.cmake.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake)
oobe_staged_layout(${STAGE} ${INSTALL_PREFIX})

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

# The text of KEY in the shipped source of LOCALE, as the alert must show it.
function(expected_text locale key outvar)
  file(STRINGS ${SOURCE_DIR}/resources/OBLRes/${locale}/oobe_launcher.txt lines ENCODING UTF-8)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\"\\$\\$\\$/oobe/provisioning/${key}=(.*)\"$")
      set(${outvar} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no ${key} in the ${locale} source")
endfunction()

set(prefix ${STAGED_PREFIX})
set(WORK_DIR ${WORK_DIR}/resources)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/common)

# A host may also name the headers by their installed subfolder, whatever the prefix.
file(WRITE ${WORK_DIR}/subfolder_include/main.cpp
  "#include <oobelauncher/oobe_launcher.h>\n"
  "int main() { return OOBE_SetAlertPresenter(nullptr, nullptr); }\n")
file(WRITE ${WORK_DIR}/subfolder_include/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(SubfolderInclude CXX)\n"
  "find_package(OOBELauncher 1 REQUIRED)\n"
  "add_executable(subfolder_include main.cpp)\n"
  "target_link_libraries(subfolder_include PRIVATE OOBELauncher::oobelauncher)\n")

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  function(pkg_config outvar)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} oobelauncher
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config ${ARGN} oobelauncher failed (${rc}): ${out} ${err}")
    endif()
    set(${outvar} "${out}" PARENT_SCOPE)
  endfunction()
  set(plain PKG_CONFIG_PATH=${STAGED_PKGCONFIGDIR} ${PKG_CONFIG})

  # As a host of the installed tree sees it: absolute, normalized folders of the real prefix
  # (never one spelt through the file's own folder), the ones searched anyway left out.
  string(LENGTH "${STAGE}" stage_length)
  string(SUBSTRING "${STAGED_INCLUDEDIR}" ${stage_length} -1 real_includedir)
  string(SUBSTRING "${STAGED_RESOURCEDIR}" ${stage_length} -1 real_resourcedir)
  pkg_config(flags ${plain} --cflags --libs)
  separate_arguments(flag_list UNIX_COMMAND "${flags}")
  foreach(flag IN LISTS flag_list)
    if(flag MATCHES "^-[IL](.*)$")
      set(folder "${CMAKE_MATCH_1}")
      cmake_path(SET normal NORMALIZE "${folder}")
      if(NOT IS_ABSOLUTE "${folder}" OR NOT normal STREQUAL folder OR
         flag MATCHES "pkgconfig|^-I/usr/include$|^-L(/usr)?/lib(/[^/]*-linux-gnu)?$")
        message(FATAL_ERROR "oobelauncher.pc gives the flag ${flag} (all: ${flags})")
      endif()
    endif()
  endforeach()
  if(NOT flags MATCHES "(^| )-I${real_includedir}( |$)" OR NOT flags MATCHES "(^| )-loobelauncher$")
    message(FATAL_ERROR "oobelauncher.pc gives '${flags}', not -I${real_includedir} ... -loobelauncher")
  endif()
  pkg_config(resourcedir ${plain} --variable=resourcedir)
  pkg_config(version ${plain} --variable=version)
  if(NOT resourcedir STREQUAL real_resourcedir OR NOT version STREQUAL VERSION)
    message(FATAL_ERROR "oobelauncher.pc: resourcedir '${resourcedir}' (expected "
                        "'${real_resourcedir}'), version '${version}' (expected '${VERSION}')")
  endif()

  # --define-prefix moves every folder to the tree the file was found in, without a stray
  # one. pkg-config takes the prefix to be two folders above the file's own, which holds for
  # a library folder one level below the prefix (lib, lib64); in any other layout (the
  # multiarch lib/<triplet>) the flags stay as they are.
  pkg_config(moved ${plain} --define-prefix --cflags --libs)
  pkg_config(moved_resources ${plain} --define-prefix --variable=resourcedir)
  set(expected "${flags}")
  set(expected_resources "${resourcedir}")
  if(STAGED_REL_PKGCONFIGDIR MATCHES "^[^/]+/pkgconfig$" AND
     STAGED_REL_INCLUDEROOT MATCHES "^[^.]" AND STAGED_REL_RESOURCEDIR MATCHES "^[^.]")
    set(expected "-I${STAGED_INCLUDEDIR} -I${STAGED_INCLUDEROOT} -L${STAGED_LIBDIR} -loobelauncher")
    set(expected_resources "${STAGED_RESOURCEDIR}")
  endif()
  if(NOT moved STREQUAL expected OR NOT moved_resources STREQUAL expected_resources)
    message(FATAL_ERROR "pkg-config --define-prefix gives '${moved}' and resourcedir "
                        "'${moved_resources}', expected '${expected}' and '${expected_resources}'")
  endif()

  # A host built with nothing but the flags of the staged tree links and runs.
  oobe_staged_pkg_config_env(${STAGE} staged_env)
  pkg_config(flags ${staged_env} ${PKG_CONFIG} --cflags --libs)
  separate_arguments(flag_list UNIX_COMMAND "${flags}")
  separate_arguments(host_flag_list UNIX_COMMAND "${HOST_FLAGS}")
  run_step("building examples/host with pkg-config flags"
    ${CXX_COMPILER} -std=c++17 ${host_flag_list} ${SOURCE_DIR}/examples/host/main.cpp
    ${flag_list} -Wl,-rpath,${STAGED_LIBDIR} -o ${WORK_DIR}/host-pkg-config)
  run_step("running the pkg-config host" ${WORK_DIR}/host-pkg-config --resource-path en_US)
  run_step("compiling <oobelauncher/...> includes with pkg-config flags"
    ${CXX_COMPILER} -std=c++17 ${host_flag_list} -fsyntax-only ${flag_list}
    ${WORK_DIR}/subfolder_include/main.cpp)
endif()

# The example host, built against the staged package only.
run_step("configuring examples/host"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${WORK_DIR}/host
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${HOST_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}
  -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run_step("building examples/host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run_step("configuring a host with <oobelauncher/...> includes"
  ${CMAKE_COMMAND} -S ${WORK_DIR}/subfolder_include -B ${WORK_DIR}/subfolder_include/build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${HOST_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS})
run_step("building a host with <oobelauncher/...> includes"
  ${CMAKE_COMMAND} --build ${WORK_DIR}/subfolder_include/build)
set(host ${WORK_DIR}/host/oobe_example_host)

# Nothing from the build tree may leak in: no library path, no graphical session, and a
# maker's folder without the OOBE application.
set(host_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=DISPLAY
  --unset=WAYLAND_DISPLAY QEV_COMMON_FILES_DIR=${WORK_DIR}/common)

execute_process(COMMAND ${host_env} ${host} --resource-path fr_FR
                RESULT_VARIABLE rc OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH ${STAGED_RESOURCEDIR} real_resources)
set(expected_path ${real_resources}/OBLRes/fr_FR/oobe_launcher.ldct)
if(NOT rc EQUAL 0 OR NOT path STREQUAL expected_path)
  message(FATAL_ERROR "the installed library looks for fr_FR at '${path}', not '${expected_path}'")
endif()

foreach(case "First_Launch;de_DE;First_Launch" "Updater;ja_JP;Updater"
             "HalvoID;fr_FR;HalvoID" "Other_Workflow;zh_TW;Default")
  list(GET case 0 workflow)
  list(GET case 1 locale)
  list(GET case 2 key)
  expected_text(${locale} ${key} text)
  execute_process(COMMAND ${host_env} ${host} --locale ${locale} --app-name "Staged Host" ${workflow}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(expected_alert "[example host alert] Staged Host: ${text} [OK]")
  string(FIND "${err}" "${expected_alert}" at)
  if(NOT rc EQUAL 1 OR at EQUAL -1)
    message(FATAL_ERROR "${workflow} in ${locale}: status ${rc}, expected the alert\n"
                        "${expected_alert}\nbut standard error held\n${err}")
  endif()
endforeach()
message(STATUS "staged install in ${prefix}: resources found, alerts localized")
