# The code is as .clang-format writes it: the file describes the code, and
# this says when the two part.
#   cmake -DSOURCE=<the project> -P CodeFormat.cmake
find_program(CLANG_FORMAT clang-format REQUIRED)
set(files)
foreach(room app base bench check link reception sim tests tools ui)
    file(GLOB_RECURSE found "${SOURCE}/${room}/*.cpp" "${SOURCE}/${room}/*.h")
    list(APPEND files ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
                RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
    message(FATAL_ERROR "The code and .clang-format part here (clang-format -i the files named):\n${said}")
endif()
