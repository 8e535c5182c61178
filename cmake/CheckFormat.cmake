# The test that every C++ source of the tree is laid out as .clang-format says, so that a
# reformatting never hides in a change of behaviour. The sources are looked for when the test
# runs, so a new file is checked without configuring again.
#
#   cmake -DCLANG_FORMAT=PROGRAM -DSOURCE_DIR=DIR [-DBINARY_DIR=DIR] -P CheckFormat.cmake

if(NOT CLANG_FORMAT OR NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DCLANG_FORMAT=PROGRAM -DSOURCE_DIR=DIR -P CheckFormat.cmake")
endif()

# Every folder of the tree except the build trees (build/..., and the one running the test
# wherever it is) and the hidden ones (.git among them): what they hold is generated or not ours.
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(sources)
foreach(entry ${entries})
  if(entry MATCHES "^(build|\\.)")
    continue()
  endif()
  if(IS_DIRECTORY ${SOURCE_DIR}/${entry})
    file(GLOB_RECURSE found ${SOURCE_DIR}/${entry}/*.cpp ${SOURCE_DIR}/${entry}/*.h
         ${SOURCE_DIR}/${entry}/*.cc ${SOURCE_DIR}/${entry}/*.hpp)
    list(APPEND sources ${found})
  elseif(entry MATCHES "\\.(cpp|h|cc|hpp)$")
    list(APPEND sources ${SOURCE_DIR}/${entry})
  endif()
endforeach()
if(BINARY_DIR)
  list(FILTER sources EXCLUDE REGEX "^${BINARY_DIR}/")
endif()
list(SORT sources)
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ sources found under ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-format would change the sources above (status ${status}): "
                      "run `clang-format -i` on them")
endif()
message(STATUS "${count} C++ sources laid out as .clang-format says")
