# The request head parser's fuzz driver, run for about 30 s as the test
# fuzz.http_head of the sanitizer build. With clang's libFuzzer it is
# built by clang (the parser needs nothing else); without it, by the
# build's own compiler as a seeded random-mutation loop.
set(FUZZ_HTTP_HEAD_SOURCES ${CMAKE_SOURCE_DIR}/net/http_head.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_http_head.cpp)
set(FUZZ_HTTP_HEAD_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/http_head_seeds)
set(FUZZ_HTTP_HEAD_WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz_http_head_work)
file(MAKE_DIRECTORY ${FUZZ_HTTP_HEAD_WORK}/corpus)

find_program(FUZZ_CLANGXX NAMES clang++ clang++-14)
set(FUZZ_WITH_LIBFUZZER OFF)
if(FUZZ_CLANGXX)
  file(WRITE ${FUZZ_HTTP_HEAD_WORK}/probe.cpp
       "#include <stdint.h>\n#include <stddef.h>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
  execute_process(COMMAND ${FUZZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${FUZZ_HTTP_HEAD_WORK}/probe.cpp
                          -o ${FUZZ_HTTP_HEAD_WORK}/probe
                  RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(probe_rc EQUAL 0)
    set(FUZZ_WITH_LIBFUZZER ON)
  endif()
endif()

if(FUZZ_WITH_LIBFUZZER)
  set(FUZZ_HTTP_HEAD_BIN ${CMAKE_CURRENT_BINARY_DIR}/fuzz_http_head)
  add_custom_command(OUTPUT ${FUZZ_HTTP_HEAD_BIN}
    COMMAND ${FUZZ_CLANGXX} -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DTARNWICK_LIBFUZZER -I${CMAKE_SOURCE_DIR} ${FUZZ_HTTP_HEAD_SOURCES} -o ${FUZZ_HTTP_HEAD_BIN}
    DEPENDS ${FUZZ_HTTP_HEAD_SOURCES} ${CMAKE_SOURCE_DIR}/net/http_head.h
    COMMENT "Building the libFuzzer driver of the HTTP head parser")
  add_custom_target(fuzz_http_head_driver ALL DEPENDS ${FUZZ_HTTP_HEAD_BIN})
  add_test(NAME fuzz.http_head
    COMMAND ${FUZZ_HTTP_HEAD_BIN} -max_total_time=30 -seed=1 -timeout=10 -rss_limit_mb=2048
            -artifact_prefix=${FUZZ_HTTP_HEAD_WORK}/ ${FUZZ_HTTP_HEAD_WORK}/corpus ${FUZZ_HTTP_HEAD_SEEDS})
else()
  add_executable(fuzz_http_head ${FUZZ_HTTP_HEAD_SOURCES})
  target_include_directories(fuzz_http_head PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME fuzz.http_head COMMAND fuzz_http_head ${FUZZ_HTTP_HEAD_SEEDS} --seconds 30 --seed 1)
endif()
set_tests_properties(fuzz.http_head PROPERTIES LABELS "asan;fuzz" TIMEOUT 120)
