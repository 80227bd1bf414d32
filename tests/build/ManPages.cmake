# The man pages render with groff (the input converted from UTF-8 first, as
# man does) and with no warning at all.
#   cmake -DPAGES="a.1;b.1" -P ManPages.cmake
find_program(GROFF groff REQUIRED)
foreach(page ${PAGES})
    execute_process(COMMAND ${GROFF} -k -man -Tutf8 -ww -z "${page}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE said)
    if(failed OR said)
        message(FATAL_ERROR "${page} does not render cleanly:\n${said}")
    endif()
endforeach()
