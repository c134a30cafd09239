# The Varnox that converts this cross build's console programs runs on the
# build machine. It is VARNOX_HOST when given (-DVARNOX_HOST=..., or else
# the environment variable at the first configuration), else a `varnox` on PATH (as
# after installing the Debian package), else this build makes one itself: the
# converter alone, configured for the build machine's own compiler
# (cmake/host-varnox).
set(VARNOX_HOST "$ENV{VARNOX_HOST}" CACHE FILEPATH
    "Varnox built for the build machine; empty: varnox on PATH, else built here")

if(VARNOX_HOST)
  message(STATUS "Varnox for the build machine: ${VARNOX_HOST}")
  return()
endif()

# Only PATH is searched, not CMake's system folders (/usr/bin and the
# like, which it would search whether on PATH or not).
find_program(CLSCONSOLE_VARNOX_ON_PATH NAMES varnox NO_CMAKE_FIND_ROOT_PATH NO_CMAKE_SYSTEM_PATH
    DOC "Varnox of the build machine, found on PATH")
if(CLSCONSOLE_VARNOX_ON_PATH)
  message(STATUS "Varnox for the build machine: ${CLSCONSOLE_VARNOX_ON_PATH} (on PATH)")
  return()
endif()

include(ExternalProject)
set(host_dir ${PROJECT_BINARY_DIR}/host-varnox)
ExternalProject_Add(host_varnox
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/host-varnox
    BINARY_DIR ${host_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
               -DCONVERTER_SOURCE_DIR=${PROJECT_SOURCE_DIR}/converter
               -DSHARED_SOURCE_DIR=${PROJECT_SOURCE_DIR}/shared
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${host_dir}/bin/Varnox)
set(CLSCONSOLE_VARNOX ${host_dir}/bin/Varnox)
set(CLSCONSOLE_VARNOX_TARGET host_varnox)
# Also for a project that holds the toolkit as a subproject: its own
# programs' conversion (clsconsole_convert_to_console) finds them there.
set_property(GLOBAL PROPERTY CLSCONSOLE_VARNOX ${CLSCONSOLE_VARNOX})
set_property(GLOBAL PROPERTY CLSCONSOLE_VARNOX_TARGET ${CLSCONSOLE_VARNOX_TARGET})
message(STATUS "Varnox for the build machine: built here, ${CLSCONSOLE_VARNOX}")
