# The telnet client against what libFuzzer makes of its corpus, for a
# while: built with clang's fuzzer and address and undefined-behaviour
# sanitizers, run from a copy of the corpus so the tree stays as it is.
#   cmake -DSOURCE=<the project> -DWORK=<a folder> -DSECONDS=<n> -P Fuzz.cmake
find_program(CLANGXX NAMES clang++ clang++-14)
if(NOT CLANGXX)
    message(FATAL_ERROR "clang++ is not installed: the test command installs it")
endif()
file(MAKE_DIRECTORY "${WORK}/corpus")
file(GLOB seeds "${SOURCE}/tests/fuzz/telnet-corpus/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")
execute_process(
    COMMAND ${CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
        -I${SOURCE} ${SOURCE}/tests/fuzz/telnet_fuzz.cpp ${SOURCE}/link/Telnet.cpp ${SOURCE}/link/LineErrors.cpp ${SOURCE}/link/ServerWords.cpp
        -o "${WORK}/telnet_fuzz"
    RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
    message(FATAL_ERROR "the fuzz target does not build:\n${said}")
endif()
execute_process(COMMAND "${WORK}/telnet_fuzz" -max_total_time=${SECONDS} -max_len=4096 -rss_limit_mb=512
                    "${WORK}/corpus"
                RESULT_VARIABLE failed ERROR_VARIABLE said)
string(REGEX MATCH "Done [0-9]+ runs" runs "${said}")
if(failed)
    message(FATAL_ERROR "the telnet client failed on an input:\n${said}")
endif()
message(STATUS "telnet client: ${runs} in ${SECONDS} s")
