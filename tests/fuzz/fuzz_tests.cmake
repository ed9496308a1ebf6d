# In the sanitizer build: build the parsers' fuzz targets with clang
# (tests/fuzz/CMakeLists.txt) and run each for a bounded time as a test.
# TARNWICK_FUZZ_SECONDS sets the time; run longer by hand with the same
# command line (ctest -V -R fuzz shows it).
if(NOT TARNWICK_SANITIZE)
  return()
endif()
find_program(TARNWICK_CLANGXX clang++)
if(NOT TARNWICK_CLANGXX)
  message(WARNING "clang++ not found: the parser fuzz tests are not built (scripts/setup.sh installs it)")
  return()
endif()
set(TARNWICK_FUZZ_SECONDS 30 CACHE STRING "Seconds each parser fuzz test runs")

include(ExternalProject)
set(FUZZ_BIN ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(tarnwick_fuzzers
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${FUZZ_BIN}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TARNWICK_CLANGXX} -DCMAKE_BUILD_TYPE=Debug
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

foreach(kind json xml http_head literal cvars metadata mapping)
  # New inputs go to a scratch corpus in the build tree; the seeds in the
  # repository are only read.
  file(MAKE_DIRECTORY ${FUZZ_BIN}/corpus_${kind} ${FUZZ_BIN}/artifacts)
  # -timeout catches an input that never ends. libFuzzer measures it on
  # the wall clock, so it leaves room for a machine busy with other work
  # (every target once stalled for half a minute there together).
  add_test(NAME fuzz.${kind}
    COMMAND ${FUZZ_BIN}/fuzz_${kind} -max_total_time=${TARNWICK_FUZZ_SECONDS} -seed=1 -timeout=120 -rss_limit_mb=2048
            -dict=${CMAKE_CURRENT_LIST_DIR}/${kind}.dict -artifact_prefix=${FUZZ_BIN}/artifacts/${kind}-
            ${FUZZ_BIN}/corpus_${kind} ${CMAKE_CURRENT_LIST_DIR}/seeds/${kind})
  # The sanitizer run turns leak checks off for the engine; the fuzz
  # targets keep them.
  set_tests_properties(fuzz.${kind} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endforeach()
