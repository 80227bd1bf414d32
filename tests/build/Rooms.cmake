# A room reaches the rooms it stands on, and no other: with a target's own
# include roots, the headers of the rooms it stands on are found and the
# others' are not.
#   cmake -DCXX=<compiler> -DROOM=<target> -DINCLUDES=<its include roots>
#         -DREACHES=<headers> -DNOT=<headers> -DWORK=<a folder> -P Rooms.cmake
set(probe "${WORK}/${ROOM}.cpp")
set(text "")
foreach(header ${REACHES})
    string(APPEND text "#if !__has_include(\"${header}\")\n#error ${ROOM} does not reach ${header}\n#endif\n")
endforeach()
foreach(header ${NOT})
    string(APPEND text "#if __has_include(\"${header}\")\n#error ${ROOM} reaches ${header}, a room it does not stand on\n#endif\n")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${probe}" "${text}")
set(flags)
foreach(folder ${INCLUDES})
    list(APPEND flags "-I${folder}")
endforeach()
execute_process(COMMAND ${CXX} -std=c++20 -E ${flags} "${probe}" RESULT_VARIABLE failed ERROR_VARIABLE said
                OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "${said}")
endif()
