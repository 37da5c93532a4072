# vcm_test_module(NAME IID JSON): a settings-module plug-in for the host tests, put below
# ${VCM_TEST_PLUGIN_ROOT}/vcm so that a test reaches it through QT_PLUGIN_PATH.
function(vcm_test_module name iid json)
    set(MODULE ${name})
    set(IID ${iid})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/vcmtestmodule.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp @ONLY)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.json CONTENT "${json}\n" @ONLY)
    add_library(${name} MODULE ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}.json)
    target_link_libraries(${name} PRIVATE lull_common_cfg vframework)
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${VCM_TEST_PLUGIN_ROOT}/vcm)
endfunction()
