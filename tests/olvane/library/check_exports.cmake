# Fails unless the library's dynamic symbol table defines exactly the ten calls
# of Olvane.h, or the names given as EXPORTS (a ;-list).
# Run as: cmake -DLIBRARY=<path> [-DEXPORTS=<names>] -P check_exports.cmake
if(DEFINED EXPORTS)
    set(expected ${EXPORTS})
else()
    set(expected ConnectA DAC_Enable DAC_GetRange DAC_OutputV DIO_Configure DIO_ReadAll
        DIO_ReadDirection DIO_WriteAll Disconnect ScanForDevicesA)
endif()
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(defined)
foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    list(APPEND defined ${name})
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
    message(FATAL_ERROR "exported: ${defined}\nexpected: ${expected}")
endif()
