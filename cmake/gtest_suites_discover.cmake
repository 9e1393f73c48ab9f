# Run by ctest (a TEST_INCLUDE_FILES entry written by tolm_gtest_suites): lists the tests of
# _exe and adds one ctest test per group of whole suites. Inputs: _exe, _prefix, _group_cases,
# _environment, _workdir. A group may run for 15 minutes.

if(NOT EXISTS "${_exe}")
  add_test("${_prefix}_NOT_BUILT" "${_exe}")
  return()
endif()

execute_process(COMMAND "${_exe}" --gtest_list_tests
                WORKING_DIRECTORY "${_workdir}"
                OUTPUT_VARIABLE _list ERROR_VARIABLE _list_error RESULT_VARIABLE _listed TIMEOUT 120)
if(NOT _listed EQUAL 0)
  message(WARNING "${_exe} --gtest_list_tests failed (${_listed}): ${_list_error}")
  add_test("${_prefix}_LIST_FAILED" "${_exe}" --gtest_list_tests)
  return()
endif()

# Suites in list order with their case counts. A suite line starts at the margin and ends in
# "." (typed suites add "  # TypeParam = ..."); case lines are indented.
string(REPLACE ";" "\\;" _list "${_list}")
string(REPLACE "\n" ";" _lines "${_list}")
set(_suites)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set(_count_${_suite} 0)
  elseif(_line MATCHES "^  [^ ]" AND DEFINED _suite)
    math(EXPR _count_${_suite} "${_count_${_suite}} + 1")
  endif()
endforeach()

set(_group)
set(_group_size 0)
macro(_flush_group)
  if(_group)
    list(JOIN _group "," _names)
    set(_filter)
    foreach(_s IN LISTS _group)
      list(APPEND _filter "${_s}.*")
    endforeach()
    list(JOIN _filter ":" _filter)
    set(_name "${_prefix}/${_names}")
    add_test("${_name}" "${_exe}" "--gtest_filter=${_filter}")
    set_tests_properties("${_name}" PROPERTIES WORKING_DIRECTORY "${_workdir}" TIMEOUT 900
                         ENVIRONMENT "${_environment}")
    set(_group)
    set(_group_size 0)
  endif()
endmacro()

foreach(_suite IN LISTS _suites)
  list(APPEND _group "${_suite}")
  math(EXPR _group_size "${_group_size} + ${_count_${_suite}}")
  if(_group_size GREATER_EQUAL _group_cases)
    _flush_group()
  endif()
endforeach()
_flush_group()
