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

# lull_install_configured_sysconf(TEMPLATE SUBFOLDER VARIABLE PROGRAM)
# The same, into SUBFOLDER of the system configuration folder that belongs to the prefix: /etc for
# /usr (as GNUInstallDirs has it) and for a staged .../usr (CPack's), PREFIX/etc for any other.
function(lull_install_configured_sysconf template subfolder variable program)
    get_filename_component(template ${template} ABSOLUTE)
    get_filename_component(name ${template} NAME_WLE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/install-time/${name})
    install(CODE "
        set(${variable} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        configure_file(\"${template}\" \"${out}\" @ONLY)
        if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
            get_filename_component(sysconf \"\${CMAKE_INSTALL_PREFIX}/../etc\" ABSOLUTE)
        else()
            set(sysconf \"\${CMAKE_INSTALL_PREFIX}/etc\")
        endif()
        file(INSTALL DESTINATION \"\${sysconf}/${subfolder}\" TYPE FILE FILES \"${out}\")
    ")
endfunction()
