# What `cmake --install` puts in place, in components:
#   programs     the four programs (Linux: lower-case commands in bin;
#                Windows: bin/*.exe);
#   development  the three console libraries, the public headers and the CMake
#                package clsConsole (find_package(clsConsole));
#   manuals      the manual pages, gzip-compressed (Linux);
#   documentation  LICENSE, and on Linux the Debian copyright and changelog;
#   debian       (Linux, only on request: the Debian package) lintian's overrides;
#   zip          (Windows, only on request) the layout of the Windows zip:
#                the four .exe files, LICENSE and README.txt side by side.
include(CMakePackageConfigHelpers)

set(CLSCONSOLE_PROGRAMS Tobrin Dravik Ulmaro Varnox)
set(CLSCONSOLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/clsConsole)
set(CLSCONSOLE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/clsconsole-toolkit)

# --- Programs -----------------------------------------------------------------
# Unix commands are lower case; the build tree keeps the programs' names. The
# rename follows the install (and its strip) of each program.
foreach(program IN LISTS CLSCONSOLE_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  if(NOT WIN32)
    string(TOLOWER ${program} command)
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(RENAME \"\${bin}/${program}\" \"\${bin}/${command}\")
      message(STATUS \"Renamed: \${bin}/${command}\")"
      COMPONENT programs)
  endif()
endforeach()

# --- Libraries, headers, CMake package ---------------------------------------
install(TARGETS clsConsole_raw clsConsole_stream clsConsole_banner
    EXPORT clsConsoleTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${CLSCONSOLE_PUBLIC_HEADERS}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/clsConsole COMPONENT development)
install(EXPORT clsConsoleTargets NAMESPACE clsConsole::
    DESTINATION ${CLSCONSOLE_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/clsConsoleConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/clsConsoleConfig.cmake
    INSTALL_DESTINATION ${CLSCONSOLE_CMAKE_DIR})
# SameMajorVersion, and the version file also refuses a package of another
# pointer size: a 64-bit Linux tree never serves a 32-bit Windows build.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/clsConsoleConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/clsConsoleConfig.cmake
              ${CMAKE_BINARY_DIR}/package/clsConsoleConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/clsConsoleConvert.cmake
    DESTINATION ${CLSCONSOLE_CMAKE_DIR} COMPONENT development)

# --- Manual pages --------------------------------------------------------------
# Every man/*.1.in and man/*.3.in, with the project's version filled in,
# compressed as Debian wants them (gzip -9n: no name, no time stamp).
file(GLOB CLSCONSOLE_MAN_PAGES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/man/*.1.in ${CMAKE_SOURCE_DIR}/man/*.3.in)
set(CLSCONSOLE_MAN_DATE "2026-12-23")
set(man_outputs "")
foreach(page IN LISTS CLSCONSOLE_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  string(REGEX REPLACE ".*\\." "" section ${name})
  configure_file(${page} ${CMAKE_BINARY_DIR}/man/${name} @ONLY)
  set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
      COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/man/${name} > ${compressed}
      DEPENDS ${CMAKE_BINARY_DIR}/man/${name} VERBATIM)
  list(APPEND man_outputs ${compressed})
  if(NOT WIN32)
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
        COMPONENT manuals)
  endif()
endforeach()
set(CLSCONSOLE_MAN_PAGES ${CLSCONSOLE_MAN_PAGES} CACHE INTERNAL "")
if(NOT WIN32)
  add_custom_target(manual_pages ALL DEPENDS ${man_outputs})
endif()

# --- Documents -----------------------------------------------------------------
if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CLSCONSOLE_DOC_DIR}
      COMPONENT documentation)
  # The zip: programs, licence and a README.txt with CR LF line ends.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zip-readme.txt.in
      ${CMAKE_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS ${CLSCONSOLE_PROGRAMS} RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION . COMPONENT zip
      EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
else()
  # Debian's copyright file (machine-readable format) and a native package's
  # changelog, compressed.
  set(changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
      COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${changelog}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog VERBATIM)
  add_custom_target(package_changelog ALL DEPENDS ${changelog})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${changelog}
      DESTINATION ${CLSCONSOLE_DOC_DIR} COMPONENT documentation)
  # Varnox is linked statically on purpose (its start-up is most of a
  # conversion's time); the override tells lintian so.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME clsconsole-toolkit
      COMPONENT debian EXCLUDE_FROM_ALL)
endif()
