# Packages made by `cpack` in a build folder:
#   Linux    clsconsole-toolkit_<version>_<arch>.deb: everything `cmake
#            --install` puts in place, under /usr. Configure with
#            -DCMAKE_INSTALL_PREFIX=/usr so that the libraries and the CMake
#            package land in Debian's multiarch folder (/usr/lib/<triplet>).
#   Windows  clsConsoleToolkit-<version>-win32.zip: the four converted .exe
#            files, LICENSE and README.txt (the install component "zip").
set(CPACK_PACKAGE_NAME clsConsoleToolkit)
set(CPACK_PACKAGE_VENDOR "The clsConsole toolkit authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console class for windowed Win32 programs, demo programs, subsystem converter")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME clsConsoleToolkit-${PROJECT_VERSION}-win32)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};zip;/")
else()
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr for "
        "Debian's library folder (now ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})")
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
  set(CPACK_DEBIAN_PACKAGE_NAME clsconsole-toolkit)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "clsConsole toolkit authors <maintainers@clsconsole.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended
  # description, whose lines CPack indents.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "clsConsole gives 32-bit Windows programs linked for the windowed subsystem a
working text console; on Linux it gives the same programs Windows console
semantics on a terminal. The package holds the console class as static
libraries with headers and a CMake package (find_package(clsConsole)), three
console programs built on it (tobrin, dravik, ulmaro) and varnox, which marks
a windowed PE executable as a console program.")
endif()
include(CPack)
