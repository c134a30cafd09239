# cmake -DCHANGELOG=debian/changelog -P changelog_date_test.cmake: the manual
# pages' date as clsconsole_changelog_date reads it from a trailer line, on
# each side of the one-digit days and months, and for the changelog's latest
# entry the same day as its timestamp (SOURCE_DATE_EPOCH of a Debian build).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ChangelogDate.cmake)
set(failures 0)
foreach(entry "Sun, 03 Jan 2027 12:00:00 +0000=2027-01-03"
              "Wed, 23 Dec 2026 12:00:00 +0000=2026-12-23"
              "Sat,  9 Sep 2023 23:59:59 +0000=2023-09-09"
              "Tue, 10 Oct 2023 00:00:00 +0000=2023-10-10")
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 date)
  list(GET parts 1 expected)
  clsconsole_changelog_date(got " -- A B <a@b.invalid>  ${date}")
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${date}: ${got}, not ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(STRINGS ${CHANGELOG} trailer REGEX "^ -- " LIMIT_COUNT 1)
clsconsole_changelog_date(got "${trailer}")
execute_process(COMMAND dpkg-parsechangelog -l ${CHANGELOG} -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP expected "%Y-%m-%d" UTC)
if(NOT got STREQUAL expected)
  message(SEND_ERROR "the changelog's latest entry: ${got}, its timestamp's day ${expected}")
endif()
message(STATUS "the changelog's date: ${got}")
