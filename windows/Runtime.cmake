# What a Windows program of ours needs beside it to start with nothing else
# installed: Qt's DLLs and the two plugins the window uses, and the MinGW
# run time.  Used for the tests under Wine (as search paths) and for the
# ready folder (as files to copy).
get_filename_component(MORVENAL_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
set(MORVENAL_QT_DLLS
    ${MORVENAL_QT_PREFIX}/bin/Qt6Core.dll
    ${MORVENAL_QT_PREFIX}/bin/Qt6Gui.dll
    ${MORVENAL_QT_PREFIX}/bin/Qt6Widgets.dll)
set(MORVENAL_QT_PLUGINS
    platforms/qwindows.dll
    styles/qwindowsvistastyle.dll)
# Qt's own Russian texts (buttons, the file dialog), from the build
# machine's Qt of the same version: a .qm file is the same on every system.
set(MORVENAL_QT_TRANSLATIONS /usr/share/qt6/translations/qtbase_ru.qm)
set(MORVENAL_RUNTIME_DLLS)
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${path}" ABSOLUTE)
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "The MinGW run time ${dll} is not where the compiler says: ${path}")
    endif()
    list(APPEND MORVENAL_RUNTIME_DLLS "${path}")
endforeach()

# A Linux path as a Windows program under Wine names it: through drive Z:.
function(morvenal_wine_path out path)
    string(REPLACE "/" "\\" path "${path}")
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
