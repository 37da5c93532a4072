# The install-time code that makes TEMPLATE (minus its .in) with @VARIABLE@ replaced by the
# installed path of PROGRAM, into OUT_FILE; the code goes into OUT_CODE. The path is made when
# installing, so that it names the prefix given then (cmake --install --prefix, or CPack's /usr),
# not the one the build was configured with.
function(_lull_configure_at_install template variable program out_code out_file)
    get_filename_component(template ${template} ABSOLUTE)
    get_filename_component(name ${template} NAME_WLE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/install-time/${name})
    set(${out_file} ${out} PARENT_SCOPE)
    set(${out_code} "
        set(${variable} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        configure_file(\"${template}\" \"${out}\" @ONLY)" PARENT_SCOPE)
endfunction()

# lull_install_configured(TEMPLATE DESTINATION VARIABLE PROGRAM)
# Installs TEMPLATE, so configured, into DESTINATION below the prefix.
function(lull_install_configured template destination variable program)
    _lull_configure_at_install(${template} ${variable} ${program} code out)
    install(CODE "${code}
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"${out}\")
    ")
endfunction()

# lull_install_configured_sysconf(TEMPLATE SUBFOLDER VARIABLE PROGRAM)
# The same, into SUBFOLDER of the system configuration folder that belongs to the prefix: /etc for
# /usr (as GNUInstallDirs has it) and for a staged .../usr (CPack's), PREFIX/etc for any other.
function(lull_install_configured_sysconf template subfolder variable program)
    _lull_configure_at_install(${template} ${variable} ${program} code out)
    install(CODE "${code}
        if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
            get_filename_component(sysconf \"\${CMAKE_INSTALL_PREFIX}/../etc\" ABSOLUTE)
        else()
            set(sysconf \"\${CMAKE_INSTALL_PREFIX}/etc\")
        endif()
        file(INSTALL DESTINATION \"\${sysconf}/${subfolder}\" TYPE FILE FILES \"${out}\")
    ")
endfunction()
