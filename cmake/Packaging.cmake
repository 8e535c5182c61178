# Installation and packages of both tools.
#
#   cmake --install <build> [--prefix DIR]   installs the programs (and on Linux their man pages)
#   cpack --config <build>/CPackConfig.cmake  makes .tar.gz and .deb on Linux, .zip on Windows

set(JOT_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  # The .zip holds both programs and the README side by side.
  if(EXISTS ${JOT_README})
    install(FILES ${JOT_README} DESTINATION .)
  endif()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/man/jotsplit.1 ${PROJECT_SOURCE_DIR}/man/jotpack.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(EXISTS ${JOT_README})
    install(FILES ${JOT_README} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

set(CPACK_PACKAGE_NAME jottools)
set(CPACK_PACKAGE_VENDOR "jottools developers")
set(CPACK_PACKAGE_CONTACT "jottools developers <jottools@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Edit the strings of compiled game scripts: jotsplit unpacks, jotpack packs")
set(CPACK_PACKAGE_DESCRIPTION
    "jotsplit unpacks a compiled script (.rpyc) into its binary part (.BIN) and a UTF-8 text \
part (.TXT) that a translator edits; jotpack splices the edited texts back and writes a new \
compiled script.")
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
