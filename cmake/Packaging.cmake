# The Windows zips, made in the Windows build's folder by `cpack` (the
# programs) and `cpack --config CPackDevKitConfig.cmake` (the developer kit),
# for the build's architecture (<arch>: win32, or win64 for x86_64):
#   clsConsoleToolkit-<version>-<arch>.zip     the four programs (Tobrin.exe,
#       Dravik.exe, Ulmaro.exe converted to console programs; Varnox.exe
#       windowed, as it is meant to be), LICENSE and README.txt (the install
#       component "zip");
#   clsConsoleToolkit-<version>-<arch>-dev.zip the developer kit: the i686 (or
#       x86_64) libraries, headers, CMake package and pkg-config files, the toolchain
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
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME clsConsoleToolkit-${PROJECT_VERSION}-${CLSCONSOLE_WINDOWS_ARCH})
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};zip;/")
include(CPack)
# The developer kit: `cpack --config CPackDevKitConfig.cmake`, the same
# settings with the kit's name and components.
file(WRITE ${PROJECT_BINARY_DIR}/CPackDevKitConfig.cmake
"include(\"${PROJECT_BINARY_DIR}/CPackConfig.cmake\")
set(CPACK_PACKAGE_FILE_NAME clsConsoleToolkit-${PROJECT_VERSION}-${CLSCONSOLE_WINDOWS_ARCH}-dev)
set(CPACK_INSTALL_CMAKE_PROJECTS
    \"${PROJECT_BINARY_DIR};${PROJECT_NAME};development;/\"
    \"${PROJECT_BINARY_DIR};${PROJECT_NAME};devkit;/\")
")
