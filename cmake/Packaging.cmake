# Installation and packages of the tools.
#
#   cmake --install <build> [--prefix DIR]   installs the programs (and on Linux their man pages)
#   cpack --config <build>/CPackConfig.cmake  makes .tar.gz and .deb on Linux, .zip on Windows
#
# Each program installs itself (install(TARGETS ...) in its own CMakeLists.txt); this file adds
# the documents: the README and the licence everywhere, and on Linux every man page in man/,
# compressed, with the Debian copyright file and changelog.

set(JOT_README ${PROJECT_SOURCE_DIR}/README.md)
set(JOT_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  # The .zip holds the programs, the README and the licence side by side; the licence with an
  # extension that a double click opens.
  if(EXISTS ${JOT_README})
    install(FILES ${JOT_README} DESTINATION .)
  endif()
  install(FILES ${JOT_LICENSE} DESTINATION . RENAME LICENSE.txt)
else()
  find_program(JOT_GZIP gzip REQUIRED)
  set(JOT_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)
  file(MAKE_DIRECTORY ${JOT_DOC_BUILD_DIR})

  # The man pages and the changelog go into the packages compressed as Debian wants them: gzip
  # at the highest level, without the file's name and time stamp, so each build gives the same
  # bytes. Every page in man/ is taken, so a new program's page needs no line here.
  file(GLOB JOT_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
  # The pages and the changelog are installed as written, so they name the version themselves;
  # project(VERSION) is where it is set, and a page or a changelog that names another stops the
  # configuration instead of shipping a stale number.
  foreach(page ${JOT_MAN_PAGES})
    file(STRINGS ${page} title REGEX "^\\.TH " LIMIT_COUNT 1)
    if(NOT title MATCHES "\"jottools ${PROJECT_VERSION}\"")
      message(FATAL_ERROR "${page}: its .TH line names no \"jottools ${PROJECT_VERSION}\"")
    endif()
  endforeach()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian-changelog newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^jottools \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian-changelog: its newest entry is not ${PROJECT_VERSION}")
  endif()
  set(JOT_COMPRESSED_MAN_PAGES "")
  foreach(page ${JOT_MAN_PAGES})
    get_filename_component(page_name ${page} NAME)
    set(compressed ${JOT_DOC_BUILD_DIR}/${page_name}.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND ${JOT_GZIP} -9 -n -c ${page} > ${compressed}
                       DEPENDS ${page}
                       COMMENT "Compressing the man page ${page_name}")
    list(APPEND JOT_COMPRESSED_MAN_PAGES ${compressed})
  endforeach()
  set(JOT_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian-changelog)
  add_custom_command(OUTPUT ${JOT_DOC_BUILD_DIR}/changelog.gz
                     COMMAND ${JOT_GZIP} -9 -n -c ${JOT_CHANGELOG} > ${JOT_DOC_BUILD_DIR}/changelog.gz
                     DEPENDS ${JOT_CHANGELOG}
                     COMMENT "Compressing the changelog")
  add_custom_target(jot_compressed_documents ALL
                    DEPENDS ${JOT_COMPRESSED_MAN_PAGES} ${JOT_DOC_BUILD_DIR}/changelog.gz)
  install(FILES ${JOT_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${JOT_DOC_BUILD_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The copyright file in Debian's machine-readable format, made from LICENSE so the two never
  # differ: the copyright line, and the grant from "Permission" on as the licence's text (each
  # line indented by one blank, an empty line written as " .").
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JOT_LICENSE})
  file(READ ${JOT_LICENSE} license_text)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${license_text}")
  set(JOT_COPYRIGHT ${CMAKE_MATCH_1})
  string(FIND "${license_text}" "Permission" grant_start)
  if(NOT JOT_COPYRIGHT OR grant_start LESS 0)
    message(FATAL_ERROR "LICENSE has no copyright line or no grant starting with \"Permission\"")
  endif()
  string(SUBSTRING "${license_text}" ${grant_start} -1 grant)
  string(STRIP "${grant}" grant)
  string(REPLACE "\n\n" "\n.\n" grant "${grant}")
  string(REPLACE "\n" "\n " grant "${grant}")
  set(JOT_LICENSE_GRANT " ${grant}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${JOT_DOC_BUILD_DIR}/copyright
                 @ONLY)
  install(FILES ${JOT_DOC_BUILD_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  if(EXISTS ${JOT_README})
    install(FILES ${JOT_README} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  # LICENSE too, for the .tar.gz and a plain installation; the .deb leaves it out (see
  # cmake/CPackProjectConfig.cmake.in), where the copyright file is the licence.
  install(FILES ${JOT_LICENSE} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
endif()

set(CPACK_PACKAGE_NAME jottools)
set(CPACK_PACKAGE_VENDOR "jottools developers")
set(CPACK_PACKAGE_CONTACT "jottools developers <jottools@users.noreply.example>")
# The summary and the long description (for the .deb) speak of all the programs; a new program
# adds its line to the list in cmake/package-description.txt.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "translate the strings of compiled game scripts (.rpyc)")
# Read here, not named as CPACK_PACKAGE_DESCRIPTION_FILE, which cpack would XML-escape.
set(JOT_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/cmake/package-description.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JOT_PACKAGE_DESCRIPTION_FILE})
file(READ ${JOT_PACKAGE_DESCRIPTION_FILE} CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  find_program(JOT_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(JOT_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, zlib1g")
  endif()
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in
                 ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
endif()
include(CPack)

# The installation test: installs into a staging directory, makes the packages and runs the
# programs from each.
if(JOT_BUILD_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(JOT_INSTALL_TEST_LAUNCHER "")
  if(DEFINED JOT_E2E_LAUNCHER)
    set(JOT_INSTALL_TEST_LAUNCHER ${JOT_E2E_LAUNCHER})
  endif()
  add_test(NAME install.packages
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_install
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/install)
  set_tests_properties(install.packages PROPERTIES
    ENVIRONMENT "JOT_BUILD_DIR=${CMAKE_BINARY_DIR};JOT_CMAKE=${CMAKE_COMMAND};JOT_CPACK=${CMAKE_CPACK_COMMAND};JOT_TARGET_WINDOWS=$<BOOL:${WIN32}>;JOT_LAUNCHER=${JOT_INSTALL_TEST_LAUNCHER}"
    TIMEOUT 600)
  if(JOT_WINE_LAUNCHER)
    set_tests_properties(install.packages PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endif()
