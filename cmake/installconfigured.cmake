# lull_install_configured(TEMPLATE DESTINATION VARIABLE PROGRAM)
# Installs TEMPLATE (minus its .in) into DESTINATION below the prefix, with @VARIABLE@ replaced by
# the installed path of PROGRAM. The path is made when installing, so that it names the prefix
# given then (cmake --install --prefix, or CPack's /usr), not the one the build was configured with.
function(lull_install_configured template destination variable program)
    get_filename_component(template ${template} ABSOLUTE)
    get_filename_component(name ${template} NAME_WLE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/install-time/${name})
    install(CODE "
        set(${variable} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        configure_file(\"${template}\" \"${out}\" @ONLY)
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"${out}\")
    ")
endfunction()
