# What Windows users and tools expect of each program: a version resource (product name,
# version, description, licence) and an application manifest that makes UTF-8 the process's
# active code page and declares long-path awareness.
#
#   jot_program_resources(TARGET "DESCRIPTION")
#
# Call it beside each program's add_executable; it does nothing on other systems.

if(WIN32)
  enable_language(RC)
  # The copyright line as LICENSE has it, so the two never differ.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE JOT_COPYRIGHT_LINE REGEX "^Copyright " LIMIT_COUNT 1)
  if(NOT JOT_COPYRIGHT_LINE)
    message(FATAL_ERROR "LICENSE has no copyright line")
  endif()
endif()

function(jot_program_resources target description)
  if(NOT WIN32)
    return()
  endif()
  # The names the templates use.
  set(JOT_PROGRAM ${target})
  set(JOT_PROGRAM_FILE ${target}${CMAKE_EXECUTABLE_SUFFIX})
  set(JOT_PROGRAM_DESCRIPTION ${description})
  set(JOT_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
  set(JOT_VERSION_MINOR ${PROJECT_VERSION_MINOR})
  set(JOT_VERSION ${PROJECT_VERSION})
  set(templates ${PROJECT_SOURCE_DIR}/cmake/windows)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(JOT_MANIFEST ${generated}/${target}.manifest)
  configure_file(${templates}/program.manifest.in ${JOT_MANIFEST} @ONLY)
  configure_file(${templates}/program.rc.in ${generated}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${generated}/${target}.rc)
  set_property(SOURCE ${generated}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${JOT_MANIFEST})
endfunction()
