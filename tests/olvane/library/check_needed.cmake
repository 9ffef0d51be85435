# Fails when the library needs a shared object matching one of REFUSED (a
# ;-list of regular expressions), or needs nothing readelf can show.
# Run as: cmake -DLIBRARY=<path> -DREFUSED=<patterns> -P check_needed.cmake
execute_process(COMMAND readelf --dynamic ${LIBRARY}
    OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" lines "${table}")
if(NOT lines)
    message(FATAL_ERROR "readelf shows no NEEDED entry in ${LIBRARY}")
endif()
foreach(line ${lines})
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" needed "${line}")
    foreach(pattern ${REFUSED})
        if(needed MATCHES "${pattern}")
            message(FATAL_ERROR "${LIBRARY} needs ${needed}")
        endif()
    endforeach()
endforeach()
