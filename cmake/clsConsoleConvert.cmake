# clsconsole_convert_to_console(<target>)
#
# Makes <target>, a console program linked with clsConsole::raw, ::stream or
# ::banner, a Windows console program the way the toolkit's own programs are
# made: it is linked for the windowed subsystem (WIN32_EXECUTABLE) and, after
# each link, Varnox marks the executable as a console program. Varnox must run
# on the build machine; it is, in this order:
#   - VARNOX_HOST, when set (a path to the build machine's Varnox), as a
#     CMake variable (-DVARNOX_HOST=...) or else in the environment;
#   - CLSCONSOLE_VARNOX, set by a project that builds its own Varnox (as
#     the toolkit does, also as a subproject of another project);
#   - a `varnox` on PATH (the varnox package installs one).
# Outside a Windows build the function does nothing, so a project can call it
# for every build.
#
# This file is part of the clsConsole CMake package and of the toolkit's own
# build; it needs nothing else from either.
include_guard(GLOBAL)

function(_clsconsole_find_varnox result)
  if(NOT CLSCONSOLE_VARNOX)
    get_property(CLSCONSOLE_VARNOX GLOBAL PROPERTY CLSCONSOLE_VARNOX)
  endif()
  if(VARNOX_HOST)
    set(${result} "${VARNOX_HOST}" PARENT_SCOPE)
  elseif(NOT "$ENV{VARNOX_HOST}" STREQUAL "")
    set(${result} "$ENV{VARNOX_HOST}" PARENT_SCOPE)
  elseif(CLSCONSOLE_VARNOX)
    set(${result} "${CLSCONSOLE_VARNOX}" PARENT_SCOPE)
  else()
    # The build machine's program, never one from the cross toolchain's root.
    # Only PATH is searched, not CMake's system folders (/usr/bin and the
    # like, which it would search whether on PATH or not).
    find_program(CLSCONSOLE_VARNOX_ON_PATH NAMES varnox NO_CMAKE_FIND_ROOT_PATH NO_CMAKE_SYSTEM_PATH
        DOC "Varnox of the build machine, found on PATH")
    if(NOT CLSCONSOLE_VARNOX_ON_PATH)
      message(FATAL_ERROR "clsconsole_convert_to_console: no Varnox for the build machine. "
          "Give its path as -DVARNOX_HOST=/path/to/varnox when configuring (or in the "
          "environment variable VARNOX_HOST), or install the package that puts varnox on PATH.")
    endif()
    set(${result} "${CLSCONSOLE_VARNOX_ON_PATH}" PARENT_SCOPE)
  endif()
endfunction()

function(clsconsole_convert_to_console target)
  if(NOT WIN32)
    return()
  endif()
  _clsconsole_find_varnox(varnox)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  # Varnox prints one line ("Varnox: Success -- ...") and exits 1 when the
  # conversion fails, which fails the build. The classic form rewrites 32-bit
  # programs only; a 64-bit (PE32+) program takes the options form, which
  # changes the subsystem and nothing else, the linker's checksum included.
  set(arguments "$<TARGET_FILE:${target}>")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(arguments --subsystem console "$<TARGET_FILE:${target}>")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${varnox}" ${arguments}
      COMMENT "Marking ${target} as a console program"
      VERBATIM)
  if(NOT CLSCONSOLE_VARNOX_TARGET)
    get_property(CLSCONSOLE_VARNOX_TARGET GLOBAL PROPERTY CLSCONSOLE_VARNOX_TARGET)
  endif()
  if(CLSCONSOLE_VARNOX_TARGET AND NOT VARNOX_HOST AND "$ENV{VARNOX_HOST}" STREQUAL "")
    add_dependencies(${target} ${CLSCONSOLE_VARNOX_TARGET})
  endif()
endfunction()
