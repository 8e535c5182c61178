# Running the Windows programs of a cross build under wine (Debian package wine64).
#
# Generates <build>/wine/run, a launcher with a wine prefix of the build's own, and makes it the
# default launcher of the end-to-end tests and the emulator of every program built here.

find_program(JOT_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(JOT_WINE NAMES wine64 wine)
find_program(JOT_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine /usr/lib64/wine
             NO_DEFAULT_PATH)
find_program(JOT_WINESERVER NAMES wineserver wineserver64)

set(JOT_WINE_LAUNCHER "")
if(JOT_WINE AND JOT_WINESERVER)
  set(JOT_WINEPREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine/run
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(JOT_WINE_LAUNCHER ${CMAKE_BINARY_DIR}/wine/run)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${JOT_WINE_LAUNCHER})
else()
  message(STATUS "wine not found: the Windows programs are built but cannot be tested here")
endif()

# For the tests of the current directory: builds the helper program of the Windows-only cases
# and names it to them (JOT_WINDOWS_HELPER); under wine, prepares the prefix and starts a lasting
# wine server before the tests and stops it after them.
function(jot_add_windows_test_support)
  get_property(tests DIRECTORY PROPERTY TESTS)
  add_executable(windows_test_helper ${PROJECT_SOURCE_DIR}/tests/windows/test_helper.cpp)
  # The platform layer for the helper's own commands; version.dll reads version resources. The
  # helper's own manifest is the programs' one, so its code page shows what that manifest makes
  # of a program.
  target_link_libraries(windows_test_helper PRIVATE platform version)
  jot_program_resources(windows_test_helper "Helper of the Windows end-to-end tests")
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT
                 "JOT_WINDOWS_HELPER=$<TARGET_FILE:windows_test_helper>")
  endif()
  if(NOT JOT_WINE_LAUNCHER)
    return()
  endif()
  add_test(NAME wine.start COMMAND ${JOT_WINE_LAUNCHER} --start)
  add_test(NAME wine.stop COMMAND ${JOT_WINE_LAUNCHER} --stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
  if(tests)
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()
