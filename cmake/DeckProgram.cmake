# add_deck_program(<name> LIBS ...): the window as the static library <name>_main,
# without the device library so that tests can link the double in its place, and
# the program <name> from main.cpp with the real library, its desktop entry, icon
# and software-centre metainfo.
function(add_deck_program name)
    cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
    add_library(${name}_main STATIC MainUnit.cpp)
    target_include_directories(${name}_main PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_main
        PUBLIC vcl deckcommon winkernel olvane_api olvane_protocol ${P_LIBS}
        PRIVATE project_warnings)

    add_executable(${name} main.cpp)
    # Olvane last: the program binds the library's calls by name when it is loaded.
    target_link_libraries(${name} PRIVATE ${name}_main project_warnings Olvane)

    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${name})
    install(FILES ${name}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT ${name})
    install(FILES ${name}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT ${name})
    configure_file(org.olvane.${name}.metainfo.xml.in org.olvane.${name}.metainfo.xml @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/org.olvane.${name}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${name})
endfunction()
