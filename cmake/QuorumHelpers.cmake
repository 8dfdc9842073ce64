# Build helpers shared by every folder.

# Adds sources to the one static library `quorum_core`.
function(quorum_add_sources)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY QUORUM_CORE_SOURCES ${abs})
  endforeach()
endfunction()

# True when a subsystem folder is part of this build.
function(quorum_has_subsystem name out)
  if(name IN_LIST QUORUM_SUBSYSTEMS AND EXISTS ${PROJECT_SOURCE_DIR}/src/${name}/CMakeLists.txt)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# One GoogleTest binary per test folder; tests are named <folder>/<Suite>.<Case>.
# quorum_add_test(folder [SLOW] sources...): SLOW labels every case "slow", so
# the sanitizer run can leave long end-to-end cases out.
function(quorum_add_test folder)
  set(labels "")
  set(sources ${ARGN})
  if("${ARGV1}" STREQUAL "SLOW")
    set(labels slow)
    list(REMOVE_AT sources 0)
  endif()
  string(REPLACE "/" "_" target "test_${folder}")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE quorum_core GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    QUORUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORUM_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QUORUM_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
  gtest_discover_tests(${target} TEST_PREFIX "${folder}/" DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUORUM_BINARY_DIR=${PROJECT_BINARY_DIR}" LABELS "${labels}")
endfunction()

# One Google Benchmark binary.
function(quorum_add_bench name)
  add_executable(bench_${name} ${ARGN})
  target_link_libraries(bench_${name} PRIVATE quorum_core benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(bench_${name} PRIVATE
    QUORUM_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
endfunction()
