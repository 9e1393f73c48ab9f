# One static library per top-level area of src/, one GoogleTest executable per area of tests/.
# Sources are globbed so that adding a file to an area needs no edit here.

function(tolm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  # A unity build includes each source into a batch file, so GCC takes a source's own
  # anonymous-namespace types for a header's and warns about them.
  if(CMAKE_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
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
  target_include_directories(tolm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tolm_${name} PUBLIC ${A_DEPS} nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(tolm_${name} REUSE_FROM tolm_pch)
  tolm_warnings(tolm_${name})
endfunction()

# Test code is compiled without optimisation: the checks run in the libraries, which keep the
# build's level, and the test files are half of the build time. The different level needs a
# precompiled header of its own.
function(tolm_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  target_precompile_headers(${target} REUSE_FROM tolm_test_pch)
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
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE tolm_${name} GTest::gtest GTest::gmock GTest::gtest_main)
  tolm_test_code(${name}_tests)
  tolm_warnings(${name}_tests)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TOLM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
