# What `cmake --install` puts in place, in components:
#   programs       the four programs (Linux: the lower-case commands tobrin,
#                  dravik, ulmaro, varnox in bin; Windows: bin/*.exe);
#   development    the three console libraries, the public headers, the CMake
#                  package clsConsole (find_package(clsConsole)) and the
#                  pkg-config files clsconsole-raw, -stream, -banner;
#   manuals        the manual pages (Linux);
#   documentation  in CMAKE_INSTALL_DOCDIR: LICENSE and the example program
#                  (examples/keycodes);
#   zip            (Windows, only on request) the programs' zip: the four .exe
#                  files, LICENSE and README.txt side by side;
#   devkit         (Windows, only on request) the developer kit's own files:
#                  the toolchain file, LICENSE and README.txt; the kit's zip
#                  holds them with the development component.
# The Debian package (debian/) splits the Linux install into its packages.
include(CMakePackageConfigHelpers)

# The Windows builds' architecture, in the names of the zips and the kit's
# files: win32 (i686) or win64 (x86_64, whose pointers are 8 bytes).
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CLSCONSOLE_WINDOWS_ARCH win64)
    set(CLSCONSOLE_WINDOWS_BITS 64)
    set(CLSCONSOLE_MINGW_CPU x86_64)
    set(CLSCONSOLE_MINGW_PACKAGE x86-64)
  else()
    set(CLSCONSOLE_WINDOWS_ARCH win32)
    set(CLSCONSOLE_WINDOWS_BITS 32)
    set(CLSCONSOLE_MINGW_CPU i686)
    set(CLSCONSOLE_MINGW_PACKAGE i686)
  endif()
  set(CLSCONSOLE_TOOLCHAIN_FILE mingw-${CLSCONSOLE_MINGW_CPU}.cmake)
  # The kit's README: the file's name in its column of 24, how varnox marks
  # a program (a 64-bit one through the options form) and how Wine runs it.
  set(CLSCONSOLE_TOOLCHAIN_FILE_COLUMN "${CLSCONSOLE_TOOLCHAIN_FILE}                        ")
  string(SUBSTRING "${CLSCONSOLE_TOOLCHAIN_FILE_COLUMN}" 0 24 CLSCONSOLE_TOOLCHAIN_FILE_COLUMN)
  if(CLSCONSOLE_WINDOWS_BITS EQUAL 64)
    set(CLSCONSOLE_VARNOX_ARGUMENTS "--subsystem console ")
    set(CLSCONSOLE_WINE "/usr/lib/wine/wine64")
    # Its line ends are written as the file's (configure_file converts the
    # template's, not those of a value).
    string(CONCAT CLSCONSOLE_ZIP_WINE_NOTE
        " These 64-bit programs need\r\nWine's 64-bit loader (Debian: the wine64 package), which the \"wine\"\r\n"
        "command does not take while the 32-bit one is installed: run\r\n"
        "\"/usr/lib/wine/wine64 Tobrin.exe\" in a prefix made for it, such as\r\n"
        "WINEARCH=win64 WINEPREFIX=~/.wine64 (\"/usr/lib/wine/wine64 wineboot -i\").")
  else()
    set(CLSCONSOLE_VARNOX_ARGUMENTS "")
    set(CLSCONSOLE_WINE "wine")
    set(CLSCONSOLE_ZIP_WINE_NOTE "")
  endif()
endif()

set(CLSCONSOLE_PROGRAMS Tobrin Dravik Ulmaro Varnox)
set(CLSCONSOLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/clsConsole)
set(CLSCONSOLE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- Programs -----------------------------------------------------------------
# Unix commands are lower case; the build tree keeps the programs' names, and
# the install writes each under its command's name, so the install manifest
# names the files that are there.
foreach(program IN LISTS CLSCONSOLE_PROGRAMS)
  if(WIN32)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  else()
    string(TOLOWER ${program} command)
    install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${command} COMPONENT programs)
  endif()
endforeach()

# --- Libraries, headers, CMake package, pkg-config ----------------------------
install(TARGETS clsConsole_raw clsConsole_stream clsConsole_banner
    EXPORT clsConsoleTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${CLSCONSOLE_PUBLIC_HEADERS}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/clsConsole COMPONENT development)
install(EXPORT clsConsoleTargets NAMESPACE clsConsole::
    DESTINATION ${CLSCONSOLE_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/clsConsoleConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/clsConsoleConfig.cmake
    INSTALL_DESTINATION ${CLSCONSOLE_CMAKE_DIR})
# SameMajorVersion, and the version file also refuses a package of another
# pointer size: a 64-bit Linux tree never serves a 32-bit Windows build.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/clsConsoleConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/clsConsoleConfig.cmake
              ${PROJECT_BINARY_DIR}/package/clsConsoleConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/clsConsoleConvert.cmake
    DESTINATION ${CLSCONSOLE_CMAKE_DIR} COMPONENT development)

# One pkg-config file per variant, with what the CMake targets carry: the
# variant's defines, the threads (Linux) or user32 (Windows). No -std: the
# headers need C++20 or later, and the consumer's own -std (c++23, gnu++20)
# must stand, as cxx_std_20 is a minimum for the CMake targets. Their
# prefix is found from the file's own place, so an installed tree and an
# unpacked developer kit serve alike.
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${CLSCONSOLE_PKGCONFIG_DIR}
    ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(CLSCONSOLE_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
if(WIN32)
  set(CLSCONSOLE_PC_THREADS "")
  set(CLSCONSOLE_PC_SYSTEM_LIBS " -luser32")
else()
  set(CLSCONSOLE_PC_THREADS " -pthread")
  # The libraries are static only, so what they link is the program's to
  # link too: libtinfo goes into Libs, as -pthread does (a plain --libs must
  # link; Libs.private and Requires.private count only with --static, and a
  # Requires would fail where tinfo has no .pc file of its own).
  list(JOIN CLSCONSOLE_TINFO_PC_LIBS " " tinfo_flags)
  set(CLSCONSOLE_PC_SYSTEM_LIBS " ${tinfo_flags}")
endif()
foreach(entry "raw:RAW:raw keyboard reads, log with /DEBUG"
              "stream:STREAM:redirection with < and >, stream reads"
              "banner:STREAM_NOREAD:output only, redirection with < and >")
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 CLSCONSOLE_PC_NAME)
  list(GET parts 1 CLSCONSOLE_PC_VARIANT)
  list(GET parts 2 CLSCONSOLE_PC_SUMMARY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/clsconsole.pc.in
      ${PROJECT_BINARY_DIR}/package/clsconsole-${CLSCONSOLE_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/clsconsole-${CLSCONSOLE_PC_NAME}.pc
      DESTINATION ${CLSCONSOLE_PKGCONFIG_DIR} COMPONENT development)
endforeach()

# --- Manual pages --------------------------------------------------------------
# Every man/*.1.in and man/*.3.in with the project's version filled in; the
# Debian package compresses them. clsConsole(3) shows the example program
# (examples/keycodes) as it is, escaped for an .EX block:
# @CLSCONSOLE_EXAMPLE_PROGRAM@ and @CLSCONSOLE_EXAMPLE_CMAKELISTS@.
function(clsconsole_man_example file variable)
  file(READ ${file} text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "'" "\\(aq" text "${text}")
  string(REPLACE "`" "\\(ga" text "${text}")
  string(REPLACE "^" "\\(ha" text "${text}")
  string(REPLACE "~" "\\(ti" text "${text}")
  # A line that starts with a dot would be a request.
  string(REGEX REPLACE "(^|\n)\\." "\\1\\\\&." text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
clsconsole_man_example(${PROJECT_SOURCE_DIR}/examples/keycodes/modConsole.cpp
    CLSCONSOLE_EXAMPLE_PROGRAM)
clsconsole_man_example(${PROJECT_SOURCE_DIR}/examples/keycodes/CMakeLists.txt
    CLSCONSOLE_EXAMPLE_CMAKELISTS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/examples/keycodes/modConsole.cpp
    ${PROJECT_SOURCE_DIR}/examples/keycodes/CMakeLists.txt)
file(GLOB CLSCONSOLE_MAN_PAGES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/man/*.1.in ${PROJECT_SOURCE_DIR}/man/*.3.in)
# The pages' date: the day of SOURCE_DATE_EPOCH (a Debian build sets it from
# debian/changelog), else that of the changelog's latest entry, so that every
# build of one release dates its pages alike.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP CLSCONSOLE_MAN_DATE "%Y-%m-%d" UTC)
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  include(${CMAKE_CURRENT_LIST_DIR}/ChangelogDate.cmake)
  clsconsole_changelog_date(CLSCONSOLE_MAN_DATE "${trailer}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog)
foreach(page IN LISTS CLSCONSOLE_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  string(REGEX REPLACE ".*\\." "" section ${name})
  configure_file(${page} ${PROJECT_BINARY_DIR}/man/${name} @ONLY)
  if(NOT WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/man/${name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
        COMPONENT manuals)
  endif()
endforeach()
set(CLSCONSOLE_MAN_PAGES ${CLSCONSOLE_MAN_PAGES} CACHE INTERNAL "")

# --- Documents -----------------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT documentation)
install(FILES ${PROJECT_SOURCE_DIR}/examples/keycodes/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/keycodes/modConsole.cpp
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/keycodes COMPONENT documentation)

if(WIN32)
  # The programs' zip: programs, licence and a README.txt with CR LF line ends.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zip-readme.txt.in
      ${PROJECT_BINARY_DIR}/package/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS ${CLSCONSOLE_PROGRAMS} RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/package/zip/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
      DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  # The developer kit's own files, beside its include/ and lib/.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/devkit-readme.txt.in
      ${PROJECT_BINARY_DIR}/package/devkit/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/package/devkit/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
                ${CMAKE_CURRENT_LIST_DIR}/${CLSCONSOLE_TOOLCHAIN_FILE}
      DESTINATION . COMPONENT devkit EXCLUDE_FROM_ALL)
endif()
