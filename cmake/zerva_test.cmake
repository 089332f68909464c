# zerva_add_test(NAME name SOURCES ... LIBS ... LABELS unit|integration|display|development
#                [DEFINITIONS ...] [TEST_PREFIX prefix] [TEST_FILTER pattern])
# One GoogleTest executable; every case is registered with CTest under the
# labels (its name prefixed with TEST_PREFIX, only the cases TEST_FILTER
# selects when given).
#
# The test files of a program compile in unity batches of
# ZERVA_TEST_UNITY_BATCH: each file parses GoogleTest, nlohmann's JSON and
# often GTK again, and most of a test file's compile time is those headers.
# Files of a batch share one translation unit, so names at namespace scope
# (anonymous namespaces included) must differ between the files of a program;
# a file that cannot share one sets SKIP_UNITY_BUILD_INCLUSION on itself.
set(ZERVA_TEST_UNITY_BATCH 8 CACHE STRING "Test files per unity batch (0: each file on its own)")
function(zerva_add_test)
  if(NOT ZERVA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TEST_PREFIX;TEST_FILTER" "SOURCES;LIBS;LABELS;ENV;DEFINITIONS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    ZERVA_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
    ZERVA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ${T_DEFINITIONS})
  if(ZERVA_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZERVA_TEST_UNITY_BATCH})
    # GCC warns of a class based on an anonymous-namespace type (a test
    # fixture) in any file but the one compiled, as a header would repeat it
    # in each includer; a batch includes each test file exactly once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${T_NAME} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(discovery)
  if(T_TEST_PREFIX)
    list(APPEND discovery TEST_PREFIX ${T_TEST_PREFIX})
  endif()
  if(T_TEST_FILTER)
    list(APPEND discovery TEST_FILTER ${T_TEST_FILTER})
  endif()
  gtest_discover_tests(${T_NAME} ${discovery}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}"
    DISCOVERY_TIMEOUT 60)
endfunction()
