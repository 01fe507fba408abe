# Hardening and link mode of the matcalc executable.
#
# Every flag is tried on the toolchain at hand (a cross compiler included)
# and used only where it is accepted, so a compiler or linker without one of
# them (macOS, a BSD with libc++, an older GCC) still builds with its plain
# defaults.
#
#   matcalc_hardening  an INTERFACE target with the hardening compile
#       options, for the product's own targets to link (the tests and
#       GoogleTest do not): stack protector, _FORTIFY_SOURCE=3 in optimised
#       builds, stack-clash protection, control-flow protection (CET on
#       x86-64, branch protection on aarch64), and build paths mapped out of
#       the objects.
#   matcalc_release_link(TARGET [STATIC])  links TARGET with full RELRO and
#       immediate binding; with MATCALC_STATIC (the default) or STATIC fully statically,
#       as a static PIE where the toolchain can, else as a plain static
#       program; without it as a PIE that shares the C library and carries
#       the C++ runtime, as a distribution's package must (the "package"
#       preset).
#
# Sanitizer and fuzzing builds get none of this: their runtimes want a
# dynamic, unfortified program.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

if(MATCALC_SANITIZE OR MATCALC_BUILD_FUZZ)
  set(MATCALC_HARDEN_ACTIVE OFF)
else()
  set(MATCALC_HARDEN_ACTIVE ${MATCALC_HARDEN})
endif()

# Position-independent code everywhere, so the static libraries fit a PIE.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE matcalc_pie_message LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(STATUS "matcalc: the linker makes no PIE here: ${matcalc_pie_message}")
endif()

add_library(matcalc_hardening INTERFACE)

# matcalc_harden_with(FLAG VAR): adds FLAG to matcalc_hardening when the
# compiler accepts it; VAR caches the answer.
function(matcalc_harden_with flag var)
  check_cxx_compiler_flag("${flag}" ${var})
  if(${var})
    target_compile_options(matcalc_hardening INTERFACE "${flag}")
  endif()
endfunction()

# Build paths stay out of the objects and the debug information, so two
# builds of one commit in different folders give the same binary.
check_cxx_compiler_flag("-ffile-prefix-map=/a=b" MATCALC_HAS_FILE_PREFIX_MAP)
if(MATCALC_HAS_FILE_PREFIX_MAP)
  target_compile_options(matcalc_hardening INTERFACE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()

if(MATCALC_HARDEN_ACTIVE)
  matcalc_harden_with(-fstack-protector-strong MATCALC_HAS_STACK_PROTECTOR)
  if(MATCALC_HAS_STACK_PROTECTOR AND MINGW)
    # MinGW's C runtime lacks the protector's check: the flag at link time
    # adds GCC's libssp, which has it (to every program that links a
    # protected library, the tests included).
    target_link_options(matcalc_hardening INTERFACE -fstack-protector-strong)
  endif()
  # Windows probes every page of a large stack frame itself (__chkstk), and
  # MinGW's GCC 12 crashes on the flag in functions with SEH unwind data.
  if(NOT MINGW)
    matcalc_harden_with(-fstack-clash-protection MATCALC_HAS_STACK_CLASH)
  endif()
  # Only one of these two is known to a given target.
  matcalc_harden_with(-fcf-protection=full MATCALC_HAS_CF_PROTECTION)
  if(NOT MATCALC_HAS_CF_PROTECTION)
    matcalc_harden_with(-mbranch-protection=standard MATCALC_HAS_BRANCH_PROTECTION)
  endif()

  # Fortify needs the optimiser, and a compiler may predefine another level.
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -Werror")
  check_cxx_source_compiles("#include <cstring>
    int main(int argc, char** argv) { char b[8]; std::strcpy(b, argc > 1 ? argv[1] : \"\"); return b[0]; }"
    MATCALC_HAS_FORTIFY)
  unset(CMAKE_REQUIRED_FLAGS)
  if(MATCALC_HAS_FORTIFY)
    target_compile_options(matcalc_hardening INTERFACE "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  endif()
endif()

# matcalc_check_link(VAR OPTION...): whether a C++ program that uses the C++
# runtime links with these options (the plain check_linker_flag program
# would not pull in libstdc++).
function(matcalc_check_link var)
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_COMPILE_OPTIONS_PIE}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  check_cxx_source_compiles("#include <string>
    int main(int argc, char**) { std::string s(static_cast<unsigned>(argc) * 40u, 'x'); return s[0] == 'x' ? 0 : 1; }"
    ${var})
endfunction()

function(matcalc_release_link target)
  if(MATCALC_SANITIZE OR MATCALC_BUILD_FUZZ)
    return()
  endif()
  set(options "")
  if(MATCALC_STATIC OR "STATIC" IN_LIST ARGN)
    # The fastest start (the dynamic loader and the shared C library cost a
    # small expression a fifth of its time more), and one file that runs on
    # any Linux machine of the architecture.
    matcalc_check_link(MATCALC_LINKS_STATIC_PIE -static-pie)
    if(MATCALC_LINKS_STATIC_PIE AND CMAKE_CXX_LINK_PIE_SUPPORTED)
      # CMake's own -pie would turn -static-pie back into a dynamic PIE:
      # the target compiles for a PIE but leaves the linking to -static-pie.
      set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
      target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
      list(APPEND options -static-pie)
    else()
      matcalc_check_link(MATCALC_LINKS_STATIC -static)
      if(MATCALC_LINKS_STATIC)
        list(APPEND options -static)
        # A plain -static program cannot be a PIE.
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      else()
        message(STATUS "matcalc: the toolchain does not link statically; linking the default way")
      endif()
    endif()
  else()
    # Loading the shared C++ runtime would double the start-up time of a
    # small expression: it is linked in, and only the C library is shared.
    matcalc_check_link(MATCALC_LINKS_STATIC_RUNTIME -static-libstdc++ -static-libgcc)
    if(MATCALC_LINKS_STATIC_RUNTIME)
      list(APPEND options -static-libstdc++ -static-libgcc)
    endif()
  endif()

  if(MATCALC_HARDEN_ACTIVE)
    check_linker_flag(CXX "LINKER:-z,relro,-z,now" MATCALC_LINKS_RELRO_NOW)
    if(MATCALC_LINKS_RELRO_NOW)
      list(APPEND options "LINKER:-z,relro,-z,now")
    endif()
  endif()
  target_link_options(${target} PRIVATE ${options})
endfunction()
