# A packager's build: a plain CMake configure of the given type, with the
# flags CXXFLAGS and LDFLAGS hold and warnings left as warnings, as a
# distribution builds it.  It must succeed, and with no warning at all.
#   cmake -DSOURCE=... -DBINARY=... -DTYPE=Release -P PackagerBuild.cmake
file(REMOVE_RECURSE "${BINARY}")
set(configure ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BINARY}" -G Ninja -DCMAKE_BUILD_TYPE=${TYPE} -DBUILD_TESTING=OFF)
execute_process(COMMAND ${configure} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
    message(FATAL_ERROR "configure failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BINARY}" --target Morvenal morvenal-sim installed_manifest
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
    message(FATAL_ERROR "the ${TYPE} build failed:\n${out}")
endif()
string(REGEX MATCHALL "[^\n]*warning:[^\n]*" warnings "${out}")
if(warnings)
    string(REPLACE ";" "\n" warnings "${warnings}")
    message(FATAL_ERROR "the ${TYPE} build warns:\n${warnings}")
endif()
file(REMOVE_RECURSE "${BINARY}")
message(STATUS "the ${TYPE} build is clean")
