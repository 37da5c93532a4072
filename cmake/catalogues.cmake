# lull_add_catalogues(DOMAIN PO_DIR LANGUAGES...): compiles PO_DIR/<language>.po into the build's
# share folder (where the framework looks when the installed catalogues are missing, so that
# programs and tests run from the build speak the user's language), installs them, and adds the
# targets <domain>_catalogues and <domain>_pot, which regenerates the committed template
# PO_DIR/<domain>.pot with PO_DIR/extract-messages.sh. Every po/ folder of the tree uses it.
find_program(LULL_MSGFMT msgfmt REQUIRED)

function(lull_add_catalogues domain po_dir)
    set(catalogues)
    foreach(language IN LISTS ARGN)
        set(dir ${LULL_DATA_OUTPUT_DIR}/locale/${language}/LC_MESSAGES)
        add_custom_command(OUTPUT ${dir}/${domain}.mo
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                           COMMAND ${LULL_MSGFMT} --check -o ${dir}/${domain}.mo ${po_dir}/${language}.po
                           DEPENDS ${po_dir}/${language}.po
                           COMMENT "Compiling the ${language} catalogue of ${domain}")
        list(APPEND catalogues ${dir}/${domain}.mo)
        install(FILES ${dir}/${domain}.mo DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
    endforeach()
    add_custom_target(${domain}_catalogues ALL DEPENDS ${catalogues})
    add_custom_target(${domain}_pot
                      COMMAND ${po_dir}/extract-messages.sh ${PROJECT_SOURCE_DIR} ${po_dir}/${domain}.pot
                      COMMENT "Extracting the texts of ${domain} into ${domain}.pot"
                      VERBATIM)
endfunction()
