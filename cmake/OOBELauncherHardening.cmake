# SPDX-License-Identifier: MIT
# Hardened code by default, as a Debian build with hardening=+all makes it: stack protector
# (strong), _FORTIFY_SOURCE=2 where the code is optimized, control-flow protection on x86-64,
# read-only relocations with immediate binding, and position independent programs.
# Option OOBE_HARDENING (ON) switches it off.
#
# The flags go in front of the ones from the environment (CFLAGS, CXXFLAGS, LDFLAGS, that is
# CMAKE_<LANG>_FLAGS and CMAKE_<KIND>_LINKER_FLAGS), so that a packager's or a developer's
# own flags still come last and win: -fno-stack-protector or -Wl,-z,lazy there undoes ours.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(OOBE_HARDENING "Build with stack protector, _FORTIFY_SOURCE, control-flow protection, full RELRO and PIE" ON)
if(NOT OOBE_HARDENING)
  return()
endif()

set(oobe_hardening_compile -fstack-protector-strong)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  check_cxx_compiler_flag(-fcf-protection OOBE_CXX_HAS_CF_PROTECTION)
  check_c_compiler_flag(-fcf-protection OOBE_C_HAS_CF_PROTECTION)
  if(OOBE_CXX_HAS_CF_PROTECTION AND OOBE_C_HAS_CF_PROTECTION)
    list(APPEND oobe_hardening_compile -fcf-protection)
  endif()
endif()
list(JOIN oobe_hardening_compile " " oobe_hardening_compile)
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS "${oobe_hardening_compile} ${CMAKE_${lang}_FLAGS}")
endforeach()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS "-Wl,-z,relro -Wl,-z,now ${CMAKE_${kind}_LINKER_FLAGS}")
endforeach()

# _FORTIFY_SOURCE needs optimization (glibc warns about it without): the optimizing build
# types, and any other whose own flags optimize (a packager's build type None with -O2).
# Flags that already say something about _FORTIFY_SOURCE are left to decide it alone.
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  if("${CMAKE_CXX_FLAGS}" MATCHES "(^| )-O([1-9sgz]|fast)?( |$)")
    set(oobe_fortify -D_FORTIFY_SOURCE=2)
  else()
    set(oobe_fortify $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_compile_options(${oobe_fortify})
endif()

# Programs are position independent executables (-fPIE, -pie), the library's objects are
# position independent code anyway.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported()
