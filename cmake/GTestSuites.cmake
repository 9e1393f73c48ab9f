# Registers a GoogleTest executable with ctest as one test per group of whole suites, so that a
# process (sanitizer start-up, a suite's scratch database) serves many cases instead of one.
# The groups are made when ctest starts, from the executable's own list, so adding a test needs
# no configure step. A failing case is named in the output ("[  FAILED  ] Suite.Case") and the
# group's ctest name lists its suites; a case that crashes the process is the last "[ RUN      ]" line.
#
# Groups hold whole suites in list order, closed once they reach TOLM_TEST_GROUP_CASES cases
# (default 40): small enough that two cores share the load evenly, large enough that the
# per-process cost is paid rarely.

set(TOLM_TEST_GROUP_CASES 40 CACHE STRING "GoogleTest cases per ctest group")
set(_tolm_gtest_suites_script ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_discover.cmake)

function(tolm_gtest_suites target)
  cmake_parse_arguments(A "" "" "ENVIRONMENT" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_exe \"$<TARGET_FILE:${target}>\")
set(_prefix \"${target}\")
set(_group_cases ${TOLM_TEST_GROUP_CASES})
set(_environment \"${A_ENVIRONMENT}\")
set(_workdir \"${CMAKE_CURRENT_BINARY_DIR}\")
include(\"${_tolm_gtest_suites_script}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
