# One static library per top-level area of src/, one GoogleTest executable per area of tests/.
# Sources are globbed so that adding a file to an area needs no edit here.

include(${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake)

function(tolm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  # A unity build includes each source into a batch file, so GCC takes a source's own
  # anonymous-namespace types for a header's and warns about them.
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Unity batches are cut by source size instead of file count, so that no batch takes minutes
# and an edit recompiles a bounded amount: consecutive sources (related files sit together)
# are grouped until the next would pass TOLM_UNITY_BATCH_BYTES. Most of a batch's time is
# the templates every batch instantiates again, so fewer, larger batches cost less in all:
# at 256 KiB the test build takes 35 % less CPU than at 64 KiB, and its largest batch about
# 45 s.
set(TOLM_UNITY_BATCH_BYTES 262144 CACHE STRING "Source bytes per unity batch")

function(tolm_unity_batches target)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(batch 0)
  set(bytes 0)
  foreach(src IN LISTS ARGN)
    file(SIZE "${src}" size)
    math(EXPR next "${bytes} + ${size}")
    if(bytes GREATER 0 AND next GREATER TOLM_UNITY_BATCH_BYTES)
      math(EXPR batch "${batch} + 1")
      set(next ${size})
    endif()
    set(bytes ${next})
    set_source_files_properties("${src}" PROPERTIES UNITY_GROUP "${batch}")
  endforeach()
endfunction()

function(tolm_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # A developer may leave out folders that are being rewritten: -DTOLM_EXCLUDE=regex.
  if(TOLM_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${TOLM_EXCLUDE}")
  endif()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  endif()
  add_library(tolm_${name} STATIC ${sources})
  tolm_unity_batches(tolm_${name} ${sources})
  target_include_directories(tolm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tolm_${name} PUBLIC ${A_DEPS} nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(tolm_${name} REUSE_FROM tolm_pch)
  tolm_warnings(tolm_${name})
endfunction()

function(tolm_area_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(TOLM_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${TOLM_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  tolm_unity_batches(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE tolm_${name} GTest::gtest GTest::gmock GTest::gtest_main)
  # The test code's precompiled header adds GoogleTest and GoogleMock.
  target_precompile_headers(${name}_tests REUSE_FROM tolm_test_pch)
  tolm_warnings(${name}_tests)
  tolm_gtest_suites(${name}_tests ENVIRONMENT "TOLM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
