# Fuzz targets: fuzz/<name>_fuzz.cpp, each a TOLM_FUZZ_TARGET(<name>, ...) over a real parser.
#
# Test builds link them all into tolm_fuzz, the replay program, and register the test "fuzz/all":
# for each target every file of fuzz/corpus/<name>/ and then TOLM_FUZZ_RUNS inputs mutated from
# them with a fixed seed, under the test build's sanitizers.
#
# With TOLM_FUZZ_ENGINE each target builds alone as <name>_fuzz for a coverage-guided engine:
# "afl" links AFL++'s runtime and driver (configure with GCC's trace-pc coverage, see fuzz/afl.sh),
# "libfuzzer" links libFuzzer (clang).

set(TOLM_FUZZ_ENGINE "" CACHE STRING "Build each fuzz target alone for an engine: afl or libfuzzer")
set(TOLM_FUZZ_RUNS 300 CACHE STRING "Mutated inputs per target in the tests' run of the fuzz targets")

file(GLOB tolm_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)

# The area an engine build of a target links, so that it compiles no more than it needs
# (default: services).
set(tolm_fuzz_area_http_request platform)
set(tolm_fuzz_area_template platform)
set(tolm_fuzz_area_scrambler lib)
set(tolm_fuzz_area_condition lib)
set(tolm_fuzz_area_form_values lib)
set(tolm_fuzz_area_form server)

if(TOLM_FUZZ_ENGINE)
  foreach(src IN LISTS tolm_fuzz_sources)
    get_filename_component(exe ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${exe})
    set(area services)
    if(DEFINED tolm_fuzz_area_${name})
      set(area ${tolm_fuzz_area_${name}})
    endif()
    add_executable(${exe} ${src} ${PROJECT_SOURCE_DIR}/fuzz/support/target.cpp)
    target_compile_definitions(${exe} PRIVATE TOLM_FUZZ_ENGINE)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
    target_link_libraries(${exe} PRIVATE tolm_${area})
    tolm_warnings(${exe})
    if(TOLM_FUZZ_ENGINE STREQUAL "afl")
      # Compiled with -fsanitize-coverage=trace-pc (fuzz/afl.sh); the edges are counted by
      # afl_coverage.cpp into the map of AFL++'s runtime.
      find_file(TOLM_AFL_DRIVER libAFLDriver.a PATHS /usr/lib/afl /usr/local/lib/afl REQUIRED)
      find_file(TOLM_AFL_RUNTIME afl-compiler-rt.o PATHS /usr/lib/afl /usr/local/lib/afl REQUIRED)
      target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/support/afl_coverage.cpp)
      target_link_libraries(${exe} PRIVATE ${TOLM_AFL_DRIVER} ${TOLM_AFL_RUNTIME})
    elseif(TOLM_FUZZ_ENGINE STREQUAL "libfuzzer")
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    else()
      message(FATAL_ERROR "TOLM_FUZZ_ENGINE is afl or libfuzzer, not ${TOLM_FUZZ_ENGINE}")
    endif()
  endforeach()
elseif(TOLM_TESTS)
  add_executable(tolm_fuzz ${PROJECT_SOURCE_DIR}/fuzz/support/replay.cpp ${PROJECT_SOURCE_DIR}/fuzz/support/target.cpp
                           ${tolm_fuzz_sources})
  target_include_directories(tolm_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(tolm_fuzz PRIVATE tolm_server)
  target_precompile_headers(tolm_fuzz REUSE_FROM tolm_pch)
  # Two batches: the targets share most of what they instantiate, and CI has two cores.
  set_target_properties(tolm_fuzz PROPERTIES UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
  tolm_warnings(tolm_fuzz)
  # One process for all targets: starting the program costs more than a target's run.
  add_test(NAME fuzz/all COMMAND tolm_fuzz all -runs=${TOLM_FUZZ_RUNS} ${PROJECT_SOURCE_DIR}/fuzz/corpus)
  set_tests_properties(fuzz/all PROPERTIES LABELS fuzz)
endif()
