# The Windows zips, made by `cpack` in the Windows build's folder:
#   clsConsoleToolkit-<version>-win32.zip      the four programs (Tobrin.exe,
#       Dravik.exe, Ulmaro.exe converted to console programs; Varnox.exe
#       windowed, as it is meant to be), LICENSE and README.txt (the install
#       component "zip");
#   clsConsoleToolkit-<version>-win32-dev.zip  the developer kit: the i686
#       libraries, headers, CMake package and pkg-config files, the toolchain
#       file, LICENSE and README.txt (the components "development" and
#       "devkit").
# Linux packages are built by the Debian source package (debian/), not here.
if(NOT WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME clsConsoleToolkit)
set(CPACK_PACKAGE_VENDOR "The clsConsole toolkit authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console class for windowed Win32 programs, demo programs, subsystem converter")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME clsConsoleToolkit-${PROJECT_VERSION})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL zip development devkit)
include(CPack)
cpack_add_component_group(win32)
cpack_add_component_group(win32-dev)
cpack_add_component(zip GROUP win32)
cpack_add_component(development GROUP win32-dev)
cpack_add_component(devkit GROUP win32-dev)
