# Fails unless the library's dynamic symbol table defines exactly the calls of
# Olvane.h, each under the version that added it, and the version nodes; or
# the names given as EXPORTS (a ;-list).
# Run as: cmake -DLIBRARY=<path> [-DEXPORTS=<names>] -P check_exports.cmake
if(DEFINED EXPORTS)
    set(expected ${EXPORTS})
else()
    set(expected
        ConnectA@@OLVANE_1.0 DAC_Enable@@OLVANE_1.0 DAC_GetRange@@OLVANE_1.0
        DAC_OutputV@@OLVANE_1.0 DIO_Configure@@OLVANE_1.0 DIO_ReadAll@@OLVANE_1.0
        DIO_ReadDirection@@OLVANE_1.0 DIO_WriteAll@@OLVANE_1.0 Disconnect@@OLVANE_1.0
        ScanForDevicesA@@OLVANE_1.0
        DIO_WaitChange@@OLVANE_1.1 DIO_WriteMasked@@OLVANE_1.1 GetDeviceInfoA@@OLVANE_1.1
        GetAnnouncementA@@OLVANE_1.2 DIO_Pulse@@OLVANE_1.2 WDT_Clear@@OLVANE_1.2 WDT_GetStatus@@OLVANE_1.2
        DIO_WriteOutputs@@OLVANE_1.2 DIO_ConfigureMasked@@OLVANE_1.2 DAC_GetOutputV@@OLVANE_1.2
        DIO_ReadLatch@@OLVANE_1.2
        GetConnectAdviceA@@OLVANE_1.3 OlvaneLineCount@@OLVANE_1.3 OlvaneChannelCount@@OLVANE_1.3
        DAC_Disable@@OLVANE_1.3 DEVICE_GetNamesA@@OLVANE_1.3
        STATE_Subscribe@@OLVANE_1.3 STATE_Next@@OLVANE_1.3
        OLVANE_1.0 OLVANE_1.1 OLVANE_1.2 OLVANE_1.3)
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
    # nm names a version node's own symbol "OLVANE_1.0@@OLVANE_1.0".
    string(REGEX REPLACE "^(OLVANE_[0-9.]+)@@\\1$" "\\1" name "${name}")
    list(APPEND defined ${name})
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
    message(FATAL_ERROR "exported: ${defined}\nexpected: ${expected}")
endif()
