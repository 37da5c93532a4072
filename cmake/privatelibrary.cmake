# lull_install_private_library(TARGET)
# Installs the shared library TARGET into the private library folder (LULL_PRIVATE_LIBDIR), where
# the programs' and plug-ins' RUNPATH finds it. Its own RUNPATH is its folder, which holds the
# libraries it links in turn (a RUNPATH serves only the object that carries it).
function(lull_install_private_library target)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} LIBRARY DESTINATION ${LULL_PRIVATE_LIBDIR})
endfunction()
