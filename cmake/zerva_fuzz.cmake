# Flags of the fuzz configuration (ZERVA_BUILD_FUZZ): clang only, every
# object instrumented for coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer, a sanitizer report ends the run, assertions of
# the standard library on.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZERVA_BUILD_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++); scripts/fuzz configures it")
endif()
set(ZERVA_BUILD_TESTS OFF)
enable_testing()
set(ZERVA_BUILD_GTK OFF)
set(ZERVA_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=fuzzer-no-link
  ${ZERVA_FUZZ_SANITIZERS} -D_GLIBCXX_ASSERTIONS)
add_link_options(${ZERVA_FUZZ_SANITIZERS})

# zerva_add_fuzz_target(NAME name SOURCES ... LIBS ...)
# One libFuzzer program fuzz_<name>, its seeds in fuzz/corpus/<name>/ and
# its dictionary, when it has one, in fuzz/dict/<name>.dict. The CTest case
# fuzz_<name> (label "fuzz") runs it for ZERVA_FUZZ_SECONDS on a corpus in
# the build folder grown from the seeds.
set(ZERVA_FUZZ_SECONDS 20 CACHE STRING "Seconds each target runs in the CTest fuzz pass")
function(zerva_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(program fuzz_${F_NAME})
  add_executable(${program} ${F_SOURCES})
  target_link_libraries(${program} PRIVATE ${F_LIBS})
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/support)
  target_link_options(${program} PRIVATE -fsanitize=fuzzer)
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  set(dict ${PROJECT_SOURCE_DIR}/fuzz/dict/${F_NAME}.dict)
  # One input that takes a minute is a hang. A shorter bound fires on a busy
  # machine without one: at load 35, inputs of a few milliseconds were stalled
  # past 10 s.
  set(options -max_total_time=${ZERVA_FUZZ_SECONDS} -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix=${CMAKE_BINARY_DIR}/artifacts/${F_NAME}-)
  if(EXISTS ${dict})
    list(APPEND options -dict=${dict})
  endif()
  # New inputs go to the first folder (the build's), never into the seeds.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/corpus/${F_NAME} ${CMAKE_BINARY_DIR}/artifacts)
  add_test(NAME ${program}
    COMMAND $<TARGET_FILE:${program}> ${options} ${CMAKE_BINARY_DIR}/corpus/${F_NAME} ${seeds})
  set_tests_properties(${program} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
