# A fuzz target against what libFuzzer makes of its corpus, for a while:
# built with clang's fuzzer and address and undefined-behaviour sanitizers,
# run from a copy of the corpus so the tree stays as it is.
#   cmake -DSOURCE=<the project> -DWORK=<a folder> -DSECONDS=<n> -DTARGET=<name>
#         -DFILES=<its sources, comma-separated, from the project> [-DQT=1] -P Fuzz.cmake
# With QT, the target is built against Debian's QtCore.
# The target is tests/fuzz/<name>_fuzz.cpp, its corpus tests/fuzz/<name>-corpus.
find_program(CLANGXX NAMES clang++ clang++-14)
if(NOT CLANGXX)
    message(FATAL_ERROR "clang++ is not installed: the test command installs it")
endif()
file(REMOVE_RECURSE "${WORK}/corpus")
file(MAKE_DIRECTORY "${WORK}/corpus")
file(GLOB seeds "${SOURCE}/tests/fuzz/${TARGET}-corpus/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")
set(sources "${SOURCE}/tests/fuzz/${TARGET}_fuzz.cpp")
string(REPLACE "," ";" patterns "${FILES}")
foreach(pattern ${patterns})
    file(GLOB found "${SOURCE}/${pattern}")
    list(FILTER found EXCLUDE REGEX "_win\\.cpp$")
    list(APPEND sources ${found})
endforeach()
set(qt)
if(QT)
    execute_process(COMMAND pkg-config --cflags --libs Qt6Core OUTPUT_VARIABLE qt OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "no QtCore for the fuzz target (pkg-config Qt6Core)")
    endif()
    separate_arguments(qt UNIX_COMMAND "${qt} -fPIC")
endif()
execute_process(
    COMMAND ${CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
        -I${SOURCE} -I${SOURCE}/reception -I${SOURCE}/base -I${SOURCE}/link -I${SOURCE}/sim ${sources} ${qt} -lpthread
        -o "${WORK}/${TARGET}_fuzz"
    RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
    message(FATAL_ERROR "the fuzz target does not build:\n${said}")
endif()
execute_process(COMMAND "${WORK}/${TARGET}_fuzz" -max_total_time=${SECONDS} -max_len=4096 -rss_limit_mb=1024
                    "${WORK}/corpus"
                RESULT_VARIABLE failed ERROR_VARIABLE said)
string(REGEX MATCH "Done [0-9]+ runs" runs "${said}")
if(failed)
    message(FATAL_ERROR "${TARGET} failed on an input:\n${said}")
endif()
message(STATUS "${TARGET}: ${runs} in ${SECONDS} s")
